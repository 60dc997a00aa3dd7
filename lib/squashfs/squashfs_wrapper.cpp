/*
 * Exposes the builder through a C interface. A context owns the build state and its SqfsBuilder,
 * sqfsMakeSquashFileByArgs runs one build, and other threads poll the atomic progress fields or
 * cancel. A build removes any old destination, creates a fresh output file, writes the optional
 * runtime at its start and hands the rest to the builder, then waits for every pipeline thread.
 * The phase field, guarded by phaseMutex, lets a cancel and the end of a build agree on whether a
 * cancel thread exists to join.
 */
#include "squashfs_wrapper.h"

#include "SqfsBuilder.h"
#include "lib/fdio/fdio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

unsigned long threadId()
{
    return static_cast<unsigned long>(pthread_self());
}

SqfsMkContext* stateOf(SqfsContext* context)
{
    return context ? context->mkContext.get() : nullptr;
}

// The adapter's own fatal conditions: printed as the builder prints them, and
// kept for the window.
void fail(SqfsMkContext* mk, const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    mk->recordFatal(message);
}

// SOURCE_DATE_EPOCH: unset, or decimal digits up to 4294967295.
bool readSourceDateEpoch(SqfsMkContext* mk, SqfsTimePolicy& times)
{
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    // Without the variable, times are not clamped and the current time becomes the creation time.
    if (!text) {
        times.clamp = false;
        times.creationTime = static_cast<uint32_t>(time(nullptr));
        return true;
    }
    uint64_t value = 0;
    // An empty value is invalid. The check after each digit keeps value at most 0xFFFFFFFF before
    // the next multiply, so it cannot overflow; "4294967296" fails on its last digit.
    bool valid = *text != '\0';
    for (const char* p = text; *p && valid; ++p) {
        if (*p < '0' || *p > '9')
            valid = false;
        else
            value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > 0xFFFFFFFFull)
            valid = false;
    }
    if (!valid) {
        fail(mk, "Env Var SOURCE_DATE_EPOCH has invalid time value");
        return false;
    }
    // A valid value both clamps times and becomes the creation time.
    times.clamp = true;
    times.epoch = static_cast<uint32_t>(value);
    times.creationTime = times.epoch;
    return true;
}

void removeOutput(SqfsMkContext* mk)
{
    if (mk->destinationFile)
        unlink(mk->destinationFile);
}

} // namespace

SqfsMkContext::SqfsMkContext() = default;
SqfsMkContext::~SqfsMkContext() = default;

void SqfsMkContext::recordFatal(const std::string& message)
{
    std::lock_guard<std::mutex> lock(fatalMutex);
    // Later messages are dropped, so firstFatal never changes once set.
    if (hasFatal)
        return;
    hasFatal = true;
    firstFatal = message;
}

// mkContext is declared first, so it exists before the four references are bound to its atomics.
SqfsContext::SqfsContext()
    : mkContext(new SqfsMkContext)
    , running(mkContext->running)
    , handlePercentage(mkContext->handlePercentage)
    , progressCurrent(mkContext->progressCurrent)
    , progressTotal(mkContext->progressTotal)
{
}

void sqfsInitContextMk(SqfsMkContext* mk)
{
    mk->running = 0;
    mk->cancelRequested = 0;
    mk->handlePercentage = 0;
    mk->progressCurrent = 0;
    mk->progressTotal = 0;
    mk->liveThreadCount = 0;
    mk->filesystemOffset = 0;
    mk->destinationFile = nullptr;
    mk->outputFd = -1;
    mk->hasAppImageRuntime = 0;
    mk->appImageRuntimeBuffer = nullptr;
    mk->appImageRuntimeLength = 0;
    mk->appImageRuntimeWritten = 0;
    mk->progressCallback = nullptr;
    mk->progressCallbackArg = nullptr;
    mk->fragmentLag = SqfsMkContext::kDefaultFragmentLag;
    mk->phase = SqfsMkContext::Phase::NotStarted;
    mk->cancelThreadStarted = false;
    mk->builder.reset(new SqfsBuilder(*mk));
}

