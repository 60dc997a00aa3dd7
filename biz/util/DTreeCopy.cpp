#include "biz/util/DTreeCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

DTreeCopy::DTreeCopy(TOptions options)
    : options(std::move(options))
{
}

DTreeCopy::EResult DTreeCopy::copy(const QString& srcPath, const QString& dstPath)
{
    failureReason.clear();
    // An empty path would name the working folder.
    rootPath = srcPath.isEmpty() ? QString() : QFileInfo(srcPath).canonicalFilePath();
    if (rootPath.isEmpty() || !QFileInfo(rootPath).isDir() || !isReadableFolder(rootPath))
        return fail(QStringLiteral("无法读取目录：%1").arg(srcPath));
    // The target itself may be reached through a link the user chose; only
    // what lies inside it is never followed.
    if (!QFileInfo(dstPath).isDir()) {
        if (!QDir().mkdir(dstPath))
            return fail(QStringLiteral("无法创建目录：%1").arg(dstPath));
        itemsOfCreatedFolder.append(dstPath);
        if (stopNow())
            return EResult::stopped;
        count();
    } else if (stopNow()) {
        return EResult::stopped;
    }
    QStringList ancestors{rootPath};
    return copyFolder(srcPath, dstPath, ancestors);
}

DTreeCopy::EResult DTreeCopy::copyFolder(const QString& srcPath, const QString& dstPath, QStringList& ancestors)
{
    if (!isReadableFolder(srcPath))
        return fail(QStringLiteral("无法读取目录：%1").arg(srcPath));
    const QFileInfoList entries =
        QDir(srcPath).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (stopNow())
            return EResult::stopped;
        const QString target = dstPath + QLatin1Char('/') + entry.fileName();
        if (!entry.isDir()) {
            const EResult result = copyFile(entry.filePath(), target);
            if (result != EResult::copied)
                return result;
            continue;
        }
        const QString canonical = entry.canonicalFilePath();
        if (!options.skipPath.isEmpty() && canonical == options.skipPath)
            continue;
        if (options.keepOuterFolderLinks && entry.isSymLink()) {
            const bool inside = canonical == rootPath || canonical.startsWith(rootPath + QLatin1Char('/'));
            if (!inside || ancestors.contains(canonical)) {
                const EResult result = copyLink(entry.filePath(), target);
                if (result != EResult::copied)
                    return result;
                continue;
            }
        }
        if (canonical.isEmpty() || ancestors.contains(canonical))
            return fail(QStringLiteral("目录的符号链接指向其自身的上级目录：%1").arg(entry.filePath()));

        struct stat st;
        if (lstat(encoded(target).constData(), &st) != 0) {
            if (!QDir().mkdir(target))
                return fail(QStringLiteral("无法创建目录：%1").arg(target));
            itemsOfCreatedFolder.append(target);
            if (stopNow())
                return EResult::stopped;
            count();
        } else if (S_ISLNK(st.st_mode)) {
            return fail(QStringLiteral("安装位置里的“%1”是一个符号链接，不会经过它写入文件").arg(target));
        } else if (!S_ISDIR(st.st_mode)) {
            return fail(QStringLiteral("无法创建目录：%1").arg(target));
        }
        ancestors.append(canonical);
        const EResult result = copyFolder(entry.filePath(), target, ancestors);
        ancestors.removeLast();
        if (result != EResult::copied)
            return result;
    }
    return EResult::copied;
}

bool DTreeCopy::makeRoomForFile(const QString& dstPath, bool& replaced)
{
    replaced = false;
    struct stat st;
    if (lstat(encoded(dstPath).constData(), &st) != 0)
        return true;
    if (S_ISLNK(st.st_mode)) {
        fail(QStringLiteral("安装位置里的“%1”是一个符号链接，不会经过它写入文件").arg(dstPath));
        return false;
    }
    if (!options.coverFileIfExist) {
        fail(QStringLiteral("文件已存在：%1").arg(dstPath));
        return false;
    }
    if (S_ISDIR(st.st_mode) || unlink(encoded(dstPath).constData()) != 0) {
        fail(QStringLiteral("无法删除文件：%1").arg(dstPath));
        return false;
    }
    replaced = true;
    return true;
}

