#include "biz/util/DRootInputCheck.h"

#include "biz/util/DPathWalk.h"
#include "lib/fdio/DChangeableEntry.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only root is trusted.
const uid_t kRoot = 0;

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

// The names in the folder held as folderFd, sorted so that the first entry
// refused is the same on every run; false with errno when it cannot be
// listed whole.
bool listNames(int folderFd, QList<QByteArray>& names)
{
    DHeldFd listFd(openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listFd.isOpen() ? fdopendir(listFd.get()) : nullptr;
    if (dir == nullptr)
        return false;
    listFd.release();
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr)
            break;
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    const int error = errno;
    closedir(dir);
    errno = error;
    std::sort(names.begin(), names.end());
    return error == 0;
}

class Walker
{
public:
    explicit Walker(DRootInputCheck::ELinks links) : links(links) {}

    // Why the check stopped, for the user; empty while nothing was refused.
    QString refusal;

    // The entry at path (absolute), links followed; a folder with everything
    // inside it when whole is set.
    bool check(const QByteArray& path, bool whole)
    {
        DPathWalk::TResult walked = DPathWalk::walk(path, kRoot);
        return checkWalked(walked, path, whole);
    }

private:
    DRootInputCheck::ELinks links;
    // The folders being read whole, to stop at a link that leads back.
    std::vector<std::pair<dev_t, ino_t>> ancestors;

    bool refuse(const QByteArray& path)
    {
        refusal = DRootInputCheck::refusalNaming(QFile::decodeName(path));
        return false;
    }

    bool refuseUnseen(const QByteArray& path, const QString& reason)
    {
        refusal = QStringLiteral("不能以root身份读取没能检查的内容：%1\n原因：%2")
                      .arg(QFile::decodeName(path), reason);
        return false;
    }

    bool refuseUnseen(const QByteArray& path, int error)
    {
        return refuseUnseen(path, QString::fromLocal8Bit(strerror(error)));
    }

    // What a walk of a typed path, or of the target of the link named by
    // it, ended at: the entry it names is checked (a folder read whole when
    // whole is set); a name not there passes only where no other user could
    // make it before the tool reads it, in a folder none may add entries to,
    // the sticky bit notwithstanding.
    bool checkWalked(DPathWalk::TResult& walked, const QByteArray& named, bool whole)
    {
        switch (walked.end) {
        case DPathWalk::EEnd::changeable:
            return refuse(walked.path);
        case DPathWalk::EEnd::failed:
            return refuseUnseen(walked.path, walked.error);
        case DPathWalk::EEnd::missing:
            if (!DChangeableEntry::othersCanChange(walked.entry.get(), walked.status, kRoot,
                                                   DChangeableEntry::EUse::writtenInto))
                return true;
            refusal = DRootInputCheck::missingRefusal(QFile::decodeName(walked.link.isEmpty() ? named : walked.link),
                                                      QFile::decodeName(walked.path));
            return false;
        case DPathWalk::EEnd::reached:
            break;
        }
        return checkReached(walked.entry, walked.status, walked.path, whole);
    }

    // The entry held as fd that a walk reached at path: a folder is read
    // whole when whole is set. A folder read whole is held again by fd
    // afterwards.
    bool checkReached(DHeldFd& fd, const struct stat& st, const QByteArray& path, bool whole)
    {
        if (!passes(fd.get(), st, S_ISDIR(st.st_mode) && whole ? DChangeableEntry::EUse::writtenInto
                                                                : DChangeableEntry::EUse::passedThrough))
            return refuse(path);
        if (!whole || !S_ISDIR(st.st_mode))
            return true;
        const std::pair<dev_t, ino_t> identity(st.st_dev, st.st_ino);
        // The copy does not enter a folder twice on one way down.
        if (std::find(ancestors.begin(), ancestors.end(), identity) != ancestors.end())
            return true;
        ancestors.push_back(identity);
        const bool ok = checkInside(fd, st, path);
        ancestors.pop_back();
        return ok;
    }

