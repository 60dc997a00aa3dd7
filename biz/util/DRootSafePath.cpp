#include "DRootSafePath.h"

#include "lib/fdio/DChangeableEntry.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the system follows in one path lookup.
const int kMaxLinks = 40;

// Names are kept as the bytes the system uses, so a name that is not valid
// in the locale's encoding is still the same name on its way back.
QList<QByteArray> splitPath(const QByteArray& path)
{
    QList<QByteArray> names;
    for (const QByteArray& name : path.split('/')) {
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

QString joined(const QList<QByteArray>& names)
{
    QByteArray path = "/";
    for (int i = 0; i < names.size(); ++i)
        path += (i > 0 ? "/" : "") + names[i];
    return QFile::decodeName(path);
}

int openRoot()
{
    return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

bool DRootSafePath::readHeldLink(int fd, QByteArray& target)
{
    char buffer[PATH_MAX];
    const ssize_t length = readlinkat(fd, "", buffer, sizeof(buffer));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer))
        return false;
    target = QByteArray(buffer, static_cast<int>(length));
    return true;
}

DRootSafePath::TWalk DRootSafePath::walk(const QString& path, uid_t user, DChangeableEntry::EUse lastUse)
{
    const DChangeableEntry::DCheckScope oneRead;
    TWalk result;
    QString absolute = path;
    if (!absolute.startsWith(QLatin1Char('/')))
        absolute = QDir::currentPath() + QLatin1Char('/') + absolute;
    // Each name still to walk, and whether it is one of the path's own (not
    // brought in by a link): only those may be made afterwards. A ".." is
    // walked as the system walks it, from where the walk stands.
    QList<QPair<QByteArray, bool>> pending;
    for (const QByteArray& name : splitPath(QFile::encodeName(absolute)))
        pending.append(qMakePair(name, true));
    // Messages and the folder made are known by the path cleaned as text,
    // which is where the walk leads as long as no ".." of the path's own
    // comes after a link or a missing name of its own; such a ".." is refused.
    absolute = QDir::cleanPath(absolute);
    QString ownLink;
    // The names from "/" to the folder held in folderFd: each step goes into
    // a real folder, and a link starts again from "/" or from its own folder.
    QList<QByteArray> walked;
    int folderFd = openRoot();
    struct stat st;
    if (folderFd < 0 || fstat(folderFd, &st) != 0) {
        if (folderFd >= 0)
            ::close(folderFd);
        return result;
    }
    if (DChangeableEntry::othersCanChange(folderFd, st, user)) {
        ::close(folderFd);
        result.changeable = QStringLiteral("/");
        return result;
    }
    int links = 0;
    bool reachedEnd = true;
    bool stoppedAtMissing = false;
    while (!pending.isEmpty()) {
        const QPair<QByteArray, bool> step = pending.takeFirst();
        const QByteArray& name = step.first;
        if (name == ".")
            continue;
        if (name == ".." && step.second && !ownLink.isEmpty()) {
            result.changeable = ownLink;
            reachedEnd = false;
            break;
        }
        QList<QByteArray> componentNames = walked;
        if (name != "..")
            componentNames.append(name);
        else if (!componentNames.isEmpty())
            componentNames.removeLast();
        const int entryFd = openat(folderFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        // Missing, or not to be looked into: nothing after it exists to be
        // checked, and the installation makes or fails there.
        if (entryFd < 0) {
            stoppedAtMissing = errno == ENOENT && step.second;
            for (const auto& rest : pending) {
                if (stoppedAtMissing && rest.first == "..") {
                    // Missing for the system, but not for a tool that
                    // cleans the path as text.
                    result.changeable = joined(componentNames);
                    stoppedAtMissing = false;
                }
                stoppedAtMissing = stoppedAtMissing && rest.second;
            }
            if (stoppedAtMissing)
                pending.prepend(step);
            reachedEnd = false;
            break;
        }
        if (fstat(entryFd, &st) != 0) {
            ::close(entryFd);
            reachedEnd = false;
            break;
        }
        if (DChangeableEntry::othersCanChange(entryFd, st, user) || (S_ISLNK(st.st_mode) && ++links > kMaxLinks)) {
            ::close(entryFd);
            result.changeable = joined(componentNames);
            reachedEnd = false;
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            QByteArray target;
            const bool read = readHeldLink(entryFd, target);
            ::close(entryFd);
            if (!read) {
                reachedEnd = false;
                break;
            }
            if (step.second)
                ownLink = joined(componentNames);
            QList<QPair<QByteArray, bool>> expanded;
            for (const QByteArray& linked : splitPath(target))
                expanded.append(qMakePair(linked, false));
            pending = expanded + pending;
            if (target.startsWith('/')) {
                ::close(folderFd);
                folderFd = openRoot();
                walked.clear();
                if (folderFd < 0) {
                    reachedEnd = false;
                    break;
                }
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            ::close(entryFd);
            reachedEnd = false;
            break;
        }
        ::close(folderFd);
        folderFd = entryFd;
        walked = componentNames;
    }
    if (result.changeable.isEmpty() && folderFd >= 0 && reachedEnd && fstat(folderFd, &st) == 0
        && DChangeableEntry::othersCanChange(folderFd, st, user, lastUse))
        result.changeable = joined(walked);
    if (result.changeable.isEmpty() && folderFd >= 0 && (reachedEnd || stoppedAtMissing)) {
        for (const auto& rest : pending)
            result.missing.append(QFile::decodeName(rest.first));
        // Known by the path as it was given, so that messages, the desktop
        // entry and the uninstall script name it as the user chose it.
        QStringList names = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        names = names.mid(0, names.size() - result.missing.size());
        result.deepest = DHeldFolder::adoptFolder(folderFd, QLatin1Char('/') + names.join(QLatin1Char('/')));
        folderFd = -1;
    }
    if (folderFd >= 0)
        ::close(folderFd);
    return result;
}

QString DRootSafePath::findChangeableComponent(const QString& path, uid_t user)
{
    return walk(path, user).changeable;
}

QString DRootSafePath::refusal(const QString& path)
{
    return refusalNaming(findChangeableComponent(path));
}

QString DRootSafePath::refusalNaming(const QString& changeable)
{
    if (changeable.isEmpty())
        return QString();
    if (geteuid() == 0)
        return QStringLiteral("不能以root身份安装到其他用户可以修改的位置：%1").arg(changeable);
    return QStringLiteral("不能安装到其他用户可以修改的位置：%1").arg(changeable);
}

QString DRootSafePath::entryFolderRefusal(const QString& changeable)
{
    if (changeable.isEmpty())
        return QString();
    return QStringLiteral("菜单项所在的文件夹在其他用户可以修改的位置：%1").arg(changeable);
}
