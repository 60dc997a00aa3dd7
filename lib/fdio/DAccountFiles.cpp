#include "lib/fdio/DAccountFiles.h"

#include "lib/fdio/fdio.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Account files larger than this are not read; nothing can then be told.
constexpr size_t kMaxAccountFile = 64u << 20;

enum class ERead { read, missing, refused, failed };

ERead readWholeFile(const char* path, std::string& text)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ERead::missing : errno == EACCES ? ERead::refused : ERead::failed;
    struct stat st {};
    const bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kMaxAccountFile;
    if (sized) {
        text.resize(size_t(st.st_size) + 1);
        // One byte more than the size tells whether the file grew meanwhile.
        const size_t read = fdioReadFull(fd, &text[0], text.size());
        text.resize(read);
    }
    ::close(fd);
    return sized && text.size() <= size_t(st.st_size) ? ERead::read : ERead::failed;
}

// The C locale's blanks, which glibc skips before a line, a number and a
// member name.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

// The text up to the next ':' (or the end) from at, which moves past it.
std::string nextField(const std::string& line, size_t& at)
{
    const size_t end = line.find(':', at);
    std::string field = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? line.size() : end + 1;
    return field;
}

// A number as strtoul reads it, limited to 32 bits as glibc's files service
// does: blanks, a sign, at least one digit and nothing after them.
bool parseId(const std::string& text, unsigned long& id)
{
    size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    if (at == text.size())
        return false;
    unsigned long long value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return false;
        value = value * 10 + unsigned(text[at] - '0');
        if (value > 0xFFFFFFFFull)
            return false;
    }
    if (negative && value != 0)
        return false;
    id = static_cast<unsigned long>(value);
    return true;
}

// The names of a list field: split at ',', leading blanks dropped, empty
// ones left out.
std::vector<std::string> parseList(const std::string& text)
{
    std::vector<std::string> names;
    for (const std::string& part : split(text, ',')) {
        size_t at = 0;
        while (at < part.size() && isBlank(part[at]))
            ++at;
        if (at < part.size())
            names.push_back(part.substr(at));
    }
    return names;
}

// The lines of an account file with their leading blanks dropped and empty
// ones left out, comment lines too unless comments is set; false when one is
// a NIS "+"/"-" line and nis is set.
bool accountLines(const std::string& text, std::vector<std::string>& lines, bool nis, bool comments)
{
    for (const std::string& raw : split(text, '\n')) {
        size_t at = 0;
        while (at < raw.size() && isBlank(raw[at]))
            ++at;
        if (at == raw.size())
            continue;
        if (nis && (raw[at] == '+' || raw[at] == '-'))
            return false;
        if (!comments && raw[at] == '#')
            continue;
        lines.push_back(raw.substr(at));
    }
    return true;
}

// Whether nsswitch.conf leaves passwd, group, gshadow and initgroups to
// services that read only these files. A line names its database, then ':'
// or blanks, then services, each perhaps followed by an action in brackets;
// a later line for a database replaces an earlier one, so each must pass.
bool onlyFileServices(const std::string& text)
{
    for (std::string line : split(text, '\n')) {
        line = line.substr(0, line.find('#'));
        size_t at = 0;
        while (at < line.size() && isBlank(line[at]))
            ++at;
        const size_t nameStart = at;
        while (at < line.size() && !isBlank(line[at]) && line[at] != ':')
            ++at;
        const std::string database = line.substr(nameStart, at - nameStart);
        if (at == line.size()
            || (database != "passwd" && database != "group" && database != "gshadow" && database != "initgroups"))
            continue;
        while (at < line.size() && (isBlank(line[at]) || line[at] == ':'))
            ++at;
        bool anyService = false;
        while (at < line.size()) {
            if (isBlank(line[at])) {
                ++at;
            } else if (line[at] == '[') {
                at = line.find(']', at);
                at = at == std::string::npos ? line.size() : at + 1;
            } else {
                const size_t serviceStart = at;
                while (at < line.size() && !isBlank(line[at]) && line[at] != '[')
                    ++at;
                const std::string service = line.substr(serviceStart, at - serviceStart);
                if (service != "files" && service != "systemd" && service != "compat")
                    return false;
                anyService = true;
            }
        }
        if (!anyService)
            return false;
    }
    return true;
}

} // namespace

