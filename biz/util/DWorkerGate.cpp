/*
 * Both waits share one mutex and one condition variable. open() and openTakeBack() set their flag
 * under the lock and then wake every waiter; each waiter rechecks only its own flag.
 */
#include "biz/util/DWorkerGate.h"

DWorkerGate::DWorkerGate(int holdAt, bool holdTakeBack)
    : holdAt(holdAt)
    , flagOfHoldTakeBack(holdTakeBack)
{
}

void DWorkerGate::passAt(int counter)
{
    if (counter < holdAt)
        return;
    std::unique_lock<std::mutex> guard(lock);
    // Holding is recorded only while the gate is still shut, so isHolding() stays false for a
    // worker that passes an already opened gate.
    flagOfHolding = !flagOfOpen;
    opened.wait(guard, [this] { return flagOfOpen; });
    flagOfHolding = false;
}

bool DWorkerGate::isHolding() const
{
    std::lock_guard<std::mutex> guard(lock);
    return flagOfHolding;
}

void DWorkerGate::open()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        flagOfOpen = true;
    }
    opened.notify_all();
}

void DWorkerGate::passTakeBack()
{
    if (!flagOfHoldTakeBack)
        return;
    std::unique_lock<std::mutex> guard(lock);
    opened.wait(guard, [this] { return flagOfTakeBackOpen; });
}

void DWorkerGate::openTakeBack()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        flagOfTakeBackOpen = true;
    }
    opened.notify_all();
}