    // Everything inside the folder held as folder, with the status st, which
    // has passed. While a folder inside it is walked, it is let go and taken
    // back through that folder's "..", so that a deep tree holds no
    // descriptor per level; only a link followed keeps its folder held.
    bool checkInside(DHeldFd& folder, const struct stat& st, const QByteArray& path)
    {
        QList<QByteArray> names;
        if (!listNames(folder.get(), names))
            return refuseUnseen(path, errno);
        for (const QByteArray& name : names) {
            const QByteArray entryPath = DPathWalk::childPath(path, name);
            DHeldFd entry(openat(folder.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat entrySt {};
            if (!entry.isOpen() || fstat(entry.get(), &entrySt) != 0)
                return refuseUnseen(entryPath, errno);
            if (S_ISLNK(entrySt.st_mode)) {
                if (!passes(entry.get(), entrySt, DChangeableEntry::EUse::passedThrough))
                    return refuse(entryPath);
                // The copy leaves hidden entries out and reads the others
                // through their links, wherever they lead.
                if (links == DRootInputCheck::ELinks::followed && !name.startsWith('.')
                    && !followLink(entry, folder, path, entryPath))
                    return false;
                continue;
            }
            if (!S_ISDIR(entrySt.st_mode)) {
                if (!checkReached(entry, entrySt, entryPath, true))
                    return false;
                continue;
            }
            folder.reset();
            if (!checkReached(entry, entrySt, entryPath, true))
                return false;
            folder.reset(openat(entry.get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat back {};
            if (!folder.isOpen() || fstat(folder.get(), &back) != 0)
                return refuseUnseen(path, errno);
            if (back.st_dev != st.st_dev || back.st_ino != st.st_ino)
                return refuseUnseen(entryPath, QStringLiteral("检查时它被移到了别处"));
        }
        return true;
    }

    bool followLink(const DHeldFd& link, const DHeldFd& folder, const QByteArray& folderPath,
                    const QByteArray& linkPath)
    {
        QByteArray target;
        if (!DPathWalk::readHeldLink(link.get(), target))
            return refuseUnseen(linkPath, errno);
        DPathWalk::TResult walked = DPathWalk::walk(target, kRoot, folder.get(), folderPath, linkPath);
        return checkWalked(walked, linkPath, true);
    }
};

} // namespace

QString DRootInputCheck::findRefusal(const QStringList& folders, ELinks links, const QStringList& files)
{
    // The account files are read once for all the entries.
    const DChangeableEntry::DCheckScope oneRead;
    Walker walker(links);
    for (const QString& folder : folders) {
        if (!folder.isEmpty() && !walker.check(DPathWalk::absolute(folder), true))
            return walker.refusal;
    }
    for (const QString& file : files) {
        if (!file.isEmpty() && !walker.check(DPathWalk::absolute(file), false))
            return walker.refusal;
    }
    return QString();
}

QString DRootInputCheck::refusal(const QStringList& folders, ELinks links, const QStringList& files)
{
    if (geteuid() != 0)
        return QString();
    return findRefusal(folders, links, files);
}

QString DRootInputCheck::refusalNaming(const QString& changeable)
{
    if (changeable.isEmpty())
        return QString();
    return QStringLiteral("不能以root身份读取其他用户可以修改的内容：%1\n"
                          "请先把它交给root，并去掉其他用户的写权限，例如：chown -R root:root 和 chmod -R go-w")
        .arg(changeable);
}

QString DRootInputCheck::missingRefusal(const QString& named, const QString& folder)
{
    return QStringLiteral("不能以root身份读取其他用户可以抢先创建的内容：%1\n"
                          "它指向的位置还不存在，而其他用户可以在 %2 里创建它\n"
                          "请先创建它，或者让它指向root自己的文件夹")
        .arg(named, folder);
}
