/*
 * Relaunches the installer as root through pkexec and env, and notices the child's end through a
 * SIGCHLD handler that writes one byte into a nonblocking pipe watched by a QSocketNotifier, so
 * waitpid and all widget work run on the GUI thread. start creates that watcher first, builds the
 * argument list, spawns the child and records its pid and window in file-level state.
 * onChildSignal reaps that pid, exits the program on status 0 and otherwise restores the window
 * and reports the failure.
 */
#include "DRootSwitch.h"

#include "DVellocUtil.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace {

// -1 when no switch is pending; start refuses a second switch while this is set.
int g_pidRootApp = -1;
QPointer<QWidget> g_objMainWindow;
// Set on every call to start and read by showFailure, so the latest caller decides whether boxes
// appear.
bool g_showFailures = true;
// The installer, held open while a switch whose path holds "=" is pending.
int g_installerFd = -1;

void releaseInstaller()
{
    if (g_installerFd >= 0)
        close(g_installerFd);
    g_installerFd = -1;
}

int signalWriteFd = -1;
// The SIGCHLD disposition that watcher replaced; onSigChld passes each signal on to it.
struct sigaction previousAction;

// Only async-signal-safe work here: one byte to the pipe the event loop
// watches, then whatever handler was installed before ours.
void onSigChld(int sig, siginfo_t* info, void* context)
{
    // errno is restored so the interrupted code never sees a value changed by write.
    const int savedErrno = errno;
    const char byte = 'c';
    if (write(signalWriteFd, &byte, 1) < 0) {
        // A full pipe already holds a wake-up.
    }
    errno = savedErrno;
    // A handler installed before ours still sees every SIGCHLD, in whichever of the two forms it
    // was registered.
    if (previousAction.sa_flags & SA_SIGINFO) {
        if (previousAction.sa_sigaction)
            previousAction.sa_sigaction(sig, info, context);
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(sig);
    }
}

} // namespace

DRootSwitch::DRootSwitch(int readFd)
    : signalReadFd(readFd)
    , notifier(new QSocketNotifier(readFd, QSocketNotifier::Read, this))
{
    connect(notifier, &QSocketNotifier::activated, this, &DRootSwitch::onChildSignal);
}

DRootSwitch* DRootSwitch::watcher()
{
    // Created once; a failed setup leaves it null, so the next start tries again.
    static DRootSwitch* instance = nullptr;
    if (instance)
        return instance;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    signalWriteFd = fds[1];
    struct sigaction action {};
    action.sa_sigaction = onSigChld;
    // SA_NOCLDSTOP: a child that only stops or continues sends no wake-up; SA_RESTART restarts
    // system calls the signal interrupts instead of failing them with EINTR.
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGCHLD, &action, &previousAction) != 0) {
        close(fds[0]);
        close(fds[1]);
        signalWriteFd = -1;
        return nullptr;
    }
    instance = new DRootSwitch(fds[0]);
    // Parented to the application so it lives for the whole run.
    instance->setParent(QCoreApplication::instance());
    return instance;
}

int DRootSwitch::pendingPid()
{
    return g_pidRootApp;
}

QString DRootSwitch::failureText()
{
    return QStringLiteral("切换为root用户失败，安装程序没有以root用户启动。");
}

QByteArray DRootSwitch::installerWord(const QString& installerPath, qint64 ownPid, int heldFd)
{
    const QByteArray path = QFile::encodeName(installerPath);
    // Example: "/opt/a=b/setup" held as fd 7 by pid 1234 becomes "/proc/1234/fd/7"; a path without
    // "=" is passed unchanged.
    if (!path.contains('='))
        return path;
    if (heldFd < 0)
        return {};
    return "/proc/" + QByteArray::number(ownPid) + "/fd/" + QByteArray::number(heldFd);
}

