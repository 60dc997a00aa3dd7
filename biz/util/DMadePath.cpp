#include "biz/util/DMadePath.h"

#include <QDir>
#include <QFile>
#include <QStringList>

DMadePath DMadePath::openFollowingLinksOrMake(const QString& path)
{
    DMadePath made;
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(QLatin1Char('/')))
        return made;
    // The nearest entry that is there, a link the user chose included, is
    // resolved once; the rest is made inside it.
    QString existing = clean;
    struct stat st;
    while (existing != QLatin1String("/") && lstat(QFile::encodeName(existing).constData(), &st) != 0)
        existing = QDir::cleanPath(existing.left(existing.lastIndexOf(QLatin1Char('/'))) + QLatin1Char('/'));
    return makeInside(DHeldFolder::openFollowingLinks(existing),
                      clean.mid(existing.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts));
}

DMadePath DMadePath::makeInside(DHeldFolder existing, const QStringList& missing)
{
    DMadePath made;
    made.itemsOfHeld.push_back(std::move(existing));
    if (!made.itemsOfHeld.back().isOpen())
        return made;
    for (const QString& name : missing) {
        TMadeFolder folder;
        folder.parent = made.itemsOfHeld.size() - 1;
        folder.name = name;
        if (!made.itemsOfHeld.back().makeFolder(name, folder.identity))
            return made;
        made.itemsOfMade.push_back(folder);
        DHeldFolder opened = made.itemsOfHeld.back().openFolder(name);
        if (!opened.isOpen())
            return made;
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

bool DMadePath::takeBack()
{
    bool ok = true;
    for (auto it = itemsOfMade.crbegin(); it != itemsOfMade.crend(); ++it)
        ok = itemsOfHeld[it->parent].removeMadeFolder(it->name, it->identity) && ok;
    itemsOfMade.clear();
    itemsOfHeld.clear();
    flagOfComplete = false;
    return ok;
}
