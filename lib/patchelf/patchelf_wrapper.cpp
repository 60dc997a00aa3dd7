/*
 * Offers a patchelf-style command line that checks its arguments and then hands them to the
 * patchelf program, run as a child process. pelfMain() and pelfGetRpath() are the C entry points.
 * Each makes a fresh TPelfContext and calls pelfMainWrapped(), which reads the arguments into it,
 * applies the checks and calls runPatchelf(). Exceptions thrown anywhere on that path are caught
 * in the entry points and printed with the "patchelf: " prefix. The child's output is passed on to
 * this process's own output and error channels.
 */
#include "lib/patchelf/patchelf_wrapper.h"

#include "lib/patchelf/DPelfProcess.h"
#include "lib/patchelf/TPelfContext.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace {

// Debian's package; started by its full path so no search path is involved.
const char patchelfProgram[] = "/usr/bin/patchelf";
// The same prefix is stripped from the child's last error line, so reportFailure does not print it
// twice.
const char errorPrefix[] = "patchelf: ";

// valueCount is the number of arguments after the option that belong to it.
struct KnownOption {
    const char* name;
    int valueCount;
};

// The options of the patchelf program and how many values each takes.
const KnownOption knownOptions[] = {
    {"--set-interpreter", 1}, {"--page-size", 1},
    {"--print-interpreter", 0}, {"--print-soname", 0},
    {"--set-soname", 1}, {"--set-rpath", 1},
    {"--add-rpath", 1}, {"--remove-rpath", 0},
    {"--shrink-rpath", 0}, {"--allowed-rpath-prefixes", 1},
    {"--print-rpath", 0}, {"--force-rpath", 0},
    {"--add-needed", 1}, {"--remove-needed", 1},
    {"--replace-needed", 2}, {"--print-needed", 0},
    {"--no-default-lib", 0}, {"--clear-symbol-version", 1},
    {"--output", 1}, {"--debug", 0},
};

// The text is a printf format with one %s for the program's name, so it must hold no other %.
const char usageText[] =
    "usage: %s OPTION... FILE...\n"
    "Shows or changes the dynamic section of ELF files.\n"
    "\n"
    "  --print-rpath                 print the run path (DT_RUNPATH, else DT_RPATH)\n"
    "  --set-rpath RPATH             replace the run path\n"
    "  --add-rpath RPATH             append RPATH to the run path\n"
    "  --remove-rpath                remove the run path\n"
    "  --shrink-rpath                drop run path folders that hold no needed library\n"
    "  --allowed-rpath-prefixes LIST with --shrink-rpath, keep only folders starting with one of LIST\n"
    "  --force-rpath                 write DT_RPATH instead of DT_RUNPATH\n"
    "  --print-interpreter           print the program interpreter\n"
    "  --set-interpreter FILE        replace the program interpreter\n"
    "  --page-size SIZE              page size to lay out new segments with\n"
    "  --print-soname                print DT_SONAME\n"
    "  --set-soname SONAME           replace DT_SONAME\n"
    "  --print-needed                print the DT_NEEDED entries\n"
    "  --add-needed LIBRARY          add a DT_NEEDED entry\n"
    "  --remove-needed LIBRARY       remove a DT_NEEDED entry\n"
    "  --replace-needed OLD NEW      replace a DT_NEEDED entry\n"
    "  --no-default-lib              mark the file to skip the default library folders\n"
    "  --clear-symbol-version SYMBOL remove the version of SYMBOL\n"
    "  --output FILE                 write the result to FILE (one input file only)\n"
    "  --debug                       report each step on standard error\n"
    "  --help, -h                    print this text\n"
    "  --version                     print the program's name\n";

// A null name, which pelfMainWrapped passes when argc is 0 or less, prints as "patchelf".
void printUsage(const char* programName)
{
    std::fprintf(stderr, usageText, programName != nullptr ? programName : "patchelf");
}

void reportFailure(const char* message)
{
    std::fprintf(stderr, "%s%s\n", errorPrefix, message);
}

// Only an exact match counts, so a forms such as "--output=x" is not found here and is taken as a
// file name.
const KnownOption* findOption(const std::string& argument)
{
    for (const KnownOption& option : knownOptions) {
        if (argument == option.name)
            return &option;
    }
    return nullptr;
}

