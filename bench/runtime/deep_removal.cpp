// Times the removal of deep chains of folders, as the installer runtime
// empties its unpack folder, against rm -rf: chains of DEPTH folders (4,000
// unless given) named with 1 byte and with 255 bytes, far past PATH_MAX,
// under a soft open-file limit of 7, which leaves the few-descriptor pass
// just the three it needs besides the four the contender holds, of 11,
// under which the quick pass stops at once and the few-descriptor pass
// removes nearly all, and of 1024, under which the quick pass removes the
// top thousand levels. rm -rf runs under a limit of 11 at the least. Each removal runs in
// a new process, so that its peak resident set is its own. The contenders
// take turns; medians of RUNS runs are printed with the load at the start.
// OLDER, when given, is an earlier build of this program, run as a third
// contender.
// Usage: [BENCH_DIR=DIR] deep_removal [RUNS] [DEPTH] [OLDER]

#include "lib/fdio/DFolderRemoval.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A chain of depth folders named name below the folder path, made by name
// from the folder above, which no path from the top can reach past PATH_MAX.
bool makeChain(const std::string& path, const std::string& name, int depth)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0 && level < depth; ++level) {
        const int next = mkdirat(fd, name.c_str(), 0755) == 0
            ? openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
            : -1;
        close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

struct Run {
    double ms = 0;
    long peakKib = 0;
    bool ok = false;
};

// Runs argv under a soft open-file limit, the time and peak resident set.
Run timed(const std::vector<std::string>& arguments, rlim_t limit)
{
    sync();
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        struct rlimit files {};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = limit;
        if (setrlimit(RLIMIT_NOFILE, &files) != 0)
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return run;
    run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.peakKib = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[(values.size() - 1) / 2];
}

std::string load()
{
    char text[64] = {};
    FILE* file = std::fopen("/proc/loadavg", "r");
    if (file) {
        if (!std::fgets(text, sizeof text, file))
            text[0] = '\0';
        std::fclose(file);
    }
    std::string result(text);
    const size_t third = result.find(' ', result.find(' ', result.find(' ') + 1) + 1);
    return third == std::string::npos ? result : result.substr(0, third);
}

} // namespace

int main(int argc, char** argv)
{
    // The contender itself: empties the folder, both passes as the runtime.
    if (argc == 3 && std::strcmp(argv[1], "--empty") == 0) {
        const int fd = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return fd >= 0 && DFolderRemoval::emptyFolder(fd, true) ? 0 : 1;
    }
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const int depth = argc > 2 ? std::atoi(argv[2]) : 4000;
    const std::string older = argc > 3 ? argv[3] : "";
    const char* base = std::getenv("BENCH_DIR") ? std::getenv("BENCH_DIR")
        : std::getenv("TMPDIR")                 ? std::getenv("TMPDIR")
                                                : "/tmp";
    std::string work = std::string(base) + "/deep-removal-XXXXXX";
    if (runs < 1 || depth < 1 || !mkdtemp(&work[0])) {
        std::fprintf(stderr, "usage: deep_removal [RUNS] [DEPTH] [OLDER]\n");
        return 2;
    }
    const std::string folder = work + "/chain";
    char ownPath[4096] = {};
    if (readlink("/proc/self/exe", ownPath, sizeof ownPath - 1) < 0)
        return 2;
    std::printf("deep chains of %d folders, %d runs each; load at start: %s\n", depth, runs, load().c_str());
    struct Contender {
        const char* label;
        std::vector<std::string> argv;
    };
    std::vector<Contender> contenders{{"this removal", {ownPath, "--empty", folder}},
        {"rm -rf", {"rm", "-rf", "--", folder}}};
    if (!older.empty())
        contenders.push_back({"older removal", {older, "--empty", folder}});
    int status = 0;
    for (int nameLength : {1, 255}) {
        for (rlim_t limit : {rlim_t(7), rlim_t(11), rlim_t(1024)}) {
            std::vector<std::vector<double>> times(contenders.size());
            std::vector<long> peaks(contenders.size(), 0);
            for (int run = 0; run < runs; ++run) {
                for (size_t at = 0; at < contenders.size(); ++at) {
                    rmdir(folder.c_str());
                    if (mkdir(folder.c_str(), 0700) != 0 || !makeChain(folder, std::string(size_t(nameLength), 'n'), depth)) {
                        std::fprintf(stderr, "cannot make the chain in %s: %s\n", folder.c_str(), std::strerror(errno));
                        return 1;
                    }
                    // rm -rf needs more than seven, and its time does not
                    // depend on the limit.
                    const Run result = timed(contenders[at].argv, at == 1 ? std::max(limit, rlim_t(11)) : limit);
                    if (!result.ok) {
                        std::fprintf(stderr, "%s failed at a limit of %d\n", contenders[at].label, int(limit));
                        status = 1;
                    }
                    times[at].push_back(result.ms);
                    peaks[at] = std::max(peaks[at], result.peakKib);
                }
            }
            std::printf("== %d-byte names, soft limit of %d open files\n", nameLength, int(limit));
            for (size_t at = 0; at < contenders.size(); ++at)
                std::printf("%-14s %9.1f ms  peak RSS %6ld KiB  (%.2f x rm -rf)\n", contenders[at].label,
                    median(times[at]), peaks[at], median(times[at]) / median(times[1]));
            std::fflush(stdout);
        }
    }
    // Whatever a failed contender left.
    const Run cleaned = timed({"rm", "-rf", "--", work}, 1024);
    return cleaned.ok ? status : 1;
}
