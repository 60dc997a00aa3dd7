/*
 * Holds the process-wide tessel-gui configuration. init records the installer's environment and
 * the application folder, then initConfig resets the record and loads tessel-conf.json from that
 * folder, creating it with defaults when it is absent.
 */
#include "lib/tessel-gui/DTesselGuiConfig.h"

#include "biz/model/DAppPackModel.h"
#include "biz/util/json/JsonUtil.h"
#include "lib/tessel-gui/DTesselRules.h"

#include <QCoreApplication>
#include <QFileInfo>

DTesselGuiConfig& DTesselGuiConfig::getInstance()
{
    static DTesselGuiConfig instance;
    return instance;
}

DTesselGuiConfig::DTesselGuiConfig()
    : tesConfig(new TTesConfig)
{
}

DTesselGuiConfig::~DTesselGuiConfig()
{
    delete tesConfig;
    tesConfig = nullptr;
}

void DTesselGuiConfig::init()
{
    init(QCoreApplication::applicationDirPath());
}

void DTesselGuiConfig::init(const QString& folder)
{
    envAppImage = QString::fromLocal8Bit(qgetenv("APPIMAGE"));
    envAppDir = QString::fromLocal8Bit(qgetenv("APPDIR"));
    appFolder = folder;
    initConfig();
}

void DTesselGuiConfig::initConfig()
{
    *tesConfig = TTesConfig();
    // Reset first, so a second init keeps nothing from the first file.
    readOrCreateConfigFile(QStringLiteral("%1/%2").arg(appFolder, QStringLiteral("tessel-conf.json")), *tesConfig);
}

void DTesselGuiConfig::readOrCreateConfigFile(const QString& path, TTesConfig& config)
{
    const QFileInfo file(path);
    // isSymLink also counts a dangling link as present, so nothing is ever written through a link.
    // An untrusted file leaves config as passed, without the defaults.
    if (file.exists() || file.isSymLink()) {
        // Whoever may change this file decides what runs as root.
        if (DTesselRules::isTrustedFile(path))
            JsonUtil::initObjFromJsonFile(path.toStdString(), config);
        return;
    }
    completeDefaults(config);
    // Inside an installer the folder is read-only; the defaults serve all the same.
    JsonUtil::writeJsonObjToFile(path.toStdString(), config);
}

void DTesselGuiConfig::completeDefaults(TTesConfig& config)
{
    // "$ORIGIN" is replaced by the application folder when packages are searched.
    config.base.filesdir = {"$ORIGIN/soft/packages", "$ORIGIN/../../soft/packages"};
    config.base.filessuffix = {"*.deb"};
    config.base.bizScript = "runbiz.sh";
}

TTesConfig* DTesselGuiConfig::getConfig()
{
    return tesConfig;
}

QString DTesselGuiConfig::getEnvAppDir() const
{
    return envAppDir;
}

QString DTesselGuiConfig::getAppFolder() const
{
    return appFolder;
}
