/*
 * Process-level tests that run a probe program and the real tessel-gui as child processes. When
 * the suite runs as root, the probes run as another user through setpriv. They cover how the probe
 * treats a table of pid values across a fork, and the defaults kept when the folder is read-only.
 * They also cover the window state seen by a non-root user, the relaunch through a stub pkexec,
 * and tessel-gui writing its default configuration beside itself. Folders the children must reach
 * are opened up with chmod first.
 */
#include "TesselFixture.h"
#include "tests/fixtures/ChildRun.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Paths supplied by the build definitions.
const char* kProbe = TESSEL_PROBE;
const char* kTesselGui = TESSEL_GUI;

// The exact bytes expected both from the probe's config output, with a newline added, and in the
// file tessel-gui writes.
const QByteArray kDefaultConfig =
    "{\"base\":{\"bizScript\":\"runbiz.sh\",\"filesdir\":[\"$ORIGIN/soft/packages\",\"$ORIGIN/../../soft/packages\"],"
    "\"filessuffix\":[\"*.deb\"],\"height\":480,\"title\":\"文件安装器\",\"useroot\":1,\"width\":800},"
    "\"biz\":{\"appAuthor\":\"none\",\"appEmail\":\"none@example.com\",\"appIcon\":\"\",\"appNameChs\":\"\","
    "\"appNameEng\":\"\",\"appPublisher\":\"none\",\"appVersion\":\"1.0.0\",\"appWebsite\":\"https://www.example.com\","
    "\"files\":[]}}";

using RunResult = ChildRun::Result;
using ChildRun::asUser;
using ChildRun::isRoot;

// Offscreen unless a test names a platform: these runs must not open windows
// on the desktop of whoever runs the tests.
RunResult run(const QStringList& command, QMap<QString, QString> environment = {})
{
    // Only a missing QT_QPA_PLATFORM is filled in; programWritesDefaultsBesideItself sets xcb
    // itself.
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return ChildRun::run(command, environment);
}

void openUp(const QString& path, mode_t mode)
{
    // chmod's result is ignored; a failure shows up in the later checks.
    chmod(QFile::encodeName(path).constData(), mode);
}

} // namespace

class TestTesselProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void forkPidTable_data();
    void forkPidTable();
    void readOnlyFolderKeepsDefaults();
    void unprivilegedUserSeesRootRow();
    void rootSwitchRelaunchEndsOldInstance();
    void programWritesDefaultsBesideItself();

private:
    QTemporaryDir temp;
};

void TestTesselProcess::initTestCase()
{
    QVERIFY(temp.isValid());
    // 0755 lets the child, running as another user, reach folders under temp.
    openUp(temp.path(), 0755);
    if (isRoot() && QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("running as root needs setpriv to run the probes as an unprivileged user");
}

void TestTesselProcess::forkPidTable_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("killed");
    // Only the row naming the real ancestor expects the parent to be killed. Unset, empty,
    // malformed, zero, negative, overlarge or unrelated-process values must leave it alive.
    QTest::newRow("unset") << "unset" << "" << false;
    QTest::newRow("empty") << "literal" << "" << false;
    QTest::newRow("12x") << "literal" << "12x" << false;
    QTest::newRow("0") << "literal" << "0" << false;
    QTest::newRow("-5") << "literal" << "-5" << false;
    QTest::newRow("4294967295") << "literal" << "4294967295" << false;
    QTest::newRow("an unrelated sleep") << "sleep" << "" << false;
    QTest::newRow("the real ancestor") << "parent" << "" << true;
}

void TestTesselProcess::forkPidTable()
{
    QFETCH(QString, target);
    QFETCH(QString, value);
    QFETCH(bool, killed);
    QTemporaryDir results;
    // 0777 lets the probe, as another user, write its result files here.
    openUp(results.path(), 0777);
    const RunResult parent = run(asUser({kProbe, "fork-parent", results.path(), target, value}));
    QVERIFY(parent.finished);
    if (killed) {
        // A parent killed by SIGKILL shows as a crash with the signal as its code.
        QCOMPARE(parent.status, QProcess::CrashExit);
        QCOMPARE(parent.code, int(SIGKILL));
    } else {
        QCOMPARE(parent.status, QProcess::NormalExit);
        // The sleep row writes a different survival line than the others.
        QCOMPARE(TesselFixture::readFile(results.filePath("parent.txt")),
                 target == "sleep" ? QByteArray("survived sleep-alive") : QByteArray("survived"));
    }
    // The child writes its file on its own, so both the file and its contents are waited for, up
    // to 60 seconds each.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(results.filePath("child.txt")), 60000);
    // A parent with pid 4321 that was killed gives "4321 env-gone"; otherwise the line is "0
    // env-gone".
    const QByteArray expected = (killed ? QByteArray::number(parent.pid) : QByteArray("0")) + " env-gone";
    QTRY_COMPARE_WITH_TIMEOUT(TesselFixture::readFile(results.filePath("child.txt")), expected, 60000);
}

