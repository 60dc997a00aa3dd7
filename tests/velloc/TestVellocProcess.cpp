#include "VellocFixture.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* kProbe = VELLOC_PROBE;
const uid_t kNobody = 65534;

struct RunResult {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1;
    QByteArray out;
    qint64 pid = 0;
};

bool isRoot()
{
    return geteuid() == 0;
}

// As root, commands run as nobody so that nothing they do can reach another
// user's processes or files.
QStringList asUser(const QStringList& command)
{
    if (!isRoot())
        return command;
    return QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} + command;
}

RunResult run(const QStringList& command, const QMap<QString, QString>& environment, const QByteArray& input = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        if (it.value().isNull())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(command.first(), command.mid(1));
    RunResult result;
    if (!process.waitForStarted(10000))
        return result;
    result.pid = process.processId();
    process.write(input);
    process.closeWriteChannel();
    result.finished = process.waitForFinished(90000);
    result.status = process.exitStatus();
    result.code = process.exitCode();
    result.out = process.readAllStandardOutput();
    return result;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void openUp(const QString& path, mode_t mode)
{
    chmod(QFile::encodeName(path).constData(), mode);
}

} // namespace

class TestVellocProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void forkPidTable_data();
    void forkPidTable();
    void writableAsUser_data();
    void writableAsUser();
    void currentUserWithoutEntry();
    void installAsUser();
    void installAsRootInNamespace();
    void rootSwitchRelaunchEndsOldInstance_data();
    void rootSwitchRelaunchEndsOldInstance();
    void rootSwitchSuccessEndsProgram();

private:
    QString makeStubPkexec(const QString& body);

    QTemporaryDir temp;
    QString appDir;
};

void TestVellocProcess::initTestCase()
{
    QVERIFY(temp.isValid());
    openUp(temp.path(), 0755);
    if (isRoot() && QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("running as root needs setpriv to run the probes as an unprivileged user");
    appDir = temp.filePath("image/root");
    VellocFixture::makeAppDir(appDir, "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool %F\nIcon=tool\n");
    openUp(temp.filePath("image"), 0755);
}

void TestVellocProcess::forkPidTable_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("uidMode");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("killed");
    QTest::newRow("parent, same program, requesting user") << "parent" << "self" << "" << true;
    QTest::newRow("grandparent") << "grandparent" << "self" << "" << true;
    QTest::newRow("no PKEXEC_UID") << "parent" << "unset" << "" << false;
    QTest::newRow("another user asked") << "parent" << "other" << "" << false;
    QTest::newRow("PKEXEC_UID not a number") << "parent" << "garbage" << "" << false;
    QTest::newRow("not an ancestor") << "sibling" << "self" << "" << false;
    QTest::newRow("ancestor running another program") << "shell" << "self" << "" << false;
    QTest::newRow("2^32-1") << "literal" << "self" << "4294967295" << false;
    QTest::newRow("2^31") << "literal" << "self" << "2147483648" << false;
    QTest::newRow("not a number") << "literal" << "self" << "12x" << false;
    QTest::newRow("zero") << "literal" << "self" << "0" << false;
    QTest::newRow("init") << "literal" << "self" << "1" << false;
}

void TestVellocProcess::forkPidTable()
{
    QFETCH(QString, target);
    QFETCH(QString, uidMode);
    QFETCH(QString, value);
    QFETCH(bool, killed);
    QTemporaryDir results;
    openUp(results.path(), 0777);
    const RunResult parent =
        run(asUser({kProbe, "fork-parent", results.path(), target, uidMode, value}), {});
    QVERIFY(parent.finished);
    if (killed) {
        QCOMPARE(parent.status, QProcess::CrashExit);
        QCOMPARE(parent.code, int(SIGKILL));
    } else {
        QCOMPARE(parent.status, QProcess::NormalExit);
        QCOMPARE(parent.code, 0);
        QCOMPARE(readFile(results.filePath("parent.txt")),
                 target == "sibling" ? QByteArray("survived sibling-alive") : QByteArray("survived"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(results.filePath("child.txt")), 10000);
    const QByteArray expected = (killed ? QByteArray::number(parent.pid) : QByteArray("0")) + " env-gone";
    QTRY_COMPARE_WITH_TIMEOUT(readFile(results.filePath("child.txt")), expected, 5000);
}

void TestVellocProcess::writableAsUser_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("usable");
    QTest::newRow("read-only folder") << "ro" << 0555 << QByteArray("0\n");
    QTest::newRow("open folder") << "open" << 0777 << QByteArray("1\n");
}

void TestVellocProcess::writableAsUser()
{
    QFETCH(QString, folder);
    QFETCH(int, mode);
    QFETCH(QByteArray, usable);
    const QString path = temp.filePath(folder);
    QDir().mkpath(path);
    openUp(path, mode);
    const RunResult result = run(asUser({kProbe, "writable", path + "/app/demo"}), {});
    QVERIFY(result.finished);
    QCOMPARE(result.out, usable);
}

void TestVellocProcess::currentUserWithoutEntry()
{
    if (!isRoot())
        QSKIP("needs root to take a user id that the user database does not know");
    const QStringList command{"setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", kProbe, "whoami"};
    QCOMPARE(run(command, {{"USER", "someone"}}).out, QByteArray("[someone]\n"));
    QCOMPARE(run(command, {{"USER", QString()}}).out, QByteArray("[]\n"));
}

void TestVellocProcess::installAsUser()
{
    const QString home = temp.filePath("userhome");
    const QString parent = temp.filePath("userinst");
    QDir().mkpath(home);
    QDir().mkpath(parent);
    if (isRoot()) {
        QVERIFY(chown(QFile::encodeName(home).constData(), kNobody, kNobody) == 0);
        QVERIFY(chown(QFile::encodeName(parent).constData(), kNobody, kNobody) == 0);
    }
    const QString target = parent + "/My Demo";
    const QMap<QString, QString> env{{"APPDIR", appDir}, {"HOME", home}};
    const RunResult result = run(asUser({kProbe, "install", target}), env);
    QVERIFY(result.finished);
    QVERIFY2(result.code == 0, result.out.constData());
    const QString entry = home + "/.local/share/applications/tool.desktop";
    QVERIFY2(result.out.contains("entry: " + entry.toUtf8()), result.out.constData());
    QVERIFY(result.out.contains(QByteArray("counter: ") + QByteArray::number(VellocFixture::payloadCount)));
    QVERIFY(result.out.contains("button: 安装完成"));
    const QString problem = VellocFixture::validateDesktopEntry(entry);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(readFile(entry).contains("Exec=\"" + QFile::encodeName(target) + "//bin/tool\" %F\n"));
    QVERIFY(QFileInfo(target + "/bin/tool").isExecutable());

    const RunResult uninstall = run(asUser({"sh", target + "/uninstall.sh"}), {{"HOME", home}}, "y\n");
    QCOMPARE(uninstall.code, 0);
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(entry));
}

