#include "biz/util/DPathWalk.h"

#include "lib/fdio/DChangeableEntry.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// As many links as the system follows in one path lookup.
const int kMaxLinks = 40;

// One name still to walk, and the link whose target brought it in (empty
// for a name of the typed path's own). Names are kept as the bytes the
// system uses, so a name that is not valid in the locale's encoding is
// still the same name on its way back.
struct TStep {
    QByteArray name;
    QByteArray link;
};

QList<TStep> stepsOf(const QByteArray& path, const QByteArray& link)
{
    QList<TStep> steps;
    for (const QByteArray& name : path.split('/')) {
        if (!name.isEmpty() && name != ".")
            steps.append(TStep{name, link});
    }
    return steps;
}

QByteArray parentPath(const QByteArray& path)
{
    const int at = path.lastIndexOf('/');
    return at <= 0 ? QByteArray("/") : path.left(at);
}

int openRoot()
{
    return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

DPathWalk::TResult stopped(DPathWalk::EEnd end, const QByteArray& path, int error = 0)
{
    DPathWalk::TResult result;
    result.end = end;
    result.path = path;
    result.error = error;
    return result;
}

// The walk ends holding fd, an entry with the status st known by path.
DPathWalk::TResult holding(DPathWalk::EEnd end, DHeldFd& fd, const struct stat& st, const QByteArray& path)
{
    DPathWalk::TResult result;
    result.end = end;
    result.entry = std::move(fd);
    result.status = st;
    result.path = path;
    return result;
}

} // namespace

QByteArray DPathWalk::childPath(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray DPathWalk::absolute(const QString& path)
{
    return QFile::encodeName(path.startsWith(QLatin1Char('/')) ? path
                                                                : QDir::currentPath() + QLatin1Char('/') + path);
}

bool DPathWalk::readHeldLink(int fd, QByteArray& target)
{
    char buffer[PATH_MAX];
    const ssize_t length = readlinkat(fd, "", buffer, sizeof(buffer));
    if (length < 0)
        return false;
    if (length == 0 || static_cast<size_t>(length) >= sizeof(buffer)) {
        errno = length == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    target = QByteArray(buffer, static_cast<int>(length));
    return true;
}

DPathWalk::TResult DPathWalk::walk(const QByteArray& path, uid_t user, int startFd, const QByteArray& startPath,
                                   const QByteArray& link)
{
    const bool fromRoot = startFd < 0 || path.startsWith('/');
    DHeldFd folder(fromRoot ? openRoot() : fcntl(startFd, F_DUPFD_CLOEXEC, 0));
    QByteArray folderPath = fromRoot ? QByteArray("/") : startPath;
    struct stat folderStatus {};
    if (!folder.isOpen() || fstat(folder.get(), &folderStatus) != 0)
        return stopped(EEnd::failed, folderPath, errno);
    if (DChangeableEntry::othersCanChange(folder.get(), folderStatus, user))
        return stopped(EEnd::changeable, folderPath);
    QList<TStep> pending = stepsOf(path, link);
    // The path's own link last passed: a ".." of the path's own after it
    // would lead elsewhere for a tool that cleans the path as text.
    QByteArray ownLink;
    int links = 0;
    while (!pending.isEmpty()) {
        const TStep step = pending.takeFirst();
        const bool own = step.link.isEmpty();
        if (step.name == ".." && own && !ownLink.isEmpty())
            return stopped(EEnd::changeable, ownLink);
        const QByteArray entryPath = step.name == ".." ? parentPath(folderPath) : childPath(folderPath, step.name);
        DHeldFd entry(openat(folder.get(), step.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry.isOpen()) {
            if (errno != ENOENT)
                return stopped(EEnd::failed, entryPath, errno);
            for (const TStep& rest : pending) {
                // Missing for the system, but not for a tool that cleans
                // the path as text.
                if (rest.name == ".." && rest.link.isEmpty())
                    return stopped(EEnd::changeable, ownLink.isEmpty() ? entryPath : ownLink);
            }
            TResult result = holding(EEnd::missing, folder, folderStatus, folderPath);
            result.link = step.link;
            if (own) {
                result.missingNames.append(step.name);
                for (const TStep& rest : pending)
                    result.missingNames.append(rest.name);
            }
            return result;
        }
        struct stat status {};
        if (fstat(entry.get(), &status) != 0)
            return stopped(EEnd::failed, entryPath, errno);
        if (DChangeableEntry::othersCanChange(entry.get(), status, user)
            || (S_ISLNK(status.st_mode) && ++links > kMaxLinks))
            return stopped(EEnd::changeable, entryPath);
        if (S_ISLNK(status.st_mode)) {
            QByteArray target;
            if (!readHeldLink(entry.get(), target))
                return stopped(EEnd::failed, entryPath, errno);
            if (own)
                ownLink = entryPath;
            pending = stepsOf(target, entryPath) + pending;
            if (target.startsWith('/')) {
                folder.reset(openRoot());
                folderPath = "/";
                if (!folder.isOpen() || fstat(folder.get(), &folderStatus) != 0)
                    return stopped(EEnd::failed, folderPath, errno);
            }
            // A link at the very end leads to its target, or to the folder
            // it stands in when that is all it names.
            continue;
        }
        if (pending.isEmpty())
            return holding(EEnd::reached, entry, status, entryPath);
        if (!S_ISDIR(status.st_mode))
            return stopped(EEnd::failed, entryPath, ENOTDIR);
        folder = std::move(entry);
        folderStatus = status;
        folderPath = entryPath;
    }
    // The path ended on the folder held: it named nothing more, or its last
    // link led to a folder.
    return holding(EEnd::reached, folder, folderStatus, folderPath);
}
