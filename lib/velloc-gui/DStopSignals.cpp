/*
 * Turns SIGHUP, SIGTERM, SIGINT and SIGQUIT into Qt signals. setUpProcess must run first: it
 * creates the nonblocking pipe and installs a handler that writes the signal number into it. A
 * DStopSignals made later watches the read end and emits stopSignal for each byte, which
 * stopWindowBySignals routes to MainWindow::stopBySignal; endBy then ends the process as that
 * signal would have.
 */
#include "DStopSignals.h"

#include "MainWindow.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int kStopSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

int g_stopReadFd = -1;
int g_stopWriteFd = -1;

// Only async-signal-safe work here: the signal's number, one byte, to the
// pipe the GUI thread watches.
void onStopSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (write(g_stopWriteFd, &byte, 1) < 0) {
        // A full pipe already holds a stop.
    }
    errno = savedErrno;
}

} // namespace

bool DStopSignals::setUpProcess()
{
    // Ignored on every call, so an oversized write or a closed pipe fails with an error instead of
    // ending the process.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    if (g_stopWriteFd >= 0)
        return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    g_stopReadFd = fds[0];
    g_stopWriteFd = fds[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    bool caught = true;
    for (int signalNumber : kStopSignals) {
        // A signal ignored by whoever started the program (nohup) stays ignored.
        struct sigaction previous {};
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        // The sigaction call comes first, so every signal is still tried after a failure; any
        // failure makes the result false.
        caught = sigaction(signalNumber, &action, nullptr) == 0 && caught;
    }
    return caught;
}

void DStopSignals::endBy(int signalNumber)
{
    // With the default disposition and the signal unblocked, raise ends the process as that
    // signal; _Exit with 128 plus the number covers a return from raise.
    signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    std::_Exit(128 + signalNumber);
}

void DStopSignals::stopWindowBySignals(MainWindow& window)
{
    auto* watcher = new DStopSignals(&window);
    connect(watcher, &DStopSignals::stopSignal, &window, &MainWindow::stopBySignal);
}

DStopSignals::DStopSignals(QObject* parent)
    : QObject(parent)
{
    // Without the pipe from setUpProcess no notifier exists and stopSignal is never emitted.
    if (g_stopReadFd < 0)
        return;
    notifier = new QSocketNotifier(g_stopReadFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &DStopSignals::onPipeReadable);
}

void DStopSignals::onPipeReadable()
{
    unsigned char byte = 0;
    // The read end is nonblocking, so the loop stops once the pipe is empty.
    while (read(g_stopReadFd, &byte, 1) == 1)
        emit stopSignal(byte);
}
