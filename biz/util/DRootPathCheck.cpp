/*
 * Refuses, as root only, paths another user could change or make first. refusal() walks each typed
 * path from "/" with only root trusted and turns the walk's end into a message.
 * writtenIntoRefusal() walks each folder through DRootSafePath as one written into. Both skip
 * empty entries and return the first refusal found, or an empty string.
 */
#include "biz/util/DRootPathCheck.h"

#include "biz/util/DPathWalk.h"
#include "biz/util/DRootSafePath.h"

#include <QFile>

#include <cstring>

#include <unistd.h>

QString DRootPathCheck::refusal(const QStringList& paths)
{
    if (geteuid() != 0)
        return QString();
    // Held across the whole loop, so every path's walk runs within one scope.
    const DChangeableEntry::DCheckScope oneRead;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        // User 0 trusts only root, and a relative path is made absolute against the working folder
        // first.
        const DPathWalk::TResult walked = DPathWalk::walk(DPathWalk::absolute(path), 0);
        switch (walked.end) {
        case DPathWalk::EEnd::changeable:
            return refusalNaming(QFile::decodeName(walked.path));
        case DPathWalk::EEnd::failed:
            return QStringLiteral("不能以root身份使用没能检查的位置：%1\n原因：%2")
                .arg(QFile::decodeName(walked.path), QString::fromLocal8Bit(strerror(walked.error)));
        case DPathWalk::EEnd::missing: {
            // What the tool makes there, or fails on, is its own only where
            // no other user could make the name first: in a folder none may
            // add entries to, the sticky bit notwithstanding.
            if (!DChangeableEntry::othersCanChange(walked.entry.get(), walked.status, 0,
                                                   DChangeableEntry::EUse::writtenInto))
                break;
            // Name the missing entry: the link whose target lacks it, or else the first missing
            // name of the path's own inside the folder held. For example, /a/b/c with b missing
            // walks to /a and names /a/b.
            QByteArray named = walked.link;
            if (named.isEmpty() && !walked.missingNames.isEmpty())
                named = DPathWalk::childPath(walked.path, walked.missingNames.first());
            return QStringLiteral("不能以root身份使用其他用户可以抢先创建的位置：%1\n"
                                  "它还不存在，而其他用户可以在 %2 里创建它\n"
                                  "请先创建它，或者选择root自己的文件夹里的位置")
                .arg(QFile::decodeName(named), QFile::decodeName(walked.path));
        }
        case DPathWalk::EEnd::reached:
            break;
        }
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
