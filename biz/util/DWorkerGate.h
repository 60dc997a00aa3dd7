#pragma once

#include <condition_variable>
#include <mutex>

// A test hook: holds a window's worker at a known point once a counter of its
// work (copied items, posted reports) has reached a given figure, until the
// gate is opened, so that a test can act while the work is surely still
// running. The window opens it as it asks the worker to stop, so that a stop
// never waits on a held worker. A window without a gate never waits.
class DWorkerGate
{
public:
    // With holdTakeBack, a stopped worker is held again before it takes back
    // what it made, until the window waits for it (openTakeBack).
    explicit DWorkerGate(int holdAt, bool holdTakeBack = false);

    // Worker side: returns at once below holdAt or once the gate is open.
    void passAt(int counter);
    // Whether the worker waits at the gate now.
    bool isHolding() const;
    void open();

    // Worker side, before the take-back: returns at once without
    // holdTakeBack, else once openTakeBack() was called.
    void passTakeBack();
    void openTakeBack();

private:
    mutable std::mutex lock;
    std::condition_variable opened;
    const int holdAt;
    const bool flagOfHoldTakeBack;
    bool flagOfOpen = false;
    bool flagOfHolding = false;
    bool flagOfTakeBackOpen = false;
};
