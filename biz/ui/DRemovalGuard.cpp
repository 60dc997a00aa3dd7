/*
 * Deletes a directory tree only after every gate passes: the path must be non-empty and a real
 * directory rather than a link, and its canonical path must lie below an allowed root.
 * removeOwnDirectory adds an ownership test through lstat and then hands over to removeDirectory,
 * so both gates apply there too.
 */
#include "DRemovalGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

bool DRemovalGuard::isAllowedCanonicalPath(const QString& canonicalPath)
{
    static const char* const roots[] = {"/tmp/", "/home/", "/var/", "/data/"};
    for (const char* root : roots) {
        const QString prefix = QString::fromLatin1(root);
        // The length test needs something after the root. "/tmp/a" passes, while "/tmp" and
        // "/tmpx" fail, because a canonical path has no trailing slash.
        if (canonicalPath.length() > prefix.length()
            && canonicalPath.startsWith(prefix, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

bool DRemovalGuard::removeDirectory(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir()) {
        return false;
    }
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !isAllowedCanonicalPath(canonical)) {
        return false;
    }
    // removeRecursively never descends through symbolic links; it deletes the links.
    return QDir(canonical).removeRecursively();
}

bool DRemovalGuard::removeOwnDirectory(const QString& path)
{
    struct stat status {};
    // lstat does not follow links, so a link to a directory fails S_ISDIR here.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode)
        || status.st_uid != ::geteuid()) {
        return false;
    }
    return removeDirectory(path);
}
