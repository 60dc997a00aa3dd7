/*
 * AppRun: the launcher at the root of an unpacked installer. It reads Exec=
 * from the one .desktop file beside it, puts $APPDIR/usr/bin first on PATH
 * and $APPDIR/usr/lib first on LD_LIBRARY_PATH, and replaces itself with the
 * program, so the program keeps the process id that the runtime started.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/fdio/fdio.h"

/* Upper bound on the .desktop file read by read_file; the check runs after each chunk is appended,
   so a file of exactly 1 MiB still passes. */
#define MAX_DESKTOP_FILE (1024 * 1024)

/* Prints "AppRun: " and the message as one stderr line, then exits with status; callers rely on it
   never returning, so nothing after a call runs on failure. */
static void fail(int status, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("AppRun: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(status);
}

/* Asks for at least one byte so a zero size never returns a NULL that would be mistaken for
   exhaustion. */
static void *allocate(size_t size)
{
    void *p = malloc(size ? size : 1);
    if (!p)
        fail(1, "out of memory");
    return p;
}

/* The length counts the terminator: "/a", "/" and "b" need 2+1+1+1 = 5 bytes for "/a/b". */
static char *joined(const char *a, const char *separator, const char *b)
{
    size_t length = strlen(a) + strlen(separator) + strlen(b) + 1;
    char *text = allocate(length);
    snprintf(text, length, "%s%s%s", a, separator, b);
    return text;
}

/* A growable string and a growable list of strings. */
struct text {
    char *data;
    size_t length, capacity;
};

/* Keeps data NUL-terminated after every call by reserving one extra byte; capacity starts at 64
   and doubles until length + count + 1 fits, e.g. 60 bytes plus 10 needs 71, so 64 becomes 128. */
static void text_add(struct text *t, const char *bytes, size_t count)
{
    if (t->length + count + 1 > t->capacity) {
        size_t capacity = t->capacity ? t->capacity : 64;
        while (t->length + count + 1 > capacity)
            capacity *= 2;
        char *grown = realloc(t->data, capacity);
        if (!grown)
            fail(1, "out of memory");
        t->data = grown;
        t->capacity = capacity;
    }
    memcpy(t->data + t->length, bytes, count);
    t->length += count;
    t->data[t->length] = '\0';
}

static void text_char(struct text *t, char c)
{
    text_add(t, &c, 1);
}

/* Hands the buffer to the caller and resets t so it can collect the next word; a text that never
   grew yields a fresh empty string instead of NULL. */
static char *text_take(struct text *t)
{
    char *data = t->data ? t->data : strdup("");
    if (!data)
        fail(1, "out of memory");
    t->data = NULL;
    t->length = t->capacity = 0;
    return data;
}

struct list {
    char **items;
    size_t count, capacity;
};

/* Keeps a NULL after the last item so items can go straight to execvp; the +2 leaves room for the
   new item and that terminator. */
static void list_add(struct list *l, char *item)
{
    if (l->count + 2 > l->capacity) {
        size_t capacity = l->capacity ? l->capacity * 2 : 16;
        char **grown = realloc(l->items, capacity * sizeof *grown);
        if (!grown)
            fail(1, "out of memory");
        l->items = grown;
        l->capacity = capacity;
    }
    l->items[l->count++] = item;
    l->items[l->count] = NULL;
}

/* A non-empty $APPDIR wins; otherwise the folder of the resolved executable is used. The strdup
   result may be NULL, which main checks. */
static char *find_app_dir(void)
{
    const char *fromEnvironment = getenv("APPDIR");
    if (fromEnvironment && fromEnvironment[0])
        return strdup(fromEnvironment);
    char self[PATH_MAX];
    if (!realpath("/proc/self/exe", self))
        fail(1, "APPDIR is not set and the launcher's own folder is unknown");
    return strdup(dirname(self));
}

/* The one regular file named *.desktop directly in folder. */
static char *find_desktop_file(const char *folder)
{
    DIR *dir = opendir(folder);
    if (!dir)
        fail(1, "cannot read %s: %s", folder, strerror(errno));
    char *found = NULL;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        size_t length = strlen(entry->d_name);
        /* Names of eight characters or fewer are skipped, so a file called just ".desktop" does
           not count. */
        if (length <= 8 || strcmp(entry->d_name + length - 8, ".desktop") != 0)
            continue;
        struct stat st;
        /* fstatat follows symlinks here, so a link to a regular file counts while folders and
           broken links are skipped. */
        if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        /* A second match is fatal instead of picking one, since readdir order is not defined. */
        if (found)
            fail(1, "more than one .desktop file in %s", folder);
        found = joined(folder, "/", entry->d_name);
    }
    closedir(dir);
    if (!found)
        fail(1, "no .desktop file in %s", folder);
    return found;
}

