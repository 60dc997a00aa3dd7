/*
 * Reads /proc to decide whether a pid named in FORKPID may be killed. The pid must be an ancestor
 * of this process, run the same executable, and have both its real and effective uid equal to
 * PKEXEC_UID. Only endForkParent sends a signal; the other helpers only read. It also provides the
 * effective user's id and login name.
 */
#include "DVellocUtil.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Parent pid and real/effective uid of a process, from /proc.
bool readProcessIds(pid_t pid, pid_t& parent, uid_t& realUid, uid_t& effectiveUid)
{
    // Succeeds only when both the PPid line and the Uid line parse; a missing or garbled line
    // gives false.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    bool haveParent = false;
    bool haveUid = false;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("PPid:")) {
            bool ok = false;
            parent = line.mid(5).trimmed().toInt(&ok);
            haveParent = ok;
        } else if (line.startsWith("Uid:")) {
            // A Uid line lists the real, effective, saved and filesystem ids. For example,
            // "Uid:\t1000\t0\t0\t0" simplifies to "1000 0 0 0", which gives real 1000 and
            // effective 0.
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            if (ids.size() >= 2) {
                bool okReal = false;
                bool okEffective = false;
                realUid = ids[0].toUInt(&okReal);
                effectiveUid = ids[1].toUInt(&okEffective);
                haveUid = okReal && okEffective;
            }
        }
    }
    return haveParent && haveUid;
}

bool isAncestor(pid_t pid)
{
    // The walk starts at this process's parent and stops at pid 1 or 0. It gives false as soon as
    // a link in the chain cannot be read.
    pid_t current = getppid();
    // A chain of parents is finite; the bound only guards against a /proc
    // that changes under us.
    for (int depth = 0; depth < 4096 && current > 1; ++depth) {
        if (current == pid)
            return true;
        pid_t parent = 0;
        uid_t realUid = 0;
        uid_t effectiveUid = 0;
        if (!readProcessIds(current, parent, realUid, effectiveUid))
            return false;
        current = parent;
    }
    return false;
}

// The relaunched instance runs from a fresh extraction of the installer, so
// "the same program" means the same executable bytes, not the same path.
bool isSameExecutable(pid_t pid)
{
    const QString other = QStringLiteral("/proc/%1/exe").arg(pid);
    struct stat otherStat;
    struct stat selfStat;
    if (stat(QFile::encodeName(other).constData(), &otherStat) != 0 || stat("/proc/self/exe", &selfStat) != 0)
        return false;
    // The same device and inode means the same file. Otherwise, equal sizes are required first,
    // and then the bytes are compared in 64 KiB blocks.
    if (otherStat.st_dev == selfStat.st_dev && otherStat.st_ino == selfStat.st_ino)
        return true;
    if (otherStat.st_size != selfStat.st_size)
        return false;
    QFile otherFile(other);
    QFile selfFile(QStringLiteral("/proc/self/exe"));
    if (!otherFile.open(QIODevice::ReadOnly) || !selfFile.open(QIODevice::ReadOnly))
        return false;
    const qint64 chunk = 1 << 16;
    while (true) {
        const QByteArray a = otherFile.read(chunk);
        const QByteArray b = selfFile.read(chunk);
        if (a != b)
            return false;
        // Both reads come back empty together only at the end, or on a read error; atEnd separates
        // the two cases.
        if (a.isEmpty())
            return otherFile.atEnd() && selfFile.atEnd();
    }
}

} // namespace

unsigned int DVellocUtil::getCurrentUserId()
{
    return geteuid();
}

QString DVellocUtil::getCurrentUser()
{
    const uid_t uid = geteuid();
    // sysconf may report no limit (-1), so 16384 is used instead, and the buffer is doubled each
    // time getpwuid_r reports ERANGE.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc;
    while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (rc == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::fromLocal8Bit(qgetenv("USER"));
}

int DVellocUtil::parseForkPid(const QByteArray& text)
{
    bool ok = false;
    // A value above INT_MAX turns negative under the cast. For example, "4294967295" gives -1,
    // which endForkParent rejects.
    const uint value = text.toUInt(&ok, 10);
    if (!ok)
        return 0;
    return static_cast<int>(value);
}

bool DVellocUtil::isForkParent(pid_t pid, uid_t requesterUid)
{
    // This refuses pid 1, zero, negative pids and this process itself.
    if (pid <= 1 || pid == getpid())
        return false;
    pid_t parent = 0;
    uid_t realUid = 0;
    uid_t effectiveUid = 0;
    if (!readProcessIds(pid, parent, realUid, effectiveUid))
        return false;
    // Both ids must match, so a process of another user, or one whose effective uid differs, is
    // refused.
    if (realUid != requesterUid || effectiveUid != requesterUid)
        return false;
    return isAncestor(pid) && isSameExecutable(pid);
}

pid_t DVellocUtil::endForkParent()
{
    const QByteArray forkPidText = qgetenv("FORKPID");
    // FORKPID is removed before any check, so any process started afterwards no longer sees it,
    // whichever way the checks go.
    unsetenv("FORKPID");
    if (forkPidText.isEmpty())
        return 0;
    const int pid = parseForkPid(forkPidText);
    if (pid <= 0)
        return 0;
    bool uidOk = false;
    const QByteArray requesterText = qgetenv("PKEXEC_UID");
    const uint requesterUid = requesterText.toUInt(&uidOk, 10);
    // A missing or non-numeric PKEXEC_UID ends here, and no signal is sent.
    if (!uidOk)
        return 0;
    if (!isForkParent(pid, requesterUid))
        return 0;
    kill(pid, SIGKILL);
    return pid;
}