void TestTesselProcess::readOnlyFolderKeepsDefaults()
{
    const QString folder = temp.filePath("readonly");
    QDir().mkpath(folder);
    // 0555 forbids writing, so the probe must print the defaults and create no file.
    openUp(folder, 0555);
    const RunResult result = run(asUser({kProbe, "config", folder}));
    QVERIFY(result.finished);
    QCOMPARE(result.code, 0);
    QCOMPARE(result.out, kDefaultConfig + "\n");
    QVERIFY(!QFileInfo::exists(folder + "/tessel-conf.json"));
}

void TestTesselProcess::unprivilegedUserSeesRootRow()
{
    const QString root = temp.filePath("image");
    const QString appFolder = TesselFixture::makeInstallerFolder(root, {"a.deb", "b.deb", "c.deb"});
    QVERIFY(TesselFixture::writeConfig(appFolder, TesselFixture::config({"a.deb", "b.deb", "c.deb"}, "fake.sh")));
    // Each level is opened so the other user can reach the configuration and the package files.
    for (const QString& folder : {root, root + "/usr", appFolder, root + "/soft", root + "/soft/app"})
        openUp(folder, 0755);
    const RunResult result = run(asUser({kProbe, "window", appFolder}));
    QVERIFY(result.finished);
    // Install is disabled and the root row is shown for all three packages, and the probe must not
    // report running as root.
    QVERIFY2(result.out.contains("install-enabled: 0\nroot-row: 1 1 1\nrows: 3\n"), result.out.constData());
    QVERIFY(!result.out.contains("user: root\n"));
}

void TestTesselProcess::rootSwitchRelaunchEndsOldInstance()
{
    const QString stubs = temp.filePath("stubs");
    QDir().mkpath(stubs);
    openUp(stubs, 0755);
    // The stub pkexec sets PKEXEC_UID to the caller's own uid and runs the command without any
    // change of user.
    TesselFixture::writeFile(stubs + "/pkexec",
                             "#!/bin/sh\nset -eu\nPKEXEC_UID=$(id -u)\nexport PKEXEC_UID\nexec \"$@\"\n", 0755);
    const QString appFolder = temp.filePath("switch");
    QDir().mkpath(appFolder);
    openUp(appFolder, 0755);
    QTemporaryDir marks;
    openUp(marks.path(), 0777);
    const QString mark = marks.filePath("mark");
    const QMap<QString, QString> env{{"PATH", stubs + ":" + qEnvironmentVariable("PATH")},
                                     {"APPIMAGE", kProbe},
                                     {"TESSEL_PROBE_MARK", mark}};
    const RunResult old = run(asUser({kProbe, "root-switch", appFolder}), env);
    QVERIFY(old.finished);
    // The old instance must end by SIGKILL.
    QCOMPARE(old.status, QProcess::CrashExit);
    QCOMPARE(old.code, int(SIGKILL));
    const QByteArray uid = QByteArray::number(isRoot() ? 65534 : geteuid());
    // The mark must name the old pid and the expected uid, for example "relaunched 4321 uid 1000".
    QTRY_COMPARE_WITH_TIMEOUT(TesselFixture::readFile(mark), "relaunched " + QByteArray::number(old.pid) + " uid " + uid,
                              60000);
}

void TestTesselProcess::programWritesDefaultsBesideItself()
{
    // tessel-gui asks for the gtk3 theme, which needs a display.
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty())
        QSKIP("xvfb-run is missing");
    const QString folder = temp.filePath("program");
    QDir().mkpath(folder);
    const QString program = folder + "/tessel-gui";
    // A copy is used because the configuration is expected in the same folder as the program.
    QVERIFY(QFile::copy(kTesselGui, program));
    openUp(program, 0755);
    const QString config = folder + "/tessel-conf.json";
    // The program runs until its window closes: end it once the file is there.
    const QString script = QStringLiteral("\"$0\" & p=$!\n"
                                          "i=0; while [ ! -s \"$1\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
                                          "kill \"$p\"; wait \"$p\" || true\n");
    // For sh -c, $0 is the program and $1 the configuration path; xvfb-run -a picks a free display
    // for the xcb platform.
    const RunResult result = run({"xvfb-run", "-a", "sh", "-c", script, program, config}, {{"QT_QPA_PLATFORM", "xcb"}});
    QVERIFY(result.finished);
    // The written file must equal the defaults exactly, without a trailing newline.
    QCOMPARE(TesselFixture::readFile(config), kDefaultConfig);
}

QTEST_GUILESS_MAIN(TestTesselProcess)
#include "TestTesselProcess.moc"
