#pragma once

#include <QString>

struct TAppPackInfo;

// The process-wide configuration of velloc-gui: the application manifest read
// from the installer's image and the paths the page, the window and the
// installation worker share.
class DVellocGuiConfig
{
public:
    static DVellocGuiConfig& getInstance();

    // Reads APPDIR and APPIMAGE and loads the manifest into a fresh record.
    // Needs no application object.
    void init();

    TAppPackInfo* getAppPackInfo();
    QString getEnvAppDir() const;
    QString getEnvAppImage() const;
    QString getTargetInstallDir() const;
    void setTargetInstallDir(const QString& dir);
    QString getSrcAppFilesDir() const;
    QString getSrcAppDesktopDir() const;
    void setFlagOfOverrideTargetDir(bool flag);
    bool getFlagOfOverrideTargetDir() const;
    void setTargetDesktopFilePath(const QString& path);
    QString getTargetDesktopFilePath() const;

    DVellocGuiConfig(const DVellocGuiConfig&) = delete;
    DVellocGuiConfig& operator=(const DVellocGuiConfig&) = delete;

private:
    DVellocGuiConfig();
    ~DVellocGuiConfig();

    TAppPackInfo* appPackInfo = nullptr;
    QString envAppImage;
    QString envAppDir;
    QString targetInstallDir;
    bool bFlagOfOverrideTargetDir = false;
    QString srcAppFilesDir;
    QString srcAppDesktopDir;
    QString targetDesktopFilePath;
};
