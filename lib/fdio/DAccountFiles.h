#pragma once

// What /etc/nsswitch.conf, /etc/passwd, /etc/group and /etc/gshadow say about
// who may get a group, read once and then asked for any number of entries.
// The files are read as glibc 2.36's files service reads them, not through
// getgrent and its kin, which the static installer runtime cannot call:
// - a line may start with blanks; a gid (or uid) may carry blanks and a sign
//   before its digits ("+4242", " 4242", "-0"); a line whose number reads
//   otherwise is skipped; the member list is the rest of the line after the
//   third ':', split at ',', each name without its leading blanks;
// - every line with the gid counts, a second one as much as the first, and
//   so does a comment line of /etc/group that reads as an entry: getgrgid
//   skips it, but the supplementary groups given at login (initgroups)
//   include it; the lookups of passwd and gshadow skip comment lines;
// - /etc/gshadow's members get the group from sg and newgrp, its
//   administrators may add themselves with gpasswd, and a group password
//   lets in whoever knows it (in /etc/group when gshadow has no line).
//
// Nothing can be told, and every group holds others, when a NIS "+" or "-"
// line of /etc/passwd or /etc/group stands for entries found elsewhere, when
// nsswitch.conf takes passwd, group, gshadow or initgroups from a service
// other than files, systemd or compat (compat reads these files and goes
// elsewhere only at "+"/"-" lines), or when a file cannot be read whole:
// /etc/passwd and /etc/group must be there. A missing /etc/gshadow lists
// nobody (sg and newgrp then read /etc/group alone), and so does one that
// refuses an ordinary user on opening (Debian's 0640 root:shadow), since only
// root, or an administrator root named there, can put anyone into it; any
// other failure to read it, and any failure at all for root, tells nothing.
// A missing nsswitch.conf or database line means glibc's default for it,
// which reads the files.

#include <string>
#include <vector>

#include <sys/types.h>

class DAccountFiles
{
public:
    // Reads the files under /etc.
    static DAccountFiles read();
    // Whether a user other than root and user may get the group gid: an
    // account of that primary group, a member, a gshadow member or
    // administrator, a usable group password, or a group that is not listed.
    bool groupHoldsOthers(gid_t gid, uid_t user) const;

private:
    struct TAccount
    {
        std::string name;
        unsigned long uid = 0;
        unsigned long gid = 0;
    };
    struct TGroup
    {
        std::string name;
        std::string password;
        unsigned long gid = 0;
        std::vector<std::string> members;
    };
    struct TShadowGroup
    {
        std::string name;
        std::string password;
        std::vector<std::string> admins;
        std::vector<std::string> members;
    };

    bool isTrustedName(const std::string& name, uid_t user) const;
    bool anyUntrusted(const std::vector<std::string>& names, uid_t user) const;

    bool flagOfKnown = false;
    std::vector<TAccount> itemsOfAccount;
    std::vector<TGroup> itemsOfGroup;
    std::vector<TShadowGroup> itemsOfShadowGroup;
};
