/*
 * Builds the folders and images used by the runtime tests, and compares unpacked trees against
 * their sources. The make* functions create trees on disk with exact modes, hard links, symlinks,
 * holes and unreadable folders. makeImage and unpackImage run the mksquashfs and unsquashfs
 * programs on them. sameTree scans both trees with lstat into maps keyed by relative path and
 * reports the first difference as text. Callers usually build a source tree, make an image of it,
 * unpack it through the code under test or unsquashfs, compare the result with sameTree, and clean
 * up with removeTree.
 */
#include "RuntimeTestTree.h"

#include "tests/squashfs/SqfsTestTrees.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The same size and seed always produce the same bytes. The data alternates in 65536-byte
// stretches: even stretches repeat lowercase letters, odd ones take the high byte of a linear
// congruential state. 5000 bytes stay all letters; 3 * 131072 + 1234 bytes cross seven stretches.
QByteArray patterned(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = 2166136261u ^ static_cast<quint32>(seed);
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Half predictable text, half noise: some blocks compress, some do not.
        data[i] = (i / 65536) % 2 ? char(state >> 24) : char('a' + (i * 7 + seed) % 26);
    }
    return data;
}

bool mkdirMode(const QString& path, int mode)
{
    const QByteArray name = QFile::encodeName(path);
    // Created as 0700 and then set with chmod, so the final mode does not depend on the process
    // umask.
    return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), mode_t(mode)) == 0;
}

struct Entry {
    // '?' marks any other kind, such as a device or fifo.
    char kind = 0; // d f l
    int mode = 0;
    qint64 size = 0;
    // Bytes actually on disk, from st_blocks; below size for a file with holes.
    qint64 allocated = 0;
    ino_t inode = 0;
    QString target;
};

bool scan(const QString& root, QMap<QString, Entry>& out, QString& error)
{
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        // lstat so symlinks are recorded as links, not as what they point to.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            error = "cannot examine " + path;
            return false;
        }
        Entry entry;
        entry.mode = st.st_mode & 07777;
        entry.inode = st.st_ino;
        if (S_ISDIR(st.st_mode)) {
            entry.kind = 'd';
        } else if (S_ISLNK(st.st_mode)) {
            entry.kind = 'l';
            char buffer[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
            // A failed or empty readlink leaves the target empty.
            entry.target = n > 0 ? QString::fromLocal8Bit(buffer, int(n)) : QString();
        } else if (S_ISREG(st.st_mode)) {
            entry.kind = 'f';
            entry.size = st.st_size;
            entry.allocated = qint64(st.st_blocks) * 512;
        } else {
            entry.kind = '?';
        }
        // Keyed by path relative to root, so entries from two different roots can be matched by
        // key.
        out.insert(QDir(root).relativeFilePath(path), entry);
    }
    return true;
}

int removeEntry(const char* path, const struct stat*, int flag, struct FTW*)
{
    // With FTW_DEPTH, a folder is reported as FTW_DP only after its contents, so rmdir sees it
    // empty.
    return flag == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

} // namespace

bool RuntimeTestTree::removeTree(const QByteArray& path)
{
    ::nftw(path.constData(), removeEntry, 64, FTW_DEPTH | FTW_PHYS);
    struct stat st {};
    // Success means the path no longer exists, whatever the walk reported on the way.
    return ::lstat(path.constData(), &st) != 0;
}

