/*
 * Builds the staging directory that becomes the installer image. It is a private temporary
 * directory with a fixed folder layout, holding the application folder copied below soft/app, the
 * installer's template files, the application's icon and desktop file, and the manifest. The
 * functions are static and share no state. The caller runs them on one staging path,
 * createStagingDir first, because every other step writes below the folders it makes. Copies
 * report failure through an optional reason string.
 */
#include "DAppPackStaging.h"

#include "biz/util/json/JsonUtil.h"
#include "biz/util/DTreeCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <sys/stat.h>
#include <cstring>
#include <vector>

QString DAppPackStaging::stagingTemplate()
{
    // The six trailing X's are required by mkdtemp, which replaces them with a unique suffix.
    return QStringLiteral("/tmp/quorrel-XXXXXX");
}

QString DAppPackStaging::defaultTemplateRoot()
{
    // A Qt resource path, marked by the ":" prefix, read through QFile rather than from a folder
    // on disk.
    return QStringLiteral(":/velloc-gui/velloc-gui");
}

DAppPackStaging::CreateResult DAppPackStaging::createStagingDir(QString& path, const QString& pattern,
                                                              unsigned rootMode)
{
    path.clear();
    const QByteArray encoded = QFile::encodeName(pattern);
    // mkdtemp rewrites its argument in place, so it needs a writable, NUL-terminated copy; the +1
    // takes in the terminator that QByteArray keeps after its data.
    std::vector<char> buffer(encoded.constData(), encoded.constData() + encoded.size() + 1);
    if (::mkdtemp(buffer.data()) == nullptr) {
        return CreateResult::TempDirFailed;
    }
    // path is set before any further step, so the caller can remove the directory even when a
    // later chmod or mkpath fails.
    path = QFile::decodeName(buffer.data());
    // mkdtemp already creates the directory with mode 0700, so chmod runs only for another mode,
    // such as 0755.
    if (rootMode != 0700 && ::chmod(buffer.data(), mode_t(rootMode)) != 0) {
        return CreateResult::SubDirFailed;
    }

    // Parents before children; each gets its mode set, as mkpath follows the umask
    // and the folders go into the image as they are.
    static const char* const folders[] = {
        "usr",          "usr/bin",      "usr/lib",
        "soft",         "soft/app",     "soft/images",
        "soft/desktop", "soft/desktop/share", "soft/desktop/share/applications",
    };
    QDir root(path);
    for (const char* folder : folders) {
        const QString name = QString::fromLatin1(folder);
        // A failure here leaves the directory in place with only some of its folders; path still
        // names it.
        if (!root.mkpath(name) || ::chmod(QFile::encodeName(root.filePath(name)).constData(), 0755) != 0) {
            return CreateResult::SubDirFailed;
        }
    }
    return CreateResult::Created;
}

static void setReason(QString* reason, const QString& text)
{
    // reason is optional throughout; with a null pointer the message is dropped.
    if (reason != nullptr) {
        *reason = text;
    }
}

DAppPackStaging::CopyResult DAppPackStaging::copyDirectory(const QString& srcPath, const QString& dstPath,
                                                           bool coverFileIfExist, int& counter,
                                                           const std::atomic<bool>* stop, const QString& skipPath,
                                                           QString* reason)
{
    // A file in the folder's place would list as an empty folder.
    if (!QFileInfo(srcPath).isDir()) {
        setReason(reason, QStringLiteral("不是一个文件夹：%1").arg(srcPath));
        return CopyResult::Failed;
    }
    // DTreeCopy gets its own atomic counter, which is added to the caller's int once the copy
    // ends, whatever its result, so a stopped or failed copy still reports what it copied.
    std::atomic<int> copied{0};
    DTreeCopy::TOptions options;
    options.coverFileIfExist = coverFileIfExist;
    if (stop != nullptr) {
        // The lambda captures the pointer, not the flag's value, so a stop set during the copy is
        // seen at the next check.
        options.stopRequested = [stop] { return stop->load(); };
    }
    options.skipPath = skipPath;
    options.counter = &copied;
    DTreeCopy treeCopy(options);
    const DTreeCopy::EResult result = treeCopy.copy(srcPath, dstPath);
    counter += copied.load();
    switch (result) {
    case DTreeCopy::EResult::copied:
        return CopyResult::Copied;
    case DTreeCopy::EResult::stopped:
        return CopyResult::Stopped;
    case DTreeCopy::EResult::failed:
        break;
    }
    setReason(reason, treeCopy.reason());
    return CopyResult::Failed;
}

