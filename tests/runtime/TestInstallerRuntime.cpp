// The installer runtime as an end user meets it: installers made as
// "cat runtime image" from mksquashfs images, with an AppRun script that
// records its environment, its arguments and the tree it sees.

#include "RuntimeTestTree.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const char kRecordingAppRun[] = R"(#!/bin/sh
set -eu
out="$RECORD_DIR"
printf '%s' "$APPDIR" > "$out/appdir"
printf '%s' "$APPIMAGE" > "$out/appimage"
printf '%s' "${FORKPID-unset}" > "$out/forkpid"
printf '%s' "${DISPLAY-unset}" > "$out/display"
printf '%s' "${XAUTHORITY-unset}" > "$out/xauthority"
: > "$out/args"
for argument in "$@"; do printf '%s\n' "$argument" >> "$out/args"; done
stat -c '%a' -- "$APPDIR" > "$out/appdir-mode"
cp -a -- "$APPDIR/." "$out/tree"
if [ "${APPRUN_SLEEP-}" = yes ]; then
    printf '%s' "$$" > "$out/pid.tmp"
    mv -- "$out/pid.tmp" "$out/pid"
    exec sleep 600
fi
exit "${APPRUN_EXIT-0}"
)";

struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QByteArray errors;
};

} // namespace

class TestInstallerRuntime : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void runtimeIsMarked();
    void stampChecksLayout_data();
    void stampChecksLayout();
    void unpacksAndRunsAppRun();
    void exitStatusPassesThrough_data();
    void exitStatusPassesThrough();
    void folderRemovedAfterSigkill();
    void minimalEnvironment();
    void damagedInstallersFail_data();
    void damagedInstallersFail();
    void unprivilegedUser();
    void noexecTmpFallsBack();

private:
    QProcessEnvironment environment(const QString& tmp, const QString& record) const;
    Run runInstaller(const QString& installer, const QStringList& arguments, const QProcessEnvironment& env,
        const QString& asUser = QString());
    QStringList leftovers(const QString& tmp) const;

    QTemporaryDir m_work;
    QString m_source;
    QString m_installer;
    QByteArray m_runtime;
    QByteArray m_image;
};

void TestInstallerRuntime::initTestCase()
{
    QVERIFY(m_work.isValid());
    // Readable by an unprivileged user, for the test that runs as one.
    QVERIFY(QFile::setPermissions(m_work.path(), QFile::permissions(m_work.path()) | QFile::ExeOther | QFile::ReadOther));
    m_runtime = RuntimeTestTree::readFile(APPIMAGE_RUNTIME);
    QVERIFY(m_runtime.size() > 1000);
    m_source = m_work.filePath("source");
    QVERIFY(QDir().mkdir(m_source));
    QString error;
    QVERIFY2(RuntimeTestTree::makeSourceTree(m_source, error), qPrintable(error));
    QVERIFY(RuntimeTestTree::writeFile(m_source + "/AppRun", kRecordingAppRun, 0755));
    const QString image = m_work.filePath("image.sqfs");
    QVERIFY2(RuntimeTestTree::makeImage(m_source, image, {}, error), qPrintable(error));
    m_image = RuntimeTestTree::readFile(image);
    m_installer = m_work.filePath("demo app.installer");
    QVERIFY(RuntimeTestTree::writeFile(m_installer, m_runtime + m_image, 0755));
}

QProcessEnvironment TestInstallerRuntime::environment(const QString& tmp, const QString& record) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp);
    env.insert("RECORD_DIR", record);
    env.remove("FORKPID");
    return env;
}

