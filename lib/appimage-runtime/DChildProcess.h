#pragma once

// Runs one program as a child and waits for it. While it runs, SIGINT,
// SIGTERM, SIGHUP and SIGQUIT sent to this process are passed on to the
// child, so that this process lives to clean up after it; after the child
// has ended they are dropped for the rest of this process's life.

#include <csignal>
#include <string>
#include <vector>

class DChildProcess {
public:
    // Starts the program name in the folder open as folderFd, without
    // resolving the folder's path again, with arguments (the first one is
    // the child's argv[0]) in the current environment, and returns the
    // child's exit code, 128 plus the signal number when a signal ended it,
    // or -1 with a reason in error when no child could be started. A child
    // whose exec fails exits with 127. When *cancelled is non-zero once the
    // signals are held back, no child is started and the result is -1.
    static int run(int folderFd, const std::string& name, const std::vector<std::string>& arguments,
        const volatile sig_atomic_t* cancelled, std::string& error);
};
