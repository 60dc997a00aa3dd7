/*
 * Table-driven Qt tests for the app-pack safety checks: which file may serve as the main
 * executable, which strings pass as plain names, which canonical paths lie under roots where
 * removal is allowed, and when a directory may be removed. initTestCase builds one shared fixture
 * under a temporary folder, which only the mainExe rows read. The fixture holds ELF headers with
 * chosen types and modes, a script, a text file, a nested binary, a sibling folder and two
 * symlinks. The other tests either build nothing or make their own throwaway folder. Each _data
 * function supplies rows that the slot of the same name fetches and checks against a single call.
 */
#include "biz/ui/DAppPackChecks.h"
#include "biz/ui/DRemovalGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using MainExeResult = DAppPackChecks::MainExeResult;
Q_DECLARE_METATYPE(DAppPackChecks::MainExeResult)

namespace {

// A 64-bit little-endian ELF file header with the given e_type, nothing else.
QByteArray elfHeader(quint16 type)
{
    // Only the identification bytes and the two-byte e_type are set and the rest stays zero, so
    // the checks under test can only rely on the magic, class and type. Byte 4 = 2 marks 64-bit,
    // byte 5 = 1 little-endian and byte 6 = 1 the ELF version.
    QByteArray header(64, '\0');
    header[0] = 0x7f;
    header[1] = 'E';
    header[2] = 'L';
    header[3] = 'F';
    header[4] = 2;
    header[5] = 1;
    header[6] = 1;
    // e_type is stored low byte first to match the little-endian flag: type 2 (executable) gives
    // bytes 02 00 and type 3 (shared object) gives 03 00.
    header[16] = char(type & 0xff);
    header[17] = char(type >> 8);
    return header;
}

void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions)
{
    // Parent folders are created first so nested paths such as bin/deep_exec work; a failing
    // QVERIFY here returns only from this helper, and the failure is still recorded.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();
    // Permissions are applied after writing, so a mode without write access cannot block filling
    // the file.
    QVERIFY(QFile::setPermissions(path, permissions));
}

// plainMode has no execute bit at all and execMode adds it for owner, group and others, so rows
// can tell "has an execute bit" apart from "is an ELF executable".
const QFile::Permissions plainMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
const QFile::Permissions execMode = plainMode | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

} // namespace

class TestAppPackChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mainExe_data();
    void mainExe();
    void fileNameComponent_data();
    void fileNameComponent();
    void allowedRoots_data();
    void allowedRoots();
    void removeDirectory_data();
    void removeDirectory();

private:
    // Lives for the whole run; the fixture built in initTestCase is removed with it when the test
    // object is destroyed.
    QTemporaryDir root;
};

void TestAppPackChecks::initTestCase()
{
    QVERIFY(root.isValid());
    const QString app = root.filePath("app");
    // exec_elf is an ELF executable without any execute bit, while so_exec and so_plain are shared
    // objects with and without one; the rows expect them to be accepted, accepted and rejected.
    writeFile(app + "/exec_elf", elfHeader(2), plainMode);
    writeFile(app + "/so_exec", elfHeader(3), execMode);
    writeFile(app + "/so_plain", elfHeader(3), plainMode);
    writeFile(app + "/run.sh", "#!/bin/sh\necho hi\n", execMode);
    writeFile(app + "/readme.txt", "just text\n", plainMode);
    writeFile(app + "/bin/deep_exec", elfHeader(2), execMode);
    // app2 shares the prefix "app" with the folder, so a plain string-prefix test would treat
    // app2/run as inside app.
    writeFile(root.filePath("app2/run"), elfHeader(2), execMode);
    // escape sits inside app but resolves to app2/run, and link is a second path to the app folder
    // itself.
    QVERIFY(QFile::link(root.filePath("app2/run"), app + "/escape"));
    QVERIFY(QFile::link(app, root.filePath("link")));
}

