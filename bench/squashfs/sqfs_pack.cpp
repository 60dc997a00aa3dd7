// Packs a folder into a plain SquashFS image through the builder adapter.
// Usage: sqfs_pack SRC DST; exit status 0 on success.

#include "lib/squashfs/squashfs_wrapper.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SRC DST\n", argv[0]);
        return 2;
    }
    SqfsContext* context = sqfsCreateContext();
    if (!context)
        return 1;
    const int result = sqfsConvertDirToSquashFile(context, argv[1], argv[2]);
    sqfsDestroyContext(&context);
    return result == 0 ? 0 : 1;
}
