/*
 * Checks the dependency closure built by DElfUtil::getElfFileDepsInfo. It compares the closure
 * with the dynamic loader's --list output for real programs in /usr/bin, and with expected lists
 * for small ELF files written into temporary folders by ElfImageBuilder. The folder cases cover
 * search order, the system cache taking precedence, repeated names, names that cannot be found,
 * and non-ELF files. Expected cache paths come from this machine's /etc/ld.so.cache through
 * cachePath, so results follow the installed libraries. The last pair of tests checks DGlibcSo's
 * name set and that it is a single instance.
 */
#include "AnalysisTestUtil.h"
#include "biz/util/DElfUtil.h"
#include "biz/util/DGlibcSo.h"
#include "biz/util/DZemboUtil.h"
#include "ElfImageBuilder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <gnu/libc-version.h>

#include <memory>
#include <set>

namespace {

// The closure appends this suffix to a name it could not resolve. The tests compare it as a suffix
// rather than as a path.
const std::string kMissing = "(未找到)";

// Returns the path this machine's cache maps the name to, or an empty string when the cache has no
// entry for it.
std::string cachePath(const std::string& name)
{
    std::map<std::string, std::string> nameToPath;
    std::map<std::string, std::string> unused;
    DElfUtil::print_cache("/etc/ld.so.cache", nameToPath, false, unused);
    const auto found = nameToPath.find(name);
    return found == nameToPath.end() ? std::string() : found->second;
}

// The type defaults to 3 (DYN, a shared object). Callers pass 2 (EXEC) for programs.
bool writeLib(const QString& path, const std::vector<std::string>& needed, int type = 3)
{
    ElfImageBuilder::Spec spec;
    spec.needed = needed;
    spec.type = type;
    return ElfImageBuilder::write(path, spec);
}

// The libraries the dynamic loader listed: real paths, and the names it could
// not find with the same marker the closure uses. False when it refused the file.
bool loaderSet(QProcess& loader, std::set<std::string>& result)
{
    // There is no timeout. A crash or a nonzero exit code counts as the loader refusing the file.
    loader.waitForFinished(-1);
    if (loader.exitStatus() != QProcess::NormalExit || loader.exitCode() != 0)
        return false;
    // mapped matches "name => path (0x...)", missing matches "name => not found", and direct
    // matches a line that begins with an absolute path, such as the interpreter. A vDSO line has
    // no slash, so it fits none of these patterns and is dropped.
    const QRegularExpression mapped(QStringLiteral("^\\t(\\S+) => (\\S+) \\(0x"));
    const QRegularExpression missing(QStringLiteral("^\\t(\\S+) => not found"));
    const QRegularExpression direct(QStringLiteral("^\\t(/\\S+) \\(0x"));
    for (const QString& line : QString::fromLocal8Bit(loader.readAllStandardOutput()).split('\n')) {
        QRegularExpressionMatch match = mapped.match(line);
        if (match.hasMatch()) {
            // Paths are resolved to real paths so that a symlinked name and its target compare
            // equal with the closure's entries.
            result.insert(AnalysisTestUtil::realPath(match.captured(2).toStdString()));
            continue;
        }
        match = missing.match(line);
        if (match.hasMatch()) {
            result.insert(match.captured(1).toStdString() + kMissing);
            continue;
        }
        match = direct.match(line);
        if (match.hasMatch())
            result.insert(AnalysisTestUtil::realPath(match.captured(1).toStdString()));
    }
    return true;
}

// Calls readelf on batches of 200 files. /dev/null is appended so that readelf always gets more
// than one file and prints a "File: " header, even for a final batch of one.
QStringList filesWithRunPath(const QStringList& files)
{
    QStringList withPath;
    for (int start = 0; start < files.size(); start += 200) {
        QStringList args{"-dW", "--"};
        args << files.mid(start, 200) << "/dev/null";
        QString current;
        for (const QString& line : AnalysisTestUtil::runTool("readelf", args).split('\n')) {
            // The header line names the file that the following dynamic entries belong to. Each
            // RPATH or RUNPATH line adds that file.
            if (line.startsWith(QLatin1String("File: ")))
                current = line.mid(6);
            else if (line.contains(QLatin1String("(RPATH)")) || line.contains(QLatin1String("(RUNPATH)")))
                withPath << current;
        }
    }
    return withPath;
}

} // namespace

class TestClosure : public QObject
{
    Q_OBJECT
private slots:
    void againstLoader();
    void libcAndLibm();
    void folders();
    void severalFiles();
    void noDependencies_data();
    void noDependencies();
    void glibcNames_data();
    void glibcNames();
};

