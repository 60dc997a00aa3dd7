/*
 * Copies the entries of a source folder into a target folder that is reached once by path and then
 * only through held folder descriptors. copy or copyInto first resets the per-copy state in
 * checkSource, opens the target and checks it with mayEnter, then copyRoot starts copyFolder.
 * copyFolder recurses down the tree, carrying the chain of canonical source folders as ancestors,
 * and hands each non-folder to copyFile and each kept link to copyLink. Both of those ask
 * checkRoomForFile first, and a replacement then goes through putInPlace. Everything made is
 * recorded in the itemsOf lists, which the accessors, takeBack and removeKeptOriginals read
 * afterwards through heldTarget.
 */
#include "biz/util/DTreeCopy.h"

#include "lib/fdio/fdio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The local 8-bit form that the POSIX calls below (readlink, opendir) take.
QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// The last component: "a/b/c" gives "c", and "c" gives "c", since lastIndexOf returns -1 and the
// cut starts at 0.
QString nameOf(const QString& relPath)
{
    return relPath.mid(relPath.lastIndexOf(QLatin1Char('/')) + 1);
}

// "a/b/c" gives "a/b"; a top-level "c" gives an empty string, which openRelative takes as the held
// target itself.
QString folderOf(const QString& relPath)
{
    const int cut = relPath.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? QString() : relPath.left(cut);
}

// A hidden name for a file on its way in or an original kept aside; a name
// that is taken is tried again with another.
QString hiddenName()
{
    // A random 32-bit value as 8 zero-padded hex digits, for example 0x1f gives
    // ".corvane-0000001f".
    return QStringLiteral(".corvane-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// Makes an entry under a hidden name, trying another while the name is
// taken; the name used, or empty when make failed for any other reason.
template <typename Make>
QString makeUnderHiddenName(Make make)
{
    // At most 100 names are tried. Any errno other than EEXIST ends the loop at once, so make must
    // leave errno set when it fails.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = hiddenName();
        if (make(name))
            return name;
        if (errno != EEXIST)
            break;
    }
    return QString();
}

// At the top of the target relPath is empty, and the entry is known by its bare name.
QString join(const QString& relPath, const QString& name)
{
    return relPath.isEmpty() ? name : relPath + QLatin1Char('/') + name;
}

} // namespace

DTreeCopy::DTreeCopy(TOptions options)
    : options(std::move(options))
{
}

// Returns failed with reason() set, stopped, or the result of the whole recursive copy.
DTreeCopy::EResult DTreeCopy::copy(const QString& srcPath, const QString& dstPath)
{
    if (!checkSource(srcPath))
        return EResult::failed;
    targetRootPath = dstPath;
    // The target itself may be reached through a link the user chose; it is
    // resolved this once, and what lies inside it is never followed. Its
    // parent must be there already.
    const QString absolute = QFileInfo(dstPath).absoluteFilePath();
    // Either the target is already a folder or its parent is: for "/opt/a/b" with no "/opt/a",
    // this fails without making anything.
    if (!QFileInfo(absolute).isDir() && !QFileInfo(QFileInfo(absolute).path()).isDir())
        return fail(QStringLiteral("无法创建目录：%1").arg(dstPath));
    madeTarget = DMadePath::openFollowingLinksOrMake(absolute);
    // A changeable folder along the path is reported both by changeableFolder() and by the failure
    // message.
    if (!madeTarget.changeableFolder().isEmpty()) {
        strChangeableFolder = madeTarget.changeableFolder();
        return fail(QStringLiteral("其他用户可以修改这个目录：%1").arg(strChangeableFolder));
    }
    if (!madeTarget.isOpen()) {
        return fail(madeTarget.madeAny() ? QStringLiteral("无法打开目录：%1").arg(dstPath)
                                         : QStringLiteral("无法创建目录：%1").arg(dstPath));
    }
    // A descriptor of its own for the target, through which the copy and takeBack later reach
    // every entry.
    heldTarget = madeTarget.folder().openRelative(QString());
    if (!heldTarget.isOpen())
        return fail(QStringLiteral("无法打开目录：%1").arg(dstPath));
    if (!mayEnter(heldTarget, dstPath))
        return EResult::failed;
    if (stopNow())
        return EResult::stopped;
    // The target is counted only once it has been entered and checked, like any folder the copy
    // makes.
    if (madeTarget.madeAny())
        count();
    return copyRoot(srcPath);
}

