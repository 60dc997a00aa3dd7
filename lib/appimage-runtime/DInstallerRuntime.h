#pragma once

// What an installer does when it starts: finds the SquashFS image behind its
// own ELF file, unpacks it into a private folder, runs the folder's AppRun
// with APPDIR and APPIMAGE set, removes the folder and passes on AppRun's
// exit status (128 plus the signal number when AppRun was killed).

class DInstallerRuntime {
public:
    static int run(int argc, char** argv);
};
