#pragma once

#include "lib/fdio/DChangeableEntry.h"

#include <QString>

#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// An open folder that entries are created, opened and removed relative to.
// Only openFollowingLinks resolves a path, links included, once; every entry
// below is reached through the held descriptor and never through a link, so
// a folder swapped for a link after it was opened cannot steer the work
// elsewhere. Move-only; closes its descriptor.
class DHeldFolder
{
public:
    DHeldFolder() = default;
    ~DHeldFolder();
    DHeldFolder(DHeldFolder&& other) noexcept;
    DHeldFolder& operator=(DHeldFolder&& other) noexcept;
    DHeldFolder(const DHeldFolder&) = delete;
    DHeldFolder& operator=(const DHeldFolder&) = delete;

    // Opens the folder at path, following links on the way (a folder chosen
    // through a link); not open when there is no folder there.
    static DHeldFolder openFollowingLinks(const QString& path);
    // Takes over a folder descriptor that a walk of its own has opened and
    // checked (O_PATH | O_DIRECTORY), known by path from then on; closes fd
    // and is not open when fd is no folder.
    static DHeldFolder adoptFolder(int fd, const QString& path);

    bool isOpen() const;
    // The path the folder was opened by, or its parent's joined with its name.
    QString path() const;
    // Its name inside the folder it was opened from; empty for one opened by path.
    QString name() const;
    // path() joined with a name or a relative path, for messages and scripts.
    QString filePath(const QString& relative) const;

    // The entry standing at name, the link itself when it is one.
    bool statEntry(const QString& name, struct stat& st) const;
    bool hasEntry(const QString& name) const;
    // A sub-folder; not open when a link or anything but a folder stands there.
    DHeldFolder openFolder(const QString& name) const;
    // The same along a relative path, one folder at a time; errno tells why
    // it is not open.
    DHeldFolder openRelative(const QString& relativePath) const;
    // Makes a folder of mode 0755, whatever the umask or a default ACL of
    // this folder would give; errno tells why it was not made.
    bool makeFolder(const QString& name) const;
    // The same, and made tells which folder was made (device and inode), so
    // that it can be taken back even when it could not be opened. withoutAcl:
    // the folder keeps no ACL that this folder's default ACL passed on.
    bool makeFolder(const QString& name, struct stat& made, bool withoutAcl = false) const;
    // Sets the mode of what is open as fd (not O_PATH); withoutAcl first
    // removes its ACL, access and default, so that the mode alone says who
    // may change it. False when either could not be done.
    static bool setOwnMode(int fd, mode_t mode, bool withoutAcl);
    // A new file (O_CREAT | O_EXCL | O_NOFOLLOW added to flags), or -1 when
    // anything stands at name.
    int createFile(const QString& name, int flags, mode_t mode) const;
    // The same under a name of its own: stem followed by random letters,
    // another tried while a name is taken; name tells which was used.
    int createFileUnderNewName(const QString& stem, int flags, mode_t mode, QString& name) const;
    // A folder under such a name that only this process's user may enter
    // (mode 0700); made tells which, as for makeFolder.
    bool makePrivateFolderUnderNewName(const QString& stem, QString& name, struct stat& made) const;
    bool makeLink(const QByteArray& target, const QString& name) const;
    // True when nothing stands at name afterwards.
    bool removeFile(const QString& name) const;
    bool removeFolder(const QString& name) const;
    // Removes the empty folder at name only while it is the one made (see
    // makeFolder); true when nothing of it stands there afterwards.
    bool removeMadeFolder(const QString& name, const struct stat& made) const;
    // A second name for the file at name (a hard link); no link is followed.
    bool linkEntry(const QString& name, const QString& newName) const;
    // Renames an entry within the folder, replacing what stands at newName.
    bool renameEntry(const QString& name, const QString& newName) const;
    // Renames an entry into the folder target; a file or link at newName
    // there is replaced itself, never followed, and a folder is not replaced.
    bool moveEntryTo(const QString& name, const DHeldFolder& target, const QString& newName) const;
    // Removes everything inside this folder, following no link (DFolderRemoval);
    // false when anything stays.
    bool emptyItself() const;
    // Whether a user not trusted for an installation by user can change the
    // entry at name (DChangeableEntry); true when it cannot be looked at.
    bool othersCanChange(const QString& name, uid_t user) const;
    // The same for a folder at name used as use.
    bool othersCanChange(const QString& name, uid_t user, DChangeableEntry::EUse use) const;
    // The same for this folder itself, on the descriptor that holds it.
    bool othersCanChangeItself(uid_t user, DChangeableEntry::EUse use) const;
    // Whether the entry at name is a regular file that only trusted users can
    // change (DChangeableEntry::isTrustedFile); false when it cannot be
    // looked at.
    bool isTrustedFile(const QString& name, uid_t user) const;
    // Whether the process may create entries in the folder (effective ids).
    bool isWritable() const;

private:
    DHeldFolder(int fd, const QString& path, const QString& name);
    int fd() const;

    int folderFd = -1;
    QString folderPath;
    QString folderName;
};
