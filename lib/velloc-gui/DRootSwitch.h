#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class QSocketNotifier;
class QWidget;

// Relaunches the installer as root through pkexec and reacts to the end of
// that child on the GUI thread: status 0 ends the program, anything else
// brings the window back. One switch can be pending at a time.
class DRootSwitch : public QObject
{
    Q_OBJECT
public:
    // Starts pkexec unless a switch is pending. window is brought back when
    // the relaunch fails. Returns whether a child was started.
    static bool start(QWidget* window);
    // The pending child's pid, -1 when none.
    static int pendingPid();
    // The argument list for pkexec that relaunches the installer as root.
    static QList<QByteArray> buildArguments(unsigned int uid, const QString& user, const QByteArray& display,
                                            const QByteArray& xauthority, qint64 ownPid, const QString& installerPath);

private:
    explicit DRootSwitch(int readFd);
    static DRootSwitch* watcher();
    void onChildSignal();

    int signalReadFd;
    QSocketNotifier* notifier;
};
