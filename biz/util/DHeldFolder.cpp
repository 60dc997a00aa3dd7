/*
 * Wraps a folder descriptor opened with O_PATH and reaches entries through *at calls on it, with
 * O_NOFOLLOW or AT_SYMLINK_NOFOLLOW where a link could stand at the name. Holders come from
 * openFollowingLinks, adoptFolder, or openFolder and openRelative of another holder; path and name
 * are kept only for reporting. Folders made here record their device and inode, so that
 * removeMadeFolder, through DFolderRemoval, takes back only that same folder. Questions of who
 * else may change an entry go to DChangeableEntry on a descriptor of the entry itself.
 */
#include "biz/util/DHeldFolder.h"

#include "lib/fdio/DChangeableEntry.h"
#include "lib/fdio/DFolderRemoval.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// O_PATH: creating and removing entries needs write and search rights on a
// folder, never the right to list it.
const int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// Everyone may enter and read what an installation makes; only its owner
// may change it.
const mode_t kMadeFolderMode = 0755;

// System calls take bytes, so each name is converted to the local 8-bit form that QFile uses for
// file names.
QByteArray encoded(const QString& name)
{
    return QFile::encodeName(name);
}

// Makes an entry under stem and random letters, trying another name while
// one is taken; the name used, or empty when make failed otherwise.
template <typename Make>
QString makeUnderNewName(const QString& stem, Make make)
{
    // Each name adds 8 hex digits, zero-padded, to the stem: a generated 0x1a2b gives stem +
    // "00001a2b". make must leave errno from its failing call, because only EEXIST leads to
    // another try; at most 100 names are tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = stem + QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        if (make(name))
            return name;
        if (errno != EEXIST)
            break;
    }
    // Returning empty means every name was taken or make failed another way, and errno holds the
    // last failure.
    return QString();
}

} // namespace

// Takes ownership of fd as given; -1 makes a holder that is not open.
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

// The source is left at -1 so that only one holder closes the descriptor.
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
        // The descriptor held so far is closed before the other's is taken over.
        if (folderFd >= 0)
            ::close(folderFd);
        folderFd = other.folderFd;
        folderPath = std::move(other.folderPath);
        folderName = std::move(other.folderName);
        other.folderFd = -1;
    }
    return *this;
}

DHeldFolder DHeldFolder::openFollowingLinks(const QString& path)
{
    // Returns without calling open, so errno is left as it was. The open has no O_NOFOLLOW, so
    // links anywhere on the path, the last one included, are followed.
    if (path.isEmpty())
        return DHeldFolder();
    return DHeldFolder(::open(encoded(path).constData(), kFolderFlags), path, QString());
}

DHeldFolder DHeldFolder::adoptFolder(int fd, const QString& path)
{
    struct stat st;
    // fd is consumed in every case: kept when it is a folder, closed otherwise.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return DHeldFolder();
    }
    return DHeldFolder(fd, path, QString());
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
    // Avoids a doubled slash: "/" with "lib" gives "/lib", while "/opt" with "lib" gives
    // "/opt/lib".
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
    // errno is set here so that callers such as openRelative report a closed parent the same way
    // as a failed open.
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
    // Empty parts are dropped, so "a//b/" walks a, then b. An empty path yields a duplicate
    // descriptor of this folder, independent of this holder's lifetime. Each step goes through
    // openFolder, so no link along the way is followed, and the walk stops at the first folder
    // that cannot be opened.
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
    struct stat made;
    return makeFolder(name, made);
}

