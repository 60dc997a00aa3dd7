// The ELF patching adapter as a command: pelf ARGS... runs pelfMain with its
// own argument vector and exits with its result, so the adapter can be driven
// and timed from a shell.
#include "lib/patchelf/patchelf_wrapper.h"

int main(int argc, char** argv)
{
    return pelfMain(argc, argv);
}
