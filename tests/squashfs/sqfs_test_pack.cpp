// Packs SRC into DST through the adapter, so tests can build as another user.
// A third argument sets how many fragment blocks may be closed after one
// before it is placed.

#include "lib/squashfs/squashfs_wrapper.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    SqfsContext* context = sqfsCreateContext();
    if (!context)
        return 1;
    if (argc == 4)
        context->mkContext->fragmentLag = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const int result = sqfsConvertDirToSquashFile(context, argv[1], argv[2]);
    sqfsDestroyContext(&context);
    return result == 0 ? 0 : 1;
}
