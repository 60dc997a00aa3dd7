#pragma once

#include "biz/util/DHeldFolder.h"
#include "lib/fdio/DChangeableEntry.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

// Whether a path is one that only trusted users can change (see
// DChangeableEntry: root, and the installing user when that is not root).
// The path is resolved from "/" by DPathWalk; nothing is followed before it
// has been checked, and nothing is made.
class DRootSafePath
{
public:
    struct TWalk {
        // As findChangeableComponent.
        QString changeable;
        // The last folder the walk reached, held, known by the path as given
        // less the missing names; not open when the walk stopped anywhere but
        // at the end of the path or at a missing name of the path itself.
        DHeldFolder deepest;
        // The names of the path still to be made below deepest.
        QStringList missing;
    };

    // The walk itself: what findChangeableComponent tells, and where the
    // installation goes on from, so that nothing is looked up by path again
    // between the check and the making.
    // For an installation by user, by default this process's user. When the
    // whole path is there, its folder is checked as used by lastUse (the
    // installation writes into the folder it names, and passes through the
    // folders above it).
    static TWalk walk(const QString& path, uid_t user = geteuid(),
                      DChangeableEntry::EUse lastUse = DChangeableEntry::EUse::passedThrough);
    // The first existing component of path (made absolute against the working
    // folder) that a user not trusted can change, by the rule of
    // DChangeableEntry. Empty when there is none. A component that
    // is missing, or that cannot be looked into, ends the walk: what comes
    // after it is made by the installation, inside the folders checked here.
    // A path with more links than the system follows is named too, at the
    // link where the count ran out, as it cannot be shown to be safe.
    static QString findChangeableComponent(const QString& path, uid_t user = geteuid());
    // The message that refuses path, for this process's user, when it has
    // such a component; empty otherwise.
    static QString refusal(const QString& path);
    // That message for a component found changeable; empty for none.
    static QString refusalNaming(const QString& changeable);
    // The message for a component of the menu entry's folder found
    // changeable; empty for none.
    static QString entryFolderRefusal(const QString& changeable);
};
