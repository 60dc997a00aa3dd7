/*
 * Checks the ELF type queries of DZemboUtil and the DT_NEEDED reader DElfUtil::process_file. The
 * inputs are images from ElfImageBuilder in every class and byte order, damaged headers, paths
 * that must be refused, and all regular files of two system folders compared with readelf's
 * report. readelfRecords runs readelf in batches and splits its output per file. captureOutput
 * redirects the process's stdout and stderr descriptors into files, so the exact text the reader
 * prints can be compared. byteHelpers checks the little- and big-endian integer helpers directly.
 */
#include "AnalysisTestUtil.h"
#include "biz/util/DElfUtil.h"
#include "biz/util/DZemboUtil.h"
#include "ElfImageBuilder.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// These metatypes let QFETCH carry a whole builder spec and the expected name list through the
// data tables.
Q_DECLARE_METATYPE(ElfImageBuilder::Spec)
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

// type stays -1 until a Type line is read. needed keeps readelf's order, duplicates included.
struct ReadelfRecord
{
    int type = -1;
    std::vector<std::string> needed;
};

int typeFromReadelf(const QString& text)
{
    // Each value matches the ELF e_type of that name. Names outside the map give -2, which callers
    // skip.
    static const QMap<QString, int> types = {{"NONE", 0}, {"REL", 1}, {"EXEC", 2}, {"DYN", 3}, {"CORE", 4}};
    return types.value(text, -2);
}