DTreeCopy::EResult DTreeCopy::copyFile(const QString& srcPath, const QString& dstPath)
{
    bool replaced = false;
    if (!makeRoomForFile(dstPath, replaced))
        return EResult::failed;
    QFile source(srcPath);
    struct stat sourceStat;
    if (!source.open(QIODevice::ReadOnly) || fstat(source.handle(), &sourceStat) != 0)
        return fail(QStringLiteral("无法复制文件：%1").arg(srcPath));
    // A name that is taken again meanwhile, or turned into a link, is refused.
    const int fd = open(encoded(dstPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(QStringLiteral("无法复制文件：%1").arg(srcPath));
    itemsOfWrittenFile.append(dstPath);
    if (!replaced)
        itemsOfNewFile.append(dstPath);
    bool ok = true;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    while (ok) {
        const qint64 n = source.read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        ok = n > 0 && writeAll(fd, buffer.constData(), n);
    }
    // The permission bits of the source, as a file copy keeps them; never its
    // set-id bits.
    ok = fchmod(fd, sourceStat.st_mode & 0777) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok)
        return fail(QStringLiteral("无法复制文件：%1").arg(srcPath));
    count();
    if (options.pauseAfterFile) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::yield();
    }
    return EResult::copied;
}

DTreeCopy::EResult DTreeCopy::copyLink(const QString& srcPath, const QString& dstPath)
{
    QByteArray target(4096, '\0');
    const ssize_t length = readlink(encoded(srcPath).constData(), target.data(), target.size());
    if (length < 0 || length >= target.size())
        return fail(QStringLiteral("无法读取符号链接：%1").arg(srcPath));
    target.truncate(static_cast<int>(length));
    bool replaced = false;
    if (!makeRoomForFile(dstPath, replaced))
        return EResult::failed;
    if (symlink(target.constData(), encoded(dstPath).constData()) != 0)
        return fail(QStringLiteral("无法创建符号链接：%1").arg(dstPath));
    itemsOfWrittenFile.append(dstPath);
    if (!replaced)
        itemsOfNewFile.append(dstPath);
    count();
    return EResult::copied;
}

bool DTreeCopy::stopNow() const
{
    return options.stopRequested && options.stopRequested();
}

void DTreeCopy::count()
{
    if (options.counter)
        ++*options.counter;
}

DTreeCopy::EResult DTreeCopy::fail(const QString& text)
{
    failureReason = text;
    return EResult::failed;
}

QString DTreeCopy::reason() const
{
    return failureReason;
}

QStringList DTreeCopy::createdFolders() const
{
    return itemsOfCreatedFolder;
}

QStringList DTreeCopy::writtenFiles() const
{
    return itemsOfWrittenFile;
}

QStringList DTreeCopy::newFiles() const
{
    return itemsOfNewFile;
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

bool DTreeCopy::removeCreated() const
{
    return removeEntries(itemsOfNewFile, itemsOfCreatedFolder);
}

bool DTreeCopy::removeEntries(const QStringList& files, const QStringList& folders)
{
    bool ok = true;
    struct stat st;
    for (const QString& file : files) {
        const QByteArray path = encoded(file);
        if (unlink(path.constData()) != 0 && lstat(path.constData(), &st) == 0)
            ok = false;
    }
    // A folder is created after its parent, so the reverse order empties
    // children first. rmdir never takes anything that was put there by others.
    for (auto it = folders.crbegin(); it != folders.crend(); ++it) {
        const QByteArray path = encoded(*it);
        if (rmdir(path.constData()) != 0 && lstat(path.constData(), &st) == 0)
            ok = false;
    }
    return ok;
}
