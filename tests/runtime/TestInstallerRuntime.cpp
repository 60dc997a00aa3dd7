// The installer runtime as an end user meets it: installers made as
// "cat runtime image" from mksquashfs images, with an AppRun script that
// records its environment, its arguments and the tree it sees.

#include "CraftedImage.h"
#include "RuntimeTestTree.h"
#include "lib/squashfs/SqfsFormat.h"
#include "tests/fixtures/NeedsRoot.h"
#include "tests/fixtures/TestAccounts.h"
#include "tests/squashfs/SqfsTestTrees.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <lzma.h>
#include <linux/close_range.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kRecordingAppRun[] = R"(#!/bin/sh
set -eu
# Its records stay readable to the test whatever umask the runtime had.
umask 022
# The shell needs descriptors above 10 for its redirections.
[ -z "${APPRUN_NOFILE-}" ] || ulimit -n "$APPRUN_NOFILE"
out="$RECORD_DIR"
printf '%s' "$APPDIR" > "$out/appdir"
printf '%s' "$APPIMAGE" > "$out/appimage"
printf '%s' "${FORKPID-unset}" > "$out/forkpid"
printf '%s' "${DISPLAY-unset}" > "$out/display"
printf '%s' "${XAUTHORITY-unset}" > "$out/xauthority"
: > "$out/args"
for argument in "$@"; do printf '%s\n' "$argument" >> "$out/args"; done
stat -c '%a' -- "$APPDIR" > "$out/appdir-mode"
if [ "${APPRUN_HOLD-}" = yes ]; then
    # The test looks at the folder itself, which this user may not read whole.
    : > "$out/held"
    i=0
    while [ ! -e "$out/go" ] && [ "$i" -lt 3000 ]; do sleep 0.1; i=$((i + 1)); done
    exit 0
fi
cp -a -- "$APPDIR/." "$out/tree"
if [ "${APPRUN_SLEEP-}" = yes ]; then
    printf '%s' "$$" > "$out/pid.tmp"
    mv -- "$out/pid.tmp" "$out/pid"
    exec sleep 600
fi
exit "${APPRUN_EXIT-0}"
)";

// Starts its program as a user's session would: with only the standard
// streams open (whatever the test inherited), and under a soft open-file
// limit and a umask when given.
class SessionProcess : public QProcess {
public:
    int descriptors = 0; // 0 leaves the limit
    int mask = -1;       // -1 leaves the umask

protected:
    void setupChildProcess() override
    {
        // A limit that cannot be set fails the row instead of running it
        // under the inherited one.
        if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
            ::_exit(127);
        struct rlimit limit {};
        if (descriptors > 0) {
            if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
                ::_exit(127);
            limit.rlim_cur = rlim_t(descriptors);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                ::_exit(127);
        }
        if (mask >= 0)
            ::umask(mode_t(mask));
    }
};

// An image whose paths are long where it is small: a chain of folders,
// each named with 250 bytes, and files in the deepest, beside appRun at the
// top, all uncompressed.
QByteArray deepLongNamesImage(const QByteArray& appRun, int depth, int files)
{
    using sqfsfmt::InodeDir;
    using sqfsfmt::InodeFile;
    CraftedImage image(4096);
    uint32_t number = 1;
    std::vector<CraftedImage::Entry> entries;
    for (int i = 0; i < files; ++i) {
        const uint32_t file = ++number;
        entries.push_back({QByteArray::number(100000 + i).toStdString(), image.addFile(file, 0, 0, {}), file, InodeFile});
    }
    const std::string name(250, 'n');
    for (int level = 0; level < depth; ++level) {
        const uint32_t folder = ++number;
        const uint64_t ref = image.addFolder(folder, image.addListing(entries), folder + 1);
        entries = {{name, ref, folder, InodeDir}};
    }
    const uint32_t script = ++number;
    const uint64_t data = image.addData(appRun);
    // An uncompressed block: its size with bit 24 set.
    const uint64_t scriptRef
        = image.addFile(script, data, uint64_t(appRun.size()), {uint32_t(appRun.size()) | (1u << 24)}, 1, 0755);
    entries.insert(entries.begin(), {"AppRun", scriptRef, script, InodeFile});
    const uint32_t root = ++number;
    return image.finish(image.addFolder(root, image.addListing(entries), root + 1), number);
}