static char *read_file(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(1, "cannot open %s: %s", path, strerror(errno));
    struct text content = {0};
    char buffer[4096];
    for (;;) {
        size_t n = fdioReadFull(fd, buffer, sizeof buffer);
        /* A short count with errno set is treated as a read failure; a short count with errno zero
           is taken as the end of the file. */
        if (n < sizeof buffer && errno != 0)
            fail(1, "cannot read %s: %s", path, strerror(errno));
        text_add(&content, buffer, n);
        if (content.length > MAX_DESKTOP_FILE)
            fail(1, "%s is too large for a desktop file", path);
        /* Only a short chunk ends the loop, so a file whose size is a multiple of 4096 takes one
           more read that returns nothing. */
        if (n < sizeof buffer)
            break;
    }
    close(fd);
    return text_take(&content);
}

/* The value of key in the [Desktop Entry] group, or NULL. */
static char *desktop_value(const char *content, const char *key)
{
    const char *line = content;
    int inEntry = 0;
    size_t keyLength = strlen(key);
    while (*line) {
        const char *end = strchr(line, '\n');
        size_t length = end ? (size_t)(end - line) : strlen(line);
        /* Drops a trailing '\r' so files with CRLF line ends parse the same. */
        if (length > 0 && line[length - 1] == '\r')
            --length;
        if (length > 0 && line[0] == '[') {
            /* Every group header resets inEntry, so keys count only inside [Desktop Entry] and
               only until the next group starts. */
            inEntry = length == 15 && strncmp(line, "[Desktop Entry]", 15) == 0;
        } else if (inEntry && length > keyLength && strncmp(line, key, keyLength) == 0) {
            const char *rest = line + keyLength;
            const char *stop = line + length;
            while (rest < stop && (*rest == ' ' || *rest == '\t'))
                ++rest;
            if (rest < stop && *rest == '=') {
                ++rest;
                while (rest < stop && (*rest == ' ' || *rest == '\t'))
                    ++rest;
                char *value = strndup(rest, (size_t)(stop - rest));
                if (!value)
                    fail(1, "out of memory");
                /* The first matching line wins; later duplicates of the key are ignored. */
                return value;
            }
        }
        if (!end)
            break;
        line = end + 1;
    }
    return NULL;
}

/* Undoes the escapes that every desktop-file string value may hold. */
static char *unescape_value(const char *value)
{
    struct text out = {0};
    for (const char *p = value; *p; ++p) {
        /* A lone trailing backslash is copied as is; unknown escapes keep both characters, so
           "a\sb" becomes "a b" while "\x" stays "\x". */
        if (*p == '\\' && p[1]) {
            ++p;
            switch (*p) {
            case 's': text_char(&out, ' '); break;
            case 'n': text_char(&out, '\n'); break;
            case 't': text_char(&out, '\t'); break;
            case 'r': text_char(&out, '\r'); break;
            case '\\': text_char(&out, '\\'); break;
            default: text_char(&out, '\\'); text_char(&out, *p); break;
            }
        } else {
            text_char(&out, *p);
        }
    }
    return text_take(&out);
}

/* Every pointer is borrowed; arguments points into argv past the launcher's own name. */
struct exec_context {
    const char *desktopFile;
    const char *icon;
    const char *name;
    char **arguments;
    int argumentCount;
};

/*
 * Splits an Exec value into the argument list, expanding field codes: %f %F
 * %u %U standing alone become all of the launcher's arguments (inside a word,
 * the first of them), %i the icon option, %c the name, %k the desktop file,
 * %% a percent sign; the deprecated codes vanish. Without a file or URL code
 * the arguments follow the command.
 */
