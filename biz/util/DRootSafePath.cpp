#include "DRootSafePath.h"

#include "biz/util/DPathWalk.h"
#include "lib/fdio/DChangeableEntry.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

DRootSafePath::TWalk DRootSafePath::walk(const QString& path, uid_t user, DChangeableEntry::EUse lastUse)
{
    const DChangeableEntry::DCheckScope oneRead;
    TWalk result;
    QString absolute = path;
    if (!absolute.startsWith(QLatin1Char('/')))
        absolute = QDir::currentPath() + QLatin1Char('/') + absolute;
    DPathWalk::TResult walked = DPathWalk::walk(QFile::encodeName(absolute), user);
    switch (walked.end) {
    case DPathWalk::EEnd::changeable:
        result.changeable = QFile::decodeName(walked.path);
        return result;
    case DPathWalk::EEnd::failed:
        // Not to be looked into: the installation fails there.
        return result;
    case DPathWalk::EEnd::missing:
        // Only names of the path's own are made, inside the folders
        // checked; a link's target is not.
        if (!walked.link.isEmpty())
            return result;
        for (const QByteArray& name : walked.missingNames)
            result.missing.append(QFile::decodeName(name));
        break;
    case DPathWalk::EEnd::reached:
        if (!S_ISDIR(walked.status.st_mode))
            return result;
        if (DChangeableEntry::othersCanChange(walked.entry.get(), walked.status, user, lastUse)) {
            result.changeable = QFile::decodeName(walked.path);
            return result;
        }
        break;
    }
    // Known by the path as it was given, so that messages, the desktop entry
    // and the uninstall script name it as the user chose it; the walk refused
    // a ".." that would make this differ from where it leads.
    QStringList names = QDir::cleanPath(absolute).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    names = names.mid(0, names.size() - result.missing.size());
    result.deepest = DHeldFolder::adoptFolder(walked.entry.release(), QLatin1Char('/') + names.join(QLatin1Char('/')));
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
