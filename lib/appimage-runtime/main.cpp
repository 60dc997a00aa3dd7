/*
 * Runs the installer runtime and turns any exception escaping it into a one-line message on stderr
 * and exit status 1.
 */
#include "DInstallerRuntime.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    try {
        return DInstallerRuntime::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "installer: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "installer: unexpected failure\n");
    }
    return 1;
}
