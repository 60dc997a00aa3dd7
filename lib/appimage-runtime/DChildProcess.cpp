#include "DChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t g_childPid = 0;

void forwardSignal(int signalNumber)
{
    const pid_t child = g_childPid;
    if (child > 0) {
        const int saved = errno;
        kill(child, signalNumber);
        errno = saved;
    }
}

} // namespace

int DChildProcess::run(int folderFd, const std::string& name, const std::vector<std::string>& arguments,
    const volatile sig_atomic_t* cancelled, std::string& error)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    struct sigaction forward {};
    forward.sa_handler = forwardSignal;
    forward.sa_flags = SA_RESTART;
    sigemptyset(&forward.sa_mask);
    struct sigaction previous[sizeof kForwarded / sizeof kForwarded[0]] {};
    sigset_t blocked;
    sigset_t saved;
    sigemptyset(&blocked);
    for (int signalNumber : kForwarded)
        sigaddset(&blocked, signalNumber);

    // Held back until the child's pid is known, so none is lost or sent to pid 0.
    sigprocmask(SIG_BLOCK, &blocked, &saved);
    if (cancelled && *cancelled) {
        // Asked to end before the child exists: the signal stays pending
        // for the caller's own handler.
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        error = "interrupted before the program started";
        return -1;
    }
    for (size_t i = 0; i < sizeof kForwarded / sizeof kForwarded[0]; ++i)
        sigaction(kForwarded[i], &forward, &previous[i]);

    const pid_t pid = fork();
    if (pid == 0) {
        for (size_t i = 0; i < sizeof kForwarded / sizeof kForwarded[0]; ++i)
            sigaction(kForwarded[i], &previous[i], nullptr);
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        execveat(folderFd, name.c_str(), argv.data(), environ, 0);
        // A script is started by its interpreter through /dev/fd/N/name,
        // which needs the folder to stay open across the exec.
        if (errno == ENOENT && fcntl(folderFd, F_SETFD, 0) == 0)
            execveat(folderFd, name.c_str(), argv.data(), environ, 0);
        const int reason = errno;
        dprintf(STDERR_FILENO, "cannot start %s: %s\n", argv[0], std::strerror(reason));
        _exit(127);
    }
    const int forkError = errno;
    if (pid > 0)
        g_childPid = pid;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (pid < 0) {
        for (size_t i = 0; i < sizeof kForwarded / sizeof kForwarded[0]; ++i)
            sigaction(kForwarded[i], &previous[i], nullptr);
        error = std::string("cannot start a process: ") + std::strerror(forkError);
        return -1;
    }

    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    const int waitError = errno;

    // The handlers stay: until this process ends, a late signal finds no
    // child and is dropped, so the clean-up that follows is not cut short.
    g_childPid = 0;

    if (waited != pid) {
        error = std::string("lost track of the started process: ") + std::strerror(waitError);
        return -1;
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
