/*
 * Plays a user who may change the parent folder of an installation folder:
 * waits until PARENT/NAME is a folder (WHEN "appears") or until something has
 * been copied into it (WHEN "filled"), then exchanges it atomically with
 * PARENT/DECOY (a link to another folder) and creates MARK.
 *
 * usage: velloc_swap PARENT NAME DECOY WHEN MARK
 * Exit 0 after the exchange, 1 when NAME never got that far within 60 s, 2
 * when the exchange failed, 3 on bad arguments.
 */

#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Whether the folder holds an entry; one the user may not read holds none. */
static int hasEntry(int parent, const char* name)
{
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR* dir = fdopendir(fd);
    if (dir == NULL) {
        close(fd);
        return 0;
    }
    int found = 0;
    const struct dirent* entry;
    while (!found && (entry = readdir(dir)) != NULL)
        found = strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0;
    closedir(dir);
    return found;
}

static long long nowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int main(int argc, char** argv)
{
    if (argc != 6)
        return 3;
    const char* name = argv[2];
    const char* decoy = argv[3];
    const int filled = strcmp(argv[4], "filled") == 0;
    const int parent = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0 || (!filled && strcmp(argv[4], "appears") != 0))
        return 3;

    const long long deadline = nowMs() + 60000;
    struct stat st;
    while (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)
           || (filled && !hasEntry(parent, name))) {
        if (nowMs() > deadline)
            return 1;
        /* A short nap keeps the window between the folder's creation and
           the exchange small without spinning a core flat out. */
        const struct timespec nap = {0, 50000};
        nanosleep(&nap, NULL);
    }
    if (renameat2(parent, name, parent, decoy, RENAME_EXCHANGE) != 0) {
        fprintf(stderr, "velloc_swap: exchange failed: errno %d\n", errno);
        return 2;
    }
    const int mark = open(argv[5], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (mark >= 0)
        close(mark);
    return 0;
}
