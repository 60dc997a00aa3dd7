#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct TAppPackInfo;

// The rules velloc-gui applies to the manifest, the installation folder, the
// desktop entry and the uninstall script, as plain functions.
class DInstallRules
{
public:
    // The manifest rules shared with corvane-gui's wizard (DManifestRules).
    static bool isPlainName(const QString& name);
    static bool hasControlCharacter(const QString& text);

    // Empty when every manifest field used as a name or folder is sound; else
    // the message that tells the end user why nothing can be installed. The
    // default parent folder counts only when targetDir is the default folder
    // built from it; the first form assumes it is.
    static QString checkManifest(const TAppPackInfo& info);
    static QString checkManifest(const TAppPackInfo& info, const QString& targetDir);

    // install.dir, or base.nameEng when dir is empty.
    static QString installFolderName(const TAppPackInfo& info);
    // parent, without trailing "/", joined with the folder name.
    static QString joinInstallDir(QString parent, const QString& name);
    static QString defaultInstallDir(const TAppPackInfo& info);

    // The folder rule: the nearest existing folder of the typed path must be
    // writable by the process.
    static bool isInstallDirUsable(const QString& text);
    static bool isWritableFolder(const QString& path);

    // Index, in characters, of the first field code of an Exec value: a "%",
    // or a double quote directly followed by "%". -1 when there is none.
    static int calcFieldCodesPos(const QString& execValue);
    // A path as one quoted Exec argument, escaped for the quoting rules and
    // then for the string rules of a desktop entry.
    static QString quoteExecArgument(const QString& path);
    // Text escaped for a string value of a desktop entry.
    static QString escapeDesktopString(const QString& text);
    // The value of a rewritten Exec line. mainExeRelative empty: the old
    // value placed under installDir; else the installed main executable
    // followed by the old value's field codes.
    static QString rewriteExecValue(const QString& value, const QString& installDir, const QString& mainExeRelative);

    // One word for /bin/sh that stands for exactly these bytes.
    static QByteArray quoteForShell(const QByteArray& word);

    // The uninstall script. With removeWholeFolder the installation folder
    // goes; otherwise only installedFiles, then createdFolders (deepest
    // first) and the script itself. desktopEntry empty: no entry to remove.
    static QByteArray uninstallScript(const QString& installDir, bool removeWholeFolder,
                                      const QStringList& installedFiles, const QStringList& createdFolders,
                                      const QString& desktopEntry);
};
