/*
 * Helpers for the analysis tests: run an external tool and capture its standard output, list the
 * regular files of a folder, and resolve a path to its real location.
 */
#include "AnalysisTestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <climits>
#include <cstdlib>

QString AnalysisTestUtil::runTool(const QString& program, const QStringList& args, int* exitCode)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, args);
    // Both waits have no timeout; a tool that fails to start gives exit code -1 and an empty
    // string.
    if (!process.waitForStarted(-1)) {
        if (exitCode)
            *exitCode = -1;
        return QString();
    }
    // With stdin closed, a tool that reads its input sees end of input instead of blocking.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QStringList AnalysisTestUtil::regularFiles(const QString& folder)
{
    QStringList files;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden,
                                                             QDir::Name);
    for (const QFileInfo& entry : entries) {
        // Links are left out even when they point at files; QDir::Hidden keeps dot-files in the
        // list.
        if (!entry.isSymLink() && entry.isFile())
            files << entry.absoluteFilePath();
    }
    return files;
}

std::string AnalysisTestUtil::realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    // Empty when the path cannot be resolved, for example when it does not exist.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}
