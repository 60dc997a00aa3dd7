#include "squashfs_wrapper.h"

#include <new>

#include <sched.h>
#include <time.h>

class SqfsBuilder {};

SqfsMkContext::SqfsMkContext() = default;
SqfsMkContext::~SqfsMkContext() = default;

SqfsContext::SqfsContext()
    : mkContext(new SqfsMkContext)
    , running(mkContext->running)
    , handlePercentage(mkContext->handlePercentage)
    , progressCurrent(mkContext->progressCurrent)
    , progressTotal(mkContext->progressTotal)
{
}

SqfsContext* sqfsCreateContext(void)
{
    try {
        return new SqfsContext;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void sqfsDestroyContext(SqfsContext** context)
{
    if (!context || !*context)
        return;
    delete *context;
    *context = nullptr;
}

void sqfsSetAppImageRuntimeData(SqfsContext*, const void*, int64_t) {}
int sqfsConvertDirToSquashFile(SqfsContext*, const char*, const char*) { return -1; }
unsigned int sqfsGetHandlePercentage(SqfsContext* context)
{
    return context ? static_cast<unsigned int>(context->handlePercentage.load()) : 0u;
}
void sqfsCancelMakeSquash(SqfsContext*) {}
void sqfsSleepMs(uint64_t milliseconds)
{
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>((milliseconds % 1000) * 1000000)};
    nanosleep(&ts, nullptr);
    pthread_testcancel();
    sched_yield();
}
void sqfsInitContextMk(SqfsMkContext*) {}
int sqfsMakeSquashFileByArgs(SqfsContext*, int, char**) { return -1; }
int sqfsMakeSquashFileInner(SqfsContext*, int, char**) { return -1; }
int sqfsWriteAppImageRuntimeToDestFile(SqfsContext*) { return -1; }
void* threadProcCancelMakeSquashFile(void*) { return nullptr; }
