#include "biz/util/DHeldFolder.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// O_PATH: creating and removing entries needs write and search rights on a
// folder, never the right to list it.
const int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

QByteArray encoded(const QString& name)
{
    return QFile::encodeName(name);
}

bool sameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

DHeldFolder::DHeldFolder(int fd, const QString& path, const QString& name)
    : folderFd(fd)
    , folderPath(path)
    , folderName(name)
{
}

DHeldFolder::~DHeldFolder()
{
    if (folderFd >= 0)
        ::close(folderFd);
}

DHeldFolder::DHeldFolder(DHeldFolder&& other) noexcept
    : folderFd(other.folderFd)
    , folderPath(std::move(other.folderPath))
    , folderName(std::move(other.folderName))
{
    other.folderFd = -1;
}

DHeldFolder& DHeldFolder::operator=(DHeldFolder&& other) noexcept
{
    if (this != &other) {
        if (folderFd >= 0)
            ::close(folderFd);
        folderFd = other.folderFd;
        folderPath = std::move(other.folderPath);
        folderName = std::move(other.folderName);
        other.folderFd = -1;
    }
    return *this;
}

DHeldFolder DHeldFolder::open(const QString& path)
{
    if (path.isEmpty())
        return DHeldFolder();
    return DHeldFolder(::open(encoded(path).constData(), kFolderFlags), path, QString());
}

bool DHeldFolder::openOrMakePath(const QString& path, std::vector<DHeldFolder>& chain)
{
    chain.clear();
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(QLatin1Char('/')))
        return false;
    // The nearest entry that is there, a link the user chose included, is
    // resolved once; the rest is made inside it.
    QString existing = clean;
    struct stat st;
    while (existing != QLatin1String("/") && lstat(encoded(existing).constData(), &st) != 0)
        existing = QDir::cleanPath(existing.left(existing.lastIndexOf(QLatin1Char('/'))) + QLatin1Char('/'));
    chain.push_back(open(existing));
    if (!chain.back().isOpen())
        return false;
    const QString rest = clean.mid(existing.size());
    for (const QString& name : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!chain.back().makeFolder(name))
            return false;
        DHeldFolder made = chain.back().openFolder(name);
        if (!made.isOpen())
            return false;
        chain.push_back(std::move(made));
    }
    chain.back().folderPath = clean;
    return true;
}

bool DHeldFolder::removeMadeFolders(const std::vector<DHeldFolder>& chain)
{
    bool ok = true;
    for (size_t i = chain.size(); i > 1; --i) {
        const DHeldFolder& parent = chain[i - 2];
        const DHeldFolder& made = chain[i - 1];
        struct stat madeStat;
        struct stat standing;
        if (!made.isOpen() || fstat(made.fd(), &madeStat) != 0) {
            ok = false;
            continue;
        }
        // Whatever stands at the name now is left alone unless it is the
        // folder made here; a name that is free again is fine.
        if (!parent.statEntry(made.name(), standing))
            continue;
        if (!sameEntry(madeStat, standing)
            || unlinkat(parent.fd(), encoded(made.name()).constData(), AT_REMOVEDIR) != 0)
            ok = false;
    }
    return ok;
}

bool DHeldFolder::isOpen() const
{
    return folderFd >= 0;
}

int DHeldFolder::fd() const
{
    return folderFd;
}

QString DHeldFolder::path() const
{
    return folderPath;
}

QString DHeldFolder::name() const
{
    return folderName;
}

QString DHeldFolder::filePath(const QString& relative) const
{
    if (folderPath.endsWith(QLatin1Char('/')))
        return folderPath + relative;
    return folderPath + QLatin1Char('/') + relative;
}

bool DHeldFolder::statEntry(const QString& name, struct stat& st) const
{
    return folderFd >= 0 && fstatat(folderFd, encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool DHeldFolder::hasEntry(const QString& name) const
{
    struct stat st;
    return statEntry(name, st);
}

DHeldFolder DHeldFolder::openFolder(const QString& name) const
{
    if (folderFd < 0) {
        errno = EBADF;
        return DHeldFolder();
    }
    const int fd = openat(folderFd, encoded(name).constData(), kFolderFlags | O_NOFOLLOW);
    return DHeldFolder(fd, fd < 0 ? QString() : filePath(name), name);
}

DHeldFolder DHeldFolder::openRelative(const QString& relativePath) const
{
    if (folderFd < 0) {
        errno = EBADF;
        return DHeldFolder();
    }
    const QStringList names = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (names.isEmpty())
        return DHeldFolder(fcntl(folderFd, F_DUPFD_CLOEXEC, 0), folderPath, folderName);
    DHeldFolder folder = openFolder(names.first());
    for (int i = 1; i < names.size() && folder.isOpen(); ++i)
        folder = folder.openFolder(names[i]);
    return folder;
}

bool DHeldFolder::makeFolder(const QString& name) const
{
    return folderFd >= 0 && mkdirat(folderFd, encoded(name).constData(), 0777) == 0;
}

int DHeldFolder::createFile(const QString& name, int flags, mode_t mode) const
{
    if (folderFd < 0)
        return -1;
    return openat(folderFd, encoded(name).constData(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool DHeldFolder::makeLink(const QByteArray& target, const QString& name) const
{
    return folderFd >= 0 && symlinkat(target.constData(), folderFd, encoded(name).constData()) == 0;
}

bool DHeldFolder::removeFile(const QString& name) const
{
    if (folderFd < 0)
        return false;
    return unlinkat(folderFd, encoded(name).constData(), 0) == 0 || !hasEntry(name);
}

bool DHeldFolder::removeFolder(const QString& name) const
{
    if (folderFd < 0)
        return false;
    return unlinkat(folderFd, encoded(name).constData(), AT_REMOVEDIR) == 0 || !hasEntry(name);
}

bool DHeldFolder::isWritable() const
{
    // "." names the held folder itself, whatever its path leads to now.
    return folderFd >= 0 && faccessat(folderFd, ".", W_OK, AT_EACCESS) == 0;
}
