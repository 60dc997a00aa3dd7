/*
 * Helpers for installing a package. They turn manifest problems into messages, derive the default
 * install folder, and test whether a path can be created writable. They also rewrite a desktop
 * entry's Exec value to point into the install folder, and build an uninstall shell script. Exec
 * text is quoted twice: once as a command-line argument, then as a desktop string.
 */
#include "DInstallRules.h"

#include "biz/model/DAppPackModel.h"
#include "biz/model/DManifestRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

QByteArray encodePath(const QString& path)
{
    return QFile::encodeName(path);
}

// Characters that the desktop entry rules reserve: an argument holding one
// of them must be quoted.
bool isReservedExecCharacter(QChar c)
{
    // The set of characters that force quoting in rewriteExecValue.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

} // namespace

bool DInstallRules::hasControlCharacter(const QString& text)
{
    return DManifestRules::hasControlCharacter(text);
}

bool DInstallRules::isPlainName(const QString& name)
{
    return DManifestRules::isPlainName(name);
}

QString DInstallRules::checkManifest(const TAppPackInfo& info)
{
    // Checks the manifest as if installing into its default folder.
    return checkManifest(info, defaultInstallDir(info));
}

QString DInstallRules::checkManifest(const TAppPackInfo& info, const QString& targetDir)
{
    // findProblem is also told whether the chosen folder is the default one.
    const DManifestRules::EProblem problem = DManifestRules::findProblem(info, targetDir == defaultInstallDir(info));
    switch (problem) {
    case DManifestRules::EProblem::None:
        return QString();
    case DManifestRules::EProblem::ParentNotAbsolute:
        return QStringLiteral("安装包的描述文件无效：install.defaultParentDir 不是一个绝对路径");
    case DManifestRules::EProblem::NoFolderName:
        return QStringLiteral("安装包的描述文件无效：没有安装目录的名称");
    default:
        return QStringLiteral("安装包的描述文件无效：%1 不是一个普通的文件名").arg(DManifestRules::fieldKey(problem));
    }
}

QString DInstallRules::installFolderName(const TAppPackInfo& info)
{
    // install.dir wins; otherwise base.nameEng names the folder.
    if (!info.install.dir.empty())
        return fromUtf8(info.install.dir);
    return fromUtf8(info.base.nameEng);
}

QString DInstallRules::joinInstallDir(QString parent, const QString& name)
{
    // Trailing slashes are cut so the join has exactly one: "/opt//" with "app" gives "/opt/app",
    // and "/" gives "/app".
    while (parent.endsWith(QLatin1Char('/')))
        parent.chop(1);
    return QStringLiteral("%1/%2").arg(parent, name);
}

QString DInstallRules::defaultInstallDir(const TAppPackInfo& info)
{
    QString parent = fromUtf8(info.install.defaultParentDir);
    // An empty parent means /opt.
    if (parent.isEmpty())
        parent = QStringLiteral("/opt");
    return joinInstallDir(parent, installFolderName(info));
}

bool DInstallRules::isWritableFolder(const QString& path)
{
    // The effective ids decide, and a read-only mount refuses even root.
    return faccessat(AT_FDCWD, encodePath(path).constData(), W_OK, AT_EACCESS) == 0;
}

// Walks up to the nearest folder that exists and tests that folder. For example, "/opt/a/b" with
// only /opt present tests /opt. It is false when no folder is found, as for a relative "a".
bool DInstallRules::isInstallDirUsable(const QString& text)
{
    if (text.isEmpty())
        return false;
    QString path = text;
    bool writable = false;
    while (!path.isEmpty()) {
        if (QFileInfo(path).isDir()) {
            writable = isWritableFolder(path);
            break;
        }
        const int cut = path.lastIndexOf(QLatin1Char('/'));
        path = cut < 0 ? QString() : path.left(cut);
    }
    return writable && !path.isEmpty();
}

int DInstallRules::calcFieldCodesPos(const QString& execValue)
{
    // Returns the first '%', or a '"' directly before one, so a quoted code stays whole. For
    // example, `app -x "%f"` gives the quote's index; with no code it gives -1.
    for (int i = 0; i < execValue.size(); ++i) {
        if (execValue[i] == QLatin1Char('%'))
            return i;
        if (execValue[i] == QLatin1Char('"') && i + 1 < execValue.size() && execValue[i + 1] == QLatin1Char('%'))
            return i;
    }
    return -1;
}

