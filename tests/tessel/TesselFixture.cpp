/*
 * Static helpers that stage a DEB-set installer folder on disk for the tessel tests. The install
 * folder is root/usr/bin and the package files sit in root/soft/app. A TTesConfig naming the
 * packages is saved as tessel-conf.json beside an sh install script that logs each package. All
 * writes go through writeFile, which sets the file mode with chmod after writing, so the mode does
 * not depend on the umask.
 */
#include "TesselFixture.h"

#include "biz/util/json/JsonUtil.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

QString TesselFixture::makeInstallerFolder(const QString& root, const QStringList& packages)
{
    const QString appFolder = root + "/usr/bin";
    QDir().mkpath(appFolder);
    QDir().mkpath(root + "/soft/app");
    for (const QString& name : packages)
        writeFile(root + "/soft/app/" + name, "package " + name.toUtf8() + "\n");
    return appFolder;
}

TTesConfig TesselFixture::config(const QStringList& order, const QString& script)
{
    TTesConfig config;
    config.base.bizScript = script.toStdString();
    // With $ORIGIN as root/usr/bin, ../../soft/app is the folder makeInstallerFolder creates.
    config.base.filesdir = {"$ORIGIN/../../soft/app"};
    config.base.filessuffix = {"*.deb"};
    config.biz.appNameChs = "测试软件集";
    config.biz.appNameEng = "testset";
    for (const QString& name : order)
        config.biz.files.emplace_back(name.toStdString(), "/packing/machine/" + name.toStdString());
    return config;
}

bool TesselFixture::writeConfig(const QString& appFolder, const TTesConfig& config)
{
    const QString path = appFolder + "/tessel-conf.json";
    return JsonUtil::writeJsonObjToFile(path.toStdString(), config)
        && chmod(QFile::encodeName(path).constData(), 0644) == 0;
}

QString TesselFixture::writeScript(const QString& appFolder, const QString& name, const QString& orderFile,
                                   const QString& body)
{
    const QString path = appFolder + "/" + name;
    // %1 is the order file and %2 the body. The script's $1 is a package path whose base name is
    // appended to the order file, so the calls can be checked in sequence.
    const QString text = QStringLiteral("#!/bin/sh\n"
                                        "name=$(basename -- \"$1\")\n"
                                        "printf '%s\\n' \"$name\" >> '%1'\n"
                                        "echo \"out:$name\"\n"
                                        "echo \"err:$name\" >&2\n"
                                        "%2\n")
                             .arg(orderFile, body.isEmpty() ? QStringLiteral("exit 0") : body);
    writeFile(path, text.toUtf8(), 0755);
    return path;
}

bool TesselFixture::writeFile(const QString& path, const QByteArray& bytes, int mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure, and chmod is then skipped by the short-circuit.
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    return written && chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

QByteArray TesselFixture::readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