void TestAppPackChecks::mainExe_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<MainExeResult>("expected");
    QTest::addColumn<QString>("canonical");

    const QString app = root.filePath("app");
    const QString link = root.filePath("link");
    // Accepted rows expect the resolved canonical path, so link/exec_elf and app/exec_elf both
    // report <canonical app>/exec_elf.
    const QString canonicalApp = QFileInfo(app).canonicalFilePath();
    QTest::newRow("ELF EXEC without execute bit") << app << app + "/exec_elf" << MainExeResult::Accepted
                                                  << canonicalApp + "/exec_elf";
    QTest::newRow("shared object with execute bit") << app << app + "/so_exec" << MainExeResult::Accepted
                                                    << canonicalApp + "/so_exec";
    QTest::newRow("shared object without execute bit") << app << app + "/so_plain" << MainExeResult::NotExecutable
                                                       << QString();
    QTest::newRow("script with execute bit") << app << app + "/run.sh" << MainExeResult::Accepted
                                             << canonicalApp + "/run.sh";
    QTest::newRow("text file") << app << app + "/readme.txt" << MainExeResult::NotExecutable << QString();
    QTest::newRow("nested folder") << app << app + "/bin/deep_exec" << MainExeResult::Accepted
                                   << canonicalApp + "/bin/deep_exec";
    QTest::newRow("sibling folder with the same prefix") << app << root.filePath("app2/run")
                                                         << MainExeResult::OutsideFolder << QString();
    QTest::newRow("link inside pointing outside") << app << app + "/escape" << MainExeResult::OutsideFolder
                                                  << QString();
    QTest::newRow("folder reached through a symlink") << link << link + "/exec_elf" << MainExeResult::Accepted
                                                      << canonicalApp + "/exec_elf";
    QTest::newRow("symlinked folder, real file path") << link << app + "/run.sh" << MainExeResult::Accepted
                                                      << canonicalApp + "/run.sh";
    QTest::newRow("a folder is no file") << app << app + "/bin" << MainExeResult::NotRegularFile << QString();
    // A missing file is expected as OutsideFolder, not as a separate not-found result.
    QTest::newRow("missing file") << app << app + "/nothing" << MainExeResult::OutsideFolder << QString();
    // The folder itself does not count as a file inside the folder and is expected as
    // OutsideFolder, not NotRegularFile.
    QTest::newRow("the folder itself") << app << app << MainExeResult::OutsideFolder << QString();
    // An empty folder string gives NoFolder even though the file is a valid executable.
    QTest::newRow("no folder yet") << QString() << app + "/exec_elf" << MainExeResult::NoFolder << QString();
}

void TestAppPackChecks::mainExe()
{
    QFETCH(QString, folder);
    QFETCH(QString, file);
    QFETCH(MainExeResult, expected);
    QFETCH(QString, canonical);

    // Seeded with a non-empty value, so rows that expect an empty string prove that checkMainExe
    // clears the out-parameter on rejection instead of leaving it untouched.
    QString accepted = QStringLiteral("stale");
    QCOMPARE(DAppPackChecks::checkMainExe(folder, file, accepted), expected);
    QCOMPARE(accepted, canonical);
}

void TestAppPackChecks::fileNameComponent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << "MyApp" << true;
    QTest::newRow("chinese") << QStringLiteral("我的应用") << true;
    QTest::newRow("dots inside") << "my.app-1.0" << true;
    // Only the exact names "." and ".." are refused; "..." is an ordinary name.
    QTest::newRow("three dots") << "..." << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("leading slash") << "/etc" << false;
    QTest::newRow("parent escape") << "../x" << false;
    QTest::newRow("newline") << "a\nb" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("escape character") << QString("a") + QChar(0x1b) + "b" << false;
    QTest::newRow("delete character") << QString("a") + QChar(0x7f) << false;
    // U+0085 is a C1 control, so control characters beyond ASCII are refused as well.
    QTest::newRow("C1 control character") << QString("a") + QChar(0x85) + "b" << false;
    QTest::newRow("blanks only") << "   " << false;
    // U+3000 is a Unicode blank: names made only of blanks of any kind fail, while blanks around
    // real text (the last row) pass.
    QTest::newRow("ideographic blank only") << QStringLiteral("\u3000") << false;
    QTest::newRow("blanks around") << " a " << true;
}

void TestAppPackChecks::fileNameComponent()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(DManifestRules::isPlainName(name), valid);
}