// readelf -h -dW over many files at once, split per file.
QMap<QString, ReadelfRecord> readelfRecords(const QStringList& files)
{
    QMap<QString, ReadelfRecord> records;
    const QRegularExpression typeLine(QStringLiteral("^\\s*Type:\\s+(\\S+)"));
    const QRegularExpression neededLine(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[(.*)\\]$"));
    const int batchSize = 200;
    for (int start = 0; start < files.size(); start += batchSize) {
        QStringList batch = files.mid(start, batchSize);
        QStringList args{"-h", "-dW", "--"};
        args << batch;
        const QString output = AnalysisTestUtil::runTool("readelf", args);
        // readelf prints no "File: " header when given a single file, so a batch of one presets
        // the current file.
        QString current = batch.size() == 1 ? batch.first() : QString();
        for (const QString& line : output.split('\n')) {
            if (line.startsWith(QLatin1String("File: "))) {
                current = line.mid(6);
                continue;
            }
            if (current.isEmpty())
                continue;
            const QRegularExpressionMatch type = typeLine.match(line);
            // Only the first Type line of a file is recorded. Later Type lines under the same name
            // fall through to the NEEDED check.
            if (type.hasMatch() && !records.contains(current)) {
                records[current].type = typeFromReadelf(type.captured(1));
                continue;
            }
            const QRegularExpressionMatch needed = neededLine.match(line);
            // Names are appended in output order, so repeated DT_NEEDED entries stay repeated.
            if (needed.hasMatch())
                records[current].needed.push_back(needed.captured(1).toStdString());
        }
    }
    return records;
}

// What a call printed on standard output and on the error stream.
struct CapturedOutput
{
    QByteArray out;
    QByteArray err;
};

template <typename Call>
CapturedOutput captureOutput(const QString& folder, Call call)
{
    CapturedOutput captured;
    const QString outPath = folder + "/stdout.txt";
    const QString errPath = folder + "/stderr.txt";
    // Flushing before the redirect keeps earlier buffered output out of the capture files.
    // Flushing after the call makes its buffered output land in them before the descriptors are
    // restored.
    std::fflush(stdout);
    std::fflush(stderr);
    // Redirecting at descriptor level captures both stdio output and direct writes to descriptors
    // 1 and 2. The saved copies allow the originals to be restored.
    const int savedOut = ::dup(STDOUT_FILENO);
    const int savedErr = ::dup(STDERR_FILENO);
    const int outFd = ::open(outPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = ::open(errPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(outFd, STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    call();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    for (int fd : {savedOut, savedErr, outFd, errFd})
        ::close(fd);
    // The files are read only after the real streams are restored and every descriptor is closed.
    QFile out(outPath);
    QFile err(errPath);
    if (out.open(QIODevice::ReadOnly))
        captured.out = out.readAll();
    if (err.open(QIODevice::ReadOnly))
        captured.err = err.readAll();
    return captured;
}

// Checks for the ar archive magic. Archives are excluded because readelf reports their members
// separately.
bool isArchive(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(8) == "!<arch>\n";
}

} // namespace

class TestElfReader : public QObject
{
    Q_OBJECT
private slots:
    void typeTests_data();
    void typeTests();
    void refusedPaths_data();
    void refusedPaths();
    void againstReadelf_data();
    void againstReadelf();
    void neededNames_data();
    void neededNames();
    void notOrdinaryAndSymlink();
    void messages_data();
    void messages();
    void byteHelpers();
};

void TestElfReader::typeTests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("type");

    ElfImageBuilder::Spec exec32;
    exec32.is64 = false;
    exec32.type = 2;
    ElfImageBuilder::Spec dyn64be;
    dyn64be.bigEndian = true;
    ElfImageBuilder::Spec rel32be;
    rel32be.is64 = false;
    rel32be.bigEndian = true;
    rel32be.type = 1;
    QTest::newRow("32-bit EXEC") << ElfImageBuilder::build(exec32) << true << 2;
    QTest::newRow("64-bit big-endian DYN") << ElfImageBuilder::build(dyn64be) << true << 3;
    QTest::newRow("32-bit big-endian REL") << ElfImageBuilder::build(rel32be) << true << 1;

    // A header with valid magic, class and data bytes but only 20 bytes long must be refused.
    QByteArray twenty(20, '\0');
    twenty[0] = 0x7f, twenty[1] = 'E', twenty[2] = 'L', twenty[3] = 'F', twenty[4] = 1, twenty[5] = 1;
    QTest::newRow("20-byte header stub") << twenty << false << -1;
    // A 64-bit header takes 64 bytes, so a cut at 60 must be refused despite valid identification
    // bytes.
    QByteArray fifty = ElfImageBuilder::build(dyn64be).left(60);
    QTest::newRow("64-bit header cut at 60") << fifty << false << -1;
    QByteArray badClass = ElfImageBuilder::build(exec32);
    // Class byte 3 is neither 32-bit (1) nor 64-bit (2).
    badClass[4] = 3;
    QTest::newRow("class 3") << badClass << false << -1;
    QByteArray badData = ElfImageBuilder::build(exec32);
    // A data encoding of 0 names neither little- nor big-endian.
    badData[5] = 0;
    QTest::newRow("data 0") << badData << false << -1;
    QTest::newRow("script") << QByteArray("#!/bin/sh\nexit 0\n") << false << -1;
    QTest::newRow("empty") << QByteArray() << false << -1;
}

void TestElfReader::typeTests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(int, type);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("object");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    // The preset 42 shows that a failed read still writes -1 to the output.
    int got = 42;
    QCOMPARE(DZemboUtil::getElfFileType(path.toStdString(), got), ok);
    QCOMPARE(got, type);
    // The three yes/no helpers must agree with getElfFileType: EXEC is type 2 and DYN is type 3.
    QCOMPARE(DZemboUtil::isExecElfFile(path.toStdString()), ok && type == 2);
    QCOMPARE(DZemboUtil::isDynElfFile(path.toStdString()), ok && type == 3);
    QCOMPARE(DZemboUtil::isDynOrExecElfFile(path.toStdString()), ok && (type == 2 || type == 3));
}

void TestElfReader::refusedPaths_data()
{
    QTest::addColumn<QString>("path");
    // Each row is refused before any ELF check: empty, relative, under /proc, starting with
    // /devices or /system, missing, or a directory.
    QTest::newRow("empty") << QString();
    QTest::newRow("relative") << QStringLiteral("usr/bin/ls");
    QTest::newRow("/proc") << QStringLiteral("/proc/self/exe");
    QTest::newRow("/devices prefix") << QStringLiteral("/devices/lib.so");
    QTest::newRow("/system prefix") << QStringLiteral("/system/lib/libz.so");
    QTest::newRow("missing") << QStringLiteral("/nonexistent/corvane/lib.so");
    QTest::newRow("directory") << QStringLiteral("/usr/bin");
}

void TestElfReader::refusedPaths()
{
    QFETCH(QString, path);
    // The preset 7 shows that a refusal resets the type to -1.
    int type = 7;
    QVERIFY(!DZemboUtil::getElfFileType(path.toStdString(), type));
    QCOMPARE(type, -1);
}

void TestElfReader::againstReadelf_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("/usr/bin") << QStringLiteral("/usr/bin");
    QTest::newRow("/usr/lib/x86_64-linux-gnu") << QStringLiteral("/usr/lib/x86_64-linux-gnu");
}

