#pragma once

// Fixtures shared by the runtime tests: a source folder with every kind of
// entry an installer carries, images made from it by mksquashfs (the peer
// tool, independent of our writer), and a comparison of two trees on disk.

#include <QString>
#include <QStringList>

class RuntimeTestTree {
public:
    // Fills root (an existing, empty folder) with folders of several modes,
    // symlinks, hard links, an empty file, a multi-block file, a sparse file
    // and a folder of many entries.
    static bool makeSourceTree(const QString& root, QString& error);

    // Fills root (an existing, empty folder) with the files of an application
    // whose files come twice: a/ holds files of size random bytes each, b/
    // the same files again under other modes, and c one more such file.
    static bool makeDuplicatedTree(const QString& root, int files, int size, QString& error);
    // Fills root (an existing, empty folder) with branches b0, b1, ... of
    // depth nested folders each, a small file at the bottom of each.
    static bool makeBranchedTree(const QString& root, int branches, int depth, QString& error);
    // Fills root (an existing, empty folder) with folders closed to their
    // owner, n0 to n3 of modes 0000, 0600, 0444 and 0200 and n4/inner both
    // 0000, a file f in each, and z/l0 to z/l4 hard links to those files.
    static bool makeClosedTree(const QString& root, QString& error);

    // Runs mksquashfs with xz and the extra options; the image replaces any file at image.
    static bool makeImage(const QString& source, const QString& image, const QStringList& options, QString& error);
    // Runs unsquashfs, which makes folder (it must not exist yet) from the image.
    static bool unpackImage(const QString& image, const QString& folder, QString& error);

    // True when actual holds the same entries as expected: kinds, permission
    // bits, sizes, contents, symlink targets, and the same hard-link groups;
    // a file with holes in expected must not be wholly allocated in actual.
    // The modes of the two top folders are not compared.
    static bool sameTree(const QString& expected, const QString& actual, QString& difference);

    // Removes a tree whose names may be any bytes; true when it is gone.
    static bool removeTree(const QByteArray& path);

    static bool writeFile(const QString& path, const QByteArray& contents, int mode);
    static QByteArray readFile(const QString& path);
};
