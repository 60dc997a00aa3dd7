/*
 * Implements the fdio full-transfer calls on one loop, transfer(), which serves both reads and
 * writes, either at the file's own position or at a given offset.
 */
#define _GNU_SOURCE
#include "fdio.h"

#include <errno.h>
#include <unistd.h>

/* position < 0 means: the file's own position (read/write), else pread/pwrite. */
static size_t transfer(int fd, char* buffer, const char* data, size_t count, off_t position)
{
    /* done counts the bytes moved so far; with pread/pwrite the offset moves on by it, so 300
       bytes asked at 1000 that come back as 100 are resumed at 1100. */
    size_t done = 0;
    while (done < count) {
        ssize_t n;
        if (buffer)
            n = position < 0 ? read(fd, buffer + done, count - done)
                             : pread(fd, buffer + done, count - done, position + (off_t)done);
        else
            n = position < 0 ? write(fd, data + done, count - done)
                             : pwrite(fd, data + done, count - done, position + (off_t)done);
        /* An interrupted call is repeated; any other error ends the loop with errno as the call
           left it. */
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if (n == 0) {
            /* A read of zero bytes is the end of the file, and errno 0 tells it apart from an
               error; a write of zero bytes named no error, so EIO stands for one. */
            errno = buffer ? 0 : EIO;
            break;
        }
        done += (size_t)n;
    }
    return done;
}

size_t fdioReadFull(int fd, void* buffer, size_t count)
{
    return transfer(fd, (char*)buffer, NULL, count, -1);
}

size_t fdioPreadFull(int fd, void* buffer, size_t count, off_t position)
{
    /* A negative position would make transfer() use the file's own position, so it is refused
       here. */
    if (position < 0) {
        errno = EINVAL;
        return 0;
    }
    return transfer(fd, (char*)buffer, NULL, count, position);
}

size_t fdioWriteFull(int fd, const void* data, size_t count)
{
    return transfer(fd, NULL, (const char*)data, count, -1);
}

size_t fdioPwriteFull(int fd, const void* data, size_t count, off_t position)
{
    if (position < 0) {
        errno = EINVAL;
        return 0;
    }
    return transfer(fd, NULL, (const char*)data, count, position);
}
