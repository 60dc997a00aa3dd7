#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Copies a folder's visible entries into another folder, as the wizard stages
// an application and as velloc-gui installs it. Folders reached again through
// a symbolic link (a loop) are never copied twice; nothing is ever written
// through a symbolic link that stands in the target; a stop request ends the
// copy at the next entry; what the copy created is recorded so that it can be
// taken back.
class DTreeCopy
{
public:
    enum class EResult { copied, failed, stopped };

    struct TOptions {
        // Replace a file of the same name in the target.
        bool coverFileIfExist = false;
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
    };

    explicit DTreeCopy(TOptions options);

    // Copies srcPath's entries into dstPath, creating dstPath (its parent must
    // exist) when it is missing.
    EResult copy(const QString& srcPath, const QString& dstPath);

    // Why the copy failed; empty after a copy that did not fail.
    QString reason() const;
    // Folders this copy created, in the order of creation.
    QStringList createdFolders() const;
    // Files and links this copy wrote, replaced ones included.
    QStringList writtenFiles() const;
    // Of writtenFiles, those whose name was free before the copy.
    QStringList newFiles() const;

    // Removes the new files and the created folders (deepest first, each only
    // when it is empty). Returns false when anything of them stays.
    bool removeCreated() const;
    // The same for lists kept elsewhere; folders in the order of creation.
    static bool removeEntries(const QStringList& files, const QStringList& folders);

    // Whether path is a folder whose entries can be listed.
    static bool isReadableFolder(const QString& path);

private:
    EResult copyFolder(const QString& srcPath, const QString& dstPath, QStringList& ancestors);
    EResult copyFile(const QString& srcPath, const QString& dstPath);
    EResult copyLink(const QString& srcPath, const QString& dstPath);
    // Clears the way for a file or link at dstPath; false (with a reason) when
    // something that must not be replaced stands there.
    bool makeRoomForFile(const QString& dstPath, bool& replaced);
    bool stopNow() const;
    void count();
    EResult fail(const QString& text);

    TOptions options;
    QString rootPath;
    QString failureReason;
    QStringList itemsOfCreatedFolder;
    QStringList itemsOfWrittenFile;
    QStringList itemsOfNewFile;
};
