#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

// Waits on the event loop for the next modal window, hands it to a handler
// (which reads it and closes it), then stops. A test arms it just before the
// call that opens the window and checks seen() afterwards.
class ModalCatcher : public QObject
{
public:
    explicit ModalCatcher(std::function<void(QWidget*)> handler)
        : handler(std::move(handler))
    {
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            timer.stop();
            ++count;
            this->handler(modal);
        });
        timer.start();
    }

    int seen() const { return count; }

private:
    std::function<void(QWidget*)> handler;
    QTimer timer;
    int count = 0;
};