static void split_exec(const char *exec, const struct exec_context *context, struct list *out)
{
    struct text word = {0};
    int inWord = 0, quoted = 0, usedArguments = 0;
    const char *p = exec;
    for (;;) {
        char c = *p;
        /* Inside quotes a backslash escapes only ", `, $ and itself; other backslashes and all
           blanks stay part of the word. */
        if (quoted) {
            if (c == '\0')
                fail(1, "unterminated quote in Exec of %s", context->desktopFile);
            if (c == '"') {
                quoted = 0;
            } else if (c == '\\' && p[1] && strchr("\"`$\\", p[1])) {
                text_char(&word, *++p);
            } else {
                text_char(&word, c);
            }
            ++p;
            continue;
        }
        if (c == '\0' || c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                list_add(out, text_take(&word));
            inWord = 0;
            if (c == '\0')
                break;
            ++p;
            continue;
        }
        /* Opening a quote marks a word as started, so "" yields an empty argument. */
        if (c == '"') {
            quoted = 1;
            inWord = 1;
            ++p;
            continue;
        }
        if (c == '\\' && p[1]) {
            text_char(&word, p[1]);
            inWord = 1;
            p += 2;
            continue;
        }
        if (c != '%') {
            text_char(&word, c);
            inWord = 1;
            ++p;
            continue;
        }
        char code = p[1];
        /* alone means the code begins a word and a blank or the end follows it: in "prog %F" it is
           alone, in "--file=%f" it is not. */
        int alone = code && !inWord && (p[2] == '\0' || p[2] == ' ' || p[2] == '\t' || p[2] == '\n');
        /* A '%' at the very end leaves code as '\0', advances one byte and reaches the default
           case, which reports it as "% ". */
        p += code ? 2 : 1;
        switch (code) {
        case '%':
            text_char(&word, '%');
            inWord = 1;
            break;
        case 'f': case 'F': case 'u': case 'U':
            usedArguments = 1;
            if (alone) {
                for (int i = 0; i < context->argumentCount; ++i)
                    list_add(out, strdup(context->arguments[i]));
            } else if (context->argumentCount > 0) {
                text_add(&word, context->arguments[0], strlen(context->arguments[0]));
                inWord = 1;
            }
            break;
        case 'i':
            /* %i becomes the two items "--icon" and the icon only when it stands alone and Icon is
               non-empty; otherwise it vanishes. */
            if (alone && context->icon && context->icon[0]) {
                list_add(out, strdup("--icon"));
                list_add(out, strdup(context->icon));
            }
            break;
        case 'c':
            if (context->name) {
                text_add(&word, context->name, strlen(context->name));
                inWord = 1;
            }
            break;
        case 'k':
            text_add(&word, context->desktopFile, strlen(context->desktopFile));
            inWord = 1;
            break;
        case 'd': case 'D': case 'n': case 'N': case 'v': case 'm':
            break;
        default:
            fail(1, "invalid field code %%%c in Exec of %s", code ? code : ' ', context->desktopFile);
        }
    }
    /* For Exec=prog started with arguments a b, the command becomes prog a b. */
    if (!usedArguments) {
        for (int i = 0; i < context->argumentCount; ++i)
            list_add(out, strdup(context->arguments[i]));
    }
    /* Items from strdup are added unchecked above; this pass turns any NULL among them into an
       out-of-memory exit before execvp can see a cut-short list. */
    for (size_t i = 0; i < out->count; ++i) {
        if (!out->items[i])
            fail(1, "out of memory");
    }
}

/* first, then the old value of name (when it has one) after a colon. */
static void prepend_path(const char *name, const char *first, const char *fallback)
{
    const char *old = getenv(name);
    char *value;
    /* An empty old value counts as unset, so no empty entry is added; for PATH the fallback keeps
       the system folders searchable after usr/bin. */
    if (old && old[0])
        value = joined(first, ":", old);
    else if (fallback)
        value = joined(first, ":", fallback);
    else
        value = strdup(first);
    if (!value || setenv(name, value, 1) != 0)
        fail(1, "cannot set %s", name);
    free(value);
}

int main(int argc, char **argv)
{
    char *appDir = find_app_dir();
    if (!appDir)
        fail(1, "out of memory");
    char *desktopFile = find_desktop_file(appDir);
    char *content = read_file(desktopFile);
    char *exec = desktop_value(content, "Exec");
    if (!exec || !exec[0])
        fail(1, "%s has no Exec line", desktopFile);
    char *icon = desktop_value(content, "Icon");
    char *name = desktop_value(content, "Name");

    /* Positional initializer: the order must match the fields of struct exec_context. Icon and
       Name are unescaped, while desktopFile is used as found. */
    struct exec_context context = {
        desktopFile,
        icon ? unescape_value(icon) : NULL,
        name ? unescape_value(name) : NULL,
        argv + 1,
        argc > 1 ? argc - 1 : 0,
    };
    struct list command = {0};
    split_exec(unescape_value(exec), &context, &command);
    /* An Exec such as "%f" run without arguments leaves no command, and an empty first word names
       no program either. */
    if (command.count == 0 || !command.items[0][0])
        fail(1, "the Exec line of %s names no program", desktopFile);

    char *programPath = command.items[0];
    /* A relative path containing a slash, such as "usr/bin/tool", is taken against appDir rather
       than the current folder; a bare name is left to the PATH search, which now begins at
       appDir/usr/bin. */
    if (programPath[0] != '/' && strchr(programPath, '/'))
        programPath = joined(appDir, "/", programPath);

    /* The literal is kept only when confstr writes nothing; otherwise the system's standard search
       path replaces it. */
    char defaultPath[1024] = "/usr/local/bin:/usr/bin:/bin";
    confstr(_CS_PATH, defaultPath, sizeof defaultPath);
    char *binDir = joined(appDir, "/", "usr/bin");
    char *libDir = joined(appDir, "/", "usr/lib");
    /* The variables are set before execvp so both the path search below and the started program
       see them. */
    prepend_path("PATH", binDir, defaultPath);
    prepend_path("LD_LIBRARY_PATH", libDir, NULL);

    /* execvp returns only on failure; 127 follows the shell's status for a command that could not
       be run. */
    execvp(programPath, command.items);
    fail(127, "cannot start %s: %s", programPath, strerror(errno));
    return 127;
}