bool RuntimeTestTree::writeFile(const QString& path, const QByteArray& contents, int mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return false;
    file.close();
    // The mode is set after writing, so a mode without write permission such as 0444 can still be
    // given to new contents.
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

QByteArray RuntimeTestTree::readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so it matches an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool RuntimeTestTree::makeSourceTree(const QString& root, QString& error)
{
    const QDir dir(root);
    bool ok = mkdirMode(dir.filePath("bin"), 0755) && mkdirMode(dir.filePath("share"), 0755)
        && mkdirMode(dir.filePath("share/doc"), 0755) && mkdirMode(dir.filePath("private"), 0700)
        && mkdirMode(dir.filePath("readonly"), 0755) && mkdirMode(dir.filePath("many"), 0755)
        && mkdirMode(dir.filePath("empty-folder"), 0755);
    ok = ok && writeFile(dir.filePath("bin/tool"), "#!/bin/sh\necho tool\n", 0755)
        && writeFile(dir.filePath("bin/secret"), "only the owner\n", 0600)
        && writeFile(dir.filePath("share/doc/readme.txt"), patterned(5000, 1), 0644)
        && writeFile(dir.filePath("share/doc/locked.txt"), "read only\n", 0444)
        && writeFile(dir.filePath("empty"), QByteArray(), 0644)
        && writeFile(dir.filePath("big.bin"), patterned(3 * 131072 + 1234, 2), 0640)
        && writeFile(dir.filePath("private/key"), patterned(100, 3), 0600)
        && writeFile(dir.filePath("readonly/inside"), "in a read-only folder\n", 0644)
        && writeFile(dir.filePath("file with spaces & 'quotes'"), "odd name\n", 0644);
    // A sparse file: a hole of several blocks, then data, then a hole at the end.
    if (ok) {
        QFile sparse(dir.filePath("sparse.img"));
        // Holes from 0 to 5 * 131072 + 10 and from the 4 data bytes up to 9 * 131072, making a
        // file of 1179648 bytes with almost nothing allocated.
        ok = sparse.open(QIODevice::WriteOnly) && sparse.seek(5 * 131072 + 10) && sparse.write("data") == 4
            && sparse.resize(9 * 131072);
    }
    for (int i = 0; ok && i < 300; ++i) {
        // Long names push the listing past one metadata block and one header.
        const QString name = QStringLiteral("entry-%1-%2").arg(i, 3, 10, QLatin1Char('0')).arg(QString(40, QLatin1Char('x')));
        ok = writeFile(dir.filePath("many/" + name), QByteArray::number(i), 0644);
    }
    ok = ok && ::link(QFile::encodeName(dir.filePath("big.bin")).constData(),
                   QFile::encodeName(dir.filePath("share/big-link.bin")).constData()) == 0
        && ::link(QFile::encodeName(dir.filePath("bin/tool")).constData(),
               QFile::encodeName(dir.filePath("bin/tool-again")).constData()) == 0
        && ::symlink("tool", QFile::encodeName(dir.filePath("bin/relative-link")).constData()) == 0
        && ::symlink("/etc/hostname", QFile::encodeName(dir.filePath("absolute-link")).constData()) == 0
        && ::symlink("../missing/target", QFile::encodeName(dir.filePath("share/dangling")).constData()) == 0
        && ::symlink("share", QFile::encodeName(dir.filePath("folder-link")).constData()) == 0
        && ::chmod(QFile::encodeName(dir.filePath("readonly")).constData(), 0555) == 0
        && ::chmod(QFile::encodeName(dir.filePath("share")).constData(), 0750) == 0;
    if (!ok)
        error = "cannot build the source tree in " + root;
    return ok;
}

bool RuntimeTestTree::makeImage(const QString& source, const QString& image, const QStringList& options, QString& error)
{
    // Removed first so a stale image cannot remain if mksquashfs fails early; -noappend also keeps
    // mksquashfs from adding to an existing one.
    QFile::remove(image);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("mksquashfs", QStringList{source, image, "-comp", "xz", "-noappend", "-quiet", "-no-progress"} + options);
    // Up to two minutes; a timeout, crash or nonzero exit all count as failure, and the merged
    // output goes into the error text.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = "mksquashfs failed: " + QString::fromLocal8Bit(process.readAll()) + process.errorString();
        return false;
    }
    return true;
}

bool RuntimeTestTree::makeDuplicatedTree(const QString& root, int files, int size, QString& error)
{
    if (!QDir(root).mkdir("a") || !QDir(root).mkdir("b")) {
        error = "cannot make the folders in " + root;
        return false;
    }
    for (int i = 0; i < files; ++i) {
        const QByteArray data = SqfsTestTrees::randomBytes(size, quint32(i));
        const QString name = QString("/f%1").arg(i, 3, 10, QChar('0'));
        // a/fNNN and b/fNNN have equal contents but different modes; c uses seed files, which no
        // fNNN uses.
        if (!writeFile(root + "/a" + name, data, i % 2 ? 0755 : 0640)
            || !writeFile(root + "/b" + name, data, i % 2 ? 0600 : 0755)) {
            error = "cannot write " + name;
            return false;
        }
    }
    if (!writeFile(root + "/c", SqfsTestTrees::randomBytes(size, quint32(files)), 0644)) {
        error = "cannot write c";
        return false;
    }
    return true;
}

bool RuntimeTestTree::makeBranchedTree(const QString& root, int branches, int depth, QString& error)
{
    for (int b = 0; b < branches; ++b) {
        QString folder = root + QString("/b%1").arg(b);
        for (int d = 1; d < depth; ++d)
            folder += "/d";
        if (!QDir().mkpath(folder) || !writeFile(folder + "/end", QByteArray::number(b), 0644)) {
            error = "cannot make branch " + QString::number(b) + " in " + root;
            return false;
        }
    }
    return true;
}