// The peak resident set of process pid so far, in KiB; -1 when unknown.
long peakKib(qint64 pid)
{
    const QByteArray status = RuntimeTestTree::readFile(QString("/proc/%1/status").arg(pid));
    const QRegularExpressionMatch match = QRegularExpression("VmHWM:\\s+(\\d+) kB").match(QString::fromLatin1(status));
    return match.hasMatch() ? match.captured(1).toLong() : -1;
}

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
    void parentRules_data();
    void parentRules();
    void refusalNamesEveryReason();
    void swapRaceByAnotherUser();
    void bombRefusedBeforeWriting_data();
    void bombRefusedBeforeWriting();
    void signalDuringUnpack_data();
    void signalDuringUnpack();
    void unpacksUnderLimits_data();
    void unpacksUnderLimits();
    void memoryBoundedByImage();

private:
    QProcessEnvironment environment(const QString& tmp, const QString& record) const;
    // whileRunning, when given, is called once the installer has started.
    Run runInstaller(const QString& installer, const QStringList& arguments, const QProcessEnvironment& env,
        const QString& asUser = QString(), int descriptors = 0, int mask = -1,
        const std::function<void(QProcess&)>& whileRunning = nullptr);
    QStringList leftovers(const QString& tmp) const;

    QTemporaryDir m_work;
    QTemporaryDir m_accounts;
    // Why root's rows with the test's own accounts cannot run; empty when they can.
    QString m_noNamespace;
    QString m_source;
    QString m_installer;
    QByteArray m_runtime;
    QByteArray m_image;
    QString m_slowInstaller;
};

