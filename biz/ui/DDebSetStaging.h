#pragma once

#include "biz/model/DAppPackModel.h"
#include "biz/ui/DAppPackStaging.h"

#include <QString>

#include <atomic>

// The work of a DEB-set installer build that happens on disk before the image is
// made: the .deb files, the tessel-gui template, the icon and the configuration.
class DDebSetStaging
{
public:
    static QString stagingTemplate();
    // Resource folder holding the installer template of tessel-gui.
    static QString defaultTemplateRoot();
    // The staging directory becomes the image's root.
    static constexpr unsigned stagingRootMode = 0755;
    // Modes of the files tessel-gui trusts only when group and others cannot
    // write them, whatever the umask of the build.
    static constexpr unsigned configMode = 0644;
    static constexpr unsigned installScriptMode = 0755;

    // Why the record cannot be built into an installer, or empty. The English
    // name becomes a file name: exactly one plain path component, not hidden.
    // As root, no file read and no output folder may lie where another user
    // can change the path (DRootPathCheck).
    static QString checkBeforeCreate(const TTesConfig& config);

    // Copies every file of packWizardInfo mapFiles into soft/app under its file
    // name, in file-name order. count receives the number copied; a set stop
    // flag ends the copy before the next file.
    static DAppPackStaging::CopyResult copyDebFiles(const TTesConfig& config, const QString& stagingPath, int& count,
                                                    const std::atomic<bool>* stop, QString* reason = nullptr);

    // AppRun, tessel-gui's desktop file and icon, tessel-gui, the install script
    // and the process-table library, from templateRoot into the staging directory.
    static bool copyTemplateFiles(const QString& templateRoot, const QString& stagingPath,
                                  QString* reason = nullptr);

    // The set's icon into soft/images, when one is given; sets biz appIcon to the
    // staged file name, or empties it.
    static bool copyIcon(TTesConfig& config, const QString& stagingPath, QString* reason = nullptr);

    // The values the build sets before it writes the configuration.
    static void applyBuildValues(TTesConfig& config, int copiedCount);

    static QString configPath(const QString& stagingPath);
    static bool writeConfig(const TTesConfig& config, const QString& stagingPath);

    // "%1/%2.installer" from the output folder and the English name.
    static QString installerPath(const TTesConfig& config);

private:
    static bool setMode(const QString& path, unsigned mode);
};
