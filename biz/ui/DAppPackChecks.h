#pragma once

#include "biz/model/DManifestRules.h"

#include <QString>

struct TAppPackInfo;

// The checks that the application-installer wizard applies to the user's input.
class DAppPackChecks
{
public:
    enum class MainExeResult {
        Accepted,       // canonicalPath holds the file to use
        NoFolder,       // the application folder is not set yet
        OutsideFolder,  // the file is not inside the application folder
        NotRegularFile, // missing, unreadable or not a regular file; refused silently
        NotExecutable,  // neither an ELF executable nor executable by the user
    };

    // True when file lies inside folder: both canonical, compared on a "/" boundary.
    // Missing paths are never inside.
    static bool isInsideFolder(const QString& folder, const QString& file);

    // The main-executable choice of the files page. canonicalPath receives the
    // file's canonical path when it is accepted.
    static MainExeResult checkMainExe(const QString& folder, const QString& file, QString& canonicalPath);

    // What the wizard tells the developer about a manifest field that
    // velloc-gui would refuse; empty for None.
    static QString manifestProblemText(DManifestRules::EProblem problem);

    // The application folder and the main executable in canonical form, so
    // that the main executable's path always begins with the folder's and
    // velloc-gui's cut yields its path inside the payload. A path that does
    // not resolve is left as it is.
    static void useCanonicalFiles(TAppPackInfo& info);
};
