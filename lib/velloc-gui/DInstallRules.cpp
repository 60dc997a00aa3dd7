#include "DInstallRules.h"

#include "DAppPackModel.h"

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
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

} // namespace

bool DInstallRules::hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

bool DInstallRules::isPlainName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !hasControlCharacter(name);
}

QString DInstallRules::checkManifest(const TAppPackInfo& info)
{
    struct NameField {
        const char* key;
        std::string value;
    };
    const NameField names[] = {
        {"install.dir", info.install.dir},
        {"install.desktopFile", info.install.desktopFile},
        {"install.appIcon", info.install.appIcon},
        {"base.nameEng", info.base.nameEng},
    };
    // An empty name is allowed where the installer has a fallback for it.
    for (const NameField& field : names) {
        const QString value = fromUtf8(field.value);
        if (!value.isEmpty() && !isPlainName(value))
            return QStringLiteral("安装包的描述文件无效：%1 不是一个普通的文件名").arg(QLatin1String(field.key));
    }
    const QString parent = fromUtf8(info.install.defaultParentDir);
    if (!parent.isEmpty() && (!parent.startsWith(QLatin1Char('/')) || hasControlCharacter(parent)))
        return QStringLiteral("安装包的描述文件无效：install.defaultParentDir 不是一个绝对路径");
    if (installFolderName(info).isEmpty())
        return QStringLiteral("安装包的描述文件无效：没有安装目录的名称");
    return QString();
}

QString DInstallRules::installFolderName(const TAppPackInfo& info)
{
    if (!info.install.dir.empty())
        return fromUtf8(info.install.dir);
    return fromUtf8(info.base.nameEng);
}

QString DInstallRules::joinInstallDir(QString parent, const QString& name)
{
    while (parent.endsWith(QLatin1Char('/')))
        parent.chop(1);
    return QStringLiteral("%1/%2").arg(parent, name);
}

QString DInstallRules::defaultInstallDir(const TAppPackInfo& info)
{
    QString parent = fromUtf8(info.install.defaultParentDir);
    if (parent.isEmpty())
        parent = QStringLiteral("/opt");
    return joinInstallDir(parent, installFolderName(info));
}

bool DInstallRules::isWritableFolder(const QString& path)
{
    // The effective ids decide, and a read-only mount refuses even root.
    return faccessat(AT_FDCWD, encodePath(path).constData(), W_OK, AT_EACCESS) == 0;
}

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
    QString line = quoteExecArgument(QStringLiteral("%1/%2").arg(installDir, mainExeRelative)) + QLatin1Char(' ');
    const int pos = calcFieldCodesPos(value);
    if (pos >= 0)
        line += value.mid(pos);
    return line;
}

QByteArray DInstallRules::quoteForShell(const QByteArray& word)
{
    QByteArray quoted = word;
    quoted.replace('\'', QByteArray("'\\''"));
    return '\'' + quoted + '\'';
}

QByteArray DInstallRules::uninstallScript(const QString& installDir, bool removeWholeFolder,
                                          const QStringList& installedFiles, const QStringList& createdFolders,
                                          const QString& desktopEntry)
{
    QByteArray script;
    auto line = [&script](const QByteArray& text) { script += text + '\n'; };
    auto removeFile = [&line](const QString& path) { line("rm -f -- " + quoteForShell(encodePath(path))); };

    line("#!/bin/sh");
    line("");
    line(QStringLiteral("echo -n \"\\033[31m将要卸载软件：输出Y或y继续卸载，输入其他值退出：\\033[0m\"").toLocal8Bit());
    line("");
    line("read -r inputVal");
    line("");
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
        std::sort(folders.begin(), folders.end(),
                  [](const QString& a, const QString& b) { return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')); });
        for (const QString& folder : folders)
            line("rmdir -- " + quoteForShell(encodePath(folder)));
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