void TestInstallerRuntime::initTestCase()
{
    QVERIFY(m_work.isValid());
    QVERIFY(m_accounts.isValid());
    if (::geteuid() == 0) {
        // Whose private group 65534 is comes from the test's own accounts,
        // for the runtimes started here too.
        QVERIFY(TestAccounts::write(m_accounts.path()));
        m_noNamespace = TestAccounts::enterNamespace(m_accounts.path());
    }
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
    const QProcessEnvironment& env, const QString& asUser, int descriptors, int mask,
    const std::function<void(QProcess&)>& whileRunning)
{
    SessionProcess process;
    process.descriptors = descriptors;
    process.mask = mask;
    process.setProcessEnvironment(env);
    if (asUser.isEmpty())
        process.start(installer, arguments);
    else
        process.start("setpriv", QStringList{"--reuid=" + asUser, "--regid=" + asUser, "--clear-groups", "--",
                                     installer} + arguments);
    const bool started = process.waitForStarted();
    if (started && whileRunning)
        whileRunning(process);
    Run run;
    // It may have ended while whileRunning waited.
    if (!started || (process.state() != QProcess::NotRunning && !process.waitForFinished(120000)))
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
    // Shared like /tmp: a folder that others may write to is used only when sticky.
    QCOMPARE(::chmod(QFile::encodeName(tmp.path()).constData(), 01777), 0);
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
    SKIP_UNLESS_ROOT(" to mount a noexec file system");
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=64m") != 0)
        QSKIP("cannot mount a noexec file system here (no mount rights)");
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

void TestInstallerRuntime::parentRules_data()
{
    // How TMPDIR is made (below a fresh root-owned folder of mode 0755), who
    // runs the installer (root, or the user inst), and whether the runtime
    // may unpack there; when it may not, why, as its line on standard error
    // says.
    QTest::addColumn<QString>("tmpdir");
    QTest::addColumn<int>("owner");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("user");
    // /etc/gshadow while it runs: empty for the test's own, else the mode of
    // a copy of it (root:shadow, as Debian's) and a line added to it.
    QTest::addColumn<QString>("gshadow");
    QTest::addColumn<bool>("used");
    QTest::addColumn<QString>("reason");
    const int inst = int(TestAccounts::kInstallingUser);
    const int shared = int(TestAccounts::kSharedGroup);
    QTest::newRow("private to root") << "t" << 0 << 0700 << 0 << 0 << "" << true << "";
    QTest::newRow("shared and sticky") << "t" << 0 << 01777 << 0 << 0 << "" << true << "";
    QTest::newRow("shared, not sticky") << "t" << 0 << 0777 << 0 << 0 << "" << false
                                        << "t is writable by others, without the sticky bit";
    // The group 65534, also the primary group of sync (TestAccounts), so a
    // group that holds users root does not trust.
    QTest::newRow("group-writable, not sticky")
        << "t" << 0 << 0775 << 65534 << 0 << "" << false
        << "t is writable by a group that holds other users, without the sticky bit";
    QTest::newRow("another user's") << "t" << 65534 << 0755 << 65534 << 0 << "" << false
                                    << "t is owned by another user";
    QTest::newRow("below another user's folder") << "n/t" << 65534 << 0755 << 65534 << 0 << "" << false
                                                 << "n is owned by another user";
    QTest::newRow("a colon in the path") << "a:b" << 0 << 0700 << 0 << 0 << "" << false
                                         << "the path holds ':', ';' or '$'";
    QTest::newRow("a semicolon in the path") << "a;b" << 0 << 0700 << 0 << 0 << "" << false
                                             << "the path holds ':', ';' or '$'";
    QTest::newRow("missing") << "gone" << -1 << 0 << 0 << 0 << "" << false << "No such file or directory";
    // The user's own TMPDIR, made under umask 002 with private groups. Only
    // root, or one root named there, can add members in gshadow, so one the
    // user may not read lists nobody, as a missing one does.
    QTest::newRow("the user's own, its private group may write, gshadow closed to the user")
        << "t" << inst << 0775 << inst << inst << "0640" << true << "";
    QTest::newRow("the user's own, set-group-ID, its private group may write, gshadow closed to the user")
        << "t" << inst << 02775 << inst << inst << "0640" << true << "";
    QTest::newRow("the user's own, its private group may write, gshadow lists another member")
        << "t" << inst << 0775 << inst << inst << "0644 inst:!::third" << false
        << "t is writable by a group that holds other users, without the sticky bit";
    QTest::newRow("the user's own, a group listing another user may write, gshadow closed to the user")
        << "t" << inst << 0775 << shared << inst << "0640" << false
        << "t is writable by a group that holds other users, without the sticky bit";
}

void TestInstallerRuntime::parentRules()
{
    if (::geteuid() != 0)
        QSKIP("needs root to give folders away");
    if (!m_noNamespace.isEmpty())
        QSKIP(qPrintable(m_noNamespace));
    QFETCH(QString, tmpdir);
    QFETCH(int, owner);
    QFETCH(int, mode);
    QFETCH(int, group);
    QFETCH(int, user);
    QFETCH(QString, gshadow);
    QFETCH(bool, used);
    QFETCH(QString, reason);
    QTemporaryDir base;
    QTemporaryDir record;
    QVERIFY(QFile::setPermissions(base.path(), QFile::Permissions(0x7755)));
    if (user != 0)
        QCOMPARE(::chmod(QFile::encodeName(record.path()).constData(), 0777), 0);
    const QString parent = base.filePath(tmpdir);
    // The folder (and, for "n/t", the one above it) gets the owner and mode;
    // an owner of -1 leaves it missing.
    const QString owned = tmpdir.contains('/') ? base.filePath(tmpdir.section('/', 0, 0)) : parent;
    if (owner >= 0) {
        QVERIFY(QDir().mkpath(parent));
        QCOMPARE(::chown(QFile::encodeName(owned).constData(), uid_t(owner), gid_t(group)), 0);
        QCOMPARE(::chmod(QFile::encodeName(owned).constData(), mode_t(mode)), 0);
    }
    bool gshadowBound = false;
    const auto unbind = qScopeGuard([&gshadowBound] {
        if (gshadowBound)
            ::umount2("/etc/gshadow", MNT_DETACH);
    });
    if (!gshadow.isEmpty()) {
        const QString copy = base.filePath("gshadow");
        QByteArray text = RuntimeTestTree::readFile("/etc/gshadow");
        const QString line = gshadow.section(' ', 1);
        if (!line.isEmpty())
            text += line.toUtf8() + '\n';
        // Debian's shadow group.
        QVERIFY(RuntimeTestTree::writeFile(copy, text, gshadow.section(' ', 0, 0).toInt(nullptr, 8)));
        QCOMPARE(::chown(QFile::encodeName(copy).constData(), 0, 42), 0);
        QCOMPARE(::mount(QFile::encodeName(copy).constData(), "/etc/gshadow", nullptr, MS_BIND, nullptr), 0);
        gshadowBound = true;
    }
    const Run run = runInstaller(m_installer, {}, environment(parent, record.path()),
                                 user != 0 ? QString::number(user) : QString());
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, run.errors.constData());
    const QString appDir = QString::fromLocal8Bit(RuntimeTestTree::readFile(record.path() + "/appdir"));
    QVERIFY(!appDir.isEmpty());
    QCOMPARE(appDir.startsWith(parent + "/corvane-installer-"), used);
    QVERIFY(!QFileInfo::exists(appDir));
    QVERIFY(leftovers(parent).isEmpty());
    // One line says why TMPDIR was passed over, naming where the runtime
    // unpacked instead; none when it was used.
    const QString path = reason.startsWith(tmpdir.section('/', 0, 0) + ' ') ? base.filePath(reason) : reason;
    const QByteArray line = "not unpacking under TMPDIR " + QFile::encodeName(parent) + ": " + QFile::encodeName(path)
                            + "; unpacking under " + QFile::encodeName(QFileInfo(appDir).path()) + " instead\n";
    QCOMPARE(run.errors.contains(line), !used);
    QCOMPARE(run.errors.contains("TMPDIR"), !used);
}

