#pragma once

#include <QString>
#include <QStringList>

// What corvane-gui's tools read as root must be what root put there: dpkg-deb,
// `cp -a` in rpmpack.sh, the squashfs builder and the wizards' copies read by
// path, and another user who can change any entry on the way, or anything
// inside a folder read whole, could swap in a link to a root-only file
// between the check and the read, and root would pack it into a package that
// user can read. So, as root, every entry read and every entry on the way to
// it must be one that no other user can change (DChangeableEntry, only root
// trusted):
// - a folder on the way: no other user's, and no other user may add entries
//   to it unless the sticky bit keeps each entry to its owner;
// - a folder read whole, and every folder inside it: no other user's, and no
//   other user may add entries to it, sticky or not (an entry another user
//   adds there is read with the rest);
// - a link: root's;
// - anything else: root's, and no one else may write it (group and ACL grants
//   count, except a private group).
// Everything is walked by descriptors from "/" (DPathWalk), and a ".." typed
// after a link is refused, as the system resolves it from where the link led
// while a tool that cleans the path as text would not. Once nothing can be
// changed by another user, the tools' reads by path find what was checked.
// An ordinary user is not checked: what such a user can be led to read, the
// user could read anyway.
class DRootInputCheck
{
public:
    // How the tool reads a link inside a folder read whole: as the link
    // itself (the packages and the squashfs image), or as what it leads to
    // (the application installer's copy follows links to files and folders,
    // inside the folder or outside it).
    enum class ELinks { kept, followed };

    // The message that refuses the first entry, by the path it is reached
    // by, that another user can change among those read for the folders read
    // whole with links read as links, and for the files (each a path to one
    // file, links on its way and at its end followed); empty when there is
    // none. A name that is not there (a link's target, a typed path) passes
    // only in a folder no other user may add entries to, sticky or not, as
    // another user could make it before the tool reads it; the tool fails
    // on it, or the copy leaves the link out. What the walk cannot open,
    // look at or list is refused, with the reason.
    static QString findRefusal(const QStringList& folders, ELinks links, const QStringList& files);
    // That message when this process runs as root; empty otherwise, and
    // always as an ordinary user.
    static QString refusal(const QStringList& folders, ELinks links, const QStringList& files);
    // The message for an entry found changeable; empty for none.
    static QString refusalNaming(const QString& changeable);
    // The message for named, a link or a typed path, that leads to a name
    // not there yet in folder, where another user could make it.
    static QString missingRefusal(const QString& named, const QString& folder);
};
