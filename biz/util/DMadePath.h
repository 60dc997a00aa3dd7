#pragma once

#include "biz/util/DHeldFolder.h"

#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A folder path opened, and made where missing, for an installation: the
// nearest folder that exists is opened by path, links followed (a folder
// chosen through a link); every missing folder below it is made inside the
// one held before it and never reached through a link. A folder that another
// process made at a missing name meanwhile is entered as found, without
// following a link, once the rule of DChangeableEntry lets it through; it is
// not taken back. The object remembers what it made, a folder made but not
// opened included, and takes exactly that back. Move-only.
class DMadePath
{
public:
    DMadePath() = default;

    // Opens the absolute folder path, making its missing folders one after
    // another. Not open when a step failed; what was made up to then is kept
    // for takeBack().
    static DMadePath openFollowingLinksOrMake(const QString& path);
    // Makes the missing folders, one inside the other, below a folder that
    // is already held (the end of a walk that checked every step to it).
    // Every folder entered is checked for an installation by user: the last
    // as used by lastUse, the others as passed through. For root, no folder
    // made keeps an ACL that a default ACL passed on.
    static DMadePath makeInside(DHeldFolder existing, const QStringList& missing, uid_t user = geteuid(),
                                DChangeableEntry::EUse lastUse = DChangeableEntry::EUse::writtenInto);
    // A folder that corvane-gui's tools write into, opened or made. As root,
    // the path is walked from "/" (DRootSafePath), the folder itself checked
    // as written into, and the rest made inside what the walk holds, so that
    // nothing another user can change is used, also when it was put there
    // after an earlier check; changeableFolder() names what stopped it. As
    // an ordinary user, as openFollowingLinksOrMake. A relative path is
    // taken from the working folder.
    static DMadePath openForWritingInto(const QString& path);

    // The whole path is there and held.
    bool isOpen() const;
    // The path's folder; not open unless isOpen().
    const DHeldFolder& folder() const;
    // Whether any folder was made, that is the path's folder is new.
    bool madeAny() const;
    // The folder found on the way that a user not trusted can change, which
    // stopped the making; empty when none did.
    QString changeableFolder() const;

    // Removes the folders made here, deepest first, each through its held
    // parent, only when it is empty and still the folder that was made.
    // True when none of them stays; afterwards nothing is remembered.
    bool takeBack();

private:
    struct TMadeFolder {
        // Index of the held folder it was made in.
        size_t parent = 0;
        QString name;
        struct stat identity {};
    };

    // The nearest folder that existed, then each made folder that was opened.
    std::vector<DHeldFolder> itemsOfHeld;
    std::vector<TMadeFolder> itemsOfMade;
    bool flagOfComplete = false;
    QString strChangeableFolder;
};
