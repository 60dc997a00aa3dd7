// Packs SRC into DST through the adapter, so tests can build as another user.

#include "lib/squashfs/squashfs_wrapper.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    SqfsContext* context = sqfsCreateContext();
    const int result = sqfsConvertDirToSquashFile(context, argv[1], argv[2]);
    sqfsDestroyContext(&context);
    return result == 0 ? 0 : 1;
}