// Returns null on allocation failure rather than letting an exception cross the C interface.
SqfsContext* sqfsCreateContext(void)
{
    try {
        std::unique_ptr<SqfsContext> context(new SqfsContext);
        sqfsInitContextMk(context->mkContext.get());
        return context.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Clears the caller's pointer, so a second destroy does nothing.
void sqfsDestroyContext(SqfsContext** context)
{
    if (!context || !*context)
        return;
    delete *context;
    *context = nullptr;
}

// Only the pointer is kept, so the caller's buffer must stay valid until the build has written it.
// A null buffer or a length below 1 turns the runtime off.
void sqfsSetAppImageRuntimeData(SqfsContext* context, const void* data, int64_t length)
{
    SqfsMkContext* mk = stateOf(context);
    if (!mk)
        return;
    if (data && length > 0) {
        mk->hasAppImageRuntime = 1;
        mk->appImageRuntimeBuffer = static_cast<const uint8_t*>(data);
        mk->appImageRuntimeLength = length;
    } else {
        mk->hasAppImageRuntime = 0;
        mk->appImageRuntimeBuffer = nullptr;
        mk->appImageRuntimeLength = 0;
    }
    mk->appImageRuntimeWritten = 0;
    // Both are reset so a previous build's written length and offset do not carry over.
    mk->filesystemOffset = 0;
}

int sqfsConvertDirToSquashFile(SqfsContext* context, const char* sourceDir, const char* destinationFile)
{
    if (!context || !sourceDir || !destinationFile)
        return -1;
    // Mirrors a command line: a placeholder program name, then writable copies of source and
    // destination, giving the argc of 3 that the inner step requires.
    char program[] = "xxx";
    std::string source(sourceDir);
    std::string destination(destinationFile);
    char* argv[] = {program, &source[0], &destination[0], nullptr};
    return sqfsMakeSquashFileByArgs(context, 3, argv);
}

void sqfsSetProgressCallback(SqfsContext* context, void (*callback)(void* arg, int32_t current), void* arg)
{
    SqfsMkContext* mk = stateOf(context);
    if (!mk)
        return;
    mk->progressCallback = callback;
    mk->progressCallbackArg = callback ? arg : nullptr;
}

const char* sqfsGetFatalMessage(SqfsContext* context)
{
    SqfsMkContext* mk = stateOf(context);
    if (!mk)
        return "";
    std::lock_guard<std::mutex> lock(mk->fatalMutex);
    return mk->firstFatal.c_str();
}

unsigned int sqfsGetHandlePercentage(SqfsContext* context)
{
    SqfsMkContext* mk = stateOf(context);
    return mk ? static_cast<unsigned int>(mk->handlePercentage.load()) : 0u;
}

void sqfsSleepMs(uint64_t milliseconds)
{
    // For example, 1500 ms gives 1 s and 500000000 ns.
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>((milliseconds % 1000) * 1000000)};
    nanosleep(&ts, nullptr);
    // Makes the sleep a cancellation point for the calling thread.
    pthread_testcancel();
    sched_yield();
}

int sqfsMakeSquashFileByArgs(SqfsContext* context, int argc, char** argv)
{
    SqfsMkContext* mk = stateOf(context);
    if (!mk)
        return -1;
    std::printf("[%s %d] makesquash main start, tid : %lu\n", __FILE__, __LINE__, threadId());
    std::fflush(stdout);
    mk->running = 1;
    const int result = sqfsMakeSquashFileInner(context, argc, argv);
    mk->running = 0;
    // Keeps asking the builder to stop, polling every millisecond, until no pipeline thread is
    // counted as alive; only then are they joined.
    while (mk->liveThreadCount.load() != 0) {
        mk->builder->stopAll();
        sqfsSleepMs(1);
    }
    mk->builder->joinThreads();
    bool cancelled = false;
    bool joinCancelThread = false;
    {
        // Ended is set under the lock a cancel takes. A cancel therefore either sees Ended and
        // does nothing, or has already recorded its thread, which is joined below.
        std::lock_guard<std::mutex> lock(mk->phaseMutex);
        mk->phase = SqfsMkContext::Phase::Ended;
        cancelled = mk->cancelRequested.load() != 0;
        joinCancelThread = mk->cancelThreadStarted;
    }
    if (joinCancelThread)
        pthread_join(mk->cancelThread, nullptr);
    // A cancelled build loses its output and its progress even when the build step returned 0, and
    // the call returns -1.
    if (cancelled) {
        removeOutput(mk);
        mk->handlePercentage = 0;
        mk->progressCurrent = 0;
    }
    std::printf("[%s %d] makesquash main exit, tid : %lu\n", __FILE__, __LINE__, threadId());
    std::fflush(stdout);
    return result == 0 && !cancelled ? 0 : -1;
}

int sqfsWriteAppImageRuntimeToDestFile(SqfsContext* context)
{
    SqfsMkContext* mk = stateOf(context);
    // Without a runtime, filesystemOffset is 0 and the call returns -1.
    if (!mk || !mk->hasAppImageRuntime || !mk->appImageRuntimeBuffer || mk->appImageRuntimeLength < 1) {
        if (mk)
            mk->filesystemOffset = 0;
        return -1;
    }
    const size_t length = static_cast<size_t>(mk->appImageRuntimeLength);
    // The runtime goes at offset 0, and its length is kept as filesystemOffset; a 4096-byte
    // runtime gives 4096.
    const size_t written = fdioPwriteFull(mk->outputFd, mk->appImageRuntimeBuffer, length, 0);
    if (written != length)
        return -1;
    mk->appImageRuntimeWritten = static_cast<uint64_t>(written);
    mk->filesystemOffset = static_cast<uint64_t>(written);
    return 0;
}

int sqfsMakeSquashFileInner(SqfsContext* context, int argc, char** argv)
{
    SqfsMkContext* mk = stateOf(context);
    if (!mk || argc != 3 || !argv || !argv[1] || !argv[2])
        return -1;
    const char* source = argv[1];
    const char* destination = argv[2];
    mk->destinationFile = destination;

    // No old file survives at the destination, whatever happens next; an
    // empty folder there goes too.
    struct stat old {};
    // rmdir removes only an empty folder, so a folder with content stays and is refused below.
    if (lstat(destination, &old) == 0) {
        if (S_ISDIR(old.st_mode))
            rmdir(destination);
        else
            unlink(destination);
    }

    // A cancel made before the build began ends it here, before any output file exists.
    if (mk->cancelRequested.load() != 0)
        return -1;
    SqfsBuilder::Job job;
    if (!readSourceDateEpoch(mk, job.times))
        return -1;
    struct stat sourceInfo {};
    if (stat(source, &sourceInfo) != 0) {
        fail(mk, std::string("Cannot stat source directory \"") + source + "\" because " + std::strerror(errno));
        return -1;
    }
    if (!S_ISDIR(sourceInfo.st_mode)) {
        fail(mk, std::string("Source directory \"") + source + "\" is not a directory");
        return -1;
    }
    // Checked again after the removal, so anything left there that is not a regular file, such as
    // a non-empty folder, ends the build.
    if (lstat(destination, &old) == 0 && !S_ISREG(old.st_mode)) {
        fail(mk, "Destination not block device or regular file");
        return -1;
    }

    // A fresh file only: never write through a link or into a file that
    // appeared after the removal above.
    mk->outputFd = open(destination, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (mk->outputFd < 0) {
        fail(mk, std::string("Could not create destination file: ") + std::strerror(errno));
        return -1;
    }
    struct stat created {};
    // The device and inode of the created file are handed to the builder with the descriptor.
    fstat(mk->outputFd, &created);

    int result = 0;
    if (mk->hasAppImageRuntime && sqfsWriteAppImageRuntimeToDestFile(context) != 0) {
        fail(mk, "FATAL ERROR: Failed to write the runtime to output filesystem");
        result = -1;
    }
    if (result == 0) {
        job.source = source;
        job.outputFd = mk->outputFd;
        job.outputDevice = created.st_dev;
        job.outputInode = created.st_ino;
        result = mk->builder->run(job);
    }
    // The installer is started again as root later: nobody but its owner
    // may change it.
    if (result == 0 && mk->hasAppImageRuntime)
        fchmod(mk->outputFd, 0755);
    // The descriptor is closed on every path from here, and a failed build's file is unlinked.
    close(mk->outputFd);
    mk->outputFd = -1;
    if (result != 0)
        removeOutput(mk);
    return result;
}

// Runs the builder's cancelPipeline away from the caller's thread; sqfsMakeSquashFileByArgs joins
// it.
void* threadProcCancelMakeSquashFile(void* argument)
{
    SqfsMkContext* mk = static_cast<SqfsMkContext*>(argument);
    std::printf("[%s %d] cancel thread start, tid : %lu\n", __FILE__, __LINE__, threadId());
    std::fflush(stdout);
    mk->builder->cancelPipeline();
    std::printf("[%s %d] cancel thread exit, tid : %lu\n", __FILE__, __LINE__, threadId());
    std::fflush(stdout);
    return nullptr;
}

void sqfsCancelMakeSquash(SqfsContext* context)
{
    SqfsMkContext* mk = stateOf(context);
    if (!mk)
        return;
    int32_t expected = 0;
    // Only the first cancel of a build goes on; later calls return at once.
    if (!mk->cancelRequested.compare_exchange_strong(expected, 1))
        return;
    {
        std::lock_guard<std::mutex> lock(mk->phaseMutex);
        if (mk->phase != SqfsMkContext::Phase::Started) {
            // Not started: the build sees the request before it starts any
            // thread and stops. Ended: nothing left to stop.
            if (mk->phase == SqfsMkContext::Phase::NotStarted)
                mk->running = 0;
            return;
        }
        // cancelThreadStarted is set only when creation succeeded, so a failed create leaves
        // nothing to join, while the builder cancel below still runs.
        if (pthread_create(&mk->cancelThread, nullptr, &threadProcCancelMakeSquashFile, mk) == 0)
            mk->cancelThreadStarted = true;
    }
    mk->builder->cancel();
    mk->running = 0;
}
