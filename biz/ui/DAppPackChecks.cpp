#include "DAppPackChecks.h"

#include "DZemboUtil.h"

#include <QFileInfo>

bool DAppPackChecks::isInsideFolder(const QString& folder, const QString& file)
{
    if (folder.isEmpty() || file.isEmpty()) {
        return false;
    }
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalFile = QFileInfo(file).canonicalFilePath();
    if (canonicalFolder.isEmpty() || canonicalFile.isEmpty()) {
        return false;
    }
    if (canonicalFolder == QLatin1String("/")) {
        return canonicalFile != canonicalFolder;
    }
    return canonicalFile.startsWith(canonicalFolder + QLatin1Char('/'));
}

DAppPackChecks::MainExeResult DAppPackChecks::checkMainExe(const QString& folder, const QString& file,
                                                           QString& canonicalPath)
{
    canonicalPath.clear();
    if (folder.isEmpty()) {
        return MainExeResult::NoFolder;
    }
    if (!isInsideFolder(folder, file)) {
        return MainExeResult::OutsideFolder;
    }
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable()) {
        return MainExeResult::NotRegularFile;
    }
    const QString canonical = info.canonicalFilePath();
    if (DZemboUtil::isExecElfFile(canonical.toStdString()) || info.isExecutable()) {
        canonicalPath = canonical;
        return MainExeResult::Accepted;
    }
    return MainExeResult::NotExecutable;
}

bool DAppPackChecks::isValidFileNameComponent(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}
