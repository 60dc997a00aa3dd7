/*
 * Holds the checks the wizard applies to the developer's input: whether a file lies in the
 * application folder, whether a chosen main executable is usable, the message for each manifest
 * refusal, and the rewrite of the folder and executable paths into canonical form. checkMainExe
 * builds on isInsideFolder. useCanonicalFiles changes the record in place.
 */
#include "DAppPackChecks.h"

#include "biz/model/DAppPackModel.h"
#include "biz/util/DZemboUtil.h"

#include <QFileInfo>

bool DAppPackChecks::isInsideFolder(const QString& folder, const QString& file)
{
    if (folder.isEmpty() || file.isEmpty()) {
        return false;
    }
    // canonicalFilePath resolves links and "..", and returns an empty string for a path that does
    // not exist, so both sides are compared in resolved form.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalFile = QFileInfo(file).canonicalFilePath();
    if (canonicalFolder.isEmpty() || canonicalFile.isEmpty()) {
        return false;
    }
    // With "/" as the folder, appending "/" would give "//". Any other existing path is then
    // inside: "/usr" is, "/" itself is not.
    if (canonicalFolder == QLatin1String("/")) {
        return canonicalFile != canonicalFolder;
    }
    // The trailing "/" keeps a sibling such as "/opt/app2" from matching the folder "/opt/app".
    return canonicalFile.startsWith(canonicalFolder + QLatin1Char('/'));
}

DAppPackChecks::MainExeResult DAppPackChecks::checkMainExe(const QString& folder, const QString& file,
                                                           QString& canonicalPath)
{
    // Cleared first, so a refused file never leaves an earlier accepted path behind.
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
    // Either test is enough: an ELF executable found by content, or a file the user may execute,
    // such as a script with its execute bit.
    if (DZemboUtil::isExecElfFile(canonical.toStdString()) || info.isExecutable()) {
        canonicalPath = canonical;
        return MainExeResult::Accepted;
    }
    return MainExeResult::NotExecutable;
}

QString DAppPackChecks::manifestProblemText(DManifestRules::EProblem problem)
{
    switch (problem) {
    case DManifestRules::EProblem::None:
        break;
    case DManifestRules::EProblem::NameEngNotPlain:
    case DManifestRules::EProblem::NoFolderName:
        return QStringLiteral("应用软件名（英文）用作安装包的文件名，不能是“.”或“..”或只有空格，也不能包含“/”或控制字符");
    case DManifestRules::EProblem::DirNotPlain:
        return QStringLiteral("安装文件夹名称只能是一个文件夹的名称：不能是“.”或“..”或只有空格，也不能包含“/”或控制字符");
    case DManifestRules::EProblem::ParentNotAbsolute:
        return QStringLiteral("安装时的默认上级目录必须是以“/”开头的绝对路径，也不能包含控制字符");
    case DManifestRules::EProblem::DesktopFileNotPlain:
        return QStringLiteral("应用软件桌面文件的文件名不能是“.”或“..”或只有空格，也不能包含控制字符");
    case DManifestRules::EProblem::AppIconNotPlain:
        return QStringLiteral("应用软件图标文件的文件名不能是“.”或“..”或只有空格，也不能包含控制字符");
    }
    return QString();
}

void DAppPackChecks::useCanonicalFiles(TAppPackInfo& info)
{
    for (std::string* path : {&info.files.localDir, &info.files.mainExePath}) {
        const QString canonical = QFileInfo(QString::fromStdString(*path)).canonicalFilePath();
        // An empty field is skipped, since canonicalFilePath of an empty path is empty too.
        if (!path->empty() && !canonical.isEmpty())
            *path = canonical.toStdString();
    }
}
