/*
 * Runs a program through posix_spawn, reads its output and error channels through two pipes into
 * strings, then waits for it and records how it ended. childEnvironment() builds the child's
 * environment from environ. run() clears every result field first, so each call reports only its
 * own child. Any failure before the child has been waited for leaves end at NotStarted and sets
 * startFailure.
 */
#include "lib/patchelf/DPelfProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The prefix is compared including '=', so only that exact name matches, not a longer name that
// starts the same way.
const char libraryPathEntry[] = "LD_LIBRARY_PATH=";

// fd is set to -1 afterwards, so a second call on the same variable closes nothing.
void closeQuietly(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Reads both pipes until the child has closed them; reading one channel only
// could leave the child blocked on a full other pipe.
void drainPipes(int outFd, int errFd, std::string& out, std::string& err)
{
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    // open counts the pipes not yet at their end; a pipe is dropped by setting its fd to -1, which
    // poll ignores.
    int open = 2;
    char block[8192];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t got = ::read(fds[i].fd, block, sizeof(block));
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // Zero means the child has closed its end; a read error other than EINTR or EAGAIN
            // drops that pipe as well.
            if (got <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            sinks[i]->append(block, static_cast<std::size_t>(got));
        }
    }
}

} // namespace

std::vector<std::string> DPelfProcess::childEnvironment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, libraryPathEntry, sizeof(libraryPathEntry) - 1) == 0)
            continue;
        entries.emplace_back(*entry);
    }
    return entries;
}

void DPelfProcess::run(const std::string& program, const std::vector<std::string>& arguments)
{
    end = End::NotStarted;
    status = 0;
    startFailure.clear();
    standardOutput.clear();
    standardError.clear();

    // The pointers point into the caller's strings, which outlive the spawn; the list ends in
    // nullptr, as posix_spawn requires.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The environment is kept in a named vector so that the pointers in envp stay valid until
    // posix_spawn returns.
    const std::vector<std::string> environment = childEnvironment();
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends out of the child except as the duplicates made onto
    // descriptors 1 and 2, which do not carry the flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        startFailure = std::string("cannot create a pipe: ") + std::strerror(errno);
        closeQuietly(outPipe[0]);
        closeQuietly(outPipe[1]);
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // The child starts with no blocked signals and SIGPIPE at its default,
    // whatever this process's threads have set for themselves.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // The empty set unblocks every signal; SIGPIPE is then added to the same set, which names the
    // signals reset to default.
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's write ends must be closed right after the spawn, or the pipes would never reach
    // their end and drainPipes would wait forever.
    closeQuietly(outPipe[1]);
    closeQuietly(errPipe[1]);
    if (spawned != 0) {
        startFailure = "cannot start " + program + ": " + std::strerror(spawned);
        closeQuietly(outPipe[0]);
        closeQuietly(errPipe[0]);
        return;
    }

    // Draining comes before waitpid, because a child blocked on a full pipe would never exit.
    drainPipes(outPipe[0], errPipe[0], standardOutput, standardError);
    closeQuietly(outPipe[0]);
    closeQuietly(errPipe[0]);

    int waitStatus = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &waitStatus, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        startFailure = "cannot wait for " + program + ": " + std::strerror(errno);
        return;
    }
    // Any end other than by a signal is taken as an exit, and WEXITSTATUS gives a code from 0 to
    // 255.
    if (WIFSIGNALED(waitStatus)) {
        end = End::Signalled;
        status = WTERMSIG(waitStatus);
    } else {
        end = End::Exited;
        status = WEXITSTATUS(waitStatus);
    }
}
