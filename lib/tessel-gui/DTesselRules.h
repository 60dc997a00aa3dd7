#pragma once

#include <QString>
#include <QVector>

struct TTesConfig;

// The rules behind tessel-gui's window, as plain functions: which packages are
// listed, which install script may run, the progress texts and the logs.
class DTesselRules
{
public:
    struct TPackageFile {
        QString name;
        QString path;
    };

    // True for one plain file name: not empty, no "/", not "." or "..".
    static bool isPlainName(const QString& name);

    // A file tessel-gui may act on as root: a regular file (after links)
    // owned by root or by the running user, writable by nobody else.
    static bool isTrustedFile(const QString& path);

    // The install script's canonical path when base.bizScript names a plain,
    // trusted, executable file in appFolder; empty otherwise.
    static QString usableScript(const QString& appFolder, const QString& bizScript);

    // The packages of config.biz.files, in that order, found in the folders
    // of base.filesdir ("$ORIGIN" standing for appFolder) under the patterns
    // of base.filessuffix. A later folder wins over an earlier one; names
    // found nowhere are left out.
    static QVector<TPackageFile> findPackages(const TTesConfig& config, const QString& appFolder);

    // done x 100 / total, exactly, rounded down.
    static int percentOf(int done, int total);
    // The bar's text after finished of total packages, success of them
    // without fault; empty while nothing failed and the run goes on.
    static QString progressText(int finished, int success, int total);

    // A new log file in logDir for a package named fileName: "fileName.log",
    // or, when a package of the same name already has that one,
    // "fileName.N.log". Never an existing file or link.
    static QString newLogPath(const QString& logDir, const QString& fileName);

    // Starts viewer, an absolute path, with the log's canonical path as its
    // only argument, detached and never waited for.
    static bool startLogViewer(const QString& viewer, const QString& logPath);
};
