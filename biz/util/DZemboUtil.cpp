/*
 * Classifies files by reading their ELF header, builds process trees from a libproc2 snapshot, and
 * lists the shared objects a process has mapped. getElfFileType reads the 16-byte identification
 * and checks magic, class and byte order, then reads the rest of the header and decodes e_type;
 * the three is*ElfFile tests build on it. getProcessesInfo appends one item per process table
 * entry, indexes the items by id, links each to its parent, and then prunes the subtrees under
 * process 1 that hold no resolved executable. updateProcessesInfoByKeyword later marks matching
 * items, and the ancestors of matching items, as visible. getFileInfo runs the file program
 * through a pipe and returns what it printed.
 */
#include "DZemboUtil.h"

#include "DByteView.h"
#include "DHeldFd.h"
#include "ElfLayout.h"
#include "lib/fdio/fdio.h"

#include <libproc2/pids.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

bool hasPrefix(const std::string& text, const char* prefix)
{
    // When text is shorter than prefix, compare takes only text's own characters, so the result is
    // false and nothing throws.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

bool findStringIC(const std::string& str, const std::string& sub)
{
    // An empty str gives false even for an empty sub; a non-empty str with an empty sub gives
    // true, because std::search then returns str.begin().
    if (str.empty())
        return false;
    const auto equalIgnoringCase = [](char a, char b) {
        // The cast to unsigned char comes first because std::toupper is undefined for negative
        // values other than EOF, which bytes above 0x7F are where char is signed.
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    };
    return std::search(str.begin(), str.end(), sub.begin(), sub.end(), equalIgnoringCase) != str.end();
}

bool DZemboUtil::getElfFileType(const std::string& path, int& type)
{
    type = -1;
    // Only absolute paths are read. The pseudo-filesystem prefixes are tested on the text alone,
    // so any path starting with those letters is rejected.
    if (path.empty() || path[0] != '/')
        return false;
    if (hasPrefix(path, "/dev") || hasPrefix(path, "/sys") || hasPrefix(path, "/proc"))
        return false;

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const DHeldFd closer(fd);

    unsigned char header[elflayout::kEhdrSize64] = {};
    // The identification is read first because its class byte decides how many more header bytes
    // follow.
    if (fdioReadFull(fd, header, elflayout::kIdentSize) != elflayout::kIdentSize)
        return false;
    const DByteView ident(header, elflayout::kIdentSize);
    if (!ident.equalsAt(0, elflayout::kMagic, 4))
        return false;
    // These are single bytes, so byte order does not matter yet.
    const std::uint64_t elfClass = ident.unsignedAt(elflayout::EI_CLASS, 1);
    const std::uint64_t elfData = ident.unsignedAt(elflayout::EI_DATA, 1);
    if ((elfClass != elflayout::ELFCLASS32 && elfClass != elflayout::ELFCLASS64)
        || (elfData != elflayout::ELFDATA2LSB && elfData != elflayout::ELFDATA2MSB))
        return false;

    // A 32-bit file needs 52 - 16 = 36 more bytes and a 64-bit file needs 64 - 16 = 48. A shorter
    // file fails here and leaves type at -1.
    const std::size_t headerSize = elfClass == elflayout::ELFCLASS64 ? elflayout::kEhdrSize64
                                                                     : elflayout::kEhdrSize32;
    const std::size_t rest = headerSize - elflayout::kIdentSize;
    if (fdioReadFull(fd, header + elflayout::kIdentSize, rest) != rest)
        return false;

    // The byte order is known only now, so e_type (2 bytes at offset 16) is decoded big-endian
    // when EI_DATA says MSB.
    const DByteView whole(header, headerSize, elfData == elflayout::ELFDATA2MSB);
    type = static_cast<int>(whole.unsignedAt(elflayout::kEhdrTypeOffset, 2));
    return true;
}

bool DZemboUtil::isDynElfFile(const std::string& path)
{
    int type = -1;
    return getElfFileType(path, type) && type == elflayout::ET_DYN;
}

bool DZemboUtil::isExecElfFile(const std::string& path)
{
    int type = -1;
    return getElfFileType(path, type) && type == elflayout::ET_EXEC;
}

bool DZemboUtil::isDynOrExecElfFile(const std::string& path)
{
    int type = -1;
    return getElfFileType(path, type) && (type == elflayout::ET_EXEC || type == elflayout::ET_DYN);
}

std::uint64_t DZemboUtil::byte_get_little_endian(const unsigned char* p, int n)
{
    // Widths outside 1 to 8 would not fit the 64-bit result, so they give 0.
    if (n < 1 || n > 8)
        return 0;
    std::uint64_t value = 0;
    // The loop starts from the last byte so that byte 0 ends up lowest: bytes 34 12 with n = 2
    // give 0x1234.
    for (int i = n - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

std::uint64_t DZemboUtil::byte_get_big_endian(const unsigned char* p, int n)
{
    if (n < 1 || n > 8)
        return 0;
    std::uint64_t value = 0;
    // Byte 0 ends up highest: bytes 12 34 with n = 2 give 0x1234.
    for (int i = 0; i < n; ++i)
        value = (value << 8) | p[i];
    return value;
}

void DZemboUtil::getProcessesInfo(std::vector<std::shared_ptr<TProcTreeItem>>& all,
                                  std::map<int, std::shared_ptr<TProcTreeItem>>& byPid)
{
    // The anonymous enum gives each value's position in the order the items were requested;
    // PIDS_VAL takes these positions.
    enum pids_item items[] = {PIDS_ID_PID, PIDS_ID_PPID, PIDS_ID_TGID, PIDS_CMD};
    enum { itemPid, itemPpid, itemTgid, itemCmd };
    struct pids_info* info = nullptr;
    // On failure nothing is added to all or byPid.
    if (procps_pids_new(&info, items, static_cast<int>(sizeof(items) / sizeof(items[0]))) < 0 || !info) {
        std::printf("error: can not access /proc\n");
        return;
    }

    // all may already hold items; only the items this call appends are indexed below.
    const std::size_t firstNew = all.size();
    while (struct pids_stack* stack = procps_pids_get(info, PIDS_FETCH_TASKS_ONLY)) {
        auto item = std::make_shared<TProcTreeItem>();
        item->procInfo.tid = PIDS_VAL(itemPid, s_int, stack, info);
        item->procInfo.ppid = PIDS_VAL(itemPpid, s_int, stack, info);
        item->procInfo.tgid = PIDS_VAL(itemTgid, s_int, stack, info);
        if (const char* cmd = PIDS_VAL(itemCmd, str, stack, info))
            std::snprintf(item->procInfo.cmd, sizeof(item->procInfo.cmd), "%s", cmd);
        // The path is empty when the exe link of that process cannot be resolved.
        item->exeAbsPath = getAbsolutePathForPid(item->procInfo.tid);
        all.push_back(item);
    }
    // The handle is released before linking; the items hold their own copies of the values.
    procps_pids_unref(&info);

    // A pid that is already in byPid is replaced by the new item.
    for (std::size_t i = firstNew; i < all.size(); ++i)
        byPid[all[i]->procInfo.tid] = all[i];

    // byPid is ordered by pid, so each parent's children are appended in ascending pid order. The
    // walk covers the whole map, including entries added by earlier calls.
    for (auto& entry : byPid) {
        const std::shared_ptr<TProcTreeItem>& item = entry.second;
        if (!item)
            continue;
        const auto parent = byPid.find(item->procInfo.ppid);
        // An item whose parent id is not in the map, or is its own id, stays unlinked and remains
        // a root.
        if (parent != byPid.end() && parent->second && parent->second != item)
            parent->second->children.push_back(item);
    }

    // Only the subtrees under process 1 are pruned; process 1 itself and the other roots are kept
    // whatever their path.
    const auto init = byPid.find(1);
    if (init != byPid.end() && init->second)
        shrinkProcessInfoTreeByExeAbsPath(init->second->children);
}

void DZemboUtil::updateProcessesInfoByKeyword(const std::string& keyword,
                                              std::vector<std::shared_ptr<TProcTreeItem>>& roots)
{
    for (const auto& root : roots) {
        if (!root)
            continue;
        // Each root's flags are reset here because the inner pass resets only the children it
        // visits.
        root->bVisible = false;
        root->bMatched = false;
        // The root's own count is thrown away; its bVisible flag is the result.
        int counter = 0;
        updateProcessesInfoByKeywordInner(keyword, root, counter);
    }
}

void DZemboUtil::updateProcessesInfoByKeywordInner(const std::string& keyword,
                                                   const std::shared_ptr<TProcTreeItem>& item,
                                                   int& counter)
{
    // This counts the visible direct children, since each recursive call adds one only when its
    // child ends up visible.
    int visibleChildren = 0;
    for (const auto& child : item->children) {
        if (!child)
            continue;
        child->bVisible = false;
        child->bMatched = false;
        updateProcessesInfoByKeywordInner(keyword, child, visibleChildren);
    }
    // A node is visible when it matches or when any child is visible. A shell whose child matches
    // therefore stays shown as the path down to that child.
    if (visibleChildren > 0)
        item->bVisible = true;
    // Both cmd (at most 15 characters) and the resolved path are searched without regard to case.
    // An empty keyword matches every node whose cmd or path is non-empty.
    if (findStringIC(item->procInfo.cmd, keyword) || findStringIC(item->exeAbsPath, keyword)) {
        item->bMatched = true;
        item->bVisible = true;
    }
    if (item->bVisible)
        ++counter;
}

void DZemboUtil::shrinkProcessInfoTreeByExeAbsPath(std::vector<std::shared_ptr<TProcTreeItem>>& children)
{
    for (auto& child : children) {
        if (!child)
            continue;
        int kept = 0;
        shrinkProcessInfoTreeByExeAbsPathInner(child, kept);
        // A child with no path and no kept descendant is set to null in place rather than erased,
        // so the positions of its siblings do not move.
        if (kept == 0)
            child.reset();
    }
}

void DZemboUtil::shrinkProcessInfoTreeByExeAbsPathInner(const std::shared_ptr<TProcTreeItem>& item,
                                                        int& counter)
{
    int keptChildren = 0;
    for (auto& child : item->children) {
        if (!child)
            continue;
        const int before = keptChildren;
        shrinkProcessInfoTreeByExeAbsPathInner(child, keptChildren);
        // Whether the child was kept is read from whether the recursive call raised the counter.
        if (keptChildren == before)
            child.reset();
    }
    // A node is kept when it has a resolved path or keeps at least one child. A node without a
    // path whose only child has one is therefore kept.
    if (!item->exeAbsPath.empty() || keptChildren > 0)
        ++counter;
}

std::string DZemboUtil::getAbsolutePathForPid(int pid)
{
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/%d/exe", pid);
    char resolved[PATH_MAX];
    // Any failure to resolve the link gives an empty string.
    if (!::realpath(link, resolved))
        return std::string();
    return resolved;
}

std::string DZemboUtil::mapping_name(const std::string& line)
{
    // A maps line ends with its pathname field, so everything from the first '/' is taken.
    // Mappings without a file path have no '/' and give an empty string.
    const std::size_t slash = line.find('/');
    return slash == std::string::npos ? std::string() : line.substr(slash);
}

void DZemboUtil::getOneProcPmapDynDeps(int pid, std::set<std::string>& paths)
{
    char mapsPath[64];
    std::snprintf(mapsPath, sizeof(mapsPath), "/proc/%u/maps", static_cast<unsigned>(pid));
    // The "e" in the mode opens the file with O_CLOEXEC, a glibc extension.
    FILE* maps = std::fopen(mapsPath, "re");
    if (!maps)
        return;
    char buffer[1024];
    // A line longer than the buffer is read in pieces, and each piece is parsed as a line of its
    // own.
    while (std::fgets(buffer, sizeof(buffer), maps)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        for (char& c : line) {
            if (!std::isprint(static_cast<unsigned char>(c)))
                c = '?';
        }
        const std::string path = mapping_name(line);
        // Each mapped path is opened and tested for ELF type ET_DYN. A library mapped in several
        // segments is inserted only once because paths is a set.
        if (!path.empty() && isDynElfFile(path))
            paths.insert(path);
    }
    std::fclose(maps);
}

std::string DZemboUtil::getFileInfo(const char* path)
{
    static const char fileProgram[] = "/usr/bin/file";
    struct stat info;
    if (!path || ::stat(path, &info) != 0)
        return std::string();
    if (::access(fileProgram, F_OK) != 0)
        return "未找到可使用的/usr/bin/file，无法分析文件信息";

    int pipeEnds[2];
    // O_CLOEXEC keeps both pipe ends out of other programs this process starts. The copy dup2
    // makes in the child does not carry the flag, so the file program can still write to it.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::string();

    // Built before fork: the child may only make async-signal-safe calls.
    char* const argv[] = {const_cast<char*>("file"), const_cast<char*>("--"),
                          const_cast<char*>(path), nullptr};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return std::string();
    }
    // The child points its stdout at the pipe's write end, closes both pipe ends and runs the file
    // program. It uses _exit rather than exit so that a failure does not run the parent's atexit
    // handlers or flush copied stdio buffers.
    if (child == 0) {
        while (::dup2(pipeEnds[1], STDOUT_FILENO) < 0) {
            if (errno != EINTR)
                ::_exit(127);
        }
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::execv(fileProgram, argv);
        ::_exit(127);
    }

    ::close(pipeEnds[1]);
    // The parent closed its write end just above, so reading reaches end of file once the child's
    // copy is closed too.
    std::string result;
    char block[4096];
    // The loop stops at the first block that is shorter than 4096 bytes.
    for (;;) {
        const std::size_t got = fdioReadFull(pipeEnds[0], block, sizeof(block));
        result.append(block, got);
        if (got < sizeof(block))
            break;
    }
    ::close(pipeEnds[0]);
    // The child is reaped, retrying when a signal interrupts waitpid. Its exit status is ignored,
    // so a failed exec returns whatever output was read.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return result;
}