// No folder is usable: the refusal names each candidate with why it is
// not, in a mount namespace of its own whose temporary folders fail each in
// another way. The installer is run through a descriptor opened before /tmp,
// which holds it, is covered.
void TestInstallerRuntime::refusalNamesEveryReason()
{
    SKIP_UNLESS_ROOT(" to mount over the temporary folders");
    if (!m_noNamespace.isEmpty())
        QSKIP(qPrintable(m_noNamespace));
    const QString script = QStringLiteral(
        "set -eu\n"
        "exec 3< \"$1\"\n"
        "mount -t tmpfs -o noexec,mode=0755 tmpfs /var/tmp\n"
        "mkdir -- /var/tmp/t\n"
        "chown 65534:65534 -- /var/tmp/t\n"
        "mount -t tmpfs -o mode=0775,gid=65534 tmpfs /dev/shm\n"
        "mount -t tmpfs -o mode=0777 tmpfs /tmp\n"
        "exec env -u XDG_RUNTIME_DIR TMPDIR=/var/tmp/t HOME=/nonexistent /proc/self/fd/3\n");
    QProcess process;
    process.start("unshare", {"-m", "--propagation", "private", "sh", "-c", script, "sh", m_installer});
    QVERIFY(process.waitForStarted());
    QVERIFY(process.waitForFinished(120000));
    const QByteArray errors = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 1, errors.constData());
    QVERIFY2(errors.endsWith(": no folder to unpack into:\n"
                             "  /var/tmp/t: /var/tmp/t is owned by another user\n"
                             "  /tmp: /tmp is writable by others, without the sticky bit\n"
                             "  /var/tmp: mounted noexec\n"
                             "  /dev/shm: /dev/shm is writable by a group that holds other users, without the sticky bit\n"
                             "  /nonexistent: No such file or directory\n"),
             errors.constData());
}

void TestInstallerRuntime::swapRaceByAnotherUser()
{
    // Root runs an installer with a TMPDIR that belongs to nobody (uid
    // 65534), as "sudo -E" hands over. Nobody swaps every fresh
    // corvane-installer-* folder there for one holding its own AppRun; that
    // AppRun must never run as root.
    if (::geteuid() != 0)
        QSKIP("needs root and a second user");
    QTemporaryDir base;
    QTemporaryDir record;
    QVERIFY(QFile::setPermissions(base.path(), QFile::Permissions(0x7755)));
    const QString theirs = base.filePath("nobody-tmp");
    QVERIFY(QDir().mkdir(theirs));
    QCOMPARE(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    QCOMPARE(::chmod(QFile::encodeName(theirs).constData(), 0700), 0);
    const QString marker = theirs + "/ran-as-root";
    static const char attack[] = R"sh(
dir="$1"; marker="$2"
while :; do
  for d in "$dir"/corvane-installer-*; do
    [ -d "$d" ] || continue
    mv -- "$d" "$dir/moved.$$.$(date +%s%N)" 2>/dev/null || continue
    mkdir -- "$d" && printf '#!/bin/sh\nid -u > "%s"\n' "$marker" > "$d/AppRun" && chmod 755 -- "$d/AppRun"
  done
done
)sh";
    QProcess attacker;
    attacker.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "sh", "-c",
                                  attack, "attacker", theirs, marker});
    QVERIFY(attacker.waitForStarted());
    for (int round = 0; round < 3; ++round) {
        QFile::remove(record.path() + "/appdir");
        const Run run = runInstaller(m_installer, {}, environment(theirs, record.path()));
        QCOMPARE(run.status, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 0, run.errors.constData());
        const QString appDir = QString::fromLocal8Bit(RuntimeTestTree::readFile(record.path() + "/appdir"));
        QVERIFY2(!appDir.startsWith(theirs), qPrintable(appDir));
    }
    attacker.kill();
    attacker.waitForFinished();
    QVERIFY(!QFileInfo::exists(marker));
    QVERIFY(leftovers(theirs).isEmpty());
}