// An empty entry in a run path (leading, trailing or doubled colon) makes the
// dynamic loader search the current folder of whoever starts the program.
// A run path that is empty as a whole names no folder and stays allowed.
void checkRunPathEntries(const std::string& runPath)
{
    if (runPath.empty())
        return;
    // For example "/a::/b", ":/a" and "/a:" are refused, while "/a:/b" passes.
    if (runPath.front() == ':' || runPath.back() == ':' || runPath.find("::") != std::string::npos)
        throw std::runtime_error("run path '" + runPath
                                 + "' has an empty entry, which makes the loader search the current folder");
}

void writeAll(std::FILE* stream, const std::string& text)
{
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), stream);
    // Flushes even when nothing was written, so everything passed on is out before the caller
    // prints or returns.
    std::fflush(stream);
}

// Splits patchelf's error output into what passes on (debug lines) and its
// last line, the reason, without the program's prefix.
std::string takeLastErrorLine(std::string& errorOutput)
{
    // Works on a copy with trailing newlines dropped; "debug\npatchelf: cannot open\n" gives the
    // reason "cannot open" and leaves "debug\n" to pass on.
    std::string text = errorOutput;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const std::size_t lineStart = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    std::string line = text.substr(lineStart);
    errorOutput = text.substr(0, lineStart);
    if (line.compare(0, std::strlen(errorPrefix), errorPrefix) == 0)
        line.erase(0, std::strlen(errorPrefix));
    return line;
}

void runPatchelf(TPelfContext* context)
{
    // arguments[0] becomes the child's argv[0]; the options keep the order they were given in,
    // ahead of every file name.
    std::vector<std::string> arguments{"patchelf"};
    arguments.insert(arguments.end(), context->options.begin(), context->options.end());
    for (const std::string& fileName : context->fileNames)
        arguments.push_back(fileName.compare(0, 1, "-") == 0 ? pelfAbsolutePath(fileName) : fileName);

    DPelfProcess process;
    process.run(patchelfProgram, arguments);
    // Standard output is passed on whatever the outcome, before any failure is thrown.
    writeAll(stdout, process.standardOutput);

    if (process.end == DPelfProcess::End::NotStarted) {
        writeAll(stderr, process.standardError);
        throw std::runtime_error(process.startFailure);
    }
    if (process.end == DPelfProcess::End::Signalled) {
        writeAll(stderr, process.standardError);
        throw std::runtime_error(std::string(patchelfProgram) + " was ended by signal "
                                 + std::to_string(process.status) + " (" + strsignal(process.status) + ")");
    }
    // The last error line becomes the exception's message and the rest is passed on; with no such
    // line, the exit status is reported instead.
    if (process.status != 0) {
        std::string reason = takeLastErrorLine(process.standardError);
        writeAll(stderr, process.standardError);
        if (reason.empty())
            reason = std::string(patchelfProgram) + " failed with exit status " + std::to_string(process.status);
        throw std::runtime_error(reason);
    }
    writeAll(stderr, process.standardError);
    // A print run keeps the output, less one trailing newline, for pelfGetRpath to copy.
    if (context->printRPath) {
        context->printedRpath = process.standardOutput;
        if (!context->printedRpath.empty() && context->printedRpath.back() == '\n')
            context->printedRpath.pop_back();
    }
}

} // namespace

std::string pelfAbsolutePath(const std::string& path)
{
    // An empty path or one that is already absolute comes back unchanged.
    if (path.empty() || path.front() == '/')
        return path;
    // When getcwd fails, the path gets "./" in front instead, which still keeps it from starting
    // with '-'.
    std::vector<char> folder(PATH_MAX + 1);
    if (::getcwd(folder.data(), folder.size()) == nullptr)
        return "./" + path;
    std::string absolute(folder.data());
    // No slash is added when the current folder is "/", so "x" becomes "/x".
    if (absolute.empty() || absolute.back() != '/')
        absolute += '/';
    return absolute + path;
}

