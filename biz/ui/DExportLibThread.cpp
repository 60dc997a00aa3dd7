#include "DExportLibThread.h"

#include "biz/util/DHeldFolder.h"
#include "biz/util/DMadePath.h"
#include "biz/util/DRootSafePath.h"
#include "biz/util/DWorkerGate.h"
#include "lib/fdio/fdio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder the list file goes into, held. As root it is walked from "/"
// (DRootSafePath), so that it is the folder the dialog checked, and it must
// be there whole; its sticky bit counts, as the list is written only under
// a name made here. As an ordinary user it is opened by path.
DHeldFolder openListFolder(const QString& folder)
{
    if (geteuid() != 0)
        return DHeldFolder::openFollowingLinks(folder);
    DRootSafePath::TWalk walk = DRootSafePath::walk(folder, 0);
    if (!walk.changeable.isEmpty() || !walk.missing.isEmpty())
        return DHeldFolder();
    return std::move(walk.deepest);
}

// Writes the list under a new name of its own, created exclusively, then
// renames it onto its name: a file or link that another user put there
// meanwhile is replaced, never written through.
bool writeListFile(const QString& path, const QByteArray& bytes)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(QDir::current().absoluteFilePath(path));
    const DHeldFolder folder = openListFolder(info.path());
    QString partial;
    const int fd = folder.createFileUnderNewName(QStringLiteral(".corvane-"), O_WRONLY, 0666, partial);
    if (fd < 0)
        return false;
    bool written = fdioWriteFull(fd, bytes.constData(), static_cast<size_t>(bytes.size()))
        == static_cast<size_t>(bytes.size());
    written = ::close(fd) == 0 && written;
    if (written && folder.renameEntry(partial, info.fileName()))
        return true;
    folder.removeFile(partial);
    return false;
}

// Copies the library under its own file name into the held folder, as a new
// file that nothing stood at, with the library's permission bits.
bool copyLibrary(const QFileInfo& library, const DHeldFolder& folder)
{
    QFile source(library.filePath());
    struct stat sourceStat;
    if (!source.open(QIODevice::ReadOnly) || fstat(source.handle(), &sourceStat) != 0)
        return false;
    const QString name = library.fileName();
    const int fd = folder.createFile(name, O_WRONLY, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (qint64 n = source.read(buffer.data(), buffer.size()); ok && n != 0;
         n = source.read(buffer.data(), buffer.size()))
        ok = n > 0 && fdioWriteFull(fd, buffer.constData(), static_cast<size_t>(n)) == static_cast<size_t>(n);
    ok = fchmod(fd, sourceStat.st_mode & 0777) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        folder.removeFile(name);
    return ok;
}

bool sameFolder(const QString& path, const struct stat& folder)
{
    struct stat st;
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_dev == folder.st_dev
        && st.st_ino == folder.st_ino;
}

} // namespace

DExportLibThread::DExportLibThread(QObject* parent) : QThread(parent) {}

void DExportLibThread::stop()
{
    bStop = true;
}

bool DExportLibThread::isWorking()
{
    return !bStop;
}

void DExportLibThread::setExportLibDlg(DExportLibDlg* dlg)
{
    exportLibDlg = dlg;
}

void DExportLibThread::setWorkerGate(DWorkerGate* gate)
{
    workerGate = gate;
}

void DExportLibThread::setJob(bool exportInfo, const QString& exportInfoPath, const QString& libsInfo,
                              bool copyLibs, const QString& copyLibsToDirPath, const QStringList& libs)
{
    bExportInfo = exportInfo;
    strExportInfoPath = exportInfoPath;
    strLibsInfo = libsInfo;
    bCopyLibs = copyLibs;
    strCopyLibsToDirPath = copyLibsToDirPath;
    libsToCopy = libs;
}

void DExportLibThread::run()
{
    emit sigHandleProgress(QStringLiteral("开始处理"));
    if (workerGate)
        workerGate->passAt(1);

    QString listFailure;
    if (bExportInfo && !writeListFile(strExportInfoPath, strLibsInfo.toLocal8Bit()))
        listFailure = QStringLiteral("依赖库列表写入失败：%1；").arg(strExportInfoPath);

    QString summary;
    if (bCopyLibs) {
        // Made or entered once, and written only through the folder held
        // then: a folder that could not be made, or that another user can
        // add entries to, takes no copy, and none goes anywhere else.
        const DMadePath destination = DMadePath::openForWritingInto(strCopyLibsToDirPath);
        struct stat destinationStat;
        const bool usable = destination.isOpen() && destination.folder().statEntry(QStringLiteral("."), destinationStat);
        int done = 0;
        int failed = 0;
        const int total = libsToCopy.size();
        for (int index = 0; !bStop && index < total; ++index) {
            const QFileInfo library(libsToCopy.at(index));
            if (!usable) {
                ++failed;
            } else if (sameFolder(library.canonicalPath(), destinationStat)) {
                ++done;
            } else if (copyLibrary(library, destination.folder())) {
                ++done;
            } else {
                ++failed;
            }
            summary = QStringLiteral("完成数 : %1; 失败数 : %2 (总共数量 : %3 )。")
                          .arg(done)
                          .arg(failed)
                          .arg(total);
            emit sigHandleProgress(QStringLiteral("%1正在导出...").arg(summary));
        }
    }

    emit sigHandleProgress(QStringLiteral("结束处理。%1%2").arg(listFailure, summary));
    emit sigFinished();
}
