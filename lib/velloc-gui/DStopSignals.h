#pragma once

#include <QObject>

class MainWindow;
class QSocketNotifier;

// velloc-gui's process-wide signal settings, made once at start by main (and
// by the test driver that stands in for it), before any thread runs:
// SIGXFSZ and SIGPIPE are ignored, so that a write past the file-size limit
// or into a closed pipe fails and a failed installation is taken back; the
// stop signals SIGHUP, SIGTERM, SIGINT and SIGQUIT, unless they were ignored
// at start, are caught and handed to the GUI thread through a pipe, whose
// watcher reports each of them.
class DStopSignals : public QObject
{
    Q_OBJECT
public:
    // Makes the settings once; false when the stop signals could not be
    // caught (they then keep their default action).
    static bool setUpProcess();
    // Ends the process by signalNumber as its default action does.
    [[noreturn]] static void endBy(int signalNumber);
    // Hands each stop signal caught from now on to window's stopBySignal,
    // through a watcher that lives as long as the window.
    static void stopWindowBySignals(MainWindow& window);

    // Watches the pipe on the thread that creates it.
    explicit DStopSignals(QObject* parent = nullptr);

signals:
    void stopSignal(int signalNumber);

private:
    void onPipeReadable();

    QSocketNotifier* notifier = nullptr;
};