bool DHeldFolder::makeFolder(const QString& name, struct stat& made, bool withoutAcl) const
{
    // Cleared first, so a failure leaves inode 0 in made.
    made = {};
    const QByteArray encodedName = encoded(name);
    // The mode given caps what a default ACL of this folder passes on (its
    // mask among it); the umask can only narrow it further.
    if (folderFd < 0 || mkdirat(folderFd, encodedName.constData(), kMadeFolderMode) != 0)
        return false;
    // A folder made but not found right after stays unknown (inode 0), and
    // its take-back then reports it as left.
    if (!statEntry(name, made))
        return true;
    // With umask 022, 0755 survives as is and nothing more is needed. With umask 077 the folder
    // comes out 0700 and goes on to be restored. The bits in 07000, such as a set-group-ID bit
    // passed on by the parent, are kept.
    if ((made.st_mode & 0777) == kMadeFolderMode && !withoutAcl)
        return true;
    // What the umask took away is given back, so that everyone can run what
    // is installed; on the folder's own descriptor, never through a link put
    // in its place, and without /proc, which a change of mode by name that
    // follows no link needs.
    const int fd = openat(folderFd, encodedName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    // The opened folder must be the same device and inode as the one just made before its mode or
    // ACL is touched. The second fstat records the mode that resulted.
    if (fd >= 0 && fstat(fd, &opened) == 0 && DFolderRemoval::sameEntry(made, opened)
        && setOwnMode(fd, (opened.st_mode & 07000) | kMadeFolderMode, withoutAcl))
        fstat(fd, &made);
    else if (fd < 0 && errno == EACCES && !withoutAcl
             && fchmodat(folderFd, encodedName.constData(), (made.st_mode & 07000) | kMadeFolderMode,
                         AT_SYMLINK_NOFOLLOW)
                    == 0)
        // A umask that takes its owner's right to read the folder leaves
        // only that way.
        statEntry(name, made);
    // True whenever the folder was made, even when its mode could not be restored.
    if (fd >= 0)
        ::close(fd);
    return true;
}

bool DHeldFolder::setOwnMode(int fd, mode_t mode, bool withoutAcl)
{
    if (withoutAcl) {
        for (const char* acl : {"system.posix_acl_access", "system.posix_acl_default"}) {
            // ENODATA (no such ACL) and EOPNOTSUPP (no ACLs on this file system) mean there is
            // nothing to remove.
            if (fremovexattr(fd, acl) != 0 && errno != ENODATA && errno != EOPNOTSUPP)
                return false;
        }
    }
    return fchmod(fd, mode) == 0;
}

int DHeldFolder::createFile(const QString& name, int flags, mode_t mode) const
{
    if (folderFd < 0)
        return -1;
    // O_EXCL fails with EEXIST when anything at all stands at name, a dangling link included,
    // which lets the new-name loop try again.
    return openat(folderFd, encoded(name).constData(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int DHeldFolder::createFileUnderNewName(const QString& stem, int flags, mode_t mode, QString& name) const
{
    int fd = -1;
    // fd is captured by reference and ends as -1 when no name worked.
    name = makeUnderNewName(stem, [&](const QString& candidate) {
        fd = createFile(candidate, flags, mode);
        return fd >= 0;
    });
    return fd;
}

bool DHeldFolder::makePrivateFolderUnderNewName(const QString& stem, QString& name, struct stat& made) const
{
    made = {};
    if (folderFd < 0)
        return false;
    name = makeUnderNewName(stem, [&](const QString& candidate) {
        return mkdirat(folderFd, encoded(candidate).constData(), 0700) == 0;
    });
    // False also when the folder was made but could not be looked at; name is set in that case.
    return !name.isEmpty() && statEntry(name, made);
}

bool DHeldFolder::makeLink(const QByteArray& target, const QString& name) const
{
    return folderFd >= 0 && symlinkat(target.constData(), folderFd, encoded(name).constData()) == 0;
}

bool DHeldFolder::removeFile(const QString& name) const
{
    if (folderFd < 0)
        return false;
    // Also true when unlinking failed but nothing stands at name, for example when the entry was
    // already gone.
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

bool DHeldFolder::othersCanChange(const QString& name, uid_t user) const
{
    return othersCanChange(name, user, DChangeableEntry::EUse::passedThrough);
}

bool DHeldFolder::othersCanChange(const QString& name, uid_t user, DChangeableEntry::EUse use) const
{
    // Anything that cannot be opened or looked at counts as changeable, so it is never reported as
    // held only by trusted users.
    if (folderFd < 0)
        return true;
    const int fd = openat(folderFd, encoded(name).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    const bool changeable =
        fd < 0 || fstat(fd, &st) != 0 || DChangeableEntry::othersCanChange(fd, st, user, use);
    if (fd >= 0)
        ::close(fd);
    return changeable;
}

bool DHeldFolder::othersCanChangeItself(uid_t user, DChangeableEntry::EUse use) const
{
    struct stat st;
    return folderFd < 0 || fstat(folderFd, &st) != 0 || DChangeableEntry::othersCanChange(folderFd, st, user, use);
}

bool DHeldFolder::isTrustedFile(const QString& name, uid_t user) const
{
    // Here the default runs the other way: anything not looked at is not trusted.
    if (folderFd < 0)
        return false;
    const int fd = openat(folderFd, encoded(name).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    const bool trusted = fd >= 0 && fstat(fd, &st) == 0 && DChangeableEntry::isTrustedFile(fd, st, user);
    if (fd >= 0)
        ::close(fd);
    return trusted;
}

bool DHeldFolder::removeMadeFolder(const QString& name, const struct stat& made) const
{
    return DFolderRemoval::removeSameFolder(folderFd, encoded(name).constData(), made);
}

bool DHeldFolder::linkEntry(const QString& name, const QString& newName) const
{
    // linkat without AT_SYMLINK_FOLLOW gives a link at name a second name itself, not its target.
    return folderFd >= 0
           && linkat(folderFd, encoded(name).constData(), folderFd, encoded(newName).constData(), 0) == 0;
}

bool DHeldFolder::renameEntry(const QString& name, const QString& newName) const
{
    return moveEntryTo(name, *this, newName);
}

bool DHeldFolder::moveEntryTo(const QString& name, const DHeldFolder& target, const QString& newName) const
{
    // Both holders must be open; renameat never follows a link at either name.
    return folderFd >= 0 && target.folderFd >= 0
           && renameat(folderFd, encoded(name).constData(), target.folderFd, encoded(newName).constData()) == 0;
}

bool DHeldFolder::emptyItself() const
{
    return DFolderRemoval::emptyFolder(folderFd, false);
}
