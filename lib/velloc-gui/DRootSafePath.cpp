#include "DRootSafePath.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the system follows in one path lookup.
const int kMaxLinks = 40;

bool othersCanChange(const struct stat& st)
{
    if (st.st_uid != 0)
        return true;
    // Whoever may write into a folder may rename what is in it, unless the
    // sticky bit keeps each entry to its owner. Links have no mode that counts.
    return S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX);
}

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

// The target of the link held by fd, read from that very link.
bool readHeldLink(int fd, QByteArray& target)
{
    char buffer[PATH_MAX];
    const ssize_t length = readlinkat(fd, "", buffer, sizeof(buffer));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer))
        return false;
    target = QByteArray(buffer, static_cast<int>(length));
    return true;
}

} // namespace

QString DRootSafePath::findChangeableComponent(const QString& path)
{
    QString absolute = path;
    if (!absolute.startsWith(QLatin1Char('/')))
        absolute = QDir::currentPath() + QLatin1Char('/') + absolute;
    QList<QByteArray> pending = splitPath(QFile::encodeName(absolute));
    // The names from "/" to the folder held in folderFd: each step goes into
    // a real folder, and a link starts again from "/" or from its own folder.
    QList<QByteArray> walked;
    int folderFd = openRoot();
    struct stat st;
    if (folderFd < 0 || fstat(folderFd, &st) != 0) {
        if (folderFd >= 0)
            ::close(folderFd);
        return QString();
    }
    if (othersCanChange(st)) {
        ::close(folderFd);
        return QStringLiteral("/");
    }
    QString changeable;
    int links = 0;
    while (!pending.isEmpty()) {
        const QByteArray name = pending.takeFirst();
        if (name == ".")
            continue;
        QList<QByteArray> componentNames = walked;
        if (name != "..")
            componentNames.append(name);
        else if (!componentNames.isEmpty())
            componentNames.removeLast();
        const int entryFd = openat(folderFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        // Missing, or not to be looked into: nothing after it exists to be
        // checked, and the installation makes or fails there.
        if (entryFd < 0)
            break;
        if (fstat(entryFd, &st) != 0) {
            ::close(entryFd);
            break;
        }
        if (othersCanChange(st) || (S_ISLNK(st.st_mode) && ++links > kMaxLinks)) {
            ::close(entryFd);
            changeable = joined(componentNames);
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            QByteArray target;
            const bool read = readHeldLink(entryFd, target);
            ::close(entryFd);
            if (!read)
                break;
            pending = splitPath(target) + pending;
            if (target.startsWith('/')) {
                ::close(folderFd);
                folderFd = openRoot();
                walked.clear();
                if (folderFd < 0)
                    break;
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            ::close(entryFd);
            break;
        }
        ::close(folderFd);
        folderFd = entryFd;
        walked = componentNames;
    }
    if (folderFd >= 0)
        ::close(folderFd);
    return changeable;
}

QString DRootSafePath::rootRefusal(const QString& path)
{
    if (geteuid() != 0)
        return QString();
    const QString changeable = findChangeableComponent(path);
    if (changeable.isEmpty())
        return QString();
    return QStringLiteral("不能以root身份安装到其他用户可以修改的位置：%1").arg(changeable);
}
