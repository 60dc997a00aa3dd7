#pragma once

#include <string>
#include <vector>

// The state of one patchelf run: what the argument reader found, handed on to
// the patchelf program, and what a print run read from the file. Made fresh
// for every run, so nothing carries over from one run to the next.
struct TPelfContext {
    bool debugMode = false;
    bool forceRPath = false;
    bool printRPath = false;
    bool setRPath = false;
    bool addRPath = false;
    std::string newRPath;
    std::string outputFileName;
    std::vector<std::string> fileNames;
    // The options with their values, in the order given.
    std::vector<std::string> options;

    // The run path text that a print run found; empty when the file has none.
    std::string printedRpath;
};
