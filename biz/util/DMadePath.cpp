#include "biz/util/DMadePath.h"

#include "biz/util/DRootSafePath.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>

DMadePath DMadePath::openFollowingLinksOrMake(const QString& path)
{
    // A default DMadePath, not open, is returned for relative paths.
    DMadePath made;
    // Makes the folders missing from a path one level at a time, holding each level open as a
    // DHeldFolder, and remembers each folder it made by its parent's index and identity. takeBack
    // then removes those folders deepest first, and only while they are still the same ones. For
    // root, the path is first walked through DRootSafePath and refused, naming the folder, when
    // another user could change part of it. Each level opened is checked the same way.
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(QLatin1Char('/')))
        return made;
    // The nearest entry that is there, a link the user chose included, is
    // resolved once; the rest is made inside it.
    QString existing = clean;
    struct stat st;
    // For "/srv/a/b" where only /srv exists, this stops at "/srv" and leaves a and b to make.
    // lstat counts a link as present even when its target is missing.
    while (existing != QLatin1String("/") && lstat(QFile::encodeName(existing).constData(), &st) != 0)
        existing = QDir::cleanPath(existing.left(existing.lastIndexOf(QLatin1Char('/'))) + QLatin1Char('/'));
    return makeInside(DHeldFolder::openFollowingLinks(existing),
                      clean.mid(existing.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts));
}

DMadePath DMadePath::openForWritingInto(const QString& path)
{
    if (path.isEmpty())
        return DMadePath();
    // Relative paths are taken from the current folder.
    const QString absolute = QDir::current().absoluteFilePath(path);
    if (geteuid() != 0)
        return openFollowingLinksOrMake(absolute);
    const auto use = DChangeableEntry::EUse::writtenInto;
    DRootSafePath::TWalk walk = DRootSafePath::walk(absolute, 0, use);
    if (!walk.changeable.isEmpty()) {
        DMadePath refused;
        refused.strChangeableFolder = walk.changeable;
        return refused;
    }
    return makeInside(std::move(walk.deepest), walk.missing, 0, use);
}

DMadePath DMadePath::makeInside(DHeldFolder existing, const QStringList& missing, uid_t user,
                                DChangeableEntry::EUse lastUse)
{
    const DChangeableEntry::DCheckScope oneRead;
    DMadePath made;
    // The starting folder always sits at index 0, so parent indexes point into itemsOfHeld.
    made.itemsOfHeld.push_back(std::move(existing));
    if (!made.itemsOfHeld.back().isOpen())
        return made;
    for (int i = 0; i < missing.size(); ++i) {
        TMadeFolder folder;
        folder.parent = made.itemsOfHeld.size() - 1;
        folder.name = missing[i];
        const DHeldFolder& parent = made.itemsOfHeld.back();
        // Root makes folders without inherited ACLs. A folder found already there is used but not
        // recorded, so takeBack leaves it in place.
        if (parent.makeFolder(folder.name, folder.identity, user == 0))
            made.itemsOfMade.push_back(folder);
        else if (errno != EEXIST)
            return made;
        DHeldFolder opened = parent.openFolder(folder.name);
        if (!opened.isOpen())
            return made;
        // Only the last level is checked as lastUse; the levels above are checked as passed
        // through.
        const auto use = i + 1 == missing.size() ? lastUse : DChangeableEntry::EUse::passedThrough;
        if (opened.othersCanChangeItself(user, use)) {
            made.strChangeableFolder = opened.path();
            return made;
        }
        made.itemsOfHeld.push_back(std::move(opened));
    }
    made.flagOfComplete = true;
    return made;
}

bool DMadePath::isOpen() const
{
    return flagOfComplete && !itemsOfHeld.empty();
}

const DHeldFolder& DMadePath::folder() const
{
    static const DHeldFolder closed;
    return flagOfComplete && !itemsOfHeld.empty() ? itemsOfHeld.back() : closed;
}

bool DMadePath::madeAny() const
{
    return !itemsOfMade.empty();
}

QString DMadePath::changeableFolder() const
{
    return strChangeableFolder;
}

bool DMadePath::takeBack()
{
    bool ok = true;
    // Removing in reverse takes children before their parents. Writing the removal before && makes
    // every removal run, even after a failure.
    for (auto it = itemsOfMade.crbegin(); it != itemsOfMade.crend(); ++it)
        ok = itemsOfHeld[it->parent].removeMadeFolder(it->name, it->identity) && ok;
    itemsOfMade.clear();
    itemsOfHeld.clear();
    flagOfComplete = false;
    return ok;
}