namespace {

// One xz stream of a block of zeros, as the image stores a data block.
QByteArray xzZeros(int size)
{
    const QByteArray zeros(size, '\0');
    QByteArray out(size + 1024, Qt::Uninitialized);
    size_t written = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const uint8_t*>(zeros.constData()),
            size_t(zeros.size()), reinterpret_cast<uint8_t*>(out.data()), &written, size_t(out.size()))
        != LZMA_OK)
        return QByteArray();
    out.resize(int(written));
    return out;
}

} // namespace

void TestInstallerRuntime::bombRefusedBeforeWriting_data()
{
    // Small images that claim far more than a 32 MiB file system with 5000
    // inodes holds: folders that share one listing of names of one 16 MiB
    // file, and many file inodes that share one run of blocks.
    QTest::addColumn<int>("folders");
    QTest::addColumn<int>("names");
    QTest::addColumn<int>("files");
    QTest::newRow("1000 folders sharing 1000 names of one file") << 1000 << 1000 << 1;
    QTest::newRow("300 files sharing their blocks") << 1 << 1 << 300;
}

void TestInstallerRuntime::bombRefusedBeforeWriting()
{
    QFETCH(int, folders);
    QFETCH(int, names);
    QFETCH(int, files);
    const uint32_t blockSize = 131072;
    const uint64_t fileSize = 16u << 20;
    const QByteArray block = xzZeros(int(blockSize));
    QVERIFY(!block.isEmpty());
    CraftedImage image(blockSize);
    uint64_t start = 0;
    for (uint64_t i = 0; i < fileSize / blockSize; ++i) {
        const uint64_t at = image.addData(block);
        start = i == 0 ? at : start;
    }
    const std::vector<uint32_t> words(fileSize / blockSize, uint32_t(block.size()));
    uint32_t number = 1;
    std::vector<CraftedImage::Entry> fileNames;
    for (int f = 0; f < files; ++f) {
        const uint64_t ref = image.addFile(number, start, fileSize, words);
        for (int n = 0; n < names; ++n)
            fileNames.push_back({QString("f%1-%2").arg(f).arg(n).toStdString(), ref, number, sqfsfmt::InodeFile});
        ++number;
    }
    const CraftedImage::Listing shared = image.addListing(fileNames);
    std::vector<CraftedImage::Entry> rootEntries;
    const uint32_t rootNumber = number + uint32_t(folders);
    for (int d = 0; d < folders; ++d) {
        const uint64_t ref = image.addFolder(number, shared, rootNumber);
        rootEntries.push_back({QString("d%1").arg(d).toStdString(), ref, number, sqfsfmt::InodeDir});
        ++number;
    }
    const uint64_t root = image.addFolder(rootNumber, image.addListing(rootEntries), rootNumber + 1);
    const QByteArray bomb = image.finish(root, rootNumber);
    QVERIFY2(bomb.size() < 1024 * 1024, qPrintable(QString::number(bomb.size())));

    QTemporaryDir tmp;
    QTemporaryDir record;
    const QString installer = record.filePath("bomb.installer");
    QVERIFY(RuntimeTestTree::writeFile(installer, m_runtime + bomb, 0755));
    const QByteArray mountPoint = QFile::encodeName(tmp.path());
    SKIP_UNLESS_ROOT(" to mount a small file system");
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32m,nr_inodes=5000,mode=1777") != 0)
        QSKIP("cannot mount a small file system here (no mount rights)");
    struct statvfs before {};
    ::statvfs(mountPoint.constData(), &before);
    QProcessEnvironment env = environment(tmp.path(), record.path());
    const Run run = runInstaller(installer, {}, env);
    struct statvfs after {};
    ::statvfs(mountPoint.constData(), &after);
    const QStringList left = leftovers(tmp.path());
    ::umount(mountPoint.constData());
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.errors.contains("not enough free space") || run.errors.contains("too many entries"),
        run.errors.constData());
    // The refusal names the figures.
    QVERIFY2(QRegularExpression("[0-9],[0-9]{3}").match(QString::fromLocal8Bit(run.errors)).hasMatch(),
        run.errors.constData());
    QCOMPARE(after.f_bfree, before.f_bfree);
    QCOMPARE(after.f_ffree, before.f_ffree);
    QVERIFY(left.isEmpty());
    QVERIFY(!QFileInfo::exists(record.path() + "/appdir"));
}

