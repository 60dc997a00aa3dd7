#pragma once

#include <QString>

struct TTesConfig;

// The process-wide configuration of tessel-gui: the DEB-set configuration read
// from beside the executable, and the installer's environment.
class DTesselGuiConfig
{
public:
    static DTesselGuiConfig& getInstance();

    // Reads APPIMAGE and APPDIR, then the configuration beside the running
    // executable. Needs the application object.
    void init();
    // The same with appFolder standing for the executable's folder.
    void init(const QString& appFolder);

    TTesConfig* getConfig();
    QString getEnvAppDir() const;
    // The folder that "$ORIGIN" and the install script's name refer to.
    QString getAppFolder() const;

    // The configuration file at path, read into config when it is trusted; a
    // missing file gets config completed with tessel-gui's defaults and
    // written there. config is expected fresh.
    static void readOrCreateConfigFile(const QString& path, TTesConfig& config);
    // tessel-gui's defaults on top of the record's own.
    static void completeDefaults(TTesConfig& config);

    DTesselGuiConfig(const DTesselGuiConfig&) = delete;
    DTesselGuiConfig& operator=(const DTesselGuiConfig&) = delete;

private:
    DTesselGuiConfig();
    ~DTesselGuiConfig();

    void initConfig();

    TTesConfig* tesConfig = nullptr;
    QString envAppImage;
    QString envAppDir;
    QString appFolder;
};