// Every ELF file of /usr/bin without RPATH or RUNPATH: the closure equals the
// loader's list as a set of real paths (the vDSO aside, "not found" matching
// the missing marker).
void TestClosure::againstLoader()
{
    // Only DYN and EXEC ELF files are gathered. Other files in /usr/bin are not compared.
    QStringList files;
    for (const QString& file : AnalysisTestUtil::regularFiles("/usr/bin")) {
        if (DZemboUtil::isDynOrExecElfFile(file.toStdString()))
            files << file;
    }
    QVERIFY(files.size() > 10);
    // Files that carry RPATH or RUNPATH are left out, so the loader's results do not depend on
    // embedded search paths while the closure gets no folders.
    const QStringList skipped = filesWithRunPath(files);

    QStringList checked;
    for (const QString& file : files) {
        if (!skipped.contains(file))
            checked << file;
    }
    // The loader runs for several files at a time; each is compared in order.
    const int parallel = 8;
    int compared = 0;
    for (int start = 0; start < checked.size(); start += parallel) {
        // All processes in a batch start before any is waited on. The loaders run while the
        // closures of earlier files are computed.
        std::vector<std::unique_ptr<QProcess>> loaders;
        for (int i = start; i < qMin(start + parallel, checked.size()); ++i) {
            loaders.push_back(std::make_unique<QProcess>());
            // The path to the x86-64 loader is fixed, so the test expects that loader to be
            // present.
            loaders.back()->start("/lib64/ld-linux-x86-64.so.2", {"--list", checked.at(i)});
        }
        for (int i = start; i < qMin(start + parallel, checked.size()); ++i) {
            const QString& file = checked.at(i);
            // Loader i - start belongs to checked[i], because both loops walk the same index
            // range.
            QProcess& loader = *loaders[static_cast<std::size_t>(i - start)];
            std::vector<std::string> closure;
            DElfUtil::getElfFileDepsInfo(file.toLocal8Bit().constData(), closure, {});
            std::set<std::string> ours;
            for (const std::string& entry : closure) {
                // An entry ends with the marker exactly when it is longer than the marker and its
                // tail equals it. Such entries stay as names, and all others are resolved to real
                // paths.
                const bool missing = entry.size() > kMissing.size()
                    && entry.compare(entry.size() - kMissing.size(), kMissing.size(), kMissing) == 0;
                ours.insert(missing ? entry : AnalysisTestUtil::realPath(entry));
            }
            std::set<std::string> expected;
            if (!loaderSet(loader, expected)) {
                // The loader refuses static programs; they need nothing.
                QVERIFY2(closure.empty(), qPrintable(file));
                continue;
            }
            if (ours != expected) {
                QStringList a, b;
                for (const auto& entry : ours)
                    a << QString::fromStdString(entry);
                for (const auto& entry : expected)
                    b << QString::fromStdString(entry);
                QFAIL(qPrintable(QStringLiteral("%1\nours:   %2\nloader: %3").arg(file, a.join(' '), b.join(' '))));
            }
            ++compared;
        }
    }
    // This guards against passing with nothing compared, for example when every file is static or
    // skipped.
    QVERIFY(compared > 10);
}

void TestClosure::libcAndLibm()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString app = dir.filePath("app");
    // A synthesized program (type 2) needs only libc and libm, with no search folders, so both are
    // found through the cache.
    QVERIFY(writeLib(app, {"libc.so.6", "libm.so.6"}, 2));
    std::vector<std::string> closure;
    DElfUtil::getElfFileDepsInfo(app.toLocal8Bit().constData(), closure, {});
    // The expected order is the two direct needs in the order they were given, then the loader,
    // which the installed libraries bring in at the next level.
    const std::vector<std::string> expected{cachePath("libc.so.6"), cachePath("libm.so.6"),
                                            cachePath("ld-linux-x86-64.so.2")};
    QCOMPARE(closure, expected);
}

// D/lib, D/lib64, P/lib, P/lib64, P: earlier folders win, the cache wins over
// all of them, a missing name is listed once and not followed.
void TestClosure::folders()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString d = dir.path();
    const QString p = d + "/app";
    for (const QString& folder : {d + "/lib", d + "/lib64", p + "/lib", p + "/lib64"})
        QVERIFY(QDir().mkpath(folder));
    // main needs libtwice twice. libtwice exists in both d/lib and p, and p/lib/libc.so.6 competes
    // with the cache.
    QVERIFY(writeLib(p + "/main", {"libtwice.so.1", "libfirst.so.1", "libc.so.6", "libtwice.so.1"}, 2));
    QVERIFY(writeLib(d + "/lib/libtwice.so.1", {"libinner.so.2"}));
    QVERIFY(writeLib(p + "/libtwice.so.1", {}));
    QVERIFY(writeLib(p + "/lib64/libfirst.so.1", {"libabsent.so.9", "libtwice.so.1"}));
    QVERIFY(writeLib(p + "/lib/libinner.so.2", {"libnever.so.1"}));
    QVERIFY(writeLib(p + "/lib/libc.so.6", {}));
    // A shell script placed where libnever would be found. It is not ELF, so it cannot satisfy the
    // name.
    QFile script(p + "/lib/libnever.so.1");
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n");
    script.close();

    const std::vector<std::string> dirs{(d + "/lib").toStdString(), (d + "/lib64").toStdString(),
                                        (p + "/lib").toStdString(), (p + "/lib64").toStdString(),
                                        p.toStdString()};
    std::vector<std::string> closure;
    DElfUtil::getElfFileDepsInfo((p + "/main").toLocal8Bit().constData(), closure, dirs);
    const std::string libc = cachePath("libc.so.6");
    // Trace: main's four needs keep their own order, including the repeated libtwice. The d/lib
    // copy wins over p, and the cache libc wins over p/lib. The next level follows: libinner from
    // libtwice, libabsent from libfirst (marked, with libtwice not repeated), and the loader from
    // the cache libc. The last level is libnever from libinner, marked because only the script
    // carries that name.
    const std::vector<std::string> expected{
        (d + "/lib/libtwice.so.1").toStdString(),
        (p + "/lib64/libfirst.so.1").toStdString(),
        libc,
        (d + "/lib/libtwice.so.1").toStdString(),
        (p + "/lib/libinner.so.2").toStdString(),
        "libabsent.so.9" + kMissing,
        cachePath("ld-linux-x86-64.so.2"),
        "libnever.so.1" + kMissing,
    };
    QCOMPARE(closure, expected);
}