// madeTarget stays empty here after checkSource, so createdFolders() never names dstFolder itself.
DTreeCopy::EResult DTreeCopy::copyInto(const QString& srcPath, const DHeldFolder& dstFolder)
{
    if (!checkSource(srcPath))
        return EResult::failed;
    targetRootPath = dstFolder.path();
    heldTarget = dstFolder.openRelative(QString());
    if (!heldTarget.isOpen())
        return fail(QStringLiteral("无法打开目录：%1").arg(targetRootPath));
    if (!mayEnter(heldTarget, targetRootPath))
        return EResult::failed;
    if (stopNow())
        return EResult::stopped;
    return copyRoot(srcPath);
}

bool DTreeCopy::checkSource(const QString& srcPath)
{
    failureReason.clear();
    strChangeableFolder.clear();
    madeTarget = DMadePath();
    heldTarget = DHeldFolder();
    // An empty path would name the working folder.
    rootPath = srcPath.isEmpty() ? QString() : QFileInfo(srcPath).canonicalFilePath();
    if (rootPath.isEmpty() || !QFileInfo(rootPath).isDir() || !isReadableFolder(rootPath)) {
        fail(QStringLiteral("无法读取目录：%1").arg(srcPath));
        return false;
    }
    return true;
}

DTreeCopy::EResult DTreeCopy::copyRoot(const QString& srcPath)
{
    const DChangeableEntry::DCheckScope oneRead;
    // The root starts the ancestor chain, so a link leading back to the root counts as a loop.
    QStringList ancestors{rootPath};
    return copyFolder(srcPath, heldTarget, QString(), ancestors);
}

DTreeCopy::EResult DTreeCopy::copyFolder(const QString& srcPath, const DHeldFolder& dst, const QString& relPath,
                                         QStringList& ancestors)
{
    if (!isReadableFolder(srcPath))
        return fail(QStringLiteral("无法读取目录：%1").arg(srcPath));
    // Without QDir::Hidden, hidden entries are not listed. The case-insensitive name order fixes
    // the order of the copy and of the recorded lists.
    const QFileInfoList entries =
        QDir(srcPath).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (stopNow())
            return EResult::stopped;
        const QString name = entry.fileName();
        const QString target = join(relPath, name);
        // QFileInfo follows links, so a link to a file is copied as that file's content, and a
        // dangling link fails in copyFile when it cannot be opened.
        if (!entry.isDir()) {
            const EResult result = copyFile(entry.filePath(), dst, target);
            if (result != EResult::copied)
                return result;
            continue;
        }
        const EFolderCopy kind = folderCopyKind(entry, ancestors);
        if (kind == EFolderCopy::skip)
            continue;
        if (kind == EFolderCopy::asLink) {
            const EResult result = copyLink(entry.filePath(), dst, target);
            if (result != EResult::copied)
                return result;
            continue;
        }
        if (kind == EFolderCopy::loop)
            return fail(QStringLiteral("目录的符号链接指向其自身的上级目录：%1").arg(entry.filePath()));
        const QString canonical = entry.canonicalFilePath();

        struct stat st;
        bool made = false;
        // The stat of a folder this copy makes is kept beside its path, so that takeBack removes
        // only that same folder.
        if (!dst.statEntry(name, st)) {
            if (dst.makeFolder(name, st, ownerAloneWrites())) {
                itemsOfCreatedFolder.append(target);
                itemsOfCreatedFolderIdentity.push_back(st);
                made = true;
            } else if (errno != EEXIST || !dst.statEntry(name, st)) {
                // Another process made the folder after the look above; it
                // is entered as found, never counted as made.
                return fail(QStringLiteral("无法创建目录：%1").arg(targetPath(target)));
            }
        }
        // The stat of an entry that was already there may show a link, which is refused rather
        // than entered.
        if (S_ISLNK(st.st_mode))
            return fail(QStringLiteral("安装位置里的“%1”是一个符号链接，不会经过它写入文件").arg(targetPath(target)));
        if (!S_ISDIR(st.st_mode))
            return fail(QStringLiteral("无法创建目录：%1").arg(targetPath(target)));
        // Refuses a link put in the folder's place after the look above.
        const DHeldFolder folder = dst.openFolder(name);
        if (!folder.isOpen())
            return fail(QStringLiteral("无法打开目录：%1").arg(targetPath(target)));
        if (!mayEnter(folder, targetPath(target)))
            return EResult::failed;
        // Only folders the copy made are counted, after the stop check, so a stop leaves the count
        // at what was done.
        if (made) {
            if (stopNow())
                return EResult::stopped;
            count();
        }
        // The chain is pushed for the depth of the recursion and popped afterwards, so two sibling
        // links to the same outside folder are both copied; only a folder on the current chain
        // counts as a loop.
        ancestors.append(canonical);
        const EResult result = copyFolder(entry.filePath(), folder, target, ancestors);
        ancestors.removeLast();
        if (result != EResult::copied)
            return result;
    }
    return EResult::copied;
}