Run TestInstallerRuntime::runInstaller(const QString& installer, const QStringList& arguments,
    const QProcessEnvironment& env, const QString& asUser)
{
    QProcess process;
    process.setProcessEnvironment(env);
    if (asUser.isEmpty())
        process.start(installer, arguments);
    else
        process.start("setpriv", QStringList{"--reuid=" + asUser, "--regid=" + asUser, "--clear-groups", "--",
                                     installer} + arguments);
    Run run;
    if (!process.waitForFinished(120000))
        return run;
    run.exitCode = process.exitCode();
    run.status = process.exitStatus();
    run.errors = process.readAllStandardError();
    return run;
}

QStringList TestInstallerRuntime::leftovers(const QString& tmp) const
{
    return QDir(tmp).entryList({"corvane-installer-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

void TestInstallerRuntime::runtimeIsMarked()
{
    QCOMPARE(m_runtime.mid(0, 4), QByteArray("\x7f" "ELF"));
    QCOMPARE(m_runtime.mid(8, 3), QByteArray("\x41\x49\x02"));
    // The section header table ends the file: e_shoff + e_shnum * e_shentsize.
    const quint64 shoff = qFromLittleEndian<quint64>(m_runtime.constData() + 0x28);
    const quint16 shentsize = qFromLittleEndian<quint16>(m_runtime.constData() + 0x3a);
    const quint16 shnum = qFromLittleEndian<quint16>(m_runtime.constData() + 0x3c);
    QCOMPARE(shoff + quint64(shentsize) * shnum, quint64(m_runtime.size()));
    QProcess file;
    file.start("file", {"-b", APPIMAGE_RUNTIME});
    QVERIFY(file.waitForFinished());
    const QByteArray description = file.readAll();
    QVERIFY2(description.contains("statically linked") && description.contains("stripped")
            && !description.contains("not stripped"),
        description.constData());
}

void TestInstallerRuntime::stampChecksLayout_data()
{
    // The build step that marks the runtime: it accepts only an ELF file whose
    // section header table ends the file, and deletes any other.
    QByteArray unmarked = RuntimeTestTree::readFile(APPIMAGE_RUNTIME);
    unmarked.replace(8, 3, QByteArray(3, '\0'));
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("unmarked runtime") << unmarked << true;
    QTest::newRow("marked already") << m_runtime << true;
    QTest::newRow("a byte after the table") << unmarked + 'x' << false;
    QTest::newRow("an image after the table") << m_runtime + m_image << false;
    QByteArray used = unmarked;
    used[9] = 'z';
    QTest::newRow("identification bytes in use") << used << false;
    QTest::newRow("not ELF") << QByteArray("#!/bin/sh\n") << false;
    QTest::newRow("header cut") << unmarked.left(40) << false;
}

void TestInstallerRuntime::stampChecksLayout()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString path = dir.filePath("runtime");
    QVERIFY(RuntimeTestTree::writeFile(path, file, 0755));
    QProcess stamp;
    stamp.start(RUNTIME_STAMP, {path});
    QVERIFY(stamp.waitForFinished(60000));
    QCOMPARE(stamp.exitStatus(), QProcess::NormalExit);
    QCOMPARE(stamp.exitCode() == 0, accepted);
    QCOMPARE(QFileInfo::exists(path), accepted);
    if (accepted)
        QCOMPARE(RuntimeTestTree::readFile(path), m_runtime);
    else
        QVERIFY(!stamp.readAllStandardError().isEmpty());
}

void TestInstallerRuntime::unpacksAndRunsAppRun()
{
    QTemporaryDir tmp;
    QTemporaryDir record;
    QProcessEnvironment env = environment(tmp.path(), record.path());
    env.insert("FORKPID", "4321");
    env.insert("DISPLAY", ":77");
    env.insert("XAUTHORITY", "/home/someone/.Xauthority");
    const QStringList arguments{"first", "two words", "", "--flag=$HOME;*"};

    // Started through a relative path: APPIMAGE is still absolute.
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_work.path());
    process.start("./demo app.installer", arguments);
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

    const QString dir = record.path();
    const QString appDir = QString::fromLocal8Bit(RuntimeTestTree::readFile(dir + "/appdir"));
    QVERIFY2(appDir.startsWith(tmp.path() + "/corvane-installer-"), qPrintable(appDir));
    QCOMPARE(RuntimeTestTree::readFile(dir + "/appdir-mode"), QByteArray("700\n"));
    QCOMPARE(QString::fromLocal8Bit(RuntimeTestTree::readFile(dir + "/appimage")), QFileInfo(m_installer).canonicalFilePath());
    QCOMPARE(RuntimeTestTree::readFile(dir + "/forkpid"), QByteArray("4321"));
    QCOMPARE(RuntimeTestTree::readFile(dir + "/display"), QByteArray(":77"));
    QCOMPARE(RuntimeTestTree::readFile(dir + "/xauthority"), QByteArray("/home/someone/.Xauthority"));
    QCOMPARE(RuntimeTestTree::readFile(dir + "/args"), arguments.join('\n').toLocal8Bit() + '\n');

    QString difference;
    QVERIFY2(RuntimeTestTree::sameTree(m_source, dir + "/tree", difference), qPrintable(difference));
    QVERIFY(!QFileInfo::exists(appDir));
    QVERIFY(leftovers(tmp.path()).isEmpty());
}

void TestInstallerRuntime::exitStatusPassesThrough_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("success") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("42") << 42;
    QTest::newRow("127") << 127;
    QTest::newRow("255") << 255;
}