void TestInstallerRuntime::signalDuringUnpack_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestInstallerRuntime::signalDuringUnpack()
{
    // The installer is frozen while its unpacking is under way (the small
    // file "aaa" is out, the large one follows), then gets the signal: it
    // must remove its folder, start nothing, and end by that signal.
    QFETCH(int, signalNumber);
    if (m_slowInstaller.isEmpty()) {
        const QString source = m_work.filePath("slow-source");
        QVERIFY(QDir().mkdir(source));
        QVERIFY(RuntimeTestTree::writeFile(source + "/AppRun", kRecordingAppRun, 0755));
        QVERIFY(RuntimeTestTree::writeFile(source + "/aaa", "first\n", 0644));
        QVERIFY(RuntimeTestTree::writeFile(source + "/big.bin", SqfsTestTrees::randomBytes(192 << 20, 1), 0644));
        const QString imagePath = m_work.filePath("slow.sqfs");
        QString error;
        QVERIFY2(RuntimeTestTree::makeImage(source, imagePath, {"-noD", "-noF"}, error), qPrintable(error));
        m_slowInstaller = m_work.filePath("slow.installer");
        QVERIFY(RuntimeTestTree::writeFile(m_slowInstaller, m_runtime + RuntimeTestTree::readFile(imagePath), 0755));
    }
    // On a crowded machine this test may be held up long enough for the
    // unpacking to end before the stop; that run says nothing, so it is
    // dropped and the installer started again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QTemporaryDir tmp;
        QTemporaryDir record;
        QProcess process;
        process.setProcessEnvironment(environment(tmp.path(), record.path()));
        process.start(m_slowInstaller, QStringList());
        QVERIFY(process.waitForStarted());
        const pid_t pid = pid_t(process.processId());
        QString folder;
        QElapsedTimer timer;
        timer.start();
        bool stopped = false;
        while (!stopped && timer.elapsed() < 60000 && process.state() == QProcess::Running) {
            const QStringList made = leftovers(tmp.path());
            if (!made.isEmpty() && QFileInfo::exists(tmp.filePath(made.first() + "/aaa"))) {
                QCOMPARE(::kill(pid, SIGSTOP), 0);
                stopped = true;
                folder = tmp.filePath(made.first());
            }
        }
        const bool underWay = stopped && QFileInfo(folder + "/big.bin").size() < (192 << 20)
            && !QFileInfo::exists(record.path() + "/appdir");
        if (!underWay) {
            if (process.state() == QProcess::Running) {
                ::kill(pid, SIGKILL);
                ::kill(pid, SIGCONT);
            }
            QVERIFY(process.waitForFinished(60000));
            continue;
        }
        QCOMPARE(::kill(pid, signalNumber), 0);
        QCOMPARE(::kill(pid, SIGCONT), 0);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(leftovers(tmp.path()).isEmpty());
        QVERIFY(!QFileInfo::exists(record.path() + "/appdir"));
        return;
    }
    QFAIL("the unpacking was never seen under way");
}

