// Packs a folder into a plain SquashFS image through the builder adapter.
// Usage: sqfs_pack [--thread-times] SRC DST; exit status 0 on success.
// --thread-times samples every thread of the process from /proc while the
// build runs and prints, per thread, its life, its time on a processor, its
// time waiting for a processor and the rest (blocked: waiting on a queue, a
// lock or the disk) on standard error.

#include "lib/squashfs/squashfs_wrapper.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct TaskSample {
    double firstSeen = 0;
    double lastSeen = 0;
    double onCpu = 0;
    double runQueue = 0;
};

double secondsNow()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sampleTasks(long self, std::map<long, TaskSample>& tasks)
{
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return;
    const double now = secondsNow();
    while (const dirent* entry = readdir(dir)) {
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid <= 0 || tid == self)
            continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/schedstat";
        FILE* file = std::fopen(path.c_str(), "r");
        if (!file)
            continue;
        unsigned long long cpu = 0;
        unsigned long long wait = 0;
        if (std::fscanf(file, "%llu %llu", &cpu, &wait) == 2) {
            TaskSample& sample = tasks[tid];
            if (sample.firstSeen == 0)
                sample.firstSeen = now;
            sample.lastSeen = now;
            sample.onCpu = cpu / 1e9;
            sample.runQueue = wait / 1e9;
        }
        std::fclose(file);
    }
    closedir(dir);
}

// The builder starts its threads in this order, so the thread ids follow it.
const char* const kTaskNames[] = {"main",     "reader",        "writer",   "progress_thrd",
                                  "deflator", "frag_deflator", "frag_thrd"};

void printTasks(const std::map<long, TaskSample>& tasks)
{
    std::fprintf(stderr, "%-14s %8s %8s %8s %8s\n", "thread", "life s", "cpu s", "runq s", "blocked s");
    size_t order = 0;
    for (const auto& task : tasks) {
        const TaskSample& s = task.second;
        const double life = s.lastSeen - s.firstSeen;
        const char* name = order < sizeof(kTaskNames) / sizeof(kTaskNames[0]) ? kTaskNames[order] : "other";
        std::fprintf(stderr, "%-14s %8.2f %8.2f %8.2f %8.2f\n", name, life, s.onCpu, s.runQueue,
                     std::max(0.0, life - s.onCpu - s.runQueue));
        ++order;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool threadTimes = argc == 4 && std::strcmp(argv[1], "--thread-times") == 0;
    if (argc != 3 && !threadTimes) {
        std::fprintf(stderr, "usage: %s [--thread-times] SRC DST\n", argv[0]);
        return 2;
    }
    const char* source = argv[argc - 2];
    const char* destination = argv[argc - 1];
    SqfsContext* context = sqfsCreateContext();
    if (!context)
        return 1;

    std::atomic<bool> done{false};
    std::map<long, TaskSample> tasks;
    std::thread sampler;
    if (threadTimes) {
        sampler = std::thread([&] {
            const long self = static_cast<long>(syscall(SYS_gettid));
            while (!done.load()) {
                sampleTasks(self, tasks);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    const double start = secondsNow();
    const int result = sqfsConvertDirToSquashFile(context, source, destination);
    const double wall = secondsNow() - start;
    if (threadTimes) {
        done = true;
        sampler.join();
        std::fprintf(stderr, "build wall %.2f s\n", wall);
        printTasks(tasks);
    }
    sqfsDestroyContext(&context);
    return result == 0 ? 0 : 1;
}
