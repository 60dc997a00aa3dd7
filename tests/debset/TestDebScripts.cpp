/*
 * Tests the two shell scripts the GUI programs call. debinfo.sh, built beside the binaries, must
 * print exactly a Package line and one merged Depends line for a .deb. bizInstallDeb.sh, taken
 * from the source tree, forwards its arguments to dpkg. Packages are real ones made by DebFixture
 * inside the temporary folder work, which all tests share. A fake dpkg placed first in PATH checks
 * argument passing, and the real dpkg with a private root checks the returned status.
 */
#include "DebFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// The two shipped scripts, run as corvane-gui and tessel-gui run them.
class TestDebScripts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void debInfoPrintsTwoLines_data();
    void debInfoPrintsTwoLines();
    void debInfoFails_data();
    void debInfoFails();
    void installScriptPassesEachArgumentAsOneWord();
    void installScriptReturnsDpkgStatus();

private:
    // Found through CORVANE_SOURCE_DIR, so the script is tested as it is in the source tree.
    QString installScript() const;
    // Removed with all its content when the test object is destroyed; rows build below their own
    // subfolders.
    QTemporaryDir work;
};

void TestDebScripts::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY2(QFileInfo(DebFixture::debInfoScript()).isExecutable(), qPrintable(DebFixture::debInfoScript()));
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(DebFixture::debInfoScript()).constData(), &status), 0);
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so the mode must be exactly
    // 0755 with none of them set.
    QCOMPARE(int(status.st_mode & 07777), 0755);
}

QString TestDebScripts::installScript() const
{
    return qEnvironmentVariable("CORVANE_SOURCE_DIR") + QStringLiteral("/scripts/bizInstallDeb.sh");
}

void TestDebScripts::debInfoPrintsTwoLines_data()
{
    QTest::addColumn<QString>("depends");
    QTest::addColumn<QByteArray>("extraControl");
    QTest::addColumn<QByteArray>("expected");

    // Depends is printed even when empty, and any Pre-Depends come first, joined with ", ".
    QTest::newRow("no dependencies") << "" << QByteArray() << QByteArray("Package: p\nDepends: \n");
    QTest::newRow("versions, epochs, alternatives") << "a (>= 1:2.0), b | c:any" << QByteArray()
                                                    << QByteArray("Package: p\nDepends: a (>= 1:2.0), b | c:any\n");
    QTest::newRow("pre-depends folded in front")
        << "a" << QByteArray("Pre-Depends: dpkg (>= 1.19)\n") << QByteArray("Package: p\nDepends: dpkg (>= 1.19), a\n");
    QTest::newRow("only pre-depends") << "" << QByteArray("Pre-Depends: z\n") << QByteArray("Package: p\nDepends: z\n");
    // The depends column is empty, so the only Depends field is the folded one in extraControl;
    // its continuation lines are joined with their leading spaces dropped.
    QTest::newRow("continued depends line")
        << "" << QByteArray("Depends: a,\n b (>= 2),\n  c\n") << QByteArray("Package: p\nDepends: a, b (>= 2), c\n");
    QTest::newRow("continued pre-depends line")
        << "a" << QByteArray("Pre-Depends: x,\n y\n") << QByteArray("Package: p\nDepends: x, y, a\n");
    // Field names match regardless of case, yet the output always spells Package and Depends.
    QTest::newRow("field names in lower case")
        << "" << QByteArray("depends: a\npre-depends: z\n") << QByteArray("Package: p\nDepends: z, a\n");
    // Continuation lines of other fields that look like the fields read here.
    QTest::newRow("description lines like fields")
        << "a" << QByteArray("Description: d\n Package: evil\n Depends: evil\nPre-Depends: z\n")
        << QByteArray("Package: p\nDepends: z, a\n");
    // The marker files must never appear: nothing of the field is evaluated.
    QTest::newRow("hostile description")
        << "a"
        << QByteArray("Description: $(touch MARK1) `touch MARK2` \"quoted\" 'single' ; touch MARK3\n"
                      " continued $(touch MARK4) line with a backslash \\\n"
                      " .\n"
                      " | touch MARK5 && touch MARK6 > MARK7\n")
        << QByteArray("Package: p\nDepends: a\n");
}