// The checks run in order: skipPath first, then kept links, then loops. With rootPath "/src", a
// link to "/srcx/a" does not start with "/src/", so it counts as outside; the slash keeps a mere
// prefix from matching.
DTreeCopy::EFolderCopy DTreeCopy::folderCopyKind(const QFileInfo& entry, const QStringList& ancestors) const
{
    const QString canonical = entry.canonicalFilePath();
    if (!options.skipPath.isEmpty() && canonical == options.skipPath)
        return EFolderCopy::skip;
    if (options.keepOuterFolderLinks && entry.isSymLink()) {
        const bool inside = canonical == rootPath || canonical.startsWith(rootPath + QLatin1Char('/'));
        if (!inside || ancestors.contains(canonical))
            return EFolderCopy::asLink;
    }
    // An empty canonical path, as for a dangling link to a folder, is treated as a loop.
    if (canonical.isEmpty() || ancestors.contains(canonical))
        return EFolderCopy::loop;
    return EFolderCopy::asFolder;
}

// When the source cannot be read, the result is empty and reason() tells why.
QString DTreeCopy::findChangeableFolder(const QString& srcPath, const DHeldFolder& dstFolder, uid_t user)
{
    if (!checkSource(srcPath))
        return QString();
    const DChangeableEntry::DCheckScope oneRead;
    QStringList ancestors{rootPath};
    return findChangeableIn(srcPath, dstFolder, user, ancestors);
}

