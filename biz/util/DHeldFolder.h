#pragma once

#include <QString>

#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// An open folder that entries are created, opened and removed relative to.
// Only opening by path resolves a path, links included, once; every entry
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
    static DHeldFolder open(const QString& path);
    // Opens the absolute folder path, creating its missing folders one after
    // another, each inside the one held before it. chain gets the nearest
    // folder that existed first, then every folder made here, so that its
    // last element is path's folder once all went well. False when a step
    // fails; chain then holds the folders made and opened so far.
    static bool openOrMakePath(const QString& path, std::vector<DHeldFolder>& chain);
    // Takes back the folders that openOrMakePath made (chain after its first
    // element), deepest first, each only when it is empty and still the
    // folder that was made. False when any of them stays.
    static bool removeMadeFolders(const std::vector<DHeldFolder>& chain);

    bool isOpen() const;
    int fd() const;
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
    bool makeFolder(const QString& name) const;
    // A new file (O_CREAT | O_EXCL | O_NOFOLLOW added to flags), or -1 when
    // anything stands at name.
    int createFile(const QString& name, int flags, mode_t mode) const;
    bool makeLink(const QByteArray& target, const QString& name) const;
    // True when nothing stands at name afterwards.
    bool removeFile(const QString& name) const;
    bool removeFolder(const QString& name) const;
    // Whether the process may create entries in the folder (effective ids).
    bool isWritable() const;

private:
    DHeldFolder(int fd, const QString& path, const QString& name);

    int folderFd = -1;
    QString folderPath;
    QString folderName;
};