void TestInstallerRuntime::exitStatusPassesThrough()
{
    QFETCH(int, status);
    QTemporaryDir tmp;
    QTemporaryDir record;
    QProcessEnvironment env = environment(tmp.path(), record.path());
    env.insert("APPRUN_EXIT", QString::number(status));
    const Run run = runInstaller(m_installer, {}, env);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, status);
    QVERIFY(leftovers(tmp.path()).isEmpty());
}

void TestInstallerRuntime::folderRemovedAfterSigkill()
{
    QTemporaryDir tmp;
    QTemporaryDir record;
    QProcessEnvironment env = environment(tmp.path(), record.path());
    env.insert("APPRUN_SLEEP", "yes");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(m_installer, QStringList());
    QVERIFY(process.waitForStarted());
    const QString pidFile = record.path() + "/pid";
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pidFile), 60000);
    const pid_t child = RuntimeTestTree::readFile(pidFile).toInt();
    QVERIFY(child > 0 && child != process.processId());
    const QString appDir = QString::fromLocal8Bit(RuntimeTestTree::readFile(record.path() + "/appdir"));
    QVERIFY(QFileInfo::exists(appDir));

    QCOMPARE(::kill(child, SIGKILL), 0);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 128 + SIGKILL);
    QVERIFY(!QFileInfo::exists(appDir));
    QVERIFY(leftovers(tmp.path()).isEmpty());
}

void TestInstallerRuntime::minimalEnvironment()
{
    // pkexec hands over little more than the variables env sets.
    QTemporaryDir record;
    QProcessEnvironment env;
    env.insert("RECORD_DIR", record.path());
    env.insert("FORKPID", "99");
    const Run run = runInstaller(m_installer, {"x"}, env);
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, run.errors.constData());
    const QString appDir = QString::fromLocal8Bit(RuntimeTestTree::readFile(record.path() + "/appdir"));
    QVERIFY2(appDir.startsWith("/tmp/corvane-installer-"), qPrintable(appDir));
    QVERIFY(!QFileInfo::exists(appDir));
    QCOMPARE(RuntimeTestTree::readFile(record.path() + "/forkpid"), QByteArray("99"));
    QCOMPARE(RuntimeTestTree::readFile(record.path() + "/display"), QByteArray("unset"));
}