void TestVellocProcess::installAsRootInNamespace()
{
    if (!isRoot())
        QSKIP("the system-wide desktop entry is written only by root");
    if (!QFileInfo(QStringLiteral("/usr/share/applications")).isDir())
        QSKIP("/usr/share/applications is missing, so no tmpfs can be mounted over it");
    if (run({"unshare", "-m", "true"}, {}).code != 0)
        QSKIP("unshare -m is not permitted here, so the root path cannot be kept off the machine");
    const QString out = temp.filePath("rootout");
    QDir().mkpath(out);
    const QString target = temp.filePath("rootinst/Demo Root");
    const QString script = QStringLiteral(
        "set -eu\n"
        "mount -t tmpfs tmpfs /usr/share/applications\n"
        "\"$0\" install \"$1\" > \"$2/out.txt\" || true\n"
        "cp -- /usr/share/applications/tool.desktop \"$2/entry.desktop\" || true\n"
        "printf 'y\\n' | sh \"$1/uninstall.sh\" > /dev/null\n"
        "ls -A /usr/share/applications > \"$2/after.txt\"\n");
    const RunResult result =
        run({"unshare", "-m", "--propagation", "private", "sh", "-c", script, kProbe, target, out}, {{"APPDIR", appDir}});
    QVERIFY(result.finished);
    QCOMPARE(result.code, 0);
    const QByteArray report = readFile(out + "/out.txt");
    QVERIFY2(report.contains("state: 2\n"), report.constData());
    QVERIFY2(report.contains("entry: /usr/share/applications/tool.desktop\n"), report.constData());
    const QString problem = VellocFixture::validateDesktopEntry(out + "/entry.desktop");
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(readFile(out + "/after.txt"), QByteArray());
    QVERIFY(!QFileInfo::exists(target));
}

QString TestVellocProcess::makeStubPkexec(const QString& body)
{
    const QString dir = temp.filePath("stub-" + QString::number(qHash(body)));
    QDir().mkpath(dir);
    openUp(dir, 0755);
    VellocFixture::writeFile(dir + "/pkexec", ("#!/bin/sh\nset -eu\n" + body).toUtf8());
    openUp(dir + "/pkexec", 0755);
    return dir;
}

void TestVellocProcess::rootSwitchRelaunchEndsOldInstance_data()
{
    QTest::addColumn<QString>("installer");
    QTest::newRow("plain path") << QString();
    // env would take these for assignments, print its environment and exit 0.
    QTest::newRow("= in folder and name") << "a=b/PATH=x.installer";
}

// The stub hands the argument list to the real env, as pkexec does.
void TestVellocProcess::rootSwitchRelaunchEndsOldInstance()
{
    QFETCH(QString, installer);
    const QString stubs = makeStubPkexec("PKEXEC_UID=$(id -u)\nexport PKEXEC_UID\nexec \"$@\"\n");
    QString installerPath = QString::fromLocal8Bit(kProbe);
    if (!installer.isEmpty()) {
        installerPath = temp.filePath(installer);
        QDir().mkpath(QFileInfo(installerPath).path());
        openUp(QFileInfo(installerPath).path(), 0755);
        QFile::remove(installerPath);
        QVERIFY(QFile::link(QString::fromLocal8Bit(kProbe), installerPath));
    }
    QTemporaryDir marks;
    openUp(marks.path(), 0777);
    const QString mark = marks.filePath("mark");
    const QMap<QString, QString> env{{"PATH", stubs + ":" + qEnvironmentVariable("PATH")},
                                     {"APPIMAGE", installerPath},
                                     {"APPDIR", appDir},
                                     {"VELLOC_PROBE_MARK", mark}};
    const RunResult old = run(asUser({kProbe, "root-switch"}), env);
    QVERIFY(old.finished);
    QCOMPARE(old.status, QProcess::CrashExit);
    QCOMPARE(old.code, int(SIGKILL));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(mark), "relaunched " + QByteArray::number(old.pid), 10000);
}

void TestVellocProcess::rootSwitchSuccessEndsProgram()
{
    const QString stubs = makeStubPkexec("exit 0\n");
    const QMap<QString, QString> env{{"PATH", stubs + ":" + qEnvironmentVariable("PATH")}, {"APPDIR", appDir}};
    const RunResult result = run(asUser({kProbe, "root-switch"}), env);
    QVERIFY(result.finished);
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.code, 0);
}

QTEST_GUILESS_MAIN(TestVellocProcess)
#include "TestVellocProcess.moc"
