#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// User helpers shared by both installer runtimes, and the start-up step by
// which an instance relaunched as root ends the instance that asked for it.
class DVellocUtil
{
public:
    static unsigned int getCurrentUserId();
    // The login name of the effective user; USER when the user database has
    // no entry for it (empty when that is unset too).
    static QString getCurrentUser();

    // FORKPID as the relaunch hands it over: an unsigned decimal number taken
    // as a signed 32-bit value; text that is no number gives 0.
    static int parseForkPid(const QByteArray& text);

    // Whether pid may be ended on behalf of the user requesterUid: it is an
    // ancestor of this process, runs the same program and belongs to that user.
    static bool isForkParent(pid_t pid, uid_t requesterUid);

    // Reads FORKPID and PKEXEC_UID, sends SIGKILL to the instance named by
    // FORKPID when isForkParent allows it, and removes FORKPID from the
    // environment in every case. Returns the pid that was signalled, else 0.
    static pid_t endForkParent();
};
