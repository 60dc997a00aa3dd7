/*
 * Runs one squashfs image build on a worker thread and lets the GUI thread poll and cancel it.
 * start() creates the builder context, gives it the runtime bytes and the optional progress
 * callback, then launches the worker, undoing each earlier step if a later one fails. The worker
 * runs the window's work, which calls buildImage(). Three atomic flags (handling, making image,
 * stop requested) carry the state between the threads. cancel(), cancelAndWait() and finish() end
 * a build with growing force, and finish() joins the thread before destroying the context.
 */
#include "biz/ui/DSqfsBuildJob.h"

#include "lib/squashfs/squashfs_wrapper.h"

#include <QFile>

#include <system_error>

DSqfsBuildJob::~DSqfsBuildJob()
{
    // Waits for the worker, so it never runs on a destroyed job.
    cancelAndWait();
}

bool DSqfsBuildJob::start(std::function<void(DSqfsBuildJob&)> work, const QByteArray& runtime)
{
    errorOfStart = StartError::None;
    // Any of these left over means that finish() has not run after the previous build.
    if (flagOfHandling.load() || threadOfHandle.joinable() || sqfsHandle != nullptr) {
        errorOfStart = StartError::NoThread;
        return false;
    }
    flagOfHandling = true;
    flagOfMakingSquash = false;
    flagOfStopRequested = false;
    flagOfBuilderCancelled = false;
    strBuilderError.clear();
    sqfsHandle = sqfsCreateContext();
    if (sqfsHandle == nullptr) {
        flagOfHandling = false;
        errorOfStart = StartError::NoContext;
        return false;
    }
    runtimeData = runtime;
    // The pointer given to the builder points into the member copy, so it stays valid until
    // finish() clears it.
    sqfsSetAppImageRuntimeData(sqfsHandle, runtimeData.constData(), runtimeData.size());
    // Registered only when a callback was set, so progressReported never calls an empty
    // std::function, which would throw std::bad_function_call.
    if (progressCallback)
        sqfsSetProgressCallback(sqfsHandle, &DSqfsBuildJob::progressReported, this);
    workOfHandle = std::move(work);
    // The lambda captures this. The job must outlive the thread, which the destructor ensures.
    if (!startThread(threadOfHandle, [this] { threadProcHandle(this); })) {
        flagOfHandling = false;
        workOfHandle = nullptr;
        sqfsDestroyContext(&sqfsHandle);
        runtimeData.clear();
        errorOfStart = StartError::NoThread;
        return false;
    }
    return true;
}

void DSqfsBuildJob::setProgressCallback(std::function<void(int current)> callback)
{
    progressCallback = std::move(callback);
}

void DSqfsBuildJob::progressReported(void* job, int32_t current)
{
    // job is the this pointer registered in start(). It is reached only when a callback was set.
    static_cast<DSqfsBuildJob*>(job)->progressCallback(current);
}

DSqfsBuildJob::StartError DSqfsBuildJob::startError() const
{
    return errorOfStart;
}

bool DSqfsBuildJob::startThread(std::thread& thread, std::function<void()> entry)
{
    try {
        thread = std::thread(std::move(entry));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void DSqfsBuildJob::threadProcHandle(DSqfsBuildJob* job)
{
    job->workOfHandle(*job);
    // The last access: once the GUI thread sees false, the job and its window
    // may go away.
    job->flagOfHandling = false;
}

bool DSqfsBuildJob::isRunning() const
{
    return flagOfHandling.load();
}

bool DSqfsBuildJob::isStopRequested() const
{
    return flagOfStopRequested.load();
}

const std::atomic<bool>* DSqfsBuildJob::stopRequestFlag() const
{
    return &flagOfStopRequested;
}

bool DSqfsBuildJob::isMakingImage() const
{
    return flagOfMakingSquash.load();
}

unsigned DSqfsBuildJob::percentage() const
{
    return sqfsGetHandlePercentage(sqfsHandle);
}

int DSqfsBuildJob::progressCurrent() const
{
    // The counters are atomics inside the context, so reading them from the GUI thread while the
    // worker builds is well defined.
    return sqfsHandle ? sqfsHandle->progressCurrent.load() : 0;
}

int DSqfsBuildJob::progressTotal() const
{
    return sqfsHandle ? sqfsHandle->progressTotal.load() : 0;
}

int DSqfsBuildJob::buildImage(const QString& sourceDir, const QString& destination)
{
    const QByteArray source = QFile::encodeName(sourceDir);
    const QByteArray target = QFile::encodeName(destination);
    // Set before looking at the stop request, which the GUI thread sets before
    // looking at this flag: one of the two sees the other.
    flagOfMakingSquash = true;
    if (flagOfStopRequested.load()) {
        flagOfMakingSquash = false;
        return -1;
    }
    // The call blocks until the image is done or cancelled. During that time cancelBuilderOnce()
    // may call sqfsCancelMakeSquash from the GUI thread.
    const int result = sqfsConvertDirToSquashFile(sqfsHandle, source.constData(), target.constData());
    flagOfMakingSquash = false;
    strBuilderError = QString::fromLocal8Bit(sqfsGetFatalMessage(sqfsHandle));
    return result;
}

QString DSqfsBuildJob::builderError() const
{
    return strBuilderError;
}

void DSqfsBuildJob::cancelBuilderOnce()
{
    // flagOfBuilderCancelled is a plain bool because only the GUI thread touches it. It limits
    // sqfsCancelMakeSquash to one call per build and is reset by start().
    if (flagOfBuilderCancelled || sqfsHandle == nullptr)
        return;
    flagOfBuilderCancelled = true;
    sqfsCancelMakeSquash(sqfsHandle);
}

void DSqfsBuildJob::cancel()
{
    if (!flagOfHandling.load())
        return;
    flagOfStopRequested = true;
    // When the worker is not yet building, the stop flag alone is enough, because buildImage()
    // checks it and returns -1.
    if (flagOfMakingSquash.load())
        cancelBuilderOnce();
}

void DSqfsBuildJob::cancelAndWait()
{
    if (flagOfHandling.load()) {
        flagOfStopRequested = true;
        // The flag is checked again on every pass, because the worker can enter buildImage() after
        // the stop request was set and before it reads the stop flag.
        while (flagOfHandling.load()) {
            if (flagOfMakingSquash.load())
                cancelBuilderOnce();
            sqfsSleepMs(1);
        }
    }
    finish();
}

void DSqfsBuildJob::finish()
{
    // Join first: the worker may still be returning, and the context must not be destroyed while
    // it could be used.
    if (threadOfHandle.joinable())
        threadOfHandle.join();
    workOfHandle = nullptr;
    sqfsDestroyContext(&sqfsHandle);
    runtimeData.clear();
}