void TestInstallerRuntime::unpacksUnderLimits_data()
{
    // Applications unpacked as an end user's installer would, under the
    // limits and settings of the user's session: the folder must be
    // unpacked with the image's modes, AppRun run, and the folder removed.
    // "duplicated": files that come twice (see makeDuplicatedTree), many
    // small ones each in a fragment block of its own, or in whole blocks
    // kept open for their copies; "branches": branches of nested folders;
    // "closed": files in folders closed to their owner, hard-linked from
    // another folder (see makeClosedTree), looked at while AppRun runs.
    QTest::addColumn<QString>("tree");
    QTest::addColumn<int>("files");    // duplicated files, or branches
    QTest::addColumn<int>("size");     // their size, or the branches' depth
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<QString>("defaultAcl");
    QTest::addColumn<int>("descriptors"); // the soft open-file limit; 0 leaves it
    QTest::addColumn<int>("umask");       // -1 leaves it
    QTest::addColumn<bool>("ordinaryUser"); // run as uid 65534 when root, whom permission checks stop
    QTest::newRow("192 small files, 128 KiB blocks")
        << "duplicated" << 192 << 100000 << 131072 << QString() << 0 << -1 << false;
    QTest::newRow("24 small files, 1 MiB blocks")
        << "duplicated" << 24 << 600000 << 1048576 << QString() << 0 << -1 << false;
    QTest::newRow("default ACL without execute for the owner")
        << "duplicated" << 80 << 140000 << 131072 << "u::rw-,g::r-x,o::r-x" << 0 << -1 << false;
    QTest::newRow("default ACL without access for others")
        << "duplicated" << 80 << 140000 << 131072 << "u::rwx,g::r-x,o::---" << 0 << -1 << false;
    QTest::newRow("40 descriptors") << "duplicated" << 80 << 140000 << 131072 << QString() << 40 << -1 << false;
    QTest::newRow("64 descriptors") << "duplicated" << 80 << 140000 << 131072 << QString() << 64 << -1 << false;
    QTest::newRow("eight 4-deep branches, 11 descriptors")
        << "branches" << 8 << 4 << 131072 << QString() << 11 << -1 << false;
    QTest::newRow("four 300-deep branches, 1024 descriptors")
        << "branches" << 4 << 300 << 131072 << QString() << 1024 << -1 << false;
    QTest::newRow("umask 0277") << "duplicated" << 80 << 140000 << 131072 << QString() << 0 << 0277 << true;
    QTest::newRow("umask 0777") << "duplicated" << 80 << 140000 << 131072 << QString() << 0 << 0777 << true;
    QTest::newRow("hard links into closed folders, as another user")
        << "closed" << 0 << 0 << 131072 << QString() << 0 << -1 << true;
}