bool RuntimeTestTree::makeClosedTree(const QString& root, QString& error)
{
    const QStringList folders{"n0", "n1", "n2", "n3", "n4/inner"};
    const int modes[] = {0000, 0600, 0444, 0200, 0000};
    bool ok = mkdirMode(root + "/z", 0755) && mkdirMode(root + "/n4", 0700);
    for (int i = 0; ok && i < folders.size(); ++i) {
        const QString file = root + "/" + folders[i] + "/f";
        // Every file is also hard-linked as z/l<i>, so its contents stay reachable through z after
        // its own folder is closed.
        ok = mkdirMode(root + "/" + folders[i], 0700) && writeFile(file, QByteArray::number(i), 0644)
            && ::link(QFile::encodeName(file).constData(), QFile::encodeName(root + QString("/z/l%1").arg(i)).constData()) == 0;
    }
    // Closed last, the deepest first.
    for (int i = 0; ok && i < folders.size(); ++i)
        ok = ::chmod(QFile::encodeName(root + "/" + folders[i]).constData(), mode_t(modes[i])) == 0;
    // n4 is closed only after n4/inner, because closing it earlier would make inner unreachable
    // for the chmod.
    ok = ok && ::chmod(QFile::encodeName(root + "/n4").constData(), 0000) == 0;
    if (!ok)
        error = "cannot build the closed tree in " + root;
    return ok;
}

bool RuntimeTestTree::sameTree(const QString& expected, const QString& actual, QString& difference)
{
    QMap<QString, Entry> want;
    QMap<QString, Entry> got;
    if (!scan(expected, want, difference) || !scan(actual, got, difference))
        return false;
    // Key sets are compared first; every lookup in the loop below can then rely on got having the
    // same key.
    if (want.keys() != got.keys()) {
        QStringList missing, extra;
        for (const QString& key : want.keys())
            if (!got.contains(key))
                missing << key;
        for (const QString& key : got.keys())
            if (!want.contains(key))
                extra << key;
        difference = "missing: " + missing.join(", ") + "; unexpected: " + extra.join(", ");
        return false;
    }
    QMap<ino_t, QString> wantGroups;
    QMap<ino_t, QString> gotGroups;
    for (auto it = want.constBegin(); it != want.constEnd(); ++it) {
        const Entry& w = it.value();
        const Entry& g = got.value(it.key());
        const QString name = it.key();
        if (w.kind != g.kind || w.mode != g.mode) {
            difference = QString("%1: kind/mode %2 %3 expected, %4 %5 found").arg(name).arg(w.kind).arg(w.mode, 0, 8)
                .arg(g.kind).arg(g.mode, 0, 8);
            return false;
        }
        if (w.kind == 'l' && w.target != g.target) {
            difference = name + ": symlink to " + g.target + " instead of " + w.target;
            return false;
        }
        if (w.kind == 'f') {
            if (w.size != g.size) {
                difference = QString("%1: %2 bytes expected, %3 found").arg(name).arg(w.size).arg(g.size);
                return false;
            }
            if (readFile(expected + "/" + name) != readFile(actual + "/" + name)) {
                difference = name + ": contents differ";
                return false;
            }
            // Only files with more than 16 KiB of holes in the source are checked, and they fail
            // only when the copy has at least its full size allocated.
            if (w.allocated + 16 * 1024 < w.size && g.allocated >= g.size) {
                difference = QString("%1: holes filled, %2 bytes allocated instead of %3").arg(name)
                    .arg(g.allocated).arg(w.allocated);
                return false;
            }
        }
        if (w.kind == 'f' || w.kind == 'l') {
            // Paths that share an inode in one tree must share one in the other.
            const QString wantFirst = wantGroups.value(w.inode, name);
            const QString gotFirst = gotGroups.value(g.inode, name);
            if (wantFirst != gotFirst) {
                difference = name + ": hard links differ (" + wantFirst + " / " + gotFirst + ")";
                return false;
            }
            wantGroups.insert(w.inode, wantFirst);
            gotGroups.insert(g.inode, gotFirst);
        }
    }
    return true;
}

bool RuntimeTestTree::unpackImage(const QString& image, const QString& folder, QString& error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // -d unpacks into folder; extended attributes are skipped so only contents, modes and links
    // are compared.
    process.start("unsquashfs", QStringList{"-no-progress", "-no-xattrs", "-d", folder, image});
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = "unsquashfs failed: " + QString::fromLocal8Bit(process.readAll()) + process.errorString();
        return false;
    }
    return true;
}