QList<QByteArray> DRootSwitch::buildArguments(unsigned int uid, const QString& user, const QByteArray& display,
                                             const QByteArray& xauthority, qint64 ownPid,
                                             const QString& installerPath, int heldFd)
{
    const QByteArray installer = installerWord(installerPath, ownPid, heldFd);
    if (installer.isEmpty())
        return {};
    // pkexec runs env, which sets these variables and then runs the installer word as root;
    // FORKPID names this process.
    return {
        QByteArrayLiteral("env"),
        "DISPLAY=" + display,
        "XAUTHORITY=" + xauthority,
        "SUDO_USERID=" + QByteArray::number(uid),
        "SUDO_USERNAME=" + user.toLocal8Bit(),
        "FORKPID=" + QByteArray::number(ownPid),
        installer,
    };
}

bool DRootSwitch::start(QWidget* window, bool showFailures)
{
    g_showFailures = showFailures;
    // Inside an AppImage the relaunch uses the image file rather than the running binary.
    const QByteArray appImage = qgetenv("APPIMAGE");
    const QString installer = appImage.isEmpty() ? QCoreApplication::applicationFilePath()
                                                 : QString::fromLocal8Bit(appImage);
    if (g_pidRootApp != -1)
        return false;
    // The watch is in place before the child exists, so an early end is seen.
    if (!watcher()) {
        showFailure(window);
        return false;
    }

    // Any descriptor left from an earlier switch is dropped before a new one is opened.
    releaseInstaller();
    if (QFile::encodeName(installer).contains('='))
        g_installerFd = open(QFile::encodeName(installer).constData(), O_PATH | O_CLOEXEC);
    const QList<QByteArray> arguments = buildArguments(
        DVellocUtil::getCurrentUserId(), DVellocUtil::getCurrentUser(), qgetenv("DISPLAY"), qgetenv("XAUTHORITY"),
        QCoreApplication::applicationPid(), installer, g_installerFd);
    if (arguments.isEmpty()) {
        showFailure(window);
        return false;
    }
    std::vector<char*> argv;
    // storage owns the bytes argv points into and lives until posix_spawnp has returned.
    QList<QByteArray> storage;
    storage.append(QByteArrayLiteral("pkexec"));
    storage.append(arguments);
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The child keeps this process's standard streams: the root instance
    // outlives this one and must never write into a pipe nobody reads.
    pid_t child = -1;
    // posix_spawnp looks pkexec up in PATH; on failure the held descriptor is closed and no switch
    // is pending.
    if (posix_spawnp(&child, "pkexec", nullptr, nullptr, argv.data(), environ) != 0) {
        releaseInstaller();
        showFailure(window);
        return false;
    }
    g_pidRootApp = child;
    g_objMainWindow = window;
    return true;
}

void DRootSwitch::onChildSignal()
{
    char buffer[64];
    // The pipe is drained completely, since several signals may have left several bytes.
    while (read(signalReadFd, buffer, sizeof buffer) > 0) {
    }
    if (g_pidRootApp == -1)
        return;
    int status = 0;
    const pid_t ended = waitpid(g_pidRootApp, &status, WNOHANG);
    // 0 means our child still runs and the signal came from another child.
    if (ended == 0)
        return;
    g_pidRootApp = -1;
    releaseInstaller();
    // Only a normal exit with code 0 ends this instance; a nonzero exit, a death by signal or a
    // waitpid error counts as failure.
    if (ended > 0 && status == 0) {
        QCoreApplication::exit(0);
        return;
    }
    QWidget* window = g_objMainWindow.data();
    if (window) {
        // A minimised window is restored, then raised and activated, so the failure box appears
        // over it.
        if (window->isMinimized())
            window->showNormal();
        else
            window->show();
        window->raise();
        window->activateWindow();
    }
    g_objMainWindow.clear();
    showFailure(window);
}

void DRootSwitch::showFailure(QWidget* window)
{
    if (!g_showFailures)
        return;
    // Not exec(): the box must not hold the event loop that watches the child.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("错误"), failureText(), QMessageBox::Ok, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
