/*
 * Holds the checks and texts the installer relies on: which files are trusted, which script may
 * run, which packages are present, and progress and log-file names. Trust is judged by the owner
 * and write bits of the file that a path resolves to.
 */
#include "lib/tessel-gui/DTesselRules.h"

#include "biz/model/DAppPackModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

bool DTesselRules::isPlainName(const QString& name)
{
    // Rejects anything that could leave the folder it is joined to: empty, containing a slash, or
    // a dot entry.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

bool DTesselRules::isTrustedFile(const QString& path)
{
    struct stat info;
    if (path.isEmpty() || stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode))
        return false;
    // The owner must be root or the effective user, and neither group nor others may write it.
    if (info.st_uid != 0 && info.st_uid != geteuid())
        return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString DTesselRules::usableScript(const QString& appFolder, const QString& bizScript)
{
    if (!isPlainName(bizScript))
        return QString();
    const QFileInfo script(QStringLiteral("%1/%2").arg(appFolder, bizScript));
    if (!script.isFile() || !script.isExecutable())
        return QString();
    // The canonical path, with links resolved, is both the one checked and the one returned, so
    // the caller runs what was checked.
    const QString canonical = script.canonicalFilePath();
    if (canonical.isEmpty() || !isTrustedFile(canonical))
        return QString();
    return canonical;
}

QVector<DTesselRules::TPackageFile> DTesselRules::findPackages(const TTesConfig& config, const QString& appFolder)
{
    QStringList filters;
    for (const std::string& suffix : config.base.filessuffix)
        filters << QString::fromStdString(suffix);

    QMap<QString, QString> pathOfName;
    for (const std::string& entry : config.base.filesdir) {
        QString folder = QString::fromStdString(entry);
        folder.replace(QStringLiteral("$ORIGIN"), appFolder);
        const QDir dir(folder);
        if (filters.isEmpty() || !QFileInfo(folder).isDir())
            continue;
        const QFileInfoList files = dir.entryInfoList(filters, QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo& file : files)
            pathOfName.insert(file.fileName(), file.absoluteFilePath());
    }

    QVector<TPackageFile> found;
    // The result follows the order of biz.files, and names with no matching file are left out.
    for (const TTesFileInfo& file : config.biz.files) {
        const QString name = QString::fromStdString(file.name);
        const auto it = pathOfName.constFind(name);
        if (it != pathOfName.constEnd() && QFileInfo(it.value()).isFile())
            found.append({name, it.value()});
    }
    return found;
}

int DTesselRules::percentOf(int done, int total)
{
    if (total <= 0)
        return 0;
    // Computed in 64 bits so done times 100 cannot overflow int; 3 of 8 gives 37, truncated.
    return static_cast<int>(static_cast<qint64>(done) * 100 / total);
}

QString DTesselRules::progressText(int finished, int success, int total)
{
    // For example, with 5 finished, 3 succeeded and 5 in total, failed is 2 and the failed-count
    // text is chosen. While unfinished with no failure, the text is empty.
    const int failed = finished - success;
    if (finished >= total) {
        if (success == 0)
            return QStringLiteral("全部%1个安装失败").arg(finished);
        if (failed > 0)
            return QStringLiteral("%1个安装失败[共%2个]").arg(failed).arg(total);
        return QStringLiteral("全部%1个安装成功").arg(finished);
    }
    if (failed > 0)
        return QStringLiteral("%1个安装失败[共%2个]").arg(failed).arg(total);
    return QString();
}

QString DTesselRules::newLogPath(const QString& logDir, const QString& fileName)
{
    QString path = QStringLiteral("%1/%2.log").arg(logDir, fileName);
    // Names already taken, including dangling links, move to numbered ones: x.log, then x.2.log,
    // then x.3.log.
    for (int n = 2; QFileInfo(path).exists() || QFileInfo(path).isSymLink(); ++n)
        path = QStringLiteral("%1/%2.%3.log").arg(logDir, fileName).arg(n);
    return path;
}

bool DTesselRules::startLogViewer(const QString& viewer, const QString& logPath)
{
    const QString canonical = QFileInfo(logPath).canonicalFilePath();
    if (!QDir::isAbsolutePath(viewer) || canonical.isEmpty())
        return false;
    // Detached: a second fork leaves the editor to init, so it never stays
    // behind as a zombie of this process.
    return QProcess::startDetached(viewer, {canonical});
}