void TestClosure::severalFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString d = dir.path();
    // "one" repeats libshared and needs libone, which no folder holds. "two" needs libtwo, which
    // in turn needs libone.
    QVERIFY(writeLib(d + "/one", {"libshared.so.1", "libone.so.1", "libshared.so.1"}, 2));
    QVERIFY(writeLib(d + "/two", {"libtwo.so.1", "libshared.so.1"}, 2));
    QVERIFY(writeLib(d + "/libshared.so.1", {}));
    QVERIFY(writeLib(d + "/libtwo.so.1", {"libone.so.1"}));
    const std::vector<std::string> dirs{d.toStdString()};

    // The initial entry has to disappear, which shows that the call replaces the vector's contents
    // when given files.
    std::vector<std::string> closure{"stale entry"};
    DElfUtil::getElfFileDepsInfo(std::vector<std::string>{(d + "/one").toStdString(), (d + "/two").toStdString()},
                                 closure, dirs);
    // Across both files libshared appears once and the marked libone appears once, even though
    // libtwo needs libone again. libtwo comes last because only "two" needs it.
    const std::vector<std::string> expected{(d + "/libshared.so.1").toStdString(), "libone.so.1" + kMissing,
                                            (d + "/libtwo.so.1").toStdString()};
    QCOMPARE(closure, expected);

    // An empty file list has to leave the vector exactly as it was.
    closure = {"kept"};
    DElfUtil::getElfFileDepsInfo(std::vector<std::string>{}, closure, dirs);
    QCOMPARE(closure, std::vector<std::string>{"kept"});
}

void TestClosure::noDependencies_data()
{
    QTest::addColumn<QByteArray>("content");
    ElfImageBuilder::Spec staticProgram;
    staticProgram.type = 2;
    staticProgram.withDynamic = false;
    // A program with no PT_DYNAMIC segment, so it needs nothing.
    QTest::newRow("static program") << ElfImageBuilder::build(staticProgram);
    QTest::newRow("script") << QByteArray("#!/bin/sh\necho hi\n");
    // Empty content means no file is written, so this row checks a path that does not exist.
    QTest::newRow("missing file") << QByteArray();
}

void TestClosure::noDependencies()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("program");
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    std::vector<std::string> closure;
    // The temporary folder is passed as a search folder, but no entry may come back for any of the
    // three rows.
    DElfUtil::getElfFileDepsInfo(path.toLocal8Bit().constData(), closure, {dir.path().toStdString()});
    QVERIFY(closure.empty());
}

void TestClosure::glibcNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("inSet");
    // The versioned names are built from the running glibc's version, so they match this machine's
    // set.
    const QString version = QString::fromLatin1(gnu_get_libc_version());
    QTest::newRow("libc.so.6") << "libc.so.6" << true;
    QTest::newRow("versioned libc") << QStringLiteral("libc-%1.so").arg(version) << true;
    QTest::newRow("versioned loader") << QStringLiteral("ld-%1.so").arg(version) << true;
    QTest::newRow("x86-64 loader") << "ld-linux-x86-64.so.2" << true;
    QTest::newRow("libBrokenLocale") << "libBrokenLocale.so.1" << true;
    QTest::newRow("upper case") << "LIBC.SO.6" << false;
    QTest::newRow("aarch64 loader") << "ld-linux-aarch64.so.1" << false;
    // A versioned name with a version other than the running one must not be in the set.
    QTest::newRow("other version") << "libc-0.0.so" << false;
    QTest::newRow("not glibc") << "libz.so.1" << false;
}

void TestClosure::glibcNames()
{
    QFETCH(QString, name);
    QFETCH(bool, inSet);
    QCOMPARE(DGlibcSo::getInstance().isGlibcSo(name), inSet);
    // Two calls must return the same object.
    QCOMPARE(&DGlibcSo::getInstance(), &DGlibcSo::getInstance());
}

QTEST_GUILESS_MAIN(TestClosure)
#include "TestClosure.moc"
