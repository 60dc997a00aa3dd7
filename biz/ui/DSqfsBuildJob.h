#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

struct SqfsContext;

// One squashfs build started by a window: the builder context (with the
// AppImage runtime bytes, when there are any), the worker thread that runs the
// window's own steps and the image build, and the flags that the GUI thread
// polls from its timer.
//
// Lifecycle, all on the GUI thread except the work itself:
//   start(work)        creates the context, then the worker; isRunning() is
//                      true until the worker has returned from work, which is
//                      the worker's last access to the job.
//   (poll)             isRunning(), isMakingImage(), percentage(), ...
//   finish()           after isRunning() became false: joins the worker and
//                      destroys the context.
//   cancelAndWait()    at any time: asks the worker to stop, cancels the
//                      builder once the worker is inside the image build,
//                      waits until the worker has returned, then finish().
// The window must not die while the worker runs: its destructor (and the
// job's own) calls cancelAndWait(). Both finish() and cancelAndWait() may be
// called any number of times.
class DSqfsBuildJob
{
public:
    enum class StartError { None, NoContext, NoThread };

    DSqfsBuildJob() = default;
    virtual ~DSqfsBuildJob();
    DSqfsBuildJob(const DSqfsBuildJob&) = delete;
    DSqfsBuildJob& operator=(const DSqfsBuildJob&) = delete;

    // GUI thread. False, with no context and no thread left behind, when the
    // context or the thread cannot be made (startError() says which) or when
    // a previous build has not been finished. The runtime bytes are copied
    // into the job and stay unchanged until finish().
    bool start(std::function<void(DSqfsBuildJob&)> work, const QByteArray& runtime = QByteArray());
    StartError startError() const;
    // GUI thread, before start(): called on the worker, inside the image
    // build, each time the builder has processed one more block, with the
    // count so far. Tests hold a build that surely runs with it.
    void setProgressCallback(std::function<void(int current)> callback);

    // Any thread.
    bool isRunning() const;
    bool isStopRequested() const;
    // The stop request itself, for long loops of the work that poll it.
    const std::atomic<bool>* stopRequestFlag() const;
    bool isMakingImage() const;
    // The builder's progress; 0 when no context is held.
    unsigned percentage() const;
    int progressCurrent() const;
    int progressTotal() const;

    // Worker thread: builds sourceDir into destination (both converted to the
    // local 8-bit encoding) with the making-image flag set around the build.
    // Returns the builder's result: 0 for a complete image, -1 otherwise (also,
    // without building, when a stop was requested before).
    int buildImage(const QString& sourceDir, const QString& destination);
    // The builder's first fatal message of the last buildImage(); empty when
    // it reported none. Read it after isRunning() became false.
    QString builderError() const;

    // GUI thread: asks the build to stop without waiting for the worker.
    // Cancels the builder at once when the worker is inside the image build;
    // otherwise the image build, when the worker gets there, does not start.
    void cancel();
    // GUI thread: cancel, then wait in 1 ms steps until the worker has
    // returned (cancelling the builder as soon as the worker enters the image
    // build), then finish().
    void cancelAndWait();
    // GUI thread: joins an ended (or ending) worker and destroys the context.
    void finish();

protected:
    // Starts the worker thread running entry; tests replace it to simulate a
    // thread that cannot be started.
    virtual bool startThread(std::thread& thread, std::function<void()> entry);

private:
    static void threadProcHandle(DSqfsBuildJob* job);
    static void progressReported(void* job, int32_t current);
    void cancelBuilderOnce();

    SqfsContext* sqfsHandle = nullptr;
    QByteArray runtimeData;
    std::function<void(DSqfsBuildJob&)> workOfHandle;
    std::function<void(int)> progressCallback;
    std::thread threadOfHandle;
    StartError errorOfStart = StartError::None;

    std::atomic<bool> flagOfHandling{false};
    std::atomic<bool> flagOfMakingSquash{false};
    std::atomic<bool> flagOfStopRequested{false};
    bool flagOfBuilderCancelled = false;
    // Written by the worker before it clears flagOfHandling.
    QString strBuilderError;
};
