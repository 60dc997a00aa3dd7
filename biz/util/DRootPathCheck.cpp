#include "biz/util/DRootPathCheck.h"

#include "biz/util/DRootSafePath.h"

#include <unistd.h>

QString DRootPathCheck::refusal(const QStringList& paths)
{
    if (geteuid() != 0)
        return QString();
    const DChangeableEntry::DCheckScope oneRead;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        const QString changeable = DRootSafePath::findChangeableComponent(path, 0);
        if (!changeable.isEmpty())
            return QStringLiteral("不能以root身份使用其他用户可以修改的位置：%1").arg(changeable);
    }
    return QString();
}

QString DRootPathCheck::writtenIntoRefusal(const QStringList& folders)
{
    if (geteuid() != 0)
        return QString();
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const QString changeable = DRootSafePath::walk(folder, 0, DChangeableEntry::EUse::writtenInto).changeable;
        if (!changeable.isEmpty())
            return refusalNaming(changeable);
    }
    return QString();
}

QString DRootPathCheck::refusalNaming(const QString& changeable)
{
    if (changeable.isEmpty())
        return QString();
    return QStringLiteral("不能以root身份使用其他用户可以修改的位置：%1").arg(changeable);
}
