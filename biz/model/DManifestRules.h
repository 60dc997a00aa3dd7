#pragma once

#include <QString>

struct TAppPackInfo;

// What velloc-gui can use from an application manifest. corvane-gui's wizard
// refuses what this refuses, so no installer is built that can only fail on
// the end user's machine; velloc-gui refuses it again when it reads one.
class DManifestRules
{
public:
    enum class EProblem {
        None,
        DirNotPlain,         // install.dir
        DesktopFileNotPlain, // install.desktopFile
        AppIconNotPlain,     // install.appIcon
        NameEngNotPlain,     // base.nameEng
        ParentNotAbsolute,   // install.defaultParentDir
        NoFolderName,        // install.dir and base.nameEng both empty
    };

    // One plain file name: not empty, not blanks only, not "." or "..", no "/"
    // and no control characters.
    static bool isPlainName(const QString& name);
    static bool hasControlCharacter(const QString& text);
    // A default parent folder velloc-gui can use: empty (it then takes /opt),
    // or an absolute path without control characters.
    static bool isUsableParentDir(const QString& parent);

    // The first field velloc-gui would refuse, None when it can use them all.
    // checkParent false: the default parent plays no part (the end user
    // installs elsewhere), so it is not looked at.
    static EProblem findProblem(const TAppPackInfo& info, bool checkParent = true);
    // The manifest key of the field a problem is about ("install.dir"), empty for None.
    static QString fieldKey(EProblem problem);
};
