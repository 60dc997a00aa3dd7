#pragma once

#include "biz/util/DHeldFolder.h"
#include "biz/util/DMadePath.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <vector>

// Copies a folder's visible entries into another folder, as the wizard stages
// an application and as velloc-gui installs it. Folders reached again through
// a symbolic link (a loop) are never copied twice; nothing is ever written
// through a symbolic link that stands in the target; a stop request ends the
// copy at the next entry; what the copy created is recorded so that it can be
// taken back. The target folder is opened once and everything inside it is
// created, replaced and taken back relative to held folder descriptors, so a
// folder along the target's path swapped for a link while the copy runs
// cannot lead the copy or its take-back elsewhere.
class QFileInfo;

class DTreeCopy
{
public:
    enum class EResult { copied, failed, stopped };

    struct TOptions {
        // Replace a file of the same name in the target. The new file is
        // written under a hidden name beside it and renamed over it once
        // complete, so a failed write leaves the old file as it was.
        bool coverFileIfExist = false;
        // Keep each replaced file under a hidden name in its folder until
        // removeKeptOriginals() drops them or takeBack() puts them back;
        // otherwise the old file goes as soon as the new one stands.
        bool keepReplacedOriginals = false;
        // Asked before every entry; true ends the copy with stopped.
        std::function<bool()> stopRequested;
        // A folder with this canonical path is left out (the staging folder
        // inside the application folder).
        QString skipPath;
        // A linked folder that leads outside the source or back into a folder
        // being copied is copied as the link itself; without this such a loop
        // fails the copy and outside folders are copied as folders.
        bool keepOuterFolderLinks = false;
        // Sleep 1 ms and yield after every file, so that a copy on a worker
        // thread leaves room to the rest of the machine.
        bool pauseAfterFile = false;
        // Counts the folders created and the files and links written; may be
        // read by another thread while the copy runs.
        std::atomic<int>* counter = nullptr;
        // Checks every folder the copy enters, the target included, on the
        // descriptor it enters it by, at that moment: one that a user not
        // trusted for an installation by installingUser can change
        // (DChangeableEntry, as a folder written into) fails the copy, and
        // changeableFolder() names it.
        bool refuseChangeableFolders = false;
        uid_t installingUser = 0;
        // No user that an installation by installingUser does not trust
        // may change what the copy writes (DChangeableEntry): no file keeps
        // the write bit of others, nor that of a group that may hold such a
        // user. Root, who installs for every user, goes further: only the
        // owner may write, and nothing keeps an ACL that a default ACL of the
        // target passed on. Folders the copy makes have mode 0755 anyway.
        bool trustedAloneWrite = false;
    };

    explicit DTreeCopy(TOptions options);

    // Copies srcPath's entries into dstPath, creating dstPath (its parent must
    // exist) when it is missing.
    EResult copy(const QString& srcPath, const QString& dstPath);
    // Copies srcPath's entries into the held folder dstFolder (a copy of the
    // descriptor is kept for the take-back), named dstFolder.path().
    EResult copyInto(const QString& srcPath, const DHeldFolder& dstFolder);

    // Before a copy into a folder that existed: the first entry standing in
    // dstFolder where the copy of srcPath would enter a folder that a user
    // not trusted for an installation by user can change (DChangeableEntry,
    // as a folder written into), as its path; empty when there is none.
    // Reads only; what it cannot read is left to the copy, which fails on
    // it, and what changes afterwards to the copy's own check on entering.
    QString findChangeableFolder(const QString& srcPath, const DHeldFolder& dstFolder, uid_t user);

    // Why the copy failed; empty after a copy that did not fail.
    QString reason() const;
    // The folder another user can change that failed the copy; empty when
    // none did.
    QString changeableFolder() const;
    // Folders this copy created, in the order of creation.
    QStringList createdFolders() const;
    // Files and links this copy wrote, replaced ones included.
    QStringList writtenFiles() const;
    // Of writtenFiles, those whose name was free before the copy.
    QStringList newFiles() const;

    // Puts the kept originals back over the files that replaced them, then
    // removes the new files and the created folders (deepest first, each
    // only when it is empty and still the folder made), through the held
    // target folder. Returns false when anything of them stays.
    bool takeBack();
    // Removes the originals kept aside once the copy is there to stay.
    // Returns false when any of them stays.
    bool removeKeptOriginals();

    // Whether path is a folder whose entries can be listed.
    static bool isReadableFolder(const QString& path);

private:
    // Takes srcPath as the root of the copy; false (with a reason) when it
    // cannot be listed.
    bool checkSource(const QString& srcPath);
    EResult copyRoot(const QString& srcPath);
    // How a folder of the source is copied: left out, as the link itself, as
    // a folder entered, or not at all, as it leads back into itself.
    enum class EFolderCopy { skip, asLink, asFolder, loop };
    EFolderCopy folderCopyKind(const QFileInfo& entry, const QStringList& ancestors) const;
    QString findChangeableIn(const QString& srcPath, const DHeldFolder& dst, uid_t user, QStringList& ancestors) const;
    EResult copyFolder(const QString& srcPath, const DHeldFolder& dst, const QString& relPath,
                       QStringList& ancestors);
    EResult copyFile(const QString& srcPath, const DHeldFolder& dst, const QString& relPath);
    EResult copyLink(const QString& srcPath, const DHeldFolder& dst, const QString& relPath);
    // Whether a file or link may go to relPath's name in dst, and whether it
    // replaces something there; false (with a reason) when something that
    // must not be replaced stands there.
    bool checkRoomForFile(const DHeldFolder& dst, const QString& relPath, bool& replacing, bool forLink = false);
    // Renames the complete new entry newName over relPath's name in dst,
    // keeping the old one aside when asked to; false (with a reason) when it
    // could not, and then the old entry stands as before.
    bool putInPlace(const DHeldFolder& dst, const QString& newName, const QString& relPath);
    QString targetPath(const QString& relPath) const;
    QStringList targetPaths(const QStringList& relPaths) const;
    // Whether the folder held as folder, at path, may be entered; fails the
    // copy when it may not.
    bool mayEnter(const DHeldFolder& folder, const QString& path);
    // Root's installation: only the owner may write what the copy makes.
    bool ownerAloneWrites() const;
    bool stopNow() const;
    void count();
    EResult fail(const QString& text);

    TOptions options;
    QString rootPath;
    QString failureReason;
    QString strChangeableFolder;
    QString targetRootPath;
    struct TKeptOriginal {
        QString relPath;
        // The hidden name in the same folder.
        QString keptName;
    };

    // The target when this copy made it.
    DMadePath madeTarget;
    // The folder copied into.
    DHeldFolder heldTarget;
    // Entries below the target, relative to it.
    QStringList itemsOfCreatedFolder;
    std::vector<struct stat> itemsOfCreatedFolderIdentity;
    QStringList itemsOfWrittenFile;
    QStringList itemsOfNewFile;
    std::vector<TKeptOriginal> itemsOfKeptOriginal;
};
