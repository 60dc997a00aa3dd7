/*
 * Pushes the wait cursor on construction and counts each push, so cancel and destruction restore
 * only those.
 */
#include "DWaitCursor.h"

#include <QCursor>
#include <QGuiApplication>

DWaitCursor::DWaitCursor()
{
    startWait();
}

DWaitCursor::~DWaitCursor()
{
    // Undoes every push still outstanding.
    while (counterOfPushed > 0)
        cancel();
}

void DWaitCursor::startWait()
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    ++counterOfPushed;
}

void DWaitCursor::cancel()
{
    if (counterOfPushed == 0)
        return;
    QGuiApplication::restoreOverrideCursor();
    --counterOfPushed;
}