// Types and NEEDED lists (order and duplicates) of every regular file in the
// folder, as readelf reports them.
void TestElfReader::againstReadelf()
{
    QFETCH(QString, folder);
    QStringList files;
    for (const QString& file : AnalysisTestUtil::regularFiles(folder)) {
        // Unreadable files and ar archives are excluded before readelf runs.
        if (QFileInfo(file).isReadable() && !isArchive(file))
            files << file;
    }
    QVERIFY(files.size() > 10);
    const QMap<QString, ReadelfRecord> records = readelfRecords(files);
    QVERIFY(records.size() > 10);

    int compared = 0;
    for (const QString& file : files) {
        const std::string path = file.toStdString();
        int type = -1;
        const bool isElf = DZemboUtil::getElfFileType(path, type);
        const auto record = records.constFind(file);
        // readelf gave no record for this file, so the reader must not treat it as ELF either.
        if (record == records.constEnd()) {
            QVERIFY2(!isElf, qPrintable(file));
            continue;
        }
        // Types outside the map were marked -2 and are not compared.
        if (record->type == -2)
            continue;
        QVERIFY2(isElf, qPrintable(file));
        QVERIFY2(type == record->type, qPrintable(QStringLiteral("%1: %2 != %3").arg(file).arg(type).arg(record->type)));

        std::vector<std::string> needed;
        // process_file appends to the vector, which starts empty here, so it must match readelf's
        // list exactly.
        DElfUtil::process_file(path.c_str(), needed);
        QVERIFY2(needed == record->needed, qPrintable(file));
        ++compared;
    }
    QVERIFY(compared > 10);
}

void TestElfReader::neededNames_data()
{
    QTest::addColumn<ElfImageBuilder::Spec>("spec");
    QTest::addColumn<std::vector<std::string>>("expected");

    ElfImageBuilder::Spec le64;
    le64.needed = {"libz.so.1", "libc.so.6"};
    QTest::newRow("64-bit little-endian") << le64 << le64.needed;

    ElfImageBuilder::Spec be32 = le64;
    be32.is64 = false;
    be32.bigEndian = true;
    QTest::newRow("32-bit big-endian") << be32 << le64.needed;

    ElfImageBuilder::Spec be64 = le64;
    be64.bigEndian = true;
    QTest::newRow("64-bit big-endian") << be64 << le64.needed;

    ElfImageBuilder::Spec duplicates;
    duplicates.needed = {"libm.so.6", "libc.so.6", "libm.so.6"};
    QTest::newRow("duplicates in entry order") << duplicates << duplicates.needed;

    ElfImageBuilder::Spec bad;
    bad.needed = {"libgood.so.1"};
    // Offset 0 and an offset of 100000, far past the string table, must both produce no name. Only
    // libgood.so.1 remains.
    bad.rawNeededOffsets = {0, 100000};
    QTest::newRow("empty string and offset past the table")
        << bad << std::vector<std::string>{"libgood.so.1"};

    ElfImageBuilder::Spec noSections = le64;
    noSections.withSections = false;
    // Without section headers, the DT_STRTAB address has to be mapped to a file offset through the
    // PT_LOAD segment.
    QTest::newRow("no section headers: DT_STRTAB through PT_LOAD") << noSections << le64.needed;

    ElfImageBuilder::Spec noSections32 = be32;
    noSections32.withSections = false;
    QTest::newRow("32-bit big-endian without sections") << noSections32 << le64.needed;

    ElfImageBuilder::Spec staticExec;
    staticExec.type = 2;
    staticExec.withDynamic = false;
    // A file with no dynamic section yields no names, but process_file still returns true for it.
    QTest::newRow("no dynamic section") << staticExec << std::vector<std::string>{};
}

