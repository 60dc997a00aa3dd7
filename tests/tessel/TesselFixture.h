#pragma once

#include "biz/model/DAppPackModel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// An installer folder laid out as a DEB-set build stages it: usr/bin with the
// configuration and the install script, soft/app with the package files.
class TesselFixture
{
public:
    // Makes root/usr/bin and root/soft/app, one file per name in packages
    // (in soft/app), and returns the folder tessel-gui runs from.
    static QString makeInstallerFolder(const QString& root, const QStringList& packages);
    // The configuration of a DEB-set build that runs script for the names,
    // in that order.
    static TTesConfig config(const QStringList& order, const QString& script);
    static bool writeConfig(const QString& appFolder, const TTesConfig& config);
    // A /bin/sh install script in appFolder that logs each package's name to
    // orderFile, prints on both channels and then runs body (empty: exit 0).
    static QString writeScript(const QString& appFolder, const QString& name, const QString& orderFile,
                               const QString& body = QString());
    static bool writeFile(const QString& path, const QByteArray& bytes, int mode = 0644);
    static QByteArray readFile(const QString& path);
};
