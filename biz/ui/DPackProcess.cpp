#include "DPackProcess.h"

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

DPackProcess::DPackProcess(QObject* parent)
    : QProcess(parent)
{
}

void DPackProcess::setupChildProcess()
{
    ::setpgid(0, 0);
}

bool DPackProcess::endGroupAndWait(int graceMs)
{
    if (state() == QProcess::NotRunning)
        return false;
    const pid_t group = static_cast<pid_t>(processId());
    if (group > 0)
        ::kill(-group, SIGTERM);
    if (!waitForFinished(graceMs)) {
        if (group > 0)
            ::kill(-group, SIGKILL);
        kill();
        waitForFinished(-1);
    }
    // Members of the group that outlived the leader; the group id cannot be
    // handed to another process while any of them is alive.
    if (group > 0)
        ::kill(-group, SIGKILL);
    return true;
}
