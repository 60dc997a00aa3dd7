/*
 * Builds the source folders that the squashfs tests pack, and offers helpers to run outside tools
 * and the in-process packer. A seeded xorshift step feeds randomBytes and textBytes, so a given
 * seed recreates identical content on every run. make() takes one of the kind names listed by
 * kinds() and fills an existing folder with files shaped around one edge case: block-size
 * boundaries, holes, duplicates, links, special files, odd names, large or deep folders, modes and
 * owners. run() starts a program directly with the system environment plus overrides, and returns
 * its exit code and output. pack() runs one build through a context that it creates and then
 * destroys.
 */
#include "SqfsTestTrees.h"

#include "lib/squashfs/squashfs_wrapper.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace SqfsTestTrees {

namespace {

// Xorshift step with shifts 13, 17 and 5. It updates state in place and returns it, so the
// caller's variable carries the sequence, and one starting value always yields the same stream.
uint32_t nextRandom(uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

bool makeDirs(const QString& path)
{
    return QDir().mkpath(path);
}

bool makeSocket(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // The name must be shorter than sun_path so that a zero byte from the zeroed address still
    // ends it; a longer path fails instead of being cut.
    if (static_cast<size_t>(name.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // Binding is what creates the socket file, and the file stays in the tree after the descriptor
    // is closed.
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

bool symlinkTo(const QByteArray& target, const QString& path)
{
    return symlink(target.constData(), QFile::encodeName(path).constData()) == 0;
}

bool hardLink(const QString& from, const QString& to)
{
    return link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

QString longName(int index)
{
    // A three-digit zero-padded index, a dash, then 200 to 249 'x' characters. Index 7 gives
    // "007-" plus 207 x's, 211 characters in all; index 49 gives the longest, 253.
    return QString("%1-").arg(index, 3, 10, QChar('0')) + QString(200 + index % 50, QChar('x'));
}

QByteArray randomBytes(int size, uint32_t seed)
{
    QByteArray out(size, Qt::Uninitialized);
    uint32_t state = seed * 2u + 1u; // never 0, and one state a seed
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<char>(nextRandom(state) >> 11);
    return out;
}

QByteArray textBytes(int size, uint32_t seed)
{
    QByteArray out;
    // Each line is at most 30 bytes, so 64 spare bytes cover the overshoot of the last line before
    // truncate cuts the result back to exactly size.
    out.reserve(size + 64);
    uint32_t state = seed * 2u + 1u; // never 0, and one state a seed
    while (out.size() < size)
        out += "line " + QByteArray::number(nextRandom(state) % 100000) + " of the sample text\n";
    out.truncate(size);
    return out;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write counts as a failure; the file closes when the QFile goes out of scope.
    return file.write(data) == data.size();
}

bool writeEndlessFile(const QString& path)
{
    // Holes read back as zeros at memory speed; 4 TiB still takes many
    // minutes on a fast machine, and stays within every common file system.
    QFile file(path);
    // qint64(4) << 40 is 4398046511104 bytes, and resize extends the file without writing any
    // data.
    return file.open(QIODevice::WriteOnly) && file.resize(qint64(4) << 40);
}

bool makeUnendingTree(const QString& root)
{
    if (!QDir().mkpath(root))
        return false;
    for (int i = 0; i < 6; ++i) {
        // Six files of 8 << 20 = 8388608 bytes each, with seeds 100 to 105.
        if (!writeFile(QStringLiteral("%1/big%2.bin").arg(root).arg(i), randomBytes(8 << 20, 100 + i)))
            return false;
    }
    return writeEndlessFile(root + QStringLiteral("/zz-endless"));
}

QStringList kinds()
{
    return {"empty", "sizes", "random300k", "zeros256k", "sparse", "duplicates", "hardlinks", "symlinks",
            "specials", "names", "many", "longnames", "deep", "root0700", "owners"};
}

bool make(const QString& kind, const QString& root, QString& error)
{
    // error is set only for "owners" and for unknown kinds; every other failure returns false and
    // leaves error untouched.
    const QString r = root + "/";
    if (kind == "empty")
        return true;
    if (kind == "sizes") {
        // Empty, one byte, and one below, exactly at and one above 131072; seed size + 7 gives
        // each file its own bytes.
        const int sizes[] = {0, 1, 131071, 131072, 131073};
        for (int size : sizes) {
            if (!writeFile(r + QString("f%1").arg(size), randomBytes(size, static_cast<uint32_t>(size) + 7)))
                return false;
        }
        return true;
    }
    if (kind == "random300k")
        return writeFile(r + "random", randomBytes(300 * 1000, 99));
    if (kind == "zeros256k")
        return writeFile(r + "zeros", QByteArray(256 * 1024, '\0'));
    if (kind == "sparse") {
        QFile file(r + "sparse");
        // Seeking to 393316 (3 * 131072 + 100) and writing 6 bytes leaves a hole before them, and
        // resizing to 917509 (7 * 131072 + 5) adds a hole after them, so only those 6 bytes are
        // nonzero.
        if (!file.open(QIODevice::WriteOnly) || !file.seek(3 * 131072 + 100) || file.write("middle") != 6
            || !file.resize(7 * 131072 + 5))
            return false;
        return true;
    }
    if (kind == "duplicates") {
        // Two large twins (more blocks than the writer keeps queued), small
        // twins, and a same-size file that differs in its last byte.
        const QByteArray big = textBytes(6 * 1024 * 1024 + 333, 5);
        QByteArray almost = big;
        almost[almost.size() - 1] = 'X';
        const QByteArray small = textBytes(5000, 6);
        // Distinct small files between the first small twin and the others
        // fill more than one fragment block, so the later twins are compared
        // with a block already written.
        for (int i = 0; i < 40; ++i) {
            // 40 files of 5000 bytes with seeds 100 to 139, 200000 bytes in all.
            if (!writeFile(r + QString("d-fill-%1").arg(i, 2, 10, QChar('0')), textBytes(5000, 100 + i)))
                return false;
        }
        // The chain stops at its first failing step. small ends up with three copies besides
        // a-small, and "other" has the same size as small but a different seed.
        return makeDirs(r + "b") && writeFile(r + "a-big", big) && writeFile(r + "a-small", small)
            && writeFile(r + "b/big-twin", big)
            && writeFile(r + "c-almost", almost) && writeFile(r + "small1", small) && writeFile(r + "small2", small)
            && writeFile(r + "b/small3", small) && writeFile(r + "other", textBytes(5000, 8));
    }
    if (kind == "hardlinks") {
        // "one" (200000 bytes) ends up with three names, one on each folder level, and "small"
        // with two, so the tree has link counts of 3 and 2.
        return makeDirs(r + "x/y") && writeFile(r + "one", textBytes(200000, 3)) && hardLink(r + "one", r + "x/two")
            && hardLink(r + "one", r + "x/y/three") && writeFile(r + "small", "tiny") && hardLink(r + "small", r + "x/small-link");
    }
    if (kind == "symlinks") {
        // The targets cover a relative path inside the tree, an absolute path outside it, a path
        // that does not exist, a folder, and a 200-byte target.
        return makeDirs(r + "dir") && writeFile(r + "dir/target", "data") && symlinkTo("dir/target", r + "relative")
            && symlinkTo("/etc/hostname", r + "absolute") && symlinkTo("nowhere/at/all", r + "dangling")
            && symlinkTo("dir", r + "to-dir") && symlinkTo(QByteArray(200, 'l'), r + "long");
    }
    if (kind == "specials") {
        if (mkfifo(QFile::encodeName(r + "fifo").constData(), 0640) != 0 || !makeSocket(r + "sock"))
            return false;
        // Device nodes need an effective uid of 0. Without it they are skipped, and the kind still
        // succeeds with just the fifo and the socket.
        if (geteuid() == 0
            && mknod(QFile::encodeName(r + "chardev").constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            return false;
        if (geteuid() == 0
            && mknod(QFile::encodeName(r + "blockdev").constData(), S_IFBLK | 0600, makedev(259, 70000)) != 0)
            return false;
        return true;
    }
    if (kind == "names") {
        // The names contain a space, UTF-8 characters, a newline and a leading dash, and one is
        // 255 'n' characters long, the longest single name that common Linux file systems allow.
        return writeFile(r + "with space", "a") && writeFile(r + QString::fromUtf8("中文名字.txt"), "b")
            && writeFile(r + "new\nline", "c") && makeDirs(r + QString::fromUtf8("目录 two")) && writeFile(r + "-dash", "d")
            && writeFile(r + QString(255, 'n'), "e");
    }
    if (kind == "many") {
        if (!makeDirs(r + "big"))
            return false;
        // 3000 entries in one folder, with indexes zero-padded to 4 digits. Every seventh entry
        // (0, 7, 14, ...) holds its number as text, and the rest are empty.
        for (int i = 0; i < 3000; ++i) {
            const QString name = QString("entry-with-a-longer-name-%1").arg(i, 4, 10, QChar('0'));
            if (!writeFile(r + "big/" + name, i % 7 == 0 ? QByteArray::number(i) : QByteArray()))
                return false;
        }
        return true;
    }
    if (kind == "longnames") {
        // Few entries, long names: headers and index entries fall near the
        // edges of the directory table's blocks.
        if (!makeDirs(r + "long"))
            return false;
        // 400 names from 204 to 253 characters long; each file holds its index as text.
        for (int i = 0; i < 400; ++i) {
            if (!writeFile(r + "long/" + longName(i), QByteArray::number(i)))
                return false;
        }
        return true;
    }
    if (kind == "deep") {
        QString path = root;
        // 120 nested folders, d0 to d119, with one file at the bottom.
        for (int i = 0; i < 120; ++i)
            path += QString("/d%1").arg(i);
        return makeDirs(path) && writeFile(path + "/bottom", "deep");
    }
    if (kind == "root0700")
        return writeFile(r + "inside", "x") && QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (kind == "owners") {
        // Without an effective uid of 0, this kind fails with a message rather than building a
        // partial tree.
        if (geteuid() != 0) {
            error = "changing owners needs root";
            return false;
        }
        return writeFile(r + "a", "a") && writeFile(r + "b", "b") && makeDirs(r + "c")
            && chown(QFile::encodeName(r + "a").constData(), 1234, 5678) == 0
            && chown(QFile::encodeName(r + "c").constData(), 4000000000u, 65534) == 0
            && chmod(QFile::encodeName(r + "b").constData(), 04751) == 0;
    }
    error = "unknown tree kind " + kind;
    return false;
}

ToolResult run(const QString& program, const QStringList& arguments, const QStringList& environment, int timeoutMs)
{
    ToolResult result;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) {
        // The entry is split at the first '=', so a value may itself contain '='. Entries override
        // any variable of the same name from the system environment.
        const int eq = entry.indexOf('=');
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // If the program cannot start within 10 seconds, exitCode stays -1 and err names the program.
    if (!process.waitForStarted(10000)) {
        result.err = "could not start " + program.toLocal8Bit();
        return result;
    }
    process.waitForFinished(timeoutMs);
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // A crash or a kill reports -1 instead of the exit code.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

bool haveTool(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

int pack(const QString& source, const QString& destination, const QByteArray& runtime)
{
    SqfsContext* context = sqfsCreateContext();
    // -2 marks a context that could not be created, apart from the converter's own results.
    if (!context)
        return -2;
    if (!runtime.isEmpty())
        sqfsSetAppImageRuntimeData(context, runtime.constData(), runtime.size());
    const int result = sqfsConvertDirToSquashFile(context, QFile::encodeName(source).constData(),
                                                  QFile::encodeName(destination).constData());
    sqfsDestroyContext(&context);
    return result;
}

} // namespace SqfsTestTrees
