#include "biz/util/DRootInputCheck.h"

#include "biz/util/DRootSafePath.h"
#include "lib/fdio/DChangeableEntry.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>

#include <algorithm>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the system follows in one path lookup.
const int kMaxLinks = 40;
// Only root is trusted.
const uid_t kRoot = 0;

// One name still to walk, and whether it is one of the path's own (not
// brought in by a link).
using TStep = QPair<QByteArray, bool>;

QList<TStep> stepsOf(const QByteArray& path, bool own)
{
    QList<TStep> steps;
    for (const QByteArray& name : path.split('/')) {
        if (!name.isEmpty() && name != ".")
            steps.append(qMakePair(name, own));
    }
    return steps;
}

QByteArray childPath(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray parentPath(const QByteArray& path)
{
    const int at = path.lastIndexOf('/');
    return at <= 0 ? QByteArray("/") : path.left(at);
}

// Whether an entry may be read as root, held as fd: a folder by use (passed
// through on the way, or read whole), a link, or anything else.
bool passes(int fd, const struct stat& st, DChangeableEntry::EUse use)
{
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
        return !DChangeableEntry::othersCanChange(fd, st, kRoot, use);
    if (S_ISREG(st.st_mode))
        return DChangeableEntry::isTrustedFile(fd, st, kRoot);
    // Devices, pipes and sockets are packed as they are: theirs to change
    // only when root's and written by no one else.
    return !DChangeableEntry::othersCanChange(fd, st, kRoot) && DChangeableEntry::isTrusted(st.st_uid, kRoot)
        && DChangeableEntry::withoutUntrustedWrite(fd, st, st.st_mode, kRoot) == st.st_mode;
}

class Walker
{
public:
    explicit Walker(DRootInputCheck::ELinks links) : links(links) {}

    QByteArray changeable;

    // The entry at path, links followed; a folder with everything inside it
    // when whole is set.
    bool check(const QByteArray& path, bool whole)
    {
        int fd = -1;
        struct stat st;
        QByteArray reached;
        if (!resolve(-1, QByteArray(), stepsOf(path, true), fd, st, reached))
            return changeable.isEmpty();
        const bool ok = checkReached(fd, st, reached, whole);
        ::close(fd);
        return ok;
    }

private:
    DRootInputCheck::ELinks links;
    // The folders being read whole, to stop at a link that leads back.
    std::vector<std::pair<dev_t, ino_t>> ancestors;

    bool refuse(const QByteArray& path)
    {
        changeable = path;
        return false;
    }

    // The entry held as fd that a walk reached at path: a folder is read
    // whole when whole is set.
    bool checkReached(int fd, const struct stat& st, const QByteArray& path, bool whole)
    {
        if (!passes(fd, st, S_ISDIR(st.st_mode) && whole ? DChangeableEntry::EUse::writtenInto
                                                           : DChangeableEntry::EUse::passedThrough))
            return refuse(path);
        if (!whole || !S_ISDIR(st.st_mode))
            return true;
        const std::pair<dev_t, ino_t> identity(st.st_dev, st.st_ino);
        // The copy does not enter a folder twice on one way down.
        if (std::find(ancestors.begin(), ancestors.end(), identity) != ancestors.end())
            return true;
        ancestors.push_back(identity);
        const bool ok = checkInside(fd, path);
        ancestors.pop_back();
        return ok;
    }

    // Everything inside the folder held as folderFd, which has passed.
    bool checkInside(int folderFd, const QByteArray& path)
    {
        const int listFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
        if (dir == nullptr) {
            // The tool fails on a folder it cannot list.
            if (listFd >= 0)
                ::close(listFd);
            return true;
        }
        QList<QByteArray> names;
        while (const dirent* entry = readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        closedir(dir);
        // The first entry found is the same on every run.
        std::sort(names.begin(), names.end());
        for (const QByteArray& name : names) {
            const QByteArray entryPath = childPath(path, name);
            const int fd = openat(folderFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            struct stat st;
            if (fd < 0)
                continue;
            if (fstat(fd, &st) != 0) {
                ::close(fd);
                continue;
            }
            bool ok = true;
            if (!S_ISLNK(st.st_mode)) {
                ok = checkReached(fd, st, entryPath, true);
            } else if (!passes(fd, st, DChangeableEntry::EUse::passedThrough)) {
                ok = refuse(entryPath);
            } else if (links == DRootInputCheck::ELinks::followed && !name.startsWith('.')) {
                // The copy leaves hidden entries out and reads the others
                // through their links, wherever they lead.
                ok = followLink(fd, folderFd, path, entryPath);
            }
            ::close(fd);
            if (!ok)
                return false;
        }
        return true;
    }

    bool followLink(int linkFd, int folderFd, const QByteArray& folderPath, const QByteArray& linkPath)
    {
        QByteArray target;
        if (!DRootSafePath::readHeldLink(linkFd, target))
            return refuse(linkPath);
        int fd = -1;
        struct stat st;
        QByteArray reached;
        // A link that leads nowhere is left out by the copy.
        const bool fromRoot = target.startsWith('/');
        if (!resolve(fromRoot ? -1 : folderFd, folderPath, stepsOf(target, false), fd, st, reached))
            return changeable.isEmpty();
        const bool ok = checkReached(fd, st, reached, true);
        ::close(fd);
        return ok;
    }

    // Walks steps from the folder held as startFd, known as startPath ("/"
    // when startFd is -1), checking each folder passed through and each link
    // on the way and following the links, as the system looks the path up.
    // True with the last entry held in fd (O_PATH, to be closed by the
    // caller), its status and its path; false when the walk stopped, with
    // changeable set when it stopped at an entry that does not pass.
    bool resolve(int startFd, const QByteArray& startPath, QList<TStep> pending, int& fd, struct stat& st,
                 QByteArray& reached)
    {
        int folderFd = startFd < 0 ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                   : fcntl(startFd, F_DUPFD_CLOEXEC, 0);
        QByteArray folderPath = startFd < 0 ? QByteArray("/") : startPath;
        if (folderFd < 0 || fstat(folderFd, &st) != 0) {
            if (folderFd >= 0)
                ::close(folderFd);
            return false;
        }
        if (!passes(folderFd, st, DChangeableEntry::EUse::passedThrough)) {
            ::close(folderFd);
            return refuse(folderPath);
        }
        // The path as the user typed it is cleaned as text by some tools:
        // a ".." of its own after a link of its own would lead elsewhere.
        QByteArray ownLink;
        int linkCount = 0;
        int entryFd = -1;
        QByteArray entryPath = folderPath;
        struct stat entrySt = st;
        while (!pending.isEmpty()) {
            const TStep step = pending.takeFirst();
            if (step.first == ".." && step.second && !ownLink.isEmpty()) {
                ::close(folderFd);
                return refuse(ownLink);
            }
            const QByteArray path = step.first == ".." ? parentPath(folderPath) : childPath(folderPath, step.first);
            entryFd = openat(folderFd, step.first.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (entryFd < 0) {
                bool dotsFollow = false;
                for (const TStep& rest : pending)
                    dotsFollow = dotsFollow || (rest.first == ".." && rest.second);
                ::close(folderFd);
                // A missing name that a ".." of the path takes back again is
                // not there for the system, but is for a tool that cleans.
                return dotsFollow && step.second ? refuse(path) : false;
            }
            if (fstat(entryFd, &entrySt) != 0) {
                ::close(entryFd);
                ::close(folderFd);
                return false;
            }
            entryPath = path;
            if (S_ISLNK(entrySt.st_mode)) {
                QByteArray target;
                const bool ok = passes(entryFd, entrySt, DChangeableEntry::EUse::passedThrough);
                const bool read = ok && DRootSafePath::readHeldLink(entryFd, target) && ++linkCount <= kMaxLinks;
                ::close(entryFd);
                entryFd = -1;
                if (!read) {
                    ::close(folderFd);
                    return refuse(path);
                }
                if (step.second)
                    ownLink = path;
                pending = stepsOf(target, false) + pending;
                if (target.startsWith('/')) {
                    ::close(folderFd);
                    folderFd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                    folderPath = "/";
                    if (folderFd < 0)
                        return false;
                }
                // A link at the very end leads to its target, or to the
                // folder it stands in when that is all it names.
                entryPath = folderPath;
                if (fstat(folderFd, &entrySt) != 0) {
                    ::close(folderFd);
                    return false;
                }
                continue;
            }
            if (pending.isEmpty())
                break;
            if (!S_ISDIR(entrySt.st_mode)) {
                ::close(entryFd);
                ::close(folderFd);
                return false;
            }
            if (!passes(entryFd, entrySt, DChangeableEntry::EUse::passedThrough)) {
                ::close(entryFd);
                ::close(folderFd);
                return refuse(path);
            }
            ::close(folderFd);
            folderFd = entryFd;
            folderPath = path;
            entryFd = -1;
        }
        if (entryFd < 0) {
            // The path ended on the folder held (or named nothing more).
            entryFd = folderFd;
        } else {
            ::close(folderFd);
        }
        fd = entryFd;
        st = entrySt;
        reached = entryPath;
        return true;
    }
};

QByteArray absoluteBytes(const QString& path)
{
    const QString absolute =
        path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    return QFile::encodeName(absolute);
}

} // namespace

QString DRootInputCheck::findChangeableEntry(const QStringList& folders, ELinks links, const QStringList& files)
{
    Walker walker(links);
    for (const QString& folder : folders) {
        if (!folder.isEmpty() && !walker.check(absoluteBytes(folder), true))
            return QFile::decodeName(walker.changeable);
    }
    for (const QString& file : files) {
        if (!file.isEmpty() && !walker.check(absoluteBytes(file), false))
            return QFile::decodeName(walker.changeable);
    }
    return QString();
}

QString DRootInputCheck::refusal(const QStringList& folders, ELinks links, const QStringList& files)
{
    if (geteuid() != 0)
        return QString();
    return refusalNaming(findChangeableEntry(folders, links, files));
}

QString DRootInputCheck::refusalNaming(const QString& changeable)
{
    if (changeable.isEmpty())
        return QString();
    return QStringLiteral("不能以root身份读取其他用户可以修改的内容：%1\n"
                          "请先把它交给root，并去掉其他用户的写权限，例如：chown -R root:root 和 chmod -R go-w")
        .arg(changeable);
}
