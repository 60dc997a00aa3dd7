#pragma once

#include <QByteArray>

// Empties LD_LIBRARY_PATH while it lives, so that file dialogs and desktop
// handlers started from an installer's mount do not load its bundled
// libraries. The value is kept as raw bytes: a path list need not be UTF-8,
// and it must come back unchanged. An unset variable stays set, but empty.
class DClearLibraryPath
{
public:
    DClearLibraryPath();
    ~DClearLibraryPath();

    DClearLibraryPath(const DClearLibraryPath&) = delete;
    DClearLibraryPath& operator=(const DClearLibraryPath&) = delete;

private:
    QByteArray strLibraryPath;
};
