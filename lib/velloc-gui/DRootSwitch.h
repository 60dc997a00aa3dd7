#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class QSocketNotifier;
class QWidget;

// Relaunches the installer as root through pkexec and reacts to the end of
// that child on the GUI thread: status 0 ends the program, anything else
// brings the window back with a message. One switch can be pending at a time.
class DRootSwitch : public QObject
{
    Q_OBJECT
public:
    // Starts pkexec unless a switch is pending. window is brought back when
    // the relaunch fails. Returns whether a child was started; when none
    // could be, window shows why, unless showFailures is false (tessel-gui
    // shows no message boxes).
    static bool start(QWidget* window, bool showFailures = true);
    // The pending child's pid, -1 when none.
    static int pendingPid();
    // The word env runs as the installer. env takes every word holding "=" for
    // an assignment, so such a path is handed over as /proc/<ownPid>/fd/<heldFd>,
    // a descriptor of the same file that this process holds until the switch
    // ends. Empty when the path holds "=" and no descriptor is held.
    static QByteArray installerWord(const QString& installerPath, qint64 ownPid, int heldFd);
    // The argument list for pkexec that relaunches the installer as root; empty
    // when the installer cannot be named to env (see installerWord).
    static QList<QByteArray> buildArguments(unsigned int uid, const QString& user, const QByteArray& display,
                                            const QByteArray& xauthority, qint64 ownPid, const QString& installerPath,
                                            int heldFd = -1);
    // The text shown when the relaunch did not start the installer.
    static QString failureText();

private:
    explicit DRootSwitch(int readFd);
    static DRootSwitch* watcher();
    void onChildSignal();
    static void showFailure(QWidget* window);

    int signalReadFd;
    QSocketNotifier* notifier;
};