void TestAppPackChecks::allowedRoots_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("staging below /tmp") << "/tmp/quorrel-abc123" << true;
    // Root matching ignores case, so /TMP and /Home count as /tmp and /home.
    QTest::newRow("upper-case /TMP") << "/TMP/x" << true;
    QTest::newRow("mixed-case /Home") << "/Home/user/build" << true;
    QTest::newRow("below /var") << "/var/tmp/x" << true;
    QTest::newRow("below /data") << "/data/x" << true;
    // A path must lie strictly below an allowed root; the root itself is refused, with or without
    // a trailing slash.
    QTest::newRow("/tmp itself") << "/tmp" << false;
    QTest::newRow("/home itself") << "/home" << false;
    QTest::newRow("/data itself") << "/data" << false;
    QTest::newRow("/var itself") << "/var" << false;
    QTest::newRow("/tmp with slash") << "/tmp/" << false;
    // A root must end at a path separator, so /tmpfoo, /datastore and /homework do not match /tmp,
    // /data and /home.
    QTest::newRow("prefix without boundary") << "/tmpfoo/x" << false;
    QTest::newRow("/datastore") << "/datastore/x" << false;
    QTest::newRow("/homework") << "/homework" << false;
    QTest::newRow("outside") << "/usr/lib" << false;
    // Only top-level roots count; a tmp folder further down the tree is not allowed.
    QTest::newRow("nested tmp elsewhere") << "/opt/tmp/x" << false;
    QTest::newRow("root") << "/" << false;
    QTest::newRow("empty") << "" << false;
}

void TestAppPackChecks::allowedRoots()
{
    QFETCH(QString, path);
    QFETCH(bool, allowed);
    QCOMPARE(DRemovalGuard::isAllowedCanonicalPath(path), allowed);
}

void TestAppPackChecks::removeDirectory_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");

    QTest::newRow("staging directory") << "dir" << true;
    QTest::newRow("directory holding a link to outside") << "dir-with-link" << true;
    QTest::newRow("symlink to a directory") << "symlink" << false;
    QTest::newRow("regular file") << "file" << false;
    QTest::newRow("missing directory") << "missing" << false;
    QTest::newRow("empty path") << "empty" << false;
}

void TestAppPackChecks::removeDirectory()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);

    // Each row gets a fresh folder, so a removal in one row cannot affect another.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // The guard refuses anything outside its roots, so on a system whose temp folder lies
    // elsewhere every row would fail for that reason alone; the test is skipped there instead.
    if (!DRemovalGuard::isAllowedCanonicalPath(QFileInfo(work.path()).canonicalFilePath())) {
        QSKIP("the temporary folder is outside /tmp, /home, /var and /data, where the guard removes nothing");
    }
    // outside/keep.txt is the sentinel that must survive every row, linked or not.
    const QString outside = work.filePath("outside");
    writeFile(outside + "/keep.txt", "keep", plainMode);
    const QString target = work.filePath("target");

    QString path = target;
    if (kind == "dir" || kind == "dir-with-link") {
        writeFile(target + "/usr/bin/tool", "x", execMode);
        // A hidden file that is readable by its owner only must be removed along with the rest for
        // the row to pass.
        writeFile(target + "/soft/app/.hidden", "x", QFile::ReadOwner);
        if (kind == "dir-with-link") {
            // This link inside the target points at outside; removal must drop the link without
            // following it, which the final keep.txt check confirms.
            QVERIFY(QFile::link(outside, target + "/soft/outside"));
        }
    } else if (kind == "symlink") {
        // Here target itself is a symlink to outside, and the guard must refuse it rather than
        // empty the folder it points to.
        QVERIFY(QFile::link(outside, target));
    } else if (kind == "file") {
        writeFile(target, "x", plainMode);
    } else if (kind == "empty") {
        path.clear();
    }

    // For "missing", target was never created, so the guard receives a path that does not exist.
    QCOMPARE(DRemovalGuard::removeDirectory(path), removed);
    if (removed) {
        QVERIFY(!QFileInfo::exists(target));
    } else if (kind == "symlink" || kind == "file") {
        // exists() follows links, so isSymLink() is checked as well, to accept a link that is
        // still in place.
        QVERIFY(QFileInfo(target).exists() || QFileInfo(target).isSymLink());
    }
    QVERIFY(QFile::exists(outside + "/keep.txt"));
}

QTEST_GUILESS_MAIN(TestAppPackChecks)
#include "TestAppPackChecks.moc"
