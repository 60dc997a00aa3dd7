#pragma once

#include <QString>

// The one gate for recursive deletion of staging and log directories: only a real
// directory (not a symbolic link) whose canonical path lies strictly below /tmp,
// /home, /var or /data is ever removed.
class DRemovalGuard
{
public:
    // True when the canonical path is below one of the allowed roots
    // (compared without regard to case, on a "/" boundary).
    static bool isAllowedCanonicalPath(const QString& canonicalPath);

    // Removes the directory at path recursively when the guard allows it.
    // Returns true only when something was removed.
    static bool removeDirectory(const QString& path);

    // removeDirectory for a directory this process made: one owned by another
    // user is left alone.
    static bool removeOwnDirectory(const QString& path);
};