int pelfMainWrapped(TPelfContext* context, int argc, char** argv)
{
    // With no arguments after the program's name, only the usage is printed and 1 is returned.
    if (argc <= 1) {
        printUsage(argc == 1 ? argv[0] : nullptr);
        return 1;
    }
    // Any value, even an empty one, sets debugMode.
    if (std::getenv("PATCHELF_DEBUG") != nullptr)
        context->debugMode = true;

    // --help and --version end the run at once, wherever they stand; any argument that is not a
    // known option is taken as a file name.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            printUsage(argv[0]);
            return 0;
        }
        if (argument == "--version") {
            std::fputs("patchelf\n", stdout);
            std::fflush(stdout);
            return 0;
        }
        const KnownOption* known = findOption(argument);
        if (known == nullptr) {
            context->fileNames.push_back(argument);
            continue;
        }
        // argc - 1 - i counts the arguments after this one; with argc 3 and i 2, "--set-rpath"
        // needs one value but has none, so it fails.
        if (argc - 1 - i < known->valueCount)
            throw std::runtime_error("missing argument");
        context->options.push_back(argument);
        for (int v = 1; v <= known->valueCount; ++v)
            context->options.push_back(argv[i + v]);
        // value is the option's first value, or "" for an option that takes none.
        const char* value = known->valueCount > 0 ? argv[i + 1] : "";
        // The values are skipped so they are not read again as options or file names.
        i += known->valueCount;

        if (argument == "--set-rpath") {
            context->setRPath = true;
            context->newRPath = value;
        } else if (argument == "--add-rpath") {
            context->addRPath = true;
            context->newRPath = value;
        } else if (argument == "--print-rpath") {
            context->printRPath = true;
        } else if (argument == "--force-rpath") {
            context->forceRPath = true;
        } else if (argument == "--output") {
            context->outputFileName = value;
        } else if (argument == "--debug") {
            context->debugMode = true;
        }
    }

    // The checks run only after every argument has been read, so they hold whatever order the
    // options came in.
    if (context->fileNames.empty())
        throw std::runtime_error("missing filename");
    if (!context->outputFileName.empty() && context->fileNames.size() > 1)
        throw std::runtime_error("--output option only allowed with single input file");
    if (context->setRPath && context->addRPath)
        throw std::runtime_error("--set-rpath option not allowed with --add-rpath");
    // The run path is checked before the program is started, so a refused one leaves the file
    // untouched by this run.
    if (context->setRPath || context->addRPath)
        checkRunPathEntries(context->newRPath);

    runPatchelf(context);
    return 0;
}

// Returns 0 on success (help and version included), 1 when no arguments were given, and -1 after
// printing a failure; no exception crosses the C boundary.
extern "C" int pelfMain(int argc, char** argv)
{
    try {
        TPelfContext context;
        return pelfMainWrapped(&context, argc, argv);
    } catch (const std::exception& error) {
        reportFailure(error.what());
    } catch (...) {
        reportFailure("unexpected failure");
    }
    return -1;
}

extern "C" int pelfGetRpath(const char* path, char* buffer, int size)
{
    // size must be at least 1 because one byte of the buffer is always kept back from the copy.
    if (buffer == nullptr || size < 1 || path == nullptr)
        return -1;
    try {
        TPelfContext context;
        std::string programName = "xxx";
        std::string option = "--print-rpath";
        std::string file = pelfAbsolutePath(path);
        char* argv[] = {&programName[0], &option[0], &file[0], nullptr};
        // argc is 3, and argv ends in nullptr as a C main expects.
        const int result = pelfMainWrapped(&context, 3, argv);
        if (result != 0)
            return result;
        const std::string& runPath = context.printedRpath;
        // At most size - 1 bytes are copied, and the full length is returned, capped at INT_MAX;
        // with size 8 and "/opt/app/lib", 7 bytes are copied and 12 comes back.
        const std::size_t copied = std::min(runPath.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, runPath.data(), copied);
        return static_cast<int>(std::min(runPath.size(), static_cast<std::size_t>(INT_MAX)));
    } catch (const std::exception& error) {
        reportFailure(error.what());
    } catch (...) {
        reportFailure("unexpected failure");
    }
    return -1;
}
