// Feeds each input to the ELF type test and the DT_NEEDED reader as a file.
#include "biz/util/DElfUtil.h"
#include "biz/util/DZemboUtil.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Creates a private directory on first use and reuses its input path for every run in the process;
// failure aborts so the fuzzer reports it.
const std::string& inputPath()
{
    static const std::string path = [] {
        char folder[] = "/tmp/fuzz_elf_reader-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        return std::string(folder) + "/input";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = inputPath();
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    std::size_t done = 0;
    // Loops because write may store fewer bytes than asked.
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote <= 0)
            std::abort();
        done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);

    int type = 0;
    DZemboUtil::getElfFileType(path, type);
    // The sentinel shows that process_file only appends, and that it adds nothing when it fails.
    std::vector<std::string> needed{"sentinel"};
    const bool ok = DElfUtil::process_file(path.c_str(), needed);
    if (needed.empty() || needed.front() != "sentinel" || (!ok && needed.size() != 1))
        std::abort();
    return 0;
}