QString DTreeCopy::findChangeableIn(const QString& srcPath, const DHeldFolder& dst, uid_t user,
                                    QStringList& ancestors) const
{
    const QFileInfoList entries =
        QDir(srcPath).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        // Folders that the copy would skip, keep as links or fail on as loops are not looked into.
        if (!entry.isDir() || folderCopyKind(entry, ancestors) != EFolderCopy::asFolder)
            continue;
        const QString name = entry.fileName();
        // A missing folder is made by the copy, with everything inside it; a
        // link or a file in its place makes the copy fail there.
        if (!dst.hasEntry(name))
            continue;
        if (dst.othersCanChange(name, user, DChangeableEntry::EUse::writtenInto))
            return dst.filePath(name);
        const DHeldFolder folder = dst.openFolder(name);
        if (!folder.isOpen())
            continue;
        ancestors.append(entry.canonicalFilePath());
        const QString found = findChangeableIn(entry.filePath(), folder, user, ancestors);
        ancestors.removeLast();
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

// There are four outcomes. A free name passes and does not replace. A link passes only for
// copyLink when coverFileIfExist is set. An existing entry without coverFileIfExist fails, and so
// does a folder in the file's place. A regular file passes with replacing set.
bool DTreeCopy::checkRoomForFile(const DHeldFolder& dst, const QString& relPath, bool& replacing, bool forLink)
{
    replacing = false;
    struct stat st;
    if (!dst.statEntry(nameOf(relPath), st))
        return true;
    // A link of an earlier installation gives way to the payload's link: the
    // rename replaces the link itself, and nothing is written through it.
    if (S_ISLNK(st.st_mode) && !(forLink && options.coverFileIfExist)) {
        fail(QStringLiteral("安装位置里的“%1”是一个符号链接，不会经过它写入文件").arg(targetPath(relPath)));
        return false;
    }
    if (!options.coverFileIfExist) {
        fail(QStringLiteral("文件已存在：%1").arg(targetPath(relPath)));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        fail(QStringLiteral("无法删除文件：%1").arg(targetPath(relPath)));
        return false;
    }
    replacing = true;
    return true;
}

// Without keepReplacedOriginals the rename replaces the old entry outright, and when it fails the
// new entry is removed so the old one stands.
bool DTreeCopy::putInPlace(const DHeldFolder& dst, const QString& newName, const QString& relPath)
{
    const QString name = nameOf(relPath);
    if (!options.keepReplacedOriginals) {
        if (dst.renameEntry(newName, name))
            return true;
        dst.removeFile(newName);
        fail(QStringLiteral("无法替换文件：%1").arg(targetPath(relPath)));
        return false;
    }
    // As dpkg does: the old file gets a second, hidden name first, so that
    // the rename replaces it without a moment in which the name is free.
    // Where no hard link can be made, the old file is renamed aside instead.
    QString kept;
    bool linked = false;
    // linked tells which way the original was kept. On failure a hidden hard link is just removed,
    // since the name still holds the original, while a renamed original is renamed back.
    for (int attempt = 0; attempt < 100 && kept.isEmpty(); ++attempt) {
        const QString candidate = hiddenName();
        if (dst.linkEntry(name, candidate)) {
            kept = candidate;
            linked = true;
        } else if (errno != EEXIST && !dst.hasEntry(candidate) && dst.renameEntry(name, candidate)) {
            kept = candidate;
        }
    }
    if (kept.isEmpty() || !dst.renameEntry(newName, name)) {
        if (!kept.isEmpty())
            linked ? dst.removeFile(kept) : dst.renameEntry(kept, name);
        dst.removeFile(newName);
        fail(QStringLiteral("无法替换文件：%1").arg(targetPath(relPath)));
        return false;
    }
    // The original survives only under the hidden name now; takeBack or removeKeptOriginals reads
    // this record.
    itemsOfKeptOriginal.push_back({relPath, kept});
    return true;
}

DTreeCopy::EResult DTreeCopy::copyFile(const QString& srcPath, const DHeldFolder& dst, const QString& relPath)
{
    bool replacing = false;
    if (!checkRoomForFile(dst, relPath, replacing))
        return EResult::failed;
    QFile source(srcPath);
    struct stat sourceStat;
    if (!source.open(QIODevice::ReadOnly) || fstat(source.handle(), &sourceStat) != 0)
        return fail(QStringLiteral("无法复制文件：%1").arg(srcPath));
    // A name that is taken again meanwhile, or turned into a link, is refused.
    QString writeName = nameOf(relPath);
    int fd = -1;
    if (!replacing) {
        // Mode 0600 while the file is written; the final mode is set on the descriptor once the
        // content is complete.
        fd = dst.createFile(writeName, O_WRONLY, 0600);
    } else {
        writeName = makeUnderHiddenName([&](const QString& name) {
            fd = dst.createFile(name, O_WRONLY, 0600);
            return fd >= 0;
        });
    }
    if (fd < 0)
        return fail(QStringLiteral("无法复制文件：%1").arg(srcPath));
    // A new name is recorded as soon as it exists, so takeBack also removes a partly written file.
    // A replacement is recorded only after putInPlace succeeds.
    if (!replacing) {
        itemsOfWrittenFile.append(relPath);
        itemsOfNewFile.append(relPath);
    }
    bool ok = true;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    while (ok) {
        const qint64 n = source.read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        // A negative read, or a write shorter than n, ends the loop with ok false.
        ok = n > 0 && fdioWriteFull(fd, buffer.constData(), static_cast<size_t>(n)) == static_cast<size_t>(n);
    }
    // The permission bits of the source, as a file copy keeps them; never its
    // set-id bits. Set on the new file itself, whose group and ACL tell who
    // else could write it.
    mode_t mode = sourceStat.st_mode & (ownerAloneWrites() ? 0755 : 0777);
    if (ok && options.trustedAloneWrite) {
        struct stat made;
        ok = fstat(fd, &made) == 0;
        if (ok)
            mode = DChangeableEntry::withoutUntrustedWrite(fd, made, mode, options.installingUser);
    }
    ok = ok && DHeldFolder::setOwnMode(fd, mode, ownerAloneWrites());
    // close runs even after a failure, and its own failure counts too.
    ok = close(fd) == 0 && ok;
    if (!ok) {
        // A cut-short replacement never takes the old file's place.
        if (replacing)
            dst.removeFile(writeName);
        return fail(QStringLiteral("无法复制文件：%1").arg(srcPath));
    }
    if (replacing) {
        if (!putInPlace(dst, writeName, relPath))
            return EResult::failed;
        itemsOfWrittenFile.append(relPath);
    }
    count();
    if (options.pauseAfterFile) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::yield();
    }
    return EResult::copied;
}

