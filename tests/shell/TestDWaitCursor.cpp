/*
 * Checks DWaitCursor against the application's override-cursor stack. Construction pushes a wait
 * cursor and startWait pushes another. Each cancel pops one cursor the guard pushed, and
 * destruction pops whatever it still has outstanding. Each case starts from an empty stack and
 * reads only its top.
 */
#include <QtTest>

#include <QCursor>
#include <QGuiApplication>

#include "biz/ui/DWaitCursor.h"

namespace {
// The top of the application's override-cursor stack, or -1 when it is empty.
int topShape()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    // -1 stands apart from every Qt::CursorShape value, since none of them is negative.
    return cursor ? int(cursor->shape()) : -1;
}

void emptyOverrideStack()
{
    // Restoring until nothing is left also clears any cursor that an earlier failed case left
    // pushed.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}
}

class TestDWaitCursor : public QObject
{
    Q_OBJECT

private slots:
    void init() { emptyOverrideStack(); }

    void scopeShowsWaitCursorThenRestores()
    {
        {
            DWaitCursor guard;
            QCOMPARE(topShape(), int(Qt::WaitCursor));
        }
        QCOMPARE(topShape(), -1);
    }

    void startWaitThenTwoCancelsLeavesNormalCursor()
    {
        {
            DWaitCursor guard;
            guard.startWait();
            QCOMPARE(topShape(), int(Qt::WaitCursor));
            guard.cancel();
            // Two pushes need two cancels; after one, the constructor's wait cursor is still on
            // top.
            QCOMPARE(topShape(), int(Qt::WaitCursor));
            guard.cancel();
            QCOMPARE(topShape(), -1);
        }
        QCOMPARE(topShape(), -1);
    }

    void cancelBeforeMessageBoxThenDestroy()
    {
        QGuiApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
        {
            DWaitCursor guard;
            guard.cancel();
            // cancel pops only the guard's own push, so the cross cursor set before the guard
            // stays on top.
            QCOMPARE(topShape(), int(Qt::CrossCursor));
        }
        // The guard's destruction must not pop a cursor it never pushed.
        QCOMPARE(topShape(), int(Qt::CrossCursor));
        QGuiApplication::restoreOverrideCursor();
        QCOMPARE(topShape(), -1);
    }

    void extraCancelsTouchNothingElse()
    {
        QGuiApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
        {
            DWaitCursor guard;
            guard.cancel();
            // Cancels beyond the guard's own pushes pop nothing.
            guard.cancel();
            guard.cancel();
            QCOMPARE(topShape(), int(Qt::CrossCursor));
        }
        QCOMPARE(topShape(), int(Qt::CrossCursor));
    }

    void destructionPopsEveryOutstandingPush()
    {
        {
            DWaitCursor guard;
            guard.startWait();
            guard.startWait();
        }
        // Otherwise the application would keep a busy cursor for good.
        QCOMPARE(topShape(), -1);
    }

    void memberStyleUse()
    {
        DWaitCursor guard;
        guard.cancel();
        QCOMPARE(topShape(), -1);
        for (int run = 0; run < 3; ++run) {
            guard.startWait();
            QCOMPARE(topShape(), int(Qt::WaitCursor));
            guard.cancel();
            QCOMPARE(topShape(), -1);
        }
    }

    void nestedGuards()
    {
        DWaitCursor outer;
        {
            DWaitCursor inner;
            // Cancelling inner removes only its own push, leaving outer's wait cursor on top.
            inner.cancel();
            QCOMPARE(topShape(), int(Qt::WaitCursor));
        }
        QCOMPARE(topShape(), int(Qt::WaitCursor));
        outer.cancel();
        QCOMPARE(topShape(), -1);
    }
};

QTEST_MAIN(TestDWaitCursor)
#include "TestDWaitCursor.moc"
