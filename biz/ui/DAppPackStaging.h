#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

#include "biz/model/DAppPackModel.h"

// The work of an application-installer build that happens on disk before the
// image is made: the staging directory, the copy of the application folder, the
// installer template, the icon, the desktop file and the manifest.
class DAppPackStaging
{
public:
    enum class CreateResult { Created, TempDirFailed, SubDirFailed };
    enum class CopyResult { Copied, Failed, Stopped };

    static QString stagingTemplate();
    // Resource folder holding the installer template of velloc-gui.
    static QString defaultTemplateRoot();

    // mkdtemp from pattern (the staging template by default), its mode set to
    // rootMode when that differs from mkdtemp's 0700, then the seven folders of
    // the layout. path receives the new directory as soon as it exists, also
    // when a later step fails.
    static CreateResult createStagingDir(QString& path, const QString& pattern = stagingTemplate(),
                                         unsigned rootMode = 0700);

    // One file of an installer template: its path below the template root and
    // in the staging directory, and whether it gets execute for all.
    struct TemplateFile {
        QString name;
        bool executable;
    };
    // Copies each file from fromRoot to the same path below toRoot, in order,
    // stopping at the first failure.
    static bool copyTemplateList(const QString& fromRoot, const QString& toRoot, const QVector<TemplateFile>& files,
                                 QString* reason = nullptr);
    // One copy with the source's permission bits, plus execute for all when asked.
    static bool copyFile(const QString& from, const QString& to, bool addExecute, QString* reason = nullptr);

    // Recursive copy of srcPath's visible entries into dstPath (created when
    // missing). counter counts the copied files and the created folders. A folder
    // that is one of its own ancestors (a symbolic-link loop) fails the copy, a
    // folder whose canonical path is skipPath is left out, and a set stop flag ends
    // the copy at the next entry. reason receives the cause of a failure.
    static CopyResult copyDirectory(const QString& srcPath, const QString& dstPath, bool coverFileIfExist,
                                    int& counter, const std::atomic<bool>* stop = nullptr,
                                    const QString& skipPath = QString(), QString* reason = nullptr);

    // AppRun, the desktop file and icon of velloc-gui, velloc-gui itself and the
    // process-table library, from templateRoot into the staging directory.
    static bool copyTemplateFiles(const QString& templateRoot, const QString& stagingPath, QString* reason = nullptr);

    // The application's icon and desktop file, when the record names them.
    static bool copyAppearanceFiles(const TAppPackInfo& info, const QString& stagingPath, QString* reason = nullptr);

    static QString manifestPath(const QString& stagingPath);
    static bool writeManifest(const TAppPackInfo& info, const QString& stagingPath);

    // "%1/%2.installer" from the output folder and the English name.
    static QString installerPath(const TAppPackInfo& info);
};
