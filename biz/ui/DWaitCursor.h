#pragma once

// Shows the application's wait cursor while it lives. It pops only the
// override cursors it pushed itself, so an unbalanced cancel() or an early
// destruction never removes a cursor that belongs to someone else, and a
// startWait() without its cancel() never leaves the wait cursor behind.
class DWaitCursor
{
public:
    DWaitCursor();
    ~DWaitCursor();

    DWaitCursor(const DWaitCursor&) = delete;
    DWaitCursor& operator=(const DWaitCursor&) = delete;

    void startWait();
    void cancel();

private:
    int counterOfPushed = 0;
};