QString DInstallRules::quoteExecArgument(const QString& path)
{
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
    }
    return escapeDesktopString(QStringLiteral("\"%1\"").arg(quoted));
}

QString DInstallRules::escapeDesktopString(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return escaped;
}

QString DInstallRules::rewriteExecValue(const QString& value, const QString& installDir,
                                        const QString& mainExeRelative)
{
    // With no main program the value's first word is placed under installDir. For example,
    // "/opt/app" with "run %U" gives "/opt/app/run %U". With installDir "/opt/my app", only
    // "/opt/my app/run" is quoted, and " %U" follows it.
    if (mainExeRelative.isEmpty()) {
        // The old program, placed under the installation folder. Plain paths
        // keep the simple form; others become one quoted argument.
        int end = 0;
        while (end < value.size() && !value[end].isSpace())
            ++end;
        const QString program = QStringLiteral("%1/%2").arg(installDir, value.left(end));
        const bool plain = std::none_of(program.begin(), program.end(), [](QChar c) {
            return isReservedExecCharacter(c) || c == QLatin1Char('%');
        });
        if (plain)
            return QStringLiteral("%1/%2").arg(installDir, value);
        return quoteExecArgument(program) + value.mid(end);
    }
    // With a main program the old command and its options are dropped and only the field codes are
    // kept. For example, `old -x %F` becomes the quoted main path plus " %F"; without codes the
    // line ends in a space.
    QString line = quoteExecArgument(QStringLiteral("%1/%2").arg(installDir, mainExeRelative)) + QLatin1Char(' ');
    const int pos = calcFieldCodesPos(value);
    if (pos >= 0)
        line += value.mid(pos);
    return line;
}

QByteArray DInstallRules::quoteForShell(const QByteArray& word)
{
    QByteArray quoted = word;
    // Each ' becomes '\'' inside single quotes; for example, it's becomes 'it'\''s'.
    quoted.replace('\'', QByteArray("'\\''"));
    return '\'' + quoted + '\'';
}

QByteArray DInstallRules::uninstallScript(const QString& installDir, bool removeWholeFolder,
                                          const QStringList& installedFiles, const QStringList& createdFolders,
                                          const QString& desktopEntry)
{
    QByteArray script;
    // Every path is single-quoted and put after "--", so a path starting with "-" is never read as
    // an option.
    auto line = [&script](const QByteArray& text) { script += text + '\n'; };
    auto removeFile = [&line](const QString& path) { line("rm -f -- " + quoteForShell(encodePath(path))); };

    line("#!/bin/sh");
    line("");
    line(QStringLiteral("echo -n \"\\033[31m将要卸载软件：输出Y或y继续卸载，输入其他值退出：\\033[0m\"").toLocal8Bit());
    line("");
    line("read -r inputVal");
    line("");
    // Only y or Y goes on; any other answer ends the script with status 0.
    line("if [ \"$inputVal\" != \"y\" ]&&[ \"$inputVal\" != \"Y\" ]; then");
    line("");
    line("exit 0");
    line("");
    line("fi");
    line("");
    line(QStringLiteral("echo \"开始卸载\"").toLocal8Bit());
    line("");
    if (removeWholeFolder) {
        line("rm -rf -- " + quoteForShell(encodePath(installDir)));
    } else {
        // The folder was there before: take back only what was put into it.
        for (const QString& file : installedFiles)
            removeFile(file);
        QStringList folders = createdFolders;
        // Deepest folders (most slashes) come first, so each rmdir runs after the folders inside
        // it; rmdir removes a folder only when it is empty.
        std::sort(folders.begin(), folders.end(),
                  [](const QString& a, const QString& b) { return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')); });
        for (const QString& folder : folders)
            line("rmdir -- " + quoteForShell(encodePath(folder)));
        // The script itself lives in the install folder and goes last.
        removeFile(installDir + QStringLiteral("/uninstall.sh"));
    }
    line("");
    if (!desktopEntry.isEmpty()) {
        removeFile(desktopEntry);
        line("");
    }
    line(QStringLiteral("echo \"完成卸载\"").toLocal8Bit());
    line("");
    return script;
}
