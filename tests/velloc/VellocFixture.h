#pragma once

#include "biz/model/DAppPackModel.h"

#include <QString>
#include <QStringList>

// An image folder laid out as an application installer stages it: soft/app
// (the payload), soft/images, soft/desktop/share/applications and the manifest.
class VellocFixture
{
public:
    // The payload's counted entries: files and folders that the installer
    // copies or recreates (hidden ones are left out).
    static const int payloadCount = 11;

    // Builds the image under appDir with a payload, an icon and the desktop
    // entry text; an outside folder for a link to point at is made beside it.
    static TAppPackInfo makeAppDir(const QString& appDir, const QString& desktopText);
    // The manifest of the sample application, whose main executable is bin/tool.
    static TAppPackInfo sampleManifest(int filesTotalCount, const QString& localDir);
    // Adds count small files to soft/app/many and returns the new total.
    static int addManyFiles(const QString& appDir, int count);
    static bool writeManifest(const QString& appDir, const TAppPackInfo& info);
    static bool writeFile(const QString& path, const QByteArray& bytes);
    // Runs desktop-file-validate; empty when the entry is valid, else its output.
    static QString validateDesktopEntry(const QString& path);
};
