#include "biz/ui/DPackProcess.h"

#include <QDeadlineTimer>
#include <QThread>

#include <libproc2/pids.h>

#include <cerrno>
#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace {

// Whether any process of the group still runs. A zombie has ended: it can no
// longer write, and its reaping may lie with a parent outside our reach.
bool groupHasLiveMember(pid_t group)
{
    if (::kill(-group, 0) != 0 && errno == ESRCH)
        return false;
    enum pids_item items[] = {PIDS_ID_PGRP, PIDS_STATE};
    enum { itemGroup, itemState };
    struct pids_info* info = nullptr;
    if (procps_pids_new(&info, items, static_cast<int>(sizeof(items) / sizeof(items[0]))) < 0 || !info)
        return true;
    bool live = false;
    while (struct pids_stack* stack = procps_pids_get(info, PIDS_FETCH_TASKS_ONLY)) {
        const char state = PIDS_VAL(itemState, s_ch, stack, info);
        if (PIDS_VAL(itemGroup, s_int, stack, info) == group && state != 'Z' && state != 'X') {
            live = true;
            break;
        }
    }
    procps_pids_unref(&info);
    return live;
}

} // namespace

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
    if (group <= 0)
        return true;
    // Members of the group that outlived the leader. The group id cannot be
    // handed to another process while any of them exists, so killing by it
    // reaches only them. Their exit runs on after the signal; until it has,
    // one of them could still write where the caller is about to clean up.
    ::kill(-group, SIGKILL);
    const QDeadlineTimer deadline(graceMs);
    while (groupHasLiveMember(group) && !deadline.hasExpired())
        QThread::msleep(5);
    return true;
}
