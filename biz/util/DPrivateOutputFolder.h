#pragma once

#include "biz/util/DHeldFolder.h"

#include <QString>

#include <sys/stat.h>

// A folder of this process's own inside an output folder, for an outside
// program that writes its result by path: dpkg-deb creates the name it is
// given, following a link that stands there. The folder is made under a new
// name with mode 0700, so no other user can put anything in it, and the
// result is then renamed onto its name in the output folder, which replaces
// a file or link another user put there instead of writing through it. The
// output folder is held from the making on. Removes itself, with what is in
// it, when it goes.
class DPrivateOutputFolder
{
public:
    DPrivateOutputFolder() = default;
    ~DPrivateOutputFolder();
    DPrivateOutputFolder(const DPrivateOutputFolder&) = delete;
    DPrivateOutputFolder& operator=(const DPrivateOutputFolder&) = delete;

    // Makes it in outputFolder, opened by path with links followed (a path
    // the caller has checked); false when it could not. One made before is
    // removed first.
    bool make(const QString& outputFolder);
    bool isMade() const;
    // Where the outside program writes name.
    QString filePath(const QString& name) const;
    // Whether anything was written at name inside.
    bool holds(const QString& name) const;
    // Renames name from inside onto name in the output folder.
    bool placeInOutput(const QString& name) const;
    // Removes the folder and everything in it; true when nothing of it stays.
    bool discard();

private:
    DHeldFolder output;
    DHeldFolder inside;
    QString strName;
    struct stat identity {};
};
