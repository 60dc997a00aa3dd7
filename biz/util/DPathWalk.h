#pragma once

#include "biz/util/DHeldFd.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// The one walk of a typed path for the checks that a path is one no user but
// trusted ones can change (DChangeableEntry): from "/", or from a folder
// already held, one name at a time through held descriptors, each link read
// from the very link that was checked, as the system looks the path up. Every
// folder passed through and every link on the way must pass the rule for a
// folder passed through; a link is read at most as often as the system
// follows links in one look-up. A ".." of the path's own after a link of its
// own, or after a name of its own that is missing, is refused: the system
// goes up from where the link led, or finds nothing, while a tool that cleans
// the path as text reads elsewhere.
//
// The walk stops at whatever it cannot see and says so; what a missing name
// means is for the caller to judge (velloc-gui makes it, corvane-gui's input
// check refuses it where another user could make it).
class DPathWalk
{
public:
    enum class EEnd {
        // The whole path was walked: entry is what it names.
        reached,
        // A name is not there: entry is the folder it was looked for in.
        missing,
        // path is an entry on the way that a user not trusted can change,
        // or a link too many, or a ".." refused as above.
        changeable,
        // path could not be opened, looked at or read (error tells why), or
        // is no folder though names follow it.
        failed
    };

    struct TResult {
        EEnd end = EEnd::failed;
        // O_PATH: the entry the path names, links followed; or the folder
        // that lacks the missing name.
        DHeldFd entry;
        // Status of entry.
        struct stat status {};
        // The path entry was reached by, folders and links resolved (for
        // messages); the entry refused or not seen when the walk stopped.
        QByteArray path;
        // errno, when failed.
        int error = 0;
        // When missing: the link whose target names the missing name, empty
        // when the name is one of the path's own.
        QByteArray link;
        // When a name of the path's own is missing: it and the names after it.
        QList<QByteArray> missingNames;
    };

    // Walks path for an installation by user (only root trusted when that is
    // root). An absolute path starts from "/"; a relative one from the
    // folder held as startFd, known as startPath (a link's own folder). With
    // link set, the path is that link's target, so none of its names are the
    // typed path's own.
    static TResult walk(const QByteArray& path, uid_t user, int startFd = -1,
                        const QByteArray& startPath = QByteArray("/"), const QByteArray& link = QByteArray());
    // The target of the link held by fd (O_PATH and O_NOFOLLOW), read from
    // that very link; false when it cannot be read whole (errno tells why).
    static bool readHeldLink(int fd, QByteArray& target);
    // The path of name inside the folder known as folder.
    static QByteArray childPath(const QByteArray& folder, const QByteArray& name);
    // A typed path as the system's bytes, made absolute against the working
    // folder.
    static QByteArray absolute(const QString& path);
};