bool DAppPackStaging::copyFile(const QString& from, const QString& to, bool addExecute, QString* reason)
{
    // QFile::copy does not overwrite, so a target that already exists makes this fail.
    if (!QFile::copy(from, to)) {
        setReason(reason, QStringLiteral("无法复制文件：%1").arg(from));
        return false;
    }
    // The copy takes the source's permission bits; a resource is read-only for everyone.
    QFile::Permissions permissions = QFile::permissions(from);
    // Execute is added to the source's bits, never replacing them: read-only 0444 becomes 0555.
    if (addExecute) {
        permissions |= QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
    }
    if (!QFile::setPermissions(to, permissions)) {
        setReason(reason, QStringLiteral("无法设置文件权限：%1").arg(to));
        return false;
    }
    return true;
}

bool DAppPackStaging::copyTemplateList(const QString& fromRoot, const QString& toRoot,
                                       const QVector<TemplateFile>& files, QString* reason)
{
    for (const TemplateFile& file : files) {
        // Both paths are joined with "/" as given. A name may therefore contain subfolders, as the
        // ones under usr/bin and usr/lib do, and those subfolders must already exist below toRoot.
        if (!copyFile(fromRoot + QLatin1Char('/') + file.name, toRoot + QLatin1Char('/') + file.name,
                      file.executable, reason)) {
            return false;
        }
    }
    return true;
}

bool DAppPackStaging::copyTemplateFiles(const QString& templateRoot, const QString& stagingPath, QString* reason)
{
    // usr/bin and usr/lib come from createStagingDir, so that must have run first. Only AppRun and
    // the program under usr/bin get execute.
    const QVector<TemplateFile> files = {
        {QStringLiteral("velloc-gui.png"), false},
        {QStringLiteral("velloc-gui.desktop"), false},
        {QStringLiteral("AppRun"), true},
        {QStringLiteral("usr/bin/velloc-gui"), true},
        {QStringLiteral("usr/lib/") + QStringLiteral(CORVANE_PROC2_SONAME), false},
    };
    return copyTemplateList(templateRoot, stagingPath, files, reason);
}

bool DAppPackStaging::copyAppearanceFiles(const TAppPackInfo& info, const QString& stagingPath, QString* reason)
{
    const QString iconPath = QString::fromStdString(info.appearance.iconPath);
    if (!iconPath.isEmpty()) {
        // The target name is install.appIcon, not the source's file name, so the copied file has
        // the name the record holds.
        const QString to = QStringLiteral("%1/soft/images/%2").arg(stagingPath, QString::fromStdString(info.install.appIcon));
        if (!copyFile(iconPath, to, false, reason)) {
            return false;
        }
    }
    const QString desktopPath = QString::fromStdString(info.appearance.desktopPath);
    if (!desktopPath.isEmpty()) {
        const QString to = QStringLiteral("%1/%2/%3/%4")
                               .arg(stagingPath, QStringLiteral("soft"), QStringLiteral("desktop/share/applications"),
                                    QString::fromStdString(info.install.desktopFile));
        if (!copyFile(desktopPath, to, false, reason)) {
            return false;
        }
    }
    return true;
}

QString DAppPackStaging::manifestPath(const QString& stagingPath)
{
    // writeManifest and the wizard's error message both use this function, so they name the same
    // file.
    return QStringLiteral("%1/%2").arg(stagingPath, QStringLiteral("soft/mainifest.json"));
}

bool DAppPackStaging::writeManifest(const TAppPackInfo& info, const QString& stagingPath)
{
    // Returns only JsonUtil's result and gives no reason text, so the caller builds its own
    // message.
    return JsonUtil::writeJsonObjToFile(manifestPath(stagingPath).toStdString(), info);
}

QString DAppPackStaging::installerPath(const TAppPackInfo& info)
{
    // Output folder "/home/u/out" and nameEng "demo", for example, give
    // "/home/u/out/demo.installer".
    return QStringLiteral("%1/%2.installer")
        .arg(QString::fromStdString(info.other.installPkgPath), QString::fromStdString(info.base.nameEng));
}