DAccountFiles DAccountFiles::read()
{
    DAccountFiles files;
    std::string switchText;
    std::string passwdText;
    std::string groupText;
    std::string shadowText;
    const ERead switchRead = readWholeFile("/etc/nsswitch.conf", switchText);
    ERead shadowRead = readWholeFile("/etc/gshadow", shadowText);
    // Only root, or an administrator root named there, puts anyone into
    // gshadow: the trust of root writing /etc/group. An ordinary user whom it
    // is closed to (Debian's 0640 root:shadow, Fedora's 0000) takes it as
    // listing nobody; root, who may read it, reads it.
    if (shadowRead == ERead::refused && geteuid() != 0)
        shadowRead = ERead::missing;
    const auto readOrMissing = [](ERead result) { return result == ERead::read || result == ERead::missing; };
    std::vector<std::string> passwdLines;
    std::vector<std::string> groupLines;
    std::vector<std::string> shadowLines;
    if (!readOrMissing(switchRead) || !readOrMissing(shadowRead)
        || readWholeFile("/etc/passwd", passwdText) != ERead::read
        || readWholeFile("/etc/group", groupText) != ERead::read || !onlyFileServices(switchText)
        || !accountLines(passwdText, passwdLines, true, false) || !accountLines(groupText, groupLines, true, true)
        || !accountLines(shadowText, shadowLines, false, false))
        return files;
    for (const std::string& line : passwdLines) {
        size_t at = 0;
        TAccount account;
        account.name = nextField(line, at);
        nextField(line, at);
        if (at == line.size() || !parseId(nextField(line, at), account.uid)
            || !parseId(nextField(line, at), account.gid))
            continue;
        files.itemsOfAccount.push_back(account);
    }
    for (const std::string& line : groupLines) {
        size_t at = 0;
        TGroup group;
        group.name = nextField(line, at);
        group.password = nextField(line, at);
        if (at == line.size() || !parseId(nextField(line, at), group.gid))
            continue;
        group.members = parseList(line.substr(at));
        files.itemsOfGroup.push_back(group);
    }
    for (const std::string& line : shadowLines) {
        size_t at = 0;
        TShadowGroup group;
        group.name = nextField(line, at);
        group.password = nextField(line, at);
        group.admins = parseList(nextField(line, at));
        group.members = parseList(line.substr(at));
        files.itemsOfShadowGroup.push_back(group);
    }
    files.flagOfKnown = true;
    return files;
}

bool DAccountFiles::isTrustedName(const std::string& name, uid_t user) const
{
    // Login finds an account by the first line of its name.
    for (const TAccount& account : itemsOfAccount) {
        if (account.name == name)
            return account.uid == 0 || account.uid == user;
    }
    return false;
}

bool DAccountFiles::anyUntrusted(const std::vector<std::string>& names, uid_t user) const
{
    for (const std::string& name : names) {
        if (!isTrustedName(name, user))
            return true;
    }
    return false;
}

bool DAccountFiles::groupHoldsOthers(gid_t gid, uid_t user) const
{
    if (!flagOfKnown)
        return true;
    for (const TAccount& account : itemsOfAccount) {
        if (account.gid == gid && account.uid != 0 && account.uid != user)
            return true;
    }
    // A password that no input can match: empty (which newgrp refuses), "x"
    // (the pointer to gshadow) or locked with '!' or '*'.
    const auto usable = [](const std::string& password) {
        return !password.empty() && password != "x" && password[0] != '!' && password[0] != '*';
    };
    bool listed = false;
    for (const TGroup& group : itemsOfGroup) {
        if (group.gid != gid)
            continue;
        listed = true;
        if (usable(group.password) || anyUntrusted(group.members, user))
            return true;
        for (const TShadowGroup& shadow : itemsOfShadowGroup) {
            if (shadow.name == group.name
                && (usable(shadow.password) || anyUntrusted(shadow.admins, user) || anyUntrusted(shadow.members, user)))
                return true;
        }
    }
    return !listed;
}
