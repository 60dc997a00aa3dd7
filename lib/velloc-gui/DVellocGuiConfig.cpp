/*
 * Keeps one configuration object, made on the first getInstance call and destroyed at exit, which
 * owns the manifest record. Call init before reading any path: it reads APPIMAGE and APPDIR,
 * resets the record, loads the manifest, and derives the payload folder and the source desktop
 * file from it. The target folder, the override flag and the target desktop path stay empty or
 * false until other code sets them.
 */
#include "DVellocGuiConfig.h"

#include "biz/model/DAppPackModel.h"
#include "biz/util/json/JsonUtil.h"

#include <QFileInfo>

DVellocGuiConfig& DVellocGuiConfig::getInstance()
{
    static DVellocGuiConfig instance;
    return instance;
}

DVellocGuiConfig::DVellocGuiConfig()
    : appPackInfo(new TAppPackInfo)
{
}

DVellocGuiConfig::~DVellocGuiConfig()
{
    delete appPackInfo;
    appPackInfo = nullptr;
}

void DVellocGuiConfig::init()
{
    envAppImage = QString::fromLocal8Bit(qgetenv("APPIMAGE"));
    envAppDir = QString::fromLocal8Bit(qgetenv("APPDIR"));
    *appPackInfo = TAppPackInfo();

    const QString manifestName = QStringLiteral("soft/mainifest.json");
    const QString desktopFolder = QStringLiteral("desktop/share/applications");
    // With APPDIR set, the paths are only joined as text and not checked. For example,
    // APPDIR=/tmp/x gives /tmp/x/soft/app and
    // /tmp/x/soft/desktop/share/applications/<desktopFile>. Despite its name, srcAppDesktopDir
    // holds the desktop file's path, not a folder.
    if (!envAppDir.isEmpty()) {
        const QString manifestPath = QStringLiteral("%1/%2").arg(envAppDir, manifestName);
        JsonUtil::initObjFromJsonFile(manifestPath.toStdString(), *appPackInfo);
        srcAppFilesDir = QStringLiteral("%1/%2/%3").arg(envAppDir, QStringLiteral("soft"), QStringLiteral("app"));
        srcAppDesktopDir = QStringLiteral("%1/%2/%3/%4")
                               .arg(envAppDir, QStringLiteral("soft"), desktopFolder,
                                    QString::fromStdString(appPackInfo->install.desktopFile));
    } else {
        // Without APPDIR, the manifest is read relative to the working folder. canonicalFilePath
        // returns an empty string for a path that does not exist, so a missing soft/app leaves
        // srcAppFilesDir empty.
        JsonUtil::initObjFromJsonFile(manifestName.toStdString(), *appPackInfo);
        srcAppFilesDir = QFileInfo(QStringLiteral("soft/app")).canonicalFilePath();
        srcAppDesktopDir = QFileInfo(QStringLiteral("soft/%1/%2")
                                         .arg(desktopFolder, QString::fromStdString(appPackInfo->install.desktopFile)))
                               .canonicalFilePath();
    }
}

TAppPackInfo* DVellocGuiConfig::getAppPackInfo()
{
    return appPackInfo;
}

QString DVellocGuiConfig::getEnvAppDir() const
{
    return envAppDir;
}

QString DVellocGuiConfig::getEnvAppImage() const
{
    return envAppImage;
}

QString DVellocGuiConfig::getTargetInstallDir() const
{
    return targetInstallDir;
}

void DVellocGuiConfig::setTargetInstallDir(const QString& dir)
{
    targetInstallDir = dir;
}

QString DVellocGuiConfig::getSrcAppFilesDir() const
{
    return srcAppFilesDir;
}

QString DVellocGuiConfig::getSrcAppDesktopDir() const
{
    return srcAppDesktopDir;
}

void DVellocGuiConfig::setFlagOfOverrideTargetDir(bool flag)
{
    bFlagOfOverrideTargetDir = flag;
}

bool DVellocGuiConfig::getFlagOfOverrideTargetDir() const
{
    return bFlagOfOverrideTargetDir;
}

void DVellocGuiConfig::setTargetDesktopFilePath(const QString& path)
{
    targetDesktopFilePath = path;
}

QString DVellocGuiConfig::getTargetDesktopFilePath() const
{
    return targetDesktopFilePath;
}