void TestInstallerRuntime::damagedInstallersFail_data()
{
    const int runtime = m_runtime.size();
    const int imageSize = m_image.size();
    const int inodeTable = int(qFromLittleEndian<qint64>(m_image.constData() + 64));
    QTest::addColumn<QByteArray>("installer");
    QByteArray flipped;
    QTest::newRow("runtime alone") << m_runtime;
    QTest::newRow("superblock cut") << m_runtime + m_image.left(50);
    QTest::newRow("half the image") << m_runtime + m_image.left(imageSize / 2);
    QTest::newRow("image short by 4097 bytes") << m_runtime + m_image.left(imageSize - 4097);
    flipped = m_runtime + m_image;
    flipped[runtime + 1] = 'Q';
    QTest::newRow("magic damaged") << flipped;
    flipped = m_runtime + m_image;
    flipped[runtime + 200] = char(flipped[runtime + 200] ^ 0x10);
    QTest::newRow("first data block damaged") << flipped;
    flipped = m_runtime + m_image;
    flipped[runtime + inodeTable + 40] = char(flipped[runtime + inodeTable + 40] ^ 0x01);
    QTest::newRow("inode table damaged") << flipped;
    flipped = m_runtime + QByteArray(4096, '\0') + m_image;
    QTest::newRow("image not right behind the ELF") << flipped;
}

void TestInstallerRuntime::damagedInstallersFail()
{
    QFETCH(QByteArray, installer);
    QTemporaryDir tmp;
    QTemporaryDir record;
    const QString path = tmp.filePath("damaged.installer");
    QVERIFY(RuntimeTestTree::writeFile(path, installer, 0755));
    const Run run = runInstaller(path, {}, environment(tmp.path(), record.path()));
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.errors.contains("damaged") || run.errors.contains("unpack"), run.errors.constData());
    QVERIFY(!QFileInfo::exists(record.path() + "/appdir"));
    QVERIFY(leftovers(tmp.path()).isEmpty());
}

void TestInstallerRuntime::unprivilegedUser()
{
    if (::geteuid() != 0)
        QSKIP("runs as an ordinary user already; the other tests cover it");
    QTemporaryDir tmp;
    QTemporaryDir record;
    for (const QString& dir : {tmp.path(), record.path()})
        QVERIFY(QFile::setPermissions(dir, QFile::Permissions(0x7777)));
    QProcessEnvironment env = environment(tmp.path(), record.path());
    env.insert("HOME", tmp.path());
    const Run run = runInstaller(m_installer, {"as", "nobody"}, env, "65534");
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, run.errors.constData());
    const QString appDir = QString::fromLocal8Bit(RuntimeTestTree::readFile(record.path() + "/appdir"));
    QVERIFY(appDir.startsWith(tmp.path()));
    QVERIFY(!QFileInfo::exists(appDir));
    QVERIFY2(leftovers(tmp.path()).isEmpty(), qPrintable(leftovers(tmp.path()).join(' ')));
    QString difference;
    QVERIFY2(RuntimeTestTree::sameTree(m_source, record.path() + "/tree", difference), qPrintable(difference));
}

void TestInstallerRuntime::noexecTmpFallsBack()
{
    QTemporaryDir tmp;
    QTemporaryDir record;
    const QByteArray mountPoint = QFile::encodeName(tmp.path());
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=64m") != 0)
        QSKIP("cannot mount a noexec file system here (needs root and mount rights)");
    const Run run = runInstaller(m_installer, {}, environment(tmp.path(), record.path()));
    const QStringList left = leftovers(tmp.path());
    ::umount(mountPoint.constData());
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, run.errors.constData());
    const QString appDir = QString::fromLocal8Bit(RuntimeTestTree::readFile(record.path() + "/appdir"));
    QVERIFY2(!appDir.isEmpty() && !appDir.startsWith(tmp.path()), qPrintable(appDir));
    QVERIFY(!QFileInfo::exists(appDir));
    QVERIFY(left.isEmpty());
}

QTEST_GUILESS_MAIN(TestInstallerRuntime)
#include "TestInstallerRuntime.moc"