void TestDebScripts::debInfoPrintsTwoLines()
{
    QFETCH(QString, depends);
    QFETCH(QByteArray, extraControl);
    QFETCH(QByteArray, expected);

    // One folder per data row, named by its tag, so rows never see each other's packages or marker
    // files.
    const QString dir = work.filePath(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(dir));
    const QString mark = dir + "/mark";
    QVERIFY(QDir().mkpath(mark));
    // Each MARK becomes a path into the empty mark folder, e.g. "touch MARK1" turns into "touch
    // <dir>/mark/m1", so any part of the field that got run leaves a file there.
    extraControl.replace("MARK", QFile::encodeName(mark + "/m"));
    const QString deb = DebFixture::makeDeb(dir, "p.deb", "p", depends, extraControl);
    QVERIFY(!deb.isEmpty());

    QByteArray out;
    QByteArray err;
    QProcess process;
    // Running inside mark also catches writes made by relative path.
    process.setWorkingDirectory(mark);
    process.start(DebFixture::debInfoScript(), {deb});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), expected);
    // Beyond the exact output, stderr must be empty and the mark folder must still hold nothing.
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(QDir(mark).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestDebScripts::debInfoFails_data()
{
    QTest::addColumn<QStringList>("arguments");

    // text.deb is plain text; debInfoFails writes it before each row runs.
    QTest::newRow("missing file") << QStringList{work.filePath("missing.deb")};
    QTest::newRow("not a package") << QStringList{work.filePath("text.deb")};
    QTest::newRow("no argument") << QStringList{};
    QTest::newRow("two arguments") << QStringList{work.filePath("text.deb"), work.filePath("text.deb")};
    // A name that looks like an option must also end in failure with nothing printed.
    QTest::newRow("option-like name") << QStringList{"--version"};
}

void TestDebScripts::debInfoFails()
{
    QFETCH(QStringList, arguments);
    QVERIFY(DebFixture::writeFile(work.filePath("text.deb"), "not a package\n"));
    QByteArray out;
    QByteArray err;
    const int status = DebFixture::run(DebFixture::debInfoScript(), arguments, &out, &err);
    // Greater than zero rules out both success and -1, the value run gives when the script did not
    // end normally; failures print nothing on either stream.
    QVERIFY(status > 0);
    QCOMPARE(out, QByteArray());
    QCOMPARE(err, QByteArray());
}

// A dpkg stand-in in front of PATH records its arguments, one a line.
void TestDebScripts::installScriptPassesEachArgumentAsOneWord()
{
    const QString bin = work.filePath("fakebin");
    const QString record = work.filePath("dpkg-args");
    // The fake dpkg writes each argument on its own line and exits 3, so the test sees the exact
    // argument list and whether the script hands back dpkg's status.
    QVERIFY(DebFixture::writeFile(bin + "/dpkg",
                                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$RECORD\"\nexit 3\n",
                                  0755));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", bin + ":" + environment.value("PATH"));
    environment.insert("RECORD", record);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(work.path());
    // A space, a glob, a command substitution and an option-like word, each of which must reach
    // dpkg unchanged after the fixed options and "--".
    const QStringList arguments = {"/tmp/a b.deb", "*.deb", "$(touch x).deb", "-r"};
    process.start(installScript(), arguments);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 3);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Splitting on newlines is enough because no argument here contains one.
    const QStringList seen = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(seen, QStringList({"-i", "--force-depends", "--force-overwrite", "--"}) + arguments);
    // Had the command substitution run, x would exist in work, the working directory.
    QVERIFY(!QFileInfo::exists(work.filePath("x")));
}

// With the real dpkg: a package whose dependency is missing is still installed
// (forced), and a file that is no package gives dpkg's failure.
void TestDebScripts::installScriptReturnsDpkgStatus()
{
    const QString dir = work.filePath("install");
    QVERIFY(QDir().mkpath(dir));
    // missing-package is never installed, so the install succeeds only because the script forces
    // dependencies.
    const QString deb = DebFixture::makeDeb(dir, "lonely.deb", "lonely", "missing-package");
    QVERIFY(!deb.isEmpty());
    const QString root = dir + "/root";
    QVERIFY(DebFixture::makeDpkgRoot(root));
    // The script passes its arguments after "--", so options for a private root
    // go through DPKG_ROOT-free means: run it with dpkg's own admindir options
    // from the environment.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // dpkg reads these variables itself: they give it the private root and admin folder and allow
    // an unprivileged, chrootless install.
    environment.insert("DPKG_ROOT", root);
    environment.insert("DPKG_ADMINDIR", root + "/var/lib/dpkg");
    environment.insert("DPKG_FORCE", "script-chrootless,not-root");
    process.setProcessEnvironment(environment);
    process.start(installScript(), {deb});
    QVERIFY(process.waitForFinished(60000));
    // On failure the script's stderr becomes the message.
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    // The payload file shows the package was unpacked into the private root.
    QVERIFY(QFileInfo::exists(root + "/usr/share/corvane-test/lonely"));

    QVERIFY(DebFixture::writeFile(dir + "/broken.deb", "no package\n"));
    // Reuses the process and its environment; dpkg must reject the text file, and its non-zero
    // status must come back.
    process.start(installScript(), {dir + "/broken.deb"});
    QVERIFY(process.waitForFinished(60000));
    QVERIFY(process.exitCode() != 0);
}

QTEST_GUILESS_MAIN(TestDebScripts)
#include "TestDebScripts.moc"