DTreeCopy::EResult DTreeCopy::copyLink(const QString& srcPath, const DHeldFolder& dst, const QString& relPath)
{
    // readlink does not end the text with a NUL; a length that fills the whole buffer may have
    // been cut short, so it is refused.
    QByteArray target(4096, '\0');
    const ssize_t length = readlink(encoded(srcPath).constData(), target.data(), target.size());
    if (length < 0 || length >= target.size())
        return fail(QStringLiteral("无法读取符号链接：%1").arg(srcPath));
    // The target text is copied as it stands, so a relative link stays relative to its new place.
    target.truncate(static_cast<int>(length));
    bool replacing = false;
    if (!checkRoomForFile(dst, relPath, replacing, true))
        return EResult::failed;
    QString linkName = nameOf(relPath);
    bool made = false;
    if (!replacing) {
        made = dst.makeLink(target, linkName);
    } else {
        linkName = makeUnderHiddenName([&](const QString& name) { return dst.makeLink(target, name); });
        made = !linkName.isEmpty();
    }
    if (!made)
        return fail(QStringLiteral("无法创建符号链接：%1").arg(targetPath(relPath)));
    if (replacing && !putInPlace(dst, linkName, relPath))
        return EResult::failed;
    itemsOfWrittenFile.append(relPath);
    if (!replacing)
        itemsOfNewFile.append(relPath);
    count();
    return EResult::copied;
}

QString DTreeCopy::targetPath(const QString& relPath) const
{
    return targetRootPath + QLatin1Char('/') + relPath;
}

QStringList DTreeCopy::targetPaths(const QStringList& relPaths) const
{
    QStringList paths;
    paths.reserve(relPaths.size());
    for (const QString& relPath : relPaths)
        paths.append(targetPath(relPath));
    return paths;
}

// Passes when the option is off or the folder cannot be changed by others; otherwise the folder is
// recorded as changeableFolder().
bool DTreeCopy::mayEnter(const DHeldFolder& folder, const QString& path)
{
    if (!options.refuseChangeableFolders
        || !folder.othersCanChangeItself(options.installingUser, DChangeableEntry::EUse::writtenInto))
        return true;
    strChangeableFolder = path;
    fail(QStringLiteral("其他用户可以修改这个目录：%1").arg(path));
    return false;
}

