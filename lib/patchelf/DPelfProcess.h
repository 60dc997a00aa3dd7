#pragma once

#include <string>
#include <vector>

// Runs one program to its end with an argument list (no shell, no search
// path) and collects both of its output channels. The child gets this
// process's environment without LD_LIBRARY_PATH, so a library folder that
// was set for an application under test cannot change the tool that edits it.
class DPelfProcess
{
public:
    enum class End { NotStarted, Exited, Signalled };

    // program is a full path; arguments[0] becomes the child's argv[0].
    void run(const std::string& program, const std::vector<std::string>& arguments);

    // The environment handed to the child, as "NAME=value" entries.
    static std::vector<std::string> childEnvironment();

    End end = End::NotStarted;
    // Exit code when the child exited, signal number when a signal ended it.
    int status = 0;
    // Why the child could not be started.
    std::string startFailure;
    std::string standardOutput;
    std::string standardError;
};
