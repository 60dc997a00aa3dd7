#pragma once

#include <QString>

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

    // The English name becomes the installer's file name, so it must be exactly one
    // path component: not empty, not "." or "..", no "/" and no control characters.
    static bool isValidFileNameComponent(const QString& name);
};