bool DTreeCopy::ownerAloneWrites() const
{
    // Set only for root's installation with trustedAloneWrite.
    return options.trustedAloneWrite && options.installingUser == 0;
}

bool DTreeCopy::stopNow() const
{
    // Without a stopRequested function, the copy never stops early.
    return options.stopRequested && options.stopRequested();
}

void DTreeCopy::count()
{
    if (options.counter)
        ++*options.counter;
}

// Returns failed, so callers can return fail(...) directly.
DTreeCopy::EResult DTreeCopy::fail(const QString& text)
{
    failureReason = text;
    return EResult::failed;
}

QString DTreeCopy::reason() const
{
    return failureReason;
}

QString DTreeCopy::changeableFolder() const
{
    return strChangeableFolder;
}

QStringList DTreeCopy::createdFolders() const
{
    QStringList folders;
    if (madeTarget.madeAny())
        folders.append(targetRootPath);
    return folders + targetPaths(itemsOfCreatedFolder);
}

QStringList DTreeCopy::writtenFiles() const
{
    return targetPaths(itemsOfWrittenFile);
}

QStringList DTreeCopy::newFiles() const
{
    return targetPaths(itemsOfNewFile);
}

bool DTreeCopy::isReadableFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    DIR* dir = opendir(encoded(path).constData());
    if (dir == nullptr)
        return false;
    closedir(dir);
    return true;
}

// takeBack works in three steps: originals go back first, so their names hold the old content
// before the new files are removed, and the created folders are removed last.
bool DTreeCopy::takeBack()
{
    bool ok = true;
    // Each entry is reached from the target one folder at a time; a folder
    // that is gone took its entries with it.
    auto parentOf = [this](const QString& relPath) { return heldTarget.openRelative(folderOf(relPath)); };
    // The originals go back over the files that replaced them, newest first.
    for (auto it = itemsOfKeptOriginal.crbegin(); it != itemsOfKeptOriginal.crend(); ++it) {
        const DHeldFolder parent = parentOf(it->relPath);
        ok = parent.renameEntry(it->keptName, nameOf(it->relPath)) && ok;
    }
    for (const QString& file : itemsOfNewFile) {
        const DHeldFolder parent = parentOf(file);
        // When the parent folder cannot be opened, this counts as done only if errno is ENOENT,
        // that is, the folder is gone.
        ok = (parent.isOpen() ? parent.removeFile(nameOf(file)) : errno == ENOENT) && ok;
    }
    // A folder is created after its parent, so the reverse order empties
    // children first. rmdir never takes anything that was put there by others.
    for (int i = itemsOfCreatedFolder.size() - 1; i >= 0; --i) {
        const QString& folder = itemsOfCreatedFolder[i];
        const DHeldFolder parent = parentOf(folder);
        ok = (parent.isOpen() ? parent.removeMadeFolder(nameOf(folder), itemsOfCreatedFolderIdentity[i])
                              : errno == ENOENT)
             && ok;
    }
    ok = madeTarget.takeBack() && ok;
    itemsOfKeptOriginal.clear();
    itemsOfNewFile.clear();
    itemsOfCreatedFolder.clear();
    itemsOfCreatedFolderIdentity.clear();
    return ok;
}

bool DTreeCopy::removeKeptOriginals()
{
    bool ok = true;
    // Each hidden original is removed by its name in its folder, reached from the held target.
    for (const TKeptOriginal& kept : itemsOfKeptOriginal) {
        const DHeldFolder parent = heldTarget.openRelative(folderOf(kept.relPath));
        ok = parent.removeFile(kept.keptName) && ok;
    }
    // The list is cleared even when some removals failed, so a later takeBack does not try to
    // restore them.
    itemsOfKeptOriginal.clear();
    return ok;
}
