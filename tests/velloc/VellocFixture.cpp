/*
 * Builds the image folder that the velloc tests install from, and checks desktop entries with the
 * external desktop-file-validate tool. makeAppDir lays out the payload through writeFile and adds
 * the icon and the desktop entry. It then stores a manifest from sampleManifest through
 * writeManifest, with payloadCount as the file count. addManyFiles can enlarge the payload
 * afterwards and returns the count that a rewritten manifest should carry.
 */
#include "VellocFixture.h"

#include "biz/util/json/JsonUtil.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

bool VellocFixture::writeFile(const QString& path, const QByteArray& bytes)
{
    // The parent folder is made first, so deep paths such as soft/desktop/share/applications need
    // no separate mkpath; if mkpath fails, open fails and the call returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure, just as a failed open does.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TAppPackInfo VellocFixture::makeAppDir(const QString& appDir, const QString& desktopText)
{
    const QString app = appDir + "/soft/app";
    writeFile(app + "/bin/tool", "#!/bin/sh\necho tool\n");
    // Sets mode 0755, so the payload holds a file with execute bits, which a plain write does not
    // give it.
    QFile::setPermissions(app + "/bin/tool", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                 | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    writeFile(app + "/readme.txt", "read me\n");
    writeFile(app + "/lib/libdemo.so.1", QByteArray(5000, 'x'));
    // The link target is relative and resolves inside lib, to libdemo.so.1.
    QFile::link("libdemo.so.1", app + "/lib/libdemo.so");
    writeFile(app + "/share/doc/a.txt", "doc\n");
    writeFile(app + "/.hidden", "hidden\n");
    writeFile(app + "/.cache/state", "cache\n");
    // A linked folder outside the payload and one back into it.
    writeFile(appDir + "/../outside/secret.txt", "outside\n");
    symlink(QFile::encodeName(QFileInfo(appDir + "/../outside").absoluteFilePath()).constData(),
            QFile::encodeName(app + "/ext").constData());
    // Seen from share/doc, ../.. resolves to soft/app itself, so a walk that follows links here
    // would go round in circles.
    symlink("../..", QFile::encodeName(app + "/share/doc/loop").constData());

    QDir().mkpath(appDir + "/soft/images");
    QFile::copy(":/velloc/images/installer_system_icon.png", appDir + "/soft/images/tool.png");
    writeFile(appDir + "/soft/desktop/share/applications/tool.desktop", desktopText.toUtf8());

    // payloadCount matches the eleven non-hidden entries made above, with each link counted once:
    // bin, tool, readme.txt, lib, the two lib entries, share, doc, a.txt, ext and loop.
    const TAppPackInfo info = sampleManifest(payloadCount, QStringLiteral("/home/dev/app"));
    writeManifest(appDir, info);
    return info;
}

TAppPackInfo VellocFixture::sampleManifest(int filesTotalCount, const QString& localDir)
{
    TAppPackInfo info;
    info.base.nameEng = "DemoTool";
    info.base.nameChs = "演示工具";
    info.base.version = "2.1.0";
    info.install.defaultParentDir = "/opt";
    info.install.dir = "demo";
    info.install.appIcon = "tool.png";
    info.install.desktopFile = "tool.desktop";
    info.install.filesTotalCount = filesTotalCount;
    info.files.localDir = localDir.toStdString();
    info.files.mainExePath = (localDir + "/bin/tool").toStdString();
    return info;
}

int VellocFixture::addManyFiles(const QString& appDir, int count)
{
    const QString folder = appDir + "/soft/app/many";
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i)
        writeFile(QStringLiteral("%1/f%2").arg(folder).arg(i), "x");
    // The extra one is the many folder itself; for example, a count of 3 gives 11 + 1 + 3 = 15.
    return payloadCount + 1 + count;
}

bool VellocFixture::writeManifest(const QString& appDir, const TAppPackInfo& info)
{
    return JsonUtil::writeJsonObjToFile((appDir + "/soft/mainifest.json").toStdString(), info);
}

QString VellocFixture::validateDesktopEntry(const QString& path)
{
    QProcess validate;
    // Merging the channels lets readAll return the validator's stdout and stderr together.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    // Waits at most 30 seconds; a validator that cannot be started also lands here, because
    // waitForFinished then returns false.
    if (!validate.waitForFinished(30000))
        return QStringLiteral("desktop-file-validate did not finish");
    // A crash or any nonzero exit returns the tool's output with the exit code appended.
    if (validate.exitStatus() != QProcess::NormalExit || validate.exitCode() != 0)
        return QString::fromUtf8(validate.readAll()) + QStringLiteral(" (exit %1)").arg(validate.exitCode());
    return QString();
}
