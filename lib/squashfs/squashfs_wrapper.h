#pragma once

// The in-process squashfs builder: one call turns a folder into a SquashFS 4.0
// image (xz), optionally behind an AppImage runtime, while other threads read
// the progress fields and may cancel. Results: 0 success, -1 failure.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <pthread.h>

class SqfsBuilder;

// Everything one build keeps. Callers read only running, handlePercentage,
// progressCurrent and progressTotal (atomic, from any thread).
struct SqfsMkContext {
    SqfsMkContext();
    ~SqfsMkContext();
    SqfsMkContext(const SqfsMkContext&) = delete;
    SqfsMkContext& operator=(const SqfsMkContext&) = delete;

    std::atomic<int32_t> running{0};
    std::atomic<int32_t> cancelRequested{0};
    std::atomic<int32_t> handlePercentage{0};
    std::atomic<int32_t> progressCurrent{0};
    std::atomic<int32_t> progressTotal{0};
    std::atomic<uint32_t> liveThreadCount{0};

    uint64_t filesystemOffset = 0;
    const char* destinationFile = nullptr;
    int outputFd = -1;

    pthread_t writerThread{};
    pthread_t cancelThread{};

    int32_t hasAppImageRuntime = 0;
    const uint8_t* appImageRuntimeBuffer = nullptr;
    int64_t appImageRuntimeLength = 0;
    uint64_t appImageRuntimeWritten = 0;

    // Called on the building thread each time progressCurrent has grown, with
    // its new value; none by default. A test holds a build that surely runs
    // here.
    void (*progressCallback)(void* arg, int32_t current) = nullptr;
    void* progressCallbackArg = nullptr;

    // How many fragment blocks may be closed after one before it is placed
    // (SqfsBuilder). Set before the build; a test sets it small, so that a
    // small tree reaches the placing in the middle of a build.
    static constexpr uint32_t kDefaultFragmentLag = 256;
    uint32_t fragmentLag = kDefaultFragmentLag;

    // Whether the pipeline threads have been started and whether the build
    // has ended, so that a cancel acts fully or not at all.
    enum class Phase { NotStarted, Started, Ended };
    std::mutex phaseMutex;
    Phase phase = Phase::NotStarted;
    bool cancelThreadStarted = false;

    std::unique_ptr<SqfsBuilder> builder;

    // Keeps the first message of a fatal error of this build, for the window
    // that started it. The message still goes to standard error as well.
    // Set once (the first call wins), so the text does not change after that.
    void recordFatal(const std::string& message);
    std::mutex fatalMutex;
    bool hasFatal = false;
    std::string firstFatal;
};

// The handle that windows keep. The four progress fields are also reachable
// directly on the handle.
struct SqfsContext {
    SqfsContext();
    std::unique_ptr<SqfsMkContext> mkContext;
    std::atomic<int32_t>& running;
    std::atomic<int32_t>& handlePercentage;
    std::atomic<int32_t>& progressCurrent;
    std::atomic<int32_t>& progressTotal;
};

extern "C" {

SqfsContext* sqfsCreateContext(void);
void sqfsDestroyContext(SqfsContext** context);
void sqfsSetAppImageRuntimeData(SqfsContext* context, const void* data, int64_t length);
// Registers (a NULL callback clears) what the build calls at each progress
// step, on the building thread; called before the build.
void sqfsSetProgressCallback(SqfsContext* context, void (*callback)(void* arg, int32_t current), void* arg);
int sqfsConvertDirToSquashFile(SqfsContext* context, const char* sourceDir, const char* destinationFile);
unsigned int sqfsGetHandlePercentage(SqfsContext* context);
void sqfsCancelMakeSquash(SqfsContext* context);
void sqfsSleepMs(uint64_t milliseconds);
// The first fatal message of the build (what it printed on standard error),
// "" when there was none or for a NULL handle. Valid until the next call on
// this context or its destruction; read it after the build call has returned.
const char* sqfsGetFatalMessage(SqfsContext* context);

// Internal steps of a build, exposed for the builder's own tests.
void sqfsInitContextMk(SqfsMkContext* mk);
int sqfsMakeSquashFileByArgs(SqfsContext* context, int argc, char** argv);
int sqfsMakeSquashFileInner(SqfsContext* context, int argc, char** argv);
int sqfsWriteAppImageRuntimeToDestFile(SqfsContext* context);
void* threadProcCancelMakeSquashFile(void* context);

}
