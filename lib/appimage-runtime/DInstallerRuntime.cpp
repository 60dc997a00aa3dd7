#include "DInstallerRuntime.h"

#include "DChildProcess.h"
#include "DElfFileEnd.h"
#include "DPrivateFolder.h"
#include "lib/squashfs/SqfsImageReader.h"
#include "lib/squashfs/SqfsTreeExtractor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

const char kSelf[] = "/proc/self/exe";
constexpr int kFailure = 1;

// Signals that end a process by default and that a user or the system sends
// to stop one (a crash is not among them). Until AppRun runs they only mark
// the unpacking as stopped, so that the folder is removed before the process
// ends; the first one is remembered and raised again at the end.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF};

volatile sig_atomic_t g_stopSignal = 0;

void noteStop(int signalNumber)
{
    if (g_stopSignal == 0)
        g_stopSignal = signalNumber;
}

void installStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kStopSignals)
        sigaction(signalNumber, &action, nullptr);
}

// Ends the process by the signal that stopped it, as it would have ended
// without our handler; the folder is gone by now.
int endByStopSignal()
{
    const int signalNumber = g_stopSignal;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signalNumber);
    return 128 + signalNumber;
}

int failWith(const char* program, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return kFailure;
}

// The processors this process may run on, which under taskset or a
// container's limit are fewer than the machine has: more decoding threads
// than that only take turns with the writer.
unsigned usableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool ownPath(std::string& path)
{
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = readlink(kSelf, buffer.data(), buffer.size() - 1);
    if (length <= 0 || buffer[0] != '/')
        return false;
    path.assign(buffer.data(), static_cast<size_t>(length));
    return true;
}

} // namespace

int DInstallerRuntime::run(int argc, char** argv)
{
    const char* program = argc > 0 && argv[0] ? argv[0] : "installer";

    std::string installer;
    if (!ownPath(installer))
        return failWith(program, std::string("cannot find the installer's own file: ") + std::strerror(errno));

    uint64_t imageOffset = 0;
    {
        const int fd = open(kSelf, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return failWith(program, "cannot read " + installer + ": " + std::strerror(errno));
        std::string error;
        const bool found = DElfFileEnd::find(fd, imageOffset, error);
        close(fd);
        if (!found)
            return failWith(program, "the installer is damaged: " + error);
    }

    sqfsfmt::SqfsImageReader reader;
    if (!reader.open(kSelf, imageOffset))
        return failWith(program, "the installer is damaged: " + reader.errorMessage());
    // The calling thread writes; one decoding thread per processor beside
    // it, two at least even on one processor: they decode while the writer
    // waits for the disk.
    reader.setDecodeThreads(std::max(2u, usableProcessors()) + 1);

    // In place before the folder exists: from then on every way out removes it.
    installStopHandlers();
    DPrivateFolder folder;
    std::string error;
    if (!folder.create(error))
        return failWith(program, error);
    if (!folder.notice().empty())
        std::fprintf(stderr, "%s: %s\n", program, folder.notice().c_str());

    const sqfsfmt::SqfsExtractResult extracted = sqfsfmt::SqfsTreeExtractor::extractInto(reader, folder.fd(), &g_stopSignal);
    reader.close();
    if (g_stopSignal) {
        folder.remove();
        return endByStopSignal();
    }
    if (!extracted.ok) {
        folder.remove();
        return failWith(program, "cannot unpack the installer: " + extracted.message);
    }
    for (const std::string& skipped : extracted.skipped)
        std::fprintf(stderr, "%s: not unpacked (device, fifo or socket): %s\n", program, skipped.c_str());
    if (extracted.skippedEntries > extracted.skipped.size())
        std::fprintf(stderr, "%s: not unpacked either: %llu more devices, fifos or sockets\n", program,
            extracted.skippedEntries - extracted.skipped.size());

    const std::string launcher = folder.path() + "/AppRun";
    if (faccessat(folder.fd(), "AppRun", X_OK, AT_EACCESS) != 0) {
        folder.remove();
        return failWith(program, "the installer holds no runnable AppRun");
    }
    if (setenv("APPDIR", folder.path().c_str(), 1) != 0 || setenv("APPIMAGE", installer.c_str(), 1) != 0) {
        folder.remove();
        return failWith(program, "cannot set the environment");
    }

    std::vector<std::string> arguments{launcher};
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    const int status = DChildProcess::run(folder.fd(), "AppRun", arguments, &g_stopSignal, error);
    const bool removed = folder.remove();
    if (status < 0 && g_stopSignal)
        return endByStopSignal();
    if (status < 0)
        return failWith(program, error);
    if (!removed)
        std::fprintf(stderr, "%s: could not remove every unpacked file\n", program);
    return status;
}