void TestInstallerRuntime::unpacksUnderLimits()
{
    QFETCH(QString, tree);
    QFETCH(int, files);
    QFETCH(int, size);
    QFETCH(int, blockSize);
    QFETCH(QString, defaultAcl);
    QFETCH(int, descriptors);
    QFETCH(int, umask);
    QFETCH(bool, ordinaryUser);
    const bool closed = tree == "closed";
    if (closed && ::geteuid() != 0)
        QSKIP("needs root to pack and compare folders closed to their owner");
    const bool asNobody = ordinaryUser && ::geteuid() == 0;
    // Rows that differ only in the session share one tree and installer,
    // made by the first of them: packing is most of a row's time.
    const QString work =
        m_work.filePath(QStringList{"limits", tree, QString::number(files), QString::number(size), QString::number(blockSize)}
                            .join('-'));
    const QString source = work + "/source";
    const QString installer = work + "/unpacked.installer";
    QString error;
    if (!QFileInfo::exists(installer)) {
        QVERIFY(QDir().mkpath(source));
        QVERIFY(QFile::setPermissions(work, QFile::Permissions(0x7755)));
        if (tree == "branches")
            QVERIFY2(RuntimeTestTree::makeBranchedTree(source, files, size, error), qPrintable(error));
        else if (closed)
            QVERIFY2(RuntimeTestTree::makeClosedTree(source, error), qPrintable(error));
        else
            QVERIFY2(RuntimeTestTree::makeDuplicatedTree(source, files, size, error), qPrintable(error));
        QVERIFY(RuntimeTestTree::writeFile(source + "/AppRun", kRecordingAppRun, 0755));
        const QString image = work + "/image.sqfs";
        QVERIFY2(RuntimeTestTree::makeImage(source, image, {"-b", QString::number(blockSize)}, error), qPrintable(error));
        QVERIFY(RuntimeTestTree::writeFile(installer, m_runtime + RuntimeTestTree::readFile(image), 0755));
    }

    QTemporaryDir tmp;
    QTemporaryDir record;
    if (asNobody) {
        QCOMPARE(::chmod(QFile::encodeName(tmp.path()).constData(), 01777), 0);
        QCOMPARE(::chmod(QFile::encodeName(record.path()).constData(), 0777), 0);
    }
    if (!defaultAcl.isEmpty()) {
        QProcess setfacl;
        setfacl.start("setfacl", {"-d", "-m", defaultAcl, "--", tmp.path()});
        QVERIFY(setfacl.waitForFinished(60000));
        if (setfacl.exitStatus() != QProcess::NormalExit || setfacl.exitCode() != 0)
            QSKIP("the temporary folder's file system takes no ACL");
    }
    QProcessEnvironment env = environment(tmp.path(), record.path());
    // The limit is the runtime's; the recording AppRun raises it for itself.
    if (descriptors > 0)
        env.insert("APPRUN_NOFILE", "1024");
    // AppRun, which cannot read the closed folders, holds until the folder
    // has been compared here.
    bool held = false;
    bool same = false;
    std::function<void(QProcess&)> whileRunning;
    if (closed) {
        env.insert("APPRUN_HOLD", "yes");
        whileRunning = [&](QProcess& process) {
            const QString heldFile = record.path() + "/held";
            held = QTest::qWaitFor([&] { return QFileInfo::exists(heldFile) || process.state() != QProcess::Running; },
                       120000)
                && QFileInfo::exists(heldFile);
            if (held) {
                const QString appDir = QString::fromLocal8Bit(RuntimeTestTree::readFile(record.path() + "/appdir"));
                same = RuntimeTestTree::sameTree(source, appDir, error);
            }
            RuntimeTestTree::writeFile(record.path() + "/go", QByteArray(), 0644);
        };
    }
    const Run run = runInstaller(installer, {}, env, asNobody ? "65534" : QString(), descriptors, umask, whileRunning);
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, run.errors.constData());
    QVERIFY2(run.errors.isEmpty(), run.errors.constData());
    const QString appDir = QString::fromLocal8Bit(RuntimeTestTree::readFile(record.path() + "/appdir"));
    QVERIFY2(appDir.startsWith(tmp.path() + "/corvane-installer-"), qPrintable(appDir));
    QCOMPARE(RuntimeTestTree::readFile(record.path() + "/appdir-mode"), QByteArray("700\n"));
    if (closed) {
        QVERIFY(held);
        QVERIFY2(same, qPrintable(error));
    } else {
        QVERIFY2(RuntimeTestTree::sameTree(source, record.path() + "/tree", error), qPrintable(error));
    }
    QVERIFY2(leftovers(tmp.path()).isEmpty(), qPrintable(leftovers(tmp.path()).join(' ')));
}

void TestInstallerRuntime::memoryBoundedByImage()
{
    // 2,000 empty files under 450 folders of 250-byte names: a small image
    // whose whole paths would add up to over 200 MB. The runtime's peak
    // resident set once it has unpacked, read while AppRun holds, stays
    // within a few MiB, as for any image of this size; a path kept per
    // level of the walk already takes about 100 MiB.
    constexpr long kBoundKib = 16 * 1024;
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QByteArray image = deepLongNamesImage(kRecordingAppRun, 450, 2000);
    QVERIFY(image.size() < 512 * 1024);
    const QString installer = work.filePath("deep.installer");
    QVERIFY(RuntimeTestTree::writeFile(installer, m_runtime + image, 0755));
    QTemporaryDir tmp;
    QTemporaryDir record;
    QProcessEnvironment env = environment(tmp.path(), record.path());
    env.insert("APPRUN_HOLD", "yes");
    long peak = -1;
    const Run run = runInstaller(installer, {}, env, QString(), 0, -1, [&](QProcess& process) {
        const QString heldFile = record.path() + "/held";
        if (QTest::qWaitFor([&] { return QFileInfo::exists(heldFile) || process.state() != QProcess::Running; }, 120000)
            && QFileInfo::exists(heldFile))
            peak = peakKib(process.processId());
        RuntimeTestTree::writeFile(record.path() + "/go", QByteArray(), 0644);
    });
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, run.errors.constData());
    QVERIFY2(peak > 0, "the runtime's peak resident set was not read while AppRun held");
    QVERIFY2(peak < kBoundKib, qPrintable(QString("peak resident set %1 KiB").arg(peak)));
    QVERIFY2(leftovers(tmp.path()).isEmpty(), qPrintable(leftovers(tmp.path()).join(' ')));
}

QTEST_GUILESS_MAIN(TestInstallerRuntime)
#include "TestInstallerRuntime.moc"