void TestElfReader::neededNames()
{
    QFETCH(ElfImageBuilder::Spec, spec);
    QFETCH(std::vector<std::string>, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("libobject.so");
    QVERIFY(ElfImageBuilder::write(path, spec));

    // The reader appends after existing entries, so the expected list gets the same leading entry.
    std::vector<std::string> needed{"kept-in-front"};
    QVERIFY(DElfUtil::process_file(path.toLocal8Bit().constData(), needed));
    expected.insert(expected.begin(), "kept-in-front");
    QCOMPARE(needed, expected);

    // readelf reads the little-endian images the same way.
    if (!spec.bigEndian && spec.is64 && spec.rawNeededOffsets.empty()) {
        const QMap<QString, ReadelfRecord> records = readelfRecords({path, QStringLiteral("/dev/null")});
        if (records.contains(path))
            QCOMPARE(std::vector<std::string>(needed.begin() + 1, needed.end()), records[path].needed);
    }
}

void TestElfReader::notOrdinaryAndSymlink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::vector<std::string> needed{"x"};
    // A directory and a missing path both return false and leave the vector untouched.
    QVERIFY(!DElfUtil::process_file(dir.path().toLocal8Bit().constData(), needed));
    QVERIFY(!DElfUtil::process_file(dir.filePath("missing").toLocal8Bit().constData(), needed));
    QCOMPARE(needed, std::vector<std::string>{"x"});

    ElfImageBuilder::Spec spec;
    spec.needed = {"liba.so.1"};
    QVERIFY(ElfImageBuilder::write(dir.filePath("liba.so.1.0"), spec));
    // The reader must follow the symlink to the real image and read its DT_NEEDED list.
    QVERIFY(QFile::link(dir.filePath("liba.so.1.0"), dir.filePath("liba.so.1")));
    needed.clear();
    QVERIFY(DElfUtil::process_file(dir.filePath("liba.so.1").toLocal8Bit().constData(), needed));
    QCOMPARE(needed, std::vector<std::string>{"liba.so.1"});
}

void TestElfReader::messages_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("expectedOut");
    QTest::addColumn<QByteArray>("expectedErr");
    ElfImageBuilder::Spec staticProgram;
    staticProgram.type = 2;
    staticProgram.withDynamic = false;
    // A missing dynamic section is reported on standard output, after a leading blank line.
    QTest::newRow("no dynamic section") << ElfImageBuilder::build(staticProgram)
                                        << QByteArray("\nThere is no dynamic section in this file.\n") << QByteArray();
    QTest::newRow("wrong magic") << QByteArray(64, 'x') << QByteArray()
                                 << QByteArray("Not an ELF file - it has the wrong magic bytes at the start\n");
    // Four bytes of magic are too short. "%1" in the expected text stands for the file path and is
    // filled in by messages().
    QTest::newRow("short file") << QByteArray("\x7f" "ELF") << QByteArray() << QByteArray("%1: Failed to read file's magic number\n");
    // Empty content makes messages() create a directory at the path instead of a file.
    QTest::newRow("directory") << QByteArray() << QByteArray() << QByteArray("'%1' is not an ordinary file\n");
}

// Diagnostics go to the error stream, warnings to standard output.
void TestElfReader::messages()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, expectedOut);
    QFETCH(QByteArray, expectedErr);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("object");
    if (content.isEmpty()) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    std::vector<std::string> needed;
    const CapturedOutput captured = captureOutput(dir.path(), [&]() {
        DElfUtil::process_file(path.toLocal8Bit().constData(), needed);
    });
    QCOMPARE(captured.out, expectedOut);
    // The path is put into the expected error text before comparing.
    QCOMPARE(captured.err, QByteArray(expectedErr).replace("%1", path.toLocal8Bit()));
    // None of these inputs may add a name.
    QVERIFY(needed.empty());
}

void TestElfReader::byteHelpers()
{
    const unsigned char bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Two bytes 01 02 read as 0x0201 little-endian and 0x0102 big-endian.
    QCOMPARE(DZemboUtil::byte_get_little_endian(bytes, 2), std::uint64_t(0x0201));
    QCOMPARE(DZemboUtil::byte_get_big_endian(bytes, 2), std::uint64_t(0x0102));
    QCOMPARE(DZemboUtil::byte_get_little_endian(bytes, 8), std::uint64_t(0x0807060504030201));
    QCOMPARE(DZemboUtil::byte_get_big_endian(bytes, 3), std::uint64_t(0x010203));
    // A size of 9, above the 8 bytes a uint64 holds, yields 0, and so does a size of 0.
    QCOMPARE(DZemboUtil::byte_get_little_endian(bytes, 9), std::uint64_t(0));
    QCOMPARE(DZemboUtil::byte_get_big_endian(bytes, 0), std::uint64_t(0));
}

QTEST_GUILESS_MAIN(TestElfReader)
#include "TestElfReader.moc"
