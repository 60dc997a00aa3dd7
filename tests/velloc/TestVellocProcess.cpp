#include "VellocFixture.h"
#include "tests/fixtures/ChildRun.h"
#include "tests/fixtures/RootOnlyPath.h"
#include "tests/fixtures/TestAccounts.h"
#include "tests/fixtures/TreeListing.h"
#include "tests/fixtures/NeedsRoot.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* kProbe = VELLOC_PROBE;
const char* kSwap = VELLOC_SWAP;
const uid_t kNobody = 65534;

// A shell function that prints every entry below the folder $1 with its type,
// inode, mode, owner, size and link target, then every file's sha256: the
// same output twice means the folder was left as it was.
const char* kSnapFunction = "snap() {\n"
                            "  cd -- \"$1\"\n"
                            "  find . -printf '%p %y %i %m %U:%G %s %l\\n' | LC_ALL=C sort\n"
                            "  find . -type f -exec sha256sum -- {} + | LC_ALL=C sort\n"
                            "  cd /\n"
                            "}\n";

// A shell function, for root in a mount namespace of its own: gshadow
// FOLDER MODE [LINE] binds over /etc/gshadow a copy of it in FOLDER with
// LINE added, owned by root and Debian's shadow group, of mode MODE (0640 is
// Debian's, which an ordinary user may not read).
const char* kGshadowFunction = "gshadow() {\n"
                               "  { cat /etc/gshadow && if [ -n \"${3-}\" ]; then printf '%s\\n' \"$3\"; fi; }"
                               " > \"$1/gshadow\"\n"
                               "  chown 0:42 -- \"$1/gshadow\" && chmod \"$2\" -- \"$1/gshadow\"\n"
                               "  mount --bind -- \"$1/gshadow\" /etc/gshadow\n"
                               "}\n";

const QByteArray kRootRefusal = "不能以root身份安装到其他用户可以修改的位置：";
const QByteArray kUserRefusal = "不能安装到其他用户可以修改的位置：";
const QByteArray kEntryRefusal = "菜单项所在的文件夹在其他用户可以修改的位置：";
const QByteArray kScriptRefusal = "安装位置里已有的卸载脚本不是可信用户的普通文件，或者其他用户可以修改：";

using RunResult = ChildRun::Result;
using ChildRun::asUser;
using ChildRun::isRoot;
using ChildRun::run;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void openUp(const QString& path, mode_t mode)
{
    chmod(QFile::encodeName(path).constData(), mode);
}

// Why an installation as root cannot be kept in a private mount namespace
// here, with tmpfs over /usr/share/applications; empty when it can.
QByteArray whyNoRootNamespace()
{
    if (!isRoot())
        return NEEDS_ROOT ": the installation runs as root";
    if (!QFileInfo(QStringLiteral("/usr/share/applications")).isDir())
        return "/usr/share/applications is missing, so no tmpfs can be mounted over it";
    if (run({"unshare", "-m", "true"}, {}).code != 0)
        return "unshare -m is not permitted here, so the root path cannot be kept off the machine";
    return QByteArray();
}

// Why root's installations below the test folder cannot show the rule for
// root on folders made inside it; empty when they can.
QByteArray whyNoRootOnlyTestFolder(const QString& folder)
{
    const QByteArray noNamespace = whyNoRootNamespace();
    if (!noNamespace.isEmpty())
        return noNamespace;
    const QString open = RootOnlyPath::firstOpenFolder(QFileInfo(folder).canonicalFilePath());
    if (!open.isEmpty())
        return "the test folder lies below " + QFile::encodeName(open) + ", which another user can change";
    return QByteArray();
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
    void cancelInExistingFolderAsUser();
    void unwritableUmaskAsUser();
    void installAsRootInNamespace();
    void linkInTargetAsRootInNamespace();
    void swapRaceAsRootInNamespace_data();
    void swapRaceAsRootInNamespace();
    void plantedLinkAsRootInNamespace_data();
    void plantedLinkAsRootInNamespace();
    void rootOnlyFolderAsRootInNamespace_data();
    void rootOnlyFolderAsRootInNamespace();
    void changeableAsRootInNamespace_data();
    void changeableAsRootInNamespace();
    void changeableAsUser_data();
    void changeableAsUser();
    void installTwiceAsUserInNamespace_data();
    void installTwiceAsUserInNamespace();
    void privateGroupAsUserInNamespace_data();
    void privateGroupAsUserInNamespace();
    void changedDuringCopyAsUserInNamespace_data();
    void changedDuringCopyAsUserInNamespace();
    void stopSignalAsUserInNamespace_data();
    void stopSignalAsUserInNamespace();
    void fileSizeLimitAsUser();
    void unreadablePayloadAsUser_data();
    void unreadablePayloadAsUser();
    void rootSwitchRelaunchEndsOldInstance_data();
    void rootSwitchRelaunchEndsOldInstance();
    void rootSwitchSuccessEndsProgram();

private:
    QString makeStubPkexec(const QString& body);
    // Runs body with sh as root in a private mount namespace, with fresh
    // tmpfs mounts over /usr/share/applications and over scratch, which is $1
    // (root's, mode 0755); $0 is the probe, $2 the emptied folder out, args
    // follow from $3 on, APPDIR is image (by default the sample image) and
    // snap and gshadow are defined. The accounts are those of TestAccounts.
    RunResult runOverRootScratch(const QString& scratch, const QString& out, const QString& body,
                                 const QStringList& args, const QString& image = QString());
    // In runOverRootScratch: the user inst (TestAccounts) installs into an
    // existing scratch/inst/Tool holding bin/tool and neighbour.txt of its
    // own, with a home scratch/home, after setup ran as root in Tool. The
    // worker is held after six copied items; then action runs as root with
    // Tool as $1 and the probe's pid as $2, and the probe's release mark is
    // made. Once the probe has ended, cleanup runs as root with Tool as $1
    // and out as $2.
    // out gets the probe's report out.txt, its status rc.txt, snaps of
    // scratch/inst before.txt and after.txt (after the cleanup), and
    // home.txt, the home's entries at the end. atMark is the probe's
    // install-held mode.
    RunResult runHeldAsUser(const QString& name, const QString& setup, const QString& action,
                            const QString& cleanup, QString& out, const QString& atMark = "go-on");

    QTemporaryDir temp;
    QString appDir;
    QString plainAppDir;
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
    // An image whose payload holds no link, which an installation over an
    // earlier one would refuse to write through.
    plainAppDir = temp.filePath("plain/root");
    for (const char* file : {"bin/tool", "readme.txt", "share/doc/a.txt"})
        QVERIFY(VellocFixture::writeFile(plainAppDir + "/soft/app/" + file, QByteArray("plain ") + file + "\n"));
    QVERIFY(VellocFixture::writeFile(plainAppDir + "/soft/desktop/share/applications/tool.desktop",
                                     "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\n"));
    QVERIFY(VellocFixture::writeManifest(plainAppDir, VellocFixture::sampleManifest(6, "/home/dev/app")));
    openUp(temp.filePath("plain"), 0755);
    QVERIFY(QDir().mkpath(temp.filePath("accounts")));
    QVERIFY(TestAccounts::write(temp.filePath("accounts")));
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
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(results.filePath("child.txt")), 60000);
    const QByteArray expected = (killed ? QByteArray::number(parent.pid) : QByteArray("0")) + " env-gone";
    QTRY_COMPARE_WITH_TIMEOUT(readFile(results.filePath("child.txt")), expected, 60000);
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

// As a user whose menu folder does not exist yet: a cancel after two of the
// user's own files were replaced puts both back byte for byte, leaves no
// hidden name, and takes back the menu folders the installation made.
void TestVellocProcess::cancelInExistingFolderAsUser()
{
    const QString home = temp.filePath("cancelhome");
    const QString parent = temp.filePath("cancelinst");
    const QString target = parent + "/Tool";
    QDir().mkpath(home);
    VellocFixture::writeFile(target + "/bin/tool", "my own tool\n");
    VellocFixture::writeFile(target + "/readme.txt", "my notes\n");
    VellocFixture::writeFile(target + "/neighbour.txt", "mine");
    if (isRoot()) {
        for (const QString& path : {home, parent, target, target + "/bin", target + "/bin/tool", target + "/readme.txt",
                                    target + "/neighbour.txt"})
            QVERIFY(chown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0);
    }
    const QStringList before = TreeListing::withContents(parent);
    // bin/tool, ext, lib, lib/libdemo.so, lib/libdemo.so.1 and readme.txt are
    // done when the sixth item is counted.
    const RunResult result =
        run(asUser({kProbe, "install-cancel-at", target, "6"}), {{"APPDIR", appDir}, {"HOME", home}});
    QVERIFY(result.finished);
    QVERIFY2(result.out.contains("state: 4\n"), result.out.constData());
    QVERIFY2(result.out.contains("counter: 6\n"), result.out.constData());
    QVERIFY2(result.out.contains("message: 已取消安装。\n本次安装新建的菜单项、文件和文件夹已删除。\n"),
             result.out.constData());
    QVERIFY2(result.out.contains("entry: " + QFile::encodeName(home) + "/.local/share/applications/tool.desktop\n"),
             result.out.constData());
    QCOMPARE(TreeListing::withContents(parent), before);
    QCOMPARE(TreeListing::paths(home), QStringList());
}

// With the umask 0222 the folders the installation makes would not be
// writable; they have mode 0755 all the same, so it installs, and the
// uninstall script takes it away again.
void TestVellocProcess::unwritableUmaskAsUser()
{
    const QString home = temp.filePath("umaskhome");
    const QString parent = temp.filePath("umaskinst");
    QDir().mkpath(home);
    QDir().mkpath(parent);
    if (isRoot()) {
        QVERIFY(chown(QFile::encodeName(home).constData(), kNobody, kNobody) == 0);
        QVERIFY(chown(QFile::encodeName(parent).constData(), kNobody, kNobody) == 0);
    }
    const QString target = parent + "/demo";
    const RunResult result = run(asUser({"sh", "-c", "umask 0222 && exec \"$0\" install \"$1\"", kProbe, target}),
                                 {{"APPDIR", appDir}, {"HOME", home}});
    QVERIFY(result.finished);
    QVERIFY2(result.out.contains("state: 2\n"), result.out.constData());
    for (const QString& folder : {target, target + "/bin", target + "/share/doc", home + "/.local/share/applications"}) {
        struct stat st {};
        QCOMPARE(lstat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0755));
    }
    const RunResult uninstall = run(asUser({"sh", target + "/uninstall.sh"}), {{"HOME", home}}, "y\n");
    QCOMPARE(uninstall.code, 0);
    QCOMPARE(TreeListing::paths(parent), QStringList());
}

void TestVellocProcess::installAsRootInNamespace()
{
    const QByteArray noNamespace = whyNoRootNamespace();
    if (!noNamespace.isEmpty())
        QSKIP(noNamespace.constData());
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

// The installation folder exists and holds a link where the payload has a
// folder. As root, in a private mount namespace whose writable places are
// fresh tmpfs mounts, nothing may be written through that link: a scan for
// anything newer than a stamp, outside the installation folder, finds nothing.
void TestVellocProcess::linkInTargetAsRootInNamespace()
{
    const QByteArray noNamespace = whyNoRootNamespace();
    if (!noNamespace.isEmpty())
        QSKIP(noNamespace.constData());
    const QString out = temp.filePath("linkout");
    const QString scratch = temp.filePath("linkscratch");
    QDir().mkpath(out);
    QDir().mkpath(scratch);
    const QString script = QStringLiteral(
        "set -eu\n"
        "mount -t tmpfs tmpfs /usr/share/applications\n"
        "mount -t tmpfs tmpfs \"$1\"\n"
        "mkdir -p -- \"$1/opt/demo\" \"$1/elsewhere\"\n"
        "ln -s -- \"$1/elsewhere\" \"$1/opt/demo/share\"\n"
        "echo mine > \"$1/opt/demo/neighbour.txt\"\n"
        "touch -- \"$1/stamp\"\n"
        "sleep 0.01\n"
        "\"$0\" install \"$1/opt/demo\" > \"$2/out.txt\" || true\n"
        "find \"$1\" -newer \"$1/stamp\" ! -path \"$1/opt/demo\" ! -path \"$1/opt/demo/*\" > \"$2/newer.txt\"\n"
        "ls -A /usr/share/applications > \"$2/entries.txt\"\n"
        "ls -A \"$1/opt/demo\" > \"$2/demo.txt\"\n");
    const RunResult result = run({"unshare", "-m", "--propagation", "private", "sh", "-c", script, kProbe, scratch, out},
                                 {{"APPDIR", appDir}});
    QVERIFY(result.finished);
    QCOMPARE(result.code, 0);
    const QByteArray report = readFile(out + "/out.txt");
    QVERIFY2(report.contains("state: 3\n"), report.constData());
    QVERIFY2(report.contains("是一个符号链接，不会经过它写入文件"), report.constData());
    QCOMPARE(readFile(out + "/newer.txt"), QByteArray());
    // The menu entry written before the payload was taken back, and the
    // folder holds what it held before.
    QCOMPARE(readFile(out + "/entries.txt"), QByteArray());
    QCOMPARE(readFile(out + "/demo.txt"), QByteArray("neighbour.txt\nshare\n"));
}

void TestVellocProcess::swapRaceAsRootInNamespace_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("cancelAtSwap");
    QTest::addColumn<QList<int>>("states");
    // Either the swap comes before the install button holds the new folder
    // (which it then refuses) or after it (the copy goes on into the real one).
    // Once something is copied, the folder is held.
    QTest::newRow("swap as soon as the folder appears") << "appears" << false << QList<int>{0, 2};
    QTest::newRow("swap during the copy") << "filled" << false << QList<int>{2};
    QTest::newRow("cancel at the swap during the copy") << "filled" << true << QList<int>{4};
}

// As root: another process exchanges the new folder with a link to a victim
// folder that holds a file of every name of the payload. The install button
// refuses a parent that any other user can change, so the exchange is made by
// a second root process; what it shows is that the installation and its
// take-back after a cancel stay in the folders that were checked and held.
// Nothing of them may land in the victim folder.
void TestVellocProcess::swapRaceAsRootInNamespace()
{
    QFETCH(QString, when);
    QFETCH(bool, cancelAtSwap);
    QFETCH(QList<int>, states);
    const QByteArray noNamespace = whyNoRootNamespace();
    if (!noNamespace.isEmpty())
        QSKIP(noNamespace.constData());
    // The worker is held after 100 of the payload's items until the swap is
    // done, so a swap once something is copied falls into the copy.
    const QString image = temp.filePath("swap-image/root");
    if (!QFileInfo::exists(image)) {
        for (int i = 1; i <= 600; ++i)
            VellocFixture::writeFile(QStringLiteral("%1/soft/app/f%2.txt").arg(image).arg(i, 3, 10, QLatin1Char('0')),
                                     "payload " + QByteArray::number(i) + "\n");
        VellocFixture::writeFile(image + "/soft/desktop/share/applications/tool.desktop",
                                 "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\n");
        QVERIFY(VellocFixture::writeManifest(image, VellocFixture::sampleManifest(600, "/home/dev/app")));
    }
    const QString out = temp.filePath(QStringLiteral("swapout-%1-%2").arg(when).arg(cancelAtSwap));
    const QString scratch = temp.filePath("swapscratch");
    QDir(out).removeRecursively();
    QVERIFY(QDir().mkpath(out));
    QVERIFY(QDir().mkpath(scratch));
    const QString script = QStringLiteral(
        "set -eu\n"
        "mount -t tmpfs tmpfs /usr/share/applications\n"
        "mount -t tmpfs tmpfs \"$1\"\n"
        "mkdir -- \"$1/parent\" \"$1/victim\"\n"
        "i=1\n"
        "while [ \"$i\" -le 600 ]; do\n"
        "  printf 'victim %s\\n' \"$i\" > \"$1/victim/f$(printf '%03d' \"$i\").txt\"\n"
        "  i=$((i + 1))\n"
        "done\n"
        "ln -s -- \"$1/victim\" \"$1/parent/decoy\"\n")
        + QLatin1String(kSnapFunction)
        + QStringLiteral(
        "snap \"$1/victim\" > \"$2/before.txt\"\n"
        "\"$3\" \"$1/parent\" Tool decoy \"$4\" \"$1/swapped\" &\n"
        "attacker=$!\n"
        "\"$0\" install-held \"$1/parent/Tool\" 100 \"$1/swapped\" \"$5\" > \"$2/out.txt\" || true\n"
        "rc=0\n"
        "wait \"$attacker\" || rc=$?\n"
        "echo \"$rc\" > \"$2/attacker.txt\"\n"
        "snap \"$1/victim\" > \"$2/after.txt\"\n"
        // After the exchange the folder the installer made is the one named decoy.
        "real=\"$1/parent/decoy\"\n"
        "ls -A -- \"$real\" > \"$2/real.txt\"\n"
        "if diff -r -x uninstall.sh -- \"$APPDIR/soft/app\" \"$real\" > /dev/null; then echo same; else echo differs; fi"
        " > \"$2/compare.txt\"\n"
        "ls -A /usr/share/applications > \"$2/entries.txt\"\n");
    const RunResult result =
        run({"unshare", "-m", "--propagation", "private", "sh", "-c", script, kProbe, scratch, out, kSwap,
             when, cancelAtSwap ? "cancel" : "go-on"},
            {{"APPDIR", image}});
    QVERIFY(result.finished);
    QCOMPARE(result.code, 0);
    QCOMPARE(readFile(out + "/attacker.txt"), QByteArray("0\n"));
    const QByteArray before = readFile(out + "/before.txt");
    QCOMPARE(before.count(".txt f "), 600);
    QCOMPARE(readFile(out + "/after.txt"), before);

    const QByteArray report = readFile(out + "/out.txt");
    const QRegularExpressionMatch state = QRegularExpression("state: (\\d)\n").match(QString::fromUtf8(report));
    QVERIFY2(state.hasMatch(), report.constData());
    QVERIFY2(states.contains(state.captured(1).toInt()), report.constData());
    switch (state.captured(1).toInt()) {
    case 2:
        // Every file went into the folder that was made, under its new name.
        QCOMPARE(readFile(out + "/compare.txt"), QByteArray("same\n"));
        QVERIFY(readFile(out + "/real.txt").contains("uninstall.sh\n"));
        QCOMPARE(readFile(out + "/entries.txt"), QByteArray("tool.desktop\n"));
        break;
    case 4:
        // The take-back emptied the folder that was made; the folder stays,
        // as its name now holds the link.
        QVERIFY2(report.contains("未能全部删除"), report.constData());
        QCOMPARE(readFile(out + "/real.txt"), QByteArray());
        QCOMPARE(readFile(out + "/entries.txt"), QByteArray());
        break;
    default:
        QVERIFY2(report.contains("message: 无法在当前的“安装位置”上，创建安装目录。"), report.constData());
        QCOMPARE(readFile(out + "/entries.txt"), QByteArray());
        break;
    }
}

void TestVellocProcess::plantedLinkAsRootInNamespace_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("component");
    QTest::newRow("link at the folder's name in a folder of another user") << "nob/Tool" << "nob/Tool" << "nob";
    QTest::newRow("link on the way, folders to make behind it") << "nob/a" << "nob/a/b/c" << "nob";
    QTest::newRow("link of another user in a shared sticky folder") << "pub/Tool" << "pub/Tool" << "pub/Tool";
}

// As root, in a private mount namespace: another user planted a link to a
// root-owned folder, which holds a file of every name of the payload, before
// the install button is pressed. The button refuses with the component that
// the other user can change, and the folder behind the link stays as it was.
void TestVellocProcess::plantedLinkAsRootInNamespace()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, component);
    const QByteArray noRootOnly = whyNoRootOnlyTestFolder(temp.path());
    if (!noRootOnly.isEmpty())
        QSKIP(noRootOnly.constData());
    const QString out = temp.filePath("plantout-" + QString::number(qHash(target)));
    const QString scratch = temp.filePath("plantscratch");
    const QString body = QStringLiteral(
        "mkdir -- \"$1/victim\" \"$1/nob\" \"$1/pub\"\n"
        "chmod 1777 -- \"$1/pub\"\n"
        "chown 65534:65534 -- \"$1/nob\"\n"
        "cp -R -- \"$APPDIR/soft/app/.\" \"$1/victim/\"\n"
        "find \"$1/victim\" -type f -exec sh -c 'for f; do echo victim > \"$f\"; done' sh {} +\n"
        "setpriv --reuid=65534 --regid=65534 --clear-groups -- ln -s -- \"$1/victim\" \"$1/$3\"\n"
        "snap \"$1/victim\" > \"$2/before.txt\"\n"
        "\"$0\" install \"$1/$4\" > \"$2/out.txt\" || true\n"
        "snap \"$1/victim\" > \"$2/after.txt\"\n"
        "ls -A /usr/share/applications > \"$2/entries.txt\"\n");
    const RunResult result = runOverRootScratch(scratch, out, body, {link, target});
    QVERIFY(result.finished);
    QCOMPARE(result.code, 0);
    const QByteArray before = readFile(out + "/before.txt");
    QVERIFY2(before.contains("./readme.txt f "), before.constData());
    QCOMPARE(readFile(out + "/after.txt"), before);
    const QByteArray report = readFile(out + "/out.txt");
    const QByteArray message = "message: 不能以root身份安装到其他用户可以修改的位置："
                               + QFile::encodeName(scratch + "/" + component) + "\n";
    QVERIFY2(report.contains(message), report.constData());
    QVERIFY2(report.contains("state: 0\n"), report.constData());
    QCOMPARE(readFile(out + "/entries.txt"), QByteArray());
}

void TestVellocProcess::rootOnlyFolderAsRootInNamespace_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("listed");
    // Root's umask while it installs, and how often it installs.
    QTest::addColumn<QString>("mask");
    QTest::addColumn<int>("installs");
    QTest::newRow("new folder in an /opt-like folder") << "mkdir -- \"$1/opt\"" << "opt/Demo" << "opt" << "022" << 1;
    QTest::newRow("existing root folder in a root folder")
        << "mkdir -p -- \"$1/srv/demo/share\" && echo mine > \"$1/srv/demo/neighbour.txt\""
           " && echo own > \"$1/srv/demo/share/own.txt\""
        << "srv/demo" << "srv/demo" << "022" << 1;
    QTest::newRow("new folder in a /tmp-like folder") << "mkdir -m 1777 -- \"$1/tmp\"" << "tmp/Demo" << "tmp" << "022"
                                                      << 1;
    QTest::newRow("umask 000") << "mkdir -- \"$1/opt\"" << "opt/Demo" << "opt" << "000" << 1;
    QTest::newRow("default ACL for another user on the parent")
        << "mkdir -- \"$1/opt\" && setfacl -d -m u:65534:rwx -- \"$1/opt\"" << "opt/Demo" << "opt" << "022" << 1;
    // The image is a copy, bound over the sample one in the namespace.
    const QString image = "cp -a -- \"$APPDIR\" \"$1/image\" && mount --bind \"$1/image\" \"$APPDIR\" && ";
    QTest::newRow("payload files of mode 0777 and 0666")
        << image + "chmod 0777 -- \"$1/image/soft/app/bin/tool\" && chmod 0666 -- \"$1/image/soft/app/readme.txt\""
                   " && mkdir -- \"$1/opt\""
        << "opt/Demo" << "opt" << "022" << 1;
    QTest::newRow("default ACL for another user on the parent, a payload file of mode 0775")
        << image + "chmod 0775 -- \"$1/image/soft/app/bin/tool\" && mkdir -- \"$1/opt\""
                   " && setfacl -d -m u:65534:rwx -- \"$1/opt\""
        << "opt/Demo" << "opt" << "022" << 1;
    QTest::newRow("umask 077 without /proc") << "mkdir -- \"$1/opt\" && mount -t tmpfs tmpfs /proc" << "opt/Demo"
                                               << "opt" << "077" << 1;
    QTest::newRow("umask 002, installed twice") << "mkdir -- \"$1/opt\"" << "opt/Demo" << "opt" << "002" << 2;
    // Made by a build that took its folders' mode from the umask.
    QTest::newRow("existing root folder the root group may write, umask 002, installed twice")
        << "mkdir -p -m 0775 -- \"$1/opt/Demo\" && chmod 0775 -- \"$1/opt\"" << "opt/Demo" << "opt" << "002" << 2;
    QTest::newRow("existing root folder the root group may write, comment lines in /etc/group")
        << "mkdir -p -m 0775 -- \"$1/opt/Demo\" && chmod 0775 -- \"$1/opt\" && { printf '# local groups\\n'"
           " && cat /etc/group; } > \"$1/group\" && mount --bind -- \"$1/group\" /etc/group"
        << "opt/Demo" << "opt" << "002" << 1;
}

// As root, in a private mount namespace, into folders that only root can
// change: the installation goes on, and its uninstall script takes away
// exactly what it put there. Whatever the umask, a default ACL and the
// payload's modes would give, the folders it makes have mode 0755, the files
// it writes are never writable for group or others, nothing it makes carries
// an ACL entry for another user, the uninstall script has mode 0755 and the
// menu entry 0644.
void TestVellocProcess::rootOnlyFolderAsRootInNamespace()
{
    QFETCH(QString, setup);
    QFETCH(QString, target);
    QFETCH(QString, listed);
    QFETCH(QString, mask);
    QFETCH(int, installs);
    const QByteArray noRootOnly = whyNoRootOnlyTestFolder(temp.path());
    if (!noRootOnly.isEmpty())
        QSKIP(noRootOnly.constData());
    const QString out = temp.filePath("rootonlyout-" + QString::number(qHash(setup + target + mask)));
    const QString scratch = temp.filePath("rootonlyscratch");
    const QString body = QStringLiteral(
        "sh -c \"$3\" sh \"$1\"\n"
        "snap \"$1/$5\" > \"$2/before.txt\"\n"
        "i=1\n"
        "while [ \"$i\" -le \"$7\" ]; do\n"
        "  (umask \"$6\" && exec \"$0\" install \"$1/$4\") > \"$2/out$i.txt\" || true\n"
        "  i=$((i + 1))\n"
        "done\n"
        "snap \"$1/$5\" > \"$2/installed.txt\"\n"
        "getfacl -R -p -n -- \"$1/$4\" > \"$2/acl.txt\"\n"
        "stat -c '%a' -- /usr/share/applications/tool.desktop > \"$2/entrymode.txt\"\n"
        "printf 'y\\n' | sh \"$1/$4/uninstall.sh\" > /dev/null\n"
        "snap \"$1/$5\" > \"$2/after.txt\"\n"
        "ls -A /usr/share/applications > \"$2/entries.txt\"\n");
    const RunResult result = runOverRootScratch(scratch, out, body,
                                                {setup, target, listed, mask, QString::number(installs)},
                                                installs > 1 ? plainAppDir : QString());
    QVERIFY(result.finished);
    QCOMPARE(result.code, 0);
    for (int i = 1; i <= installs; ++i) {
        const QByteArray report = readFile(out + QStringLiteral("/out%1.txt").arg(i));
        QVERIFY2(report.contains("state: 2\n"), report.constData());
        QVERIFY2(!report.contains("message: "), report.constData());
    }
    const QByteArray installed = readFile(out + "/installed.txt");
    QVERIFY2(installed.contains("/bin/tool f "), installed.constData());
    const QList<QByteArray> before = readFile(out + "/before.txt").split('\n');
    QList<QByteArray> beforePaths;
    for (const QByteArray& line : before)
        beforePaths.append(line.left(line.indexOf(' ')));
    for (const QByteArray& line : installed.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 4 || beforePaths.contains(fields[0]) || (fields[1] != "d" && fields[1] != "f"))
            continue;
        const uint mode = fields[3].toUInt(nullptr, 8);
        if (fields[1] == "d" || fields[0].endsWith("/uninstall.sh"))
            QVERIFY2(mode == 0755, line.constData());
        else
            QVERIFY2((mode & 022) == 0, line.constData());
        if (fields[0].endsWith("/bin/tool") && setup.contains("soft/app/bin/tool"))
            QVERIFY2(mode == 0755, line.constData());
    }
    // The access entries; the default entries a folder passes on are capped
    // when the next folder is made.
    const QByteArray acl = readFile(out + "/acl.txt");
    for (const QByteArray& line : acl.split('\n')) {
        if (!line.startsWith("default:"))
            QVERIFY2(!line.startsWith("mask::rw") && !line.startsWith("other::rw"), acl.constData());
    }
    QVERIFY2(!acl.contains(":65534:"), acl.constData());
    QCOMPARE(readFile(out + "/entrymode.txt"), QByteArray("644\n"));
    QCOMPARE(readFile(out + "/after.txt"), readFile(out + "/before.txt"));
    QCOMPARE(readFile(out + "/entries.txt"), QByteArray());
}

void TestVellocProcess::changeableAsRootInNamespace_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("target");
    // The component the refusal names; "@" stands for the scratch folder.
    QTest::addColumn<QString>("component");
    // The refusal's words before it.
    QTest::addColumn<QByteArray>("refusal");
    const QString opt = "mkdir -- \"$1/opt\"";
    const QString byNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
    QTest::newRow("root folder its group may write")
        << "mkdir -m 0775 -- \"$1/opt\" && chgrp 65534 -- \"$1/opt\"" << "@/opt/Tool" << "@/opt" << kRootRefusal;
    QTest::newRow("root folder with an ACL entry that lets another user write")
        << opt + " && setfacl -m u:65534:rwx -- \"$1/opt\"" << "@/opt/Tool" << "@/opt" << kRootRefusal;
    // Ways for nobody into the group 4242 of pkgA, which lists no member.
    const auto pkgOpt = [](const QString& groupLine, const QString& shadowLine) {
        return QStringLiteral("mkdir -m 0775 -- \"$1/opt\" && chgrp 4242 -- \"$1/opt\""
                              " && { cat /etc/group && printf '%s\\n' 'pkgA:x:4242:' '%1'; } > \"$1/group\""
                              " && { cat /etc/gshadow && printf '%s\\n' 'pkgA:!::' '%2'; } > \"$1/gshadow\""
                              " && mount --bind -- \"$1/group\" /etc/group"
                              " && mount --bind -- \"$1/gshadow\" /etc/gshadow")
            .arg(groupLine, shadowLine);
    };
    QTest::newRow("root folder of a group whose second line lists another user")
        << pkgOpt("pkgB:x:4242:nobody", "") << "@/opt/Tool" << "@/opt" << kRootRefusal;
    QTest::newRow("root folder of a group written +4242 on a line listing another user")
        << pkgOpt("pkgB:x:+4242:nobody", "") << "@/opt/Tool" << "@/opt" << kRootRefusal;
    QTest::newRow("root folder of a group written with a leading blank on a line listing another user")
        << pkgOpt("pkgB:x: 4242:nobody", "") << "@/opt/Tool" << "@/opt" << kRootRefusal;
    QTest::newRow("root folder of a group with a gshadow member")
        << pkgOpt("", "pkgA:!::nobody") << "@/opt/Tool" << "@/opt" << kRootRefusal;
    QTest::newRow("root folder of a group with a gshadow administrator")
        << pkgOpt("", "pkgA:!:nobody:") << "@/opt/Tool" << "@/opt" << kRootRefusal;
    QTest::newRow("folder of another user in the existing installation folder")
        << "mkdir -p -- \"$1/opt/Tool/lib\" && chown 65534:65534 -- \"$1/opt/Tool/lib\"" << "@/opt/Tool"
        << "@/opt/Tool/lib" << kRootRefusal;
    QTest::newRow("folder of another user deeper in the existing installation folder")
        << "mkdir -p -- \"$1/opt/Tool/share/doc\" && chown 65534:65534 -- \"$1/opt/Tool/share/doc\"" << "@/opt/Tool"
        << "@/opt/Tool/share/doc" << kRootRefusal;
    // The probe runs in $1/opt with $1/opt open as descriptor 3.
    QTest::newRow("through /proc/self/cwd") << opt << "/proc/self/cwd/Tool" << "/proc" << kRootRefusal;
    QTest::newRow("through /dev/fd/N") << opt << "/dev/fd/3/Tool" << "/proc" << kRootRefusal;
    QTest::newRow("menu folder of another user")
        << opt + " && mount -t tmpfs -o uid=65534,mode=0755 tmpfs /usr/share/applications" << "@/opt/Tool"
        << "/usr/share/applications" << kEntryRefusal;
    // A folder root writes into: the sticky bit does not keep entries out.
    QTest::newRow("sticky installation folder holding another user's uninstall.sh")
        << "mkdir -p -- \"$1/opt/Tool\" && chmod 1777 -- \"$1/opt/Tool\" && " + byNobody
               + "sh -c 'echo \"echo gotcha\" > \"$1/opt/Tool/uninstall.sh\"' sh \"$1\""
        << "@/opt/Tool" << "@/opt/Tool" << kRootRefusal;
    QTest::newRow("sticky folder in the existing installation folder")
        << "mkdir -p -- \"$1/opt/Tool/share\" && chmod 1777 -- \"$1/opt/Tool/share\"" << "@/opt/Tool"
        << "@/opt/Tool/share" << kRootRefusal;
    // An uninstall script root would run later.
    QTest::newRow("root folder whose uninstall.sh another user owns")
        << "mkdir -p -- \"$1/opt/Tool\" && echo 'echo gotcha' > \"$1/opt/Tool/uninstall.sh\""
           " && chown 65534:65534 -- \"$1/opt/Tool/uninstall.sh\""
        << "@/opt/Tool" << "@/opt/Tool/uninstall.sh" << kScriptRefusal;
    QTest::newRow("root folder whose uninstall.sh a group holding another user may write")
        << "mkdir -p -- \"$1/opt/Tool\" && echo 'echo gotcha' > \"$1/opt/Tool/uninstall.sh\""
           " && chgrp 65534 -- \"$1/opt/Tool/uninstall.sh\" && chmod 0775 -- \"$1/opt/Tool/uninstall.sh\""
        << "@/opt/Tool" << "@/opt/Tool/uninstall.sh" << kScriptRefusal;
    QTest::newRow("root folder whose uninstall.sh is a link")
        << "mkdir -p -- \"$1/opt/Tool\" && echo 'echo gotcha' > \"$1/mine.sh\""
           " && ln -s -- \"$1/mine.sh\" \"$1/opt/Tool/uninstall.sh\""
        << "@/opt/Tool" << "@/opt/Tool/uninstall.sh" << kScriptRefusal;
}

// As root, in a private mount namespace: the install button refuses, naming
// the component another user can change, before anything is written: the
// scratch folder and the menu folder stay as they were, and the state stays
// pending.
void TestVellocProcess::changeableAsRootInNamespace()
{
    QFETCH(QString, setup);
    QFETCH(QString, target);
    QFETCH(QString, component);
    QFETCH(QByteArray, refusal);
    const QByteArray noRootOnly = whyNoRootOnlyTestFolder(temp.path());
    if (!noRootOnly.isEmpty())
        QSKIP(noRootOnly.constData());
    const QString out = temp.filePath("changeableout-" + QString::number(qHash(setup + target)));
    const QString scratch = temp.filePath("changeablescratch");
    const QString body = QStringLiteral(
        "sh -c \"$3\" sh \"$1\"\n"
        "snap \"$1\" > \"$2/before.txt\"\n"
        "cd -- \"$1/opt\"\n"
        "\"$0\" install \"$4\" 3< \"$1/opt\" > \"$2/out.txt\" || true\n"
        "snap \"$1\" > \"$2/after.txt\"\n"
        "ls -A /usr/share/applications > \"$2/entries.txt\"\n");
    const QString typed = QString(target).replace(QLatin1Char('@'), scratch);
    const RunResult result = runOverRootScratch(scratch, out, body, {setup, typed});
    QVERIFY(result.finished);
    QCOMPARE(result.code, 0);
    const QByteArray report = readFile(out + "/out.txt");
    const QByteArray message =
        "message: " + refusal + QFile::encodeName(QString(component).replace(QLatin1Char('@'), scratch)) + "\n";
    QVERIFY2(report.contains(message), report.constData());
    QVERIFY2(report.contains("state: 0\n"), report.constData());
    const QByteArray before = readFile(out + "/before.txt");
    QVERIFY2(before.contains("./opt d "), before.constData());
    QCOMPARE(readFile(out + "/after.txt"), before);
    QCOMPARE(readFile(out + "/entries.txt"), QByteArray());
}

void TestVellocProcess::changeableAsUser_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("component");
    QTest::addColumn<QByteArray>("refusal");
    // A third user, neither root nor the one who installs, links the user's
    // own folder home/docs.
    QTest::newRow("link of a third user in a shared sticky folder")
        << "mkdir -m 1777 -- \"$1/pub\" && ln -s -- \"$1/home/docs\" \"$1/pub/Tool\""
           " && chown -h 54321:54321 -- \"$1/pub/Tool\""
        << "pub/Tool" << "pub/Tool" << kUserRefusal;
    QTest::newRow("link of a third user in a root folder the user's group may write")
        << "mkdir -m 0775 -- \"$1/shared\" && chgrp 65534 -- \"$1/shared\""
           " && ln -s -- \"$1/home/docs\" \"$1/shared/Tool\" && chown -h 54321:54321 -- \"$1/shared/Tool\""
        << "shared/Tool" << "shared" << kUserRefusal;
    QTest::newRow("link of a third user at the menu folder")
        << "mkdir -p -- \"$1/home/.local/share\" && chown -R 65534:65534 -- \"$1/home/.local\""
           " && ln -s -- \"$1/home/docs\" \"$1/home/.local/share/applications\""
           " && chown -h 54321:54321 -- \"$1/home/.local/share/applications\""
           " && mkdir -- \"$1/inst\" && chown 65534:65534 -- \"$1/inst\""
        << "inst/Tool" << "home/.local/share/applications" << kEntryRefusal;
    QTest::newRow("uninstall.sh of a third user in the user's own folder")
        << "mkdir -p -- \"$1/inst/Tool\" && echo 'echo gotcha' > \"$1/inst/Tool/uninstall.sh\""
           " && chown 54321:54321 -- \"$1/inst/Tool/uninstall.sh\" && chown 65534:65534 -- \"$1/inst\" \"$1/inst/Tool\""
        << "inst/Tool" << "inst/Tool/uninstall.sh" << kScriptRefusal;
    // Ways for the third user into the group 4400 of solo, which lists no
    // member; the row's account files are those in $1/etc.
    const auto soloFolder = [](const QString& groupLine, const QString& shadowLine) {
        return QStringLiteral("mkdir -m 0775 -- \"$1/mine\" && chown 65534:4400 -- \"$1/mine\""
                              " && printf '%s\\n' 'solo:x:4400:' '%1' >> \"$1/etc/group\""
                              " && printf '%s\\n' 'solo:!::' '%2' >> \"$1/etc/gshadow\"")
            .arg(groupLine, shadowLine);
    };
    QTest::newRow("folder of a group whose second line lists a third user")
        << soloFolder("solo2:x:4400:third", "") << "mine/Tool" << "mine" << kUserRefusal;
    QTest::newRow("folder of a group written with a leading blank on a line listing a third user")
        << soloFolder("solo2:x: 4400:third", "") << "mine/Tool" << "mine" << kUserRefusal;
    QTest::newRow("folder of a group with a gshadow member")
        << soloFolder("", "solo:!::third") << "mine/Tool" << "mine" << kUserRefusal;
    QTest::newRow("folder of a group with a gshadow administrator")
        << soloFolder("", "solo:!:third:") << "mine/Tool" << "mine" << kUserRefusal;
    // Debian's gshadow, which an ordinary user may not read, lists nobody
    // for the user; /etc/group still tells.
    QTest::newRow("folder of a group whose second line lists a third user, gshadow unreadable")
        << soloFolder("solo2:x:4400:third", "") + " && chmod 0640 -- \"$1/etc/gshadow\"" << "mine/Tool" << "mine"
        << kUserRefusal;
}

// As an ordinary user: another user's link is not followed, nor is a folder
// that another user may write used; the button refuses with the component
// and nothing of the user's own folder changes.
void TestVellocProcess::changeableAsUser()
{
    QFETCH(QString, setup);
    QFETCH(QString, target);
    QFETCH(QString, component);
    QFETCH(QByteArray, refusal);
    if (!isRoot())
        QSKIP("needs root to give links to a third user");
    const QByteArray noNamespace = whyNoRootNamespace();
    if (!noNamespace.isEmpty())
        QSKIP(noNamespace.constData());
    const QString base = temp.filePath("changeableuser-" + QString::number(qHash(setup)));
    QDir(base).removeRecursively();
    QVERIFY(QDir().mkpath(base + "/home/docs"));
    QVERIFY(VellocFixture::writeFile(base + "/home/docs/readme.txt", "my notes\n"));
    QCOMPARE(run({"chown", "-R", "65534:65534", "--", base + "/home"}).code, 0);
    QVERIFY(QDir().mkpath(base + "/etc") && TestAccounts::write(base + "/etc"));
    QCOMPARE(run({"sh", "-c", setup, "sh", base}).code, 0);
    const QStringList before = TreeListing::withContents(base);
    // Which groups hold whom is told by the test's own accounts, as the
    // row's setup left them.
    const QStringList inNamespace{"unshare", "-m", "--propagation", "private", "sh", "-c",
                                  TestAccounts::bindCommands(base + "/etc") + "exec \"$@\"", "sh"};
    const RunResult result = run(inNamespace + asUser({kProbe, "install", base + "/" + target}),
                                 {{"APPDIR", appDir}, {"HOME", base + "/home"}});
    QVERIFY(result.finished);
    const QByteArray message = "message: " + refusal + QFile::encodeName(base + "/" + component) + "\n";
    QVERIFY2(result.out.contains(message), result.out.constData());
    QVERIFY2(result.out.contains("state: 0\n"), result.out.constData());
    QCOMPARE(TreeListing::withContents(base), before);
}

void TestVellocProcess::installTwiceAsUserInNamespace_data()
{
    QTest::addColumn<QString>("mask");
    // Run as the user in the home before the installations.
    QTest::addColumn<QString>("setup");
    // The installation folder, below the home.
    QTest::addColumn<QString>("target");
    // The mode of /etc/gshadow (root:shadow) while the user installs; empty
    // for the test's own, which everyone may read.
    QTest::addColumn<QString>("gshadow");
    // Made by a build that took its folders' mode from the umask.
    const QString ownApps = "mkdir -m 0775 apps";
    const QString ownLocal = "mkdir -p -m 0775 .local/share/applications && chmod 0775 .local .local/share";
    QTest::newRow("umask 022, new ~/apps/Tool") << "022" << "" << "apps/Tool" << "";
    QTest::newRow("umask 002, new ~/apps/Tool") << "002" << "" << "apps/Tool" << "";
    QTest::newRow("umask 002, existing ~/apps its private group may write") << "002" << ownApps << "apps/Tool" << "";
    QTest::newRow("umask 002, ~/.local its private group may write") << "002" << ownLocal << "apps2/Tool" << "";
    QTest::newRow("~/.local/opt/Demo on a fresh home") << "022" << "" << ".local/opt/Demo" << "";
    QTest::newRow("umask 002, ~/.local/opt/Demo on a fresh home") << "002" << "" << ".local/opt/Demo" << "";
    QTest::newRow("umask 002, ~/.local/share/Demo on a fresh home") << "002" << "" << ".local/share/Demo" << "";
    // Debian's gshadow, which the user may not read, lists nobody for the
    // user: only root can put anyone there.
    QTest::newRow("umask 002, existing ~/apps its private group may write, gshadow closed to the user")
        << "002" << ownApps << "apps/Tool" << "0640";
    QTest::newRow("umask 002, ~/.local its private group may write, gshadow closed to the user")
        << "002" << ownLocal << "apps2/Tool" << "0640";
    QTest::newRow("umask 002, ~/.local/share/Demo on a fresh home, gshadow closed to the user")
        << "002" << "" << ".local/share/Demo" << "0640";
}

// The user inst, whose group is its own, installs twice into its home, which
// holds nothing else, then runs the uninstall script: both installations
// work, every folder made has mode 0755, and the uninstall leaves only the
// folders above the installation folder.
void TestVellocProcess::installTwiceAsUserInNamespace()
{
    QFETCH(QString, mask);
    QFETCH(QString, setup);
    QFETCH(QString, target);
    QFETCH(QString, gshadow);
    const QByteArray noNamespace = whyNoRootNamespace();
    if (!noNamespace.isEmpty())
        QSKIP(noNamespace.constData());
    const QString out = temp.filePath("twiceout-" + QString::number(qHash(mask + setup + target + gshadow)));
    const QString scratch = temp.filePath("twicescratch");
    const QString body = QStringLiteral(
        "home=\"$1/home\"\n"
        "mkdir -m 0700 -- \"$home\"\n"
        "chown 4243:4243 -- \"$home\"\n"
        "[ -z \"$6\" ] || gshadow \"$1\" \"$6\"\n"
        "as() { setpriv --reuid=4243 --regid=4243 --clear-groups -- env HOME=\"$home\" \"$@\"; }\n"
        "as sh -c 'cd -- \"$1\" && umask \"$2\" && sh -c \"$3\"' sh \"$home\" \"$3\" \"$4\"\n"
        "snap \"$home\" > \"$2/before.txt\"\n"
        "for i in 1 2; do\n"
        "  as sh -c 'umask \"$1\" && exec \"$2\" install \"$3\"' sh \"$3\" \"$0\" \"$home/$5\" > \"$2/out$i.txt\" || true\n"
        "done\n"
        "snap \"$home\" > \"$2/installed.txt\"\n"
        "printf 'y\\n' | as sh \"$home/$5/uninstall.sh\" > /dev/null\n"
        "snap \"$home\" > \"$2/after.txt\"\n");
    const RunResult result = runOverRootScratch(scratch, out, body, {mask, setup, target, gshadow}, plainAppDir);
    QVERIFY(result.finished);
    QCOMPARE(result.code, 0);
    for (int i = 1; i <= 2; ++i) {
        const QByteArray report = readFile(out + QStringLiteral("/out%1.txt").arg(i));
        QVERIFY2(report.contains("state: 2\n"), report.constData());
        QVERIFY2(!report.contains("message: "), report.constData());
    }
    const QByteArray installed = readFile(out + "/installed.txt");
    QVERIFY2(installed.contains("./" + QFile::encodeName(target) + "/bin/tool f "), installed.constData());
    QVERIFY2(installed.contains("./.local/share/applications/tool.desktop f "), installed.constData());
    QList<QByteArray> before;
    for (const QByteArray& line : readFile(out + "/before.txt").split('\n'))
        before.append(line.left(line.indexOf(' ')));
    for (const QByteArray& line : installed.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 4 && fields[1] == "d" && !before.contains(fields[0]))
            QVERIFY2(fields[3] == "755", line.constData());
    }
    // Only folders stay, none of them the installation folder or inside it.
    const QByteArray after = readFile(out + "/after.txt");
    for (const QByteArray& line : after.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 4 || !line.startsWith('.'))
            continue;
        QVERIFY2(fields[1] == "d" && !fields[0].startsWith("./" + QFile::encodeName(target)), after.constData());
    }
    QVERIFY2(!after.contains("tool.desktop"), after.constData());
}

void TestVellocProcess::privateGroupAsUserInNamespace_data()
{
    // Run as root with the home as $1, before the installation.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("target");
    // /etc/gshadow while the user installs: its mode (root:shadow) and a
    // line added to it.
    QTest::addColumn<QString>("gshadowMode");
    QTest::addColumn<QString>("gshadowLine");
    // The folder the refusal names, below the home; empty when it installs.
    QTest::addColumn<QString>("refused");
    // The modes the payload's 0777 bin/tool and 0666 readme.txt get.
    QTest::addColumn<QString>("toolMode");
    QTest::addColumn<QString>("readmeMode");
    const QString apps = "mkdir -m 0775 -- \"$1/apps\" && chown 4243:4243 -- \"$1/apps\"";
    QTest::newRow("~/apps its private group may write, gshadow closed to the user")
        << apps << "apps/Tool" << "0640" << "" << "" << "775" << "664";
    QTest::newRow("~/apps its private group may write, gshadow lists another member")
        << apps << "apps/Tool" << "0644" << "inst:!::third" << "apps" << "" << "";
    QTest::newRow("~/apps its private group may write, gshadow names another administrator")
        << apps << "apps/Tool" << "0644" << "inst:!:third:" << "apps" << "" << "";
    // Files made there get the folder's group, which holds another user.
    QTest::newRow("set-group-ID ~/apps of a group listing another user, gshadow closed to the user")
        << "mkdir -- \"$1/apps\" && chown 4243:4300 -- \"$1/apps\" && chmod 2755 -- \"$1/apps\"" << "apps/Tool"
        << "0640" << "" << "" << "755" << "644";
}

// The user inst, whose group is its own, installs under umask 002 a payload
// whose files anyone may write (packed under umask 000), then runs the
// uninstall script. Its private group may write what it installs, nobody
// else may; a folder its private group may write is its own unless gshadow,
// when the user may read it, gives that group another member.
void TestVellocProcess::privateGroupAsUserInNamespace()
{
    QFETCH(QString, setup);
    QFETCH(QString, target);
    QFETCH(QString, gshadowMode);
    QFETCH(QString, gshadowLine);
    QFETCH(QString, refused);
    QFETCH(QString, toolMode);
    QFETCH(QString, readmeMode);
    const QByteArray noNamespace = whyNoRootNamespace();
    if (!noNamespace.isEmpty())
        QSKIP(noNamespace.constData());
    const QString out =
        temp.filePath("privateout-" + QString::number(qHash(setup + target + gshadowMode + gshadowLine)));
    const QString body = QStringLiteral(
        "home=\"$1/home\"\n"
        "mkdir -m 0700 -- \"$home\"\n"
        "chown 4243:4243 -- \"$home\"\n"
        "cp -a -- \"$APPDIR\" \"$1/image\"\n"
        "chmod 0777 -- \"$1/image/soft/app/bin/tool\"\n"
        "chmod 0666 -- \"$1/image/soft/app/readme.txt\"\n"
        "mount --bind -- \"$1/image\" \"$APPDIR\"\n"
        "gshadow \"$1\" \"$5\" \"$6\"\n"
        "sh -c \"$3\" sh \"$home\"\n"
        "as() { setpriv --reuid=4243 --regid=4243 --clear-groups -- env HOME=\"$home\" \"$@\"; }\n"
        "snap \"$home\" > \"$2/before.txt\"\n"
        "as sh -c 'umask 002 && exec \"$1\" install \"$2\"' sh \"$0\" \"$home/$4\" > \"$2/out.txt\" || true\n"
        "snap \"$home\" > \"$2/installed.txt\"\n"
        "if [ -e \"$home/$4/uninstall.sh\" ]; then printf 'y\\n' | as sh \"$home/$4/uninstall.sh\" > /dev/null; fi\n"
        "snap \"$home\" > \"$2/after.txt\"\n");
    const RunResult result = runOverRootScratch(temp.filePath("privatescratch"), out, body,
                                                {setup, target, gshadowMode, gshadowLine}, plainAppDir);
    QVERIFY(result.finished);
    QCOMPARE(result.code, 0);
    const QByteArray report = readFile(out + "/out.txt");
    const QByteArray before = readFile(out + "/before.txt");
    const QByteArray installed = readFile(out + "/installed.txt");
    if (!refused.isEmpty()) {
        const QString home = temp.filePath("privatescratch/home");
        QVERIFY2(report.contains("message: " + kUserRefusal + QFile::encodeName(home + "/" + refused) + "\n"),
                 report.constData());
        QVERIFY2(report.contains("state: 0\n"), report.constData());
        QCOMPARE(installed, before);
        return;
    }
    QVERIFY2(report.contains("state: 2\n"), report.constData());
    const QByteArray prefix = "./" + QFile::encodeName(target) + "/";
    int files = 0;
    for (const QByteArray& line : installed.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 4 || fields[1] != "f" || !fields[0].startsWith(prefix))
            continue;
        ++files;
        QVERIFY2((fields[3].toUInt(nullptr, 8) & 002) == 0, line.constData());
        if (fields[0] == prefix + "bin/tool")
            QCOMPARE(fields[3], toolMode.toUtf8());
        if (fields[0] == prefix + "readme.txt")
            QCOMPARE(fields[3], readmeMode.toUtf8());
    }
    QVERIFY2(files >= 4, installed.constData());
    // The uninstall takes away everything below the folder chosen.
    const QByteArray after = readFile(out + "/after.txt");
    QVERIFY2(!after.contains(prefix.left(prefix.size() - 1) + " ") && !after.contains("tool.desktop"),
             after.constData());
}

void TestVellocProcess::changedDuringCopyAsUserInNamespace_data()
{
    QTest::addColumn<QString>("setup");
    // What a third user does while the worker is held (no single quotes).
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QByteArray>("refusal");
    // What the named entry holds at the end.
    QTest::addColumn<QByteArray>("holds");
    // The user's own sticky folders: the third user may add entries, which
    // the copy must not enter or keep.
    QTest::newRow("folder a third user makes in a sticky folder the copy enters")
        << "mkdir -m 1777 -- \"$1/share\"" << "mkdir -m 0777 -- \"$1/share/doc\"" << "share/doc" << kUserRefusal
        << QByteArray();
    QTest::newRow("uninstall.sh a third user puts into the sticky installation folder")
        << "chmod 1777 -- \"$1\"" << "echo \"echo gotcha\" > \"$1/uninstall.sh\"" << "uninstall.sh" << kScriptRefusal
        << QByteArray("echo gotcha\n");
}

// As the user inst: a third user adds an entry once the copy has begun. Each
// folder is checked as the copy enters it and the uninstall script as it is
// kept, so the installation fails naming the entry, nothing is written into
// the third user's folder, and the take-back puts back every byte of the
// user's own.
void TestVellocProcess::changedDuringCopyAsUserInNamespace()
{
    QFETCH(QString, setup);
    QFETCH(QString, action);
    QFETCH(QString, named);
    QFETCH(QByteArray, refusal);
    QFETCH(QByteArray, holds);
    const QByteArray noNamespace = whyNoRootNamespace();
    if (!noNamespace.isEmpty())
        QSKIP(noNamespace.constData());
    const QString third = QStringLiteral("setpriv --reuid=%1 --regid=%1 --clear-groups -- sh -c '%2' sh \"$1\"")
                              .arg(TestAccounts::kThirdUser)
                              .arg(action);
    // Root looks at what the third user added, then takes it away, so that
    // the rest compares with the tree before.
    const QString named1 = "\"$1/" + named + "\"";
    const QString cleanup = QStringLiteral("if [ -d %1 ]; then ls -A -- %1; else cat -- %1; fi > \"$2/third.txt\""
                                           " && rm -rf -- %1")
                                .arg(named1);
    QString out;
    const RunResult result = runHeldAsUser(QString::number(qHash(setup)), setup, third, cleanup, out);
    QVERIFY(result.finished);
    QCOMPARE(result.code, 0);
    const QByteArray report = readFile(out + "/out.txt");
    QVERIFY2(report.contains("state: 3\n"), report.constData());
    const QString scratch = temp.filePath("heldscratch");
    const QByteArray message = "message: 安装失败：" + refusal + QFile::encodeName(scratch + "/inst/Tool/" + named)
                               + "\n本次安装新建的菜单项、文件和文件夹已删除。\n";
    QVERIFY2(report.contains(message), report.constData());
    QCOMPARE(readFile(out + "/rc.txt"), QByteArray("1\n"));
    QCOMPARE(readFile(out + "/third.txt"), holds);
    QCOMPARE(readFile(out + "/after.txt"), readFile(out + "/before.txt"));
    QCOMPARE(readFile(out + "/home.txt"), QByteArray());
}

void TestVellocProcess::stopSignalAsUserInNamespace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGHUP") << "HUP" << int(SIGHUP);
    QTest::newRow("SIGTERM") << "TERM" << int(SIGTERM);
    QTest::newRow("SIGINT") << "INT" << int(SIGINT);
    QTest::newRow("SIGQUIT") << "QUIT" << int(SIGQUIT);
    // Ignored: the installation goes on.
    QTest::newRow("SIGPIPE") << "PIPE" << int(SIGPIPE);
}

// As the user inst, a stop signal during the copy acts as the cancel button:
// the worker puts back every byte of the user's replaced files, leaves no
// hidden name and removes the menu entry and the folders it made, and only
// then does the program end by the signal. The signal comes while the worker
// is held in the copy, and only the stop lets it go on; its take-back is held
// until the window waits for it, so a program that ended without waiting
// would leave it undone every time.
void TestVellocProcess::stopSignalAsUserInNamespace()
{
    QFETCH(QString, name);
    QFETCH(int, signalNumber);
    const QByteArray noNamespace = whyNoRootNamespace();
    if (!noNamespace.isEmpty())
        QSKIP(noNamespace.constData());
    QString out;
    const RunResult result =
        runHeldAsUser(name, QString(), QStringLiteral("kill -s %1 \"$2\"").arg(name), QStringLiteral(":"), out,
                      signalNumber == SIGPIPE ? "go-on" : "stop");
    QVERIFY(result.finished);
    QCOMPARE(result.code, 0);
    const QByteArray report = readFile(out + "/out.txt");
    if (signalNumber == SIGPIPE) {
        QVERIFY2(report.contains("state: 2\n"), report.constData());
        QCOMPARE(readFile(out + "/rc.txt"), QByteArray("0\n"));
        return;
    }
    QVERIFY2(!report.contains("state: "), report.constData());
    QCOMPARE(readFile(out + "/rc.txt"), QByteArray::number(128 + signalNumber) + "\n");
    QCOMPARE(readFile(out + "/after.txt"), readFile(out + "/before.txt"));
    QCOMPARE(readFile(out + "/home.txt"), QByteArray());
}

RunResult TestVellocProcess::runHeldAsUser(const QString& name, const QString& setup, const QString& action,
                                           const QString& cleanup, QString& out, const QString& atMark)
{
    out = temp.filePath("heldout-" + name);
    const QString body = QStringLiteral(
        "home=\"$1/home\"\n"
        "target=\"$1/inst/Tool\"\n"
        "marks=\"$1/marks\"\n"
        "mkdir -m 0700 -- \"$home\"\n"
        "mkdir -p -- \"$target/bin\"\n"
        "mkdir -m 0777 -- \"$marks\"\n"
        "echo 'my own tool' > \"$target/bin/tool\"\n"
        "echo mine > \"$target/neighbour.txt\"\n"
        "chown -R 4243:4243 -- \"$home\" \"$1/inst\"\n"
        "sh -c \"$3\" sh \"$target\"\n"
        "snap \"$1/inst\" > \"$2/before.txt\"\n"
        // A background job of a shell starts with SIGINT and SIGQUIT ignored.
        "ulimit -c 0\n"
        "setpriv --reuid=4243 --regid=4243 --clear-groups -- env --default-signal=INT,QUIT HOME=\"$home\""
        " \"$0\" install-held \"$target\" 6 \"$marks/go\" \"$6\" \"$marks/held\" > \"$2/out.txt\" &\n"
        "pid=$!\n"
        "i=0\n"
        "while [ ! -e \"$marks/held\" ] && [ \"$i\" -lt 6000 ]; do sleep 0.01; i=$((i + 1)); done\n"
        "sh -c \"$4\" sh \"$target\" \"$pid\"\n"
        "touch -- \"$marks/go\"\n"
        "rc=0\n"
        "wait \"$pid\" || rc=$?\n"
        "echo \"$rc\" > \"$2/rc.txt\"\n"
        "sh -c \"$5\" sh \"$target\" \"$2\"\n"
        "snap \"$1/inst\" > \"$2/after.txt\"\n"
        "find \"$home\" -mindepth 1 > \"$2/home.txt\"\n");
    return runOverRootScratch(temp.filePath("heldscratch"), out, body, {setup, action, cleanup, atMark});
}

// A file-size limit below the payload's largest file, with SIGXFSZ at its
// default: the write fails, the installation ends failed with a true
// message, and the take-back puts the user's files back with no hidden name
// left behind.
void TestVellocProcess::fileSizeLimitAsUser()
{
    const QString home = temp.filePath("fsizehome");
    const QString parent = temp.filePath("fsizeinst");
    const QString target = parent + "/Tool";
    QDir().mkpath(home);
    VellocFixture::writeFile(target + "/bin/tool", "my own tool\n");
    VellocFixture::writeFile(target + "/readme.txt", "my notes\n");
    if (isRoot()) {
        for (const QString& path : {home, parent, target, target + "/bin", target + "/bin/tool", target + "/readme.txt"})
            QVERIFY(chown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0);
    }
    const QStringList before = TreeListing::withContents(parent);
    // lib/libdemo.so.1 holds 5000 bytes; bin/tool is replaced before it.
    const RunResult result = run(asUser({"prlimit", "--fsize=4096", "--", kProbe, "install", target}),
                                 {{"APPDIR", appDir}, {"HOME", home}});
    QVERIFY(result.finished);
    QCOMPARE(result.status, QProcess::NormalExit);
    QVERIFY2(result.out.contains("state: 3\n"), result.out.constData());
    QVERIFY2(result.out.contains("message: 安装失败：无法复制文件："), result.out.constData());
    QVERIFY2(result.out.contains("本次安装新建的菜单项、文件和文件夹已删除。\n"), result.out.constData());
    QCOMPARE(TreeListing::withContents(parent), before);
    QCOMPARE(TreeListing::paths(home), QStringList());
}

void TestVellocProcess::unreadablePayloadAsUser_data()
{
    QTest::addColumn<QString>("unreadable");
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("payload folder") << "soft/app" << 0 << QByteArray("message: 无法读取安装包里的应用软件文件：");
    QTest::newRow("a folder inside the payload") << "soft/app/lib" << 3
                                                 << QByteArray("message: 安装失败：无法读取目录：");
}

void TestVellocProcess::unreadablePayloadAsUser()
{
    QFETCH(QString, unreadable);
    QFETCH(int, state);
    QFETCH(QByteArray, message);
    const QString image = temp.filePath("unreadable-" + QString::number(state) + "/root");
    VellocFixture::makeAppDir(image, "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\n");
    openUp(temp.filePath("unreadable-" + QString::number(state)), 0755);
    openUp(image + "/" + unreadable, 0);
    const QString home = temp.filePath("unreadable-home");
    const QString parent = temp.filePath("unreadable-inst");
    QDir().mkpath(home);
    QDir().mkpath(parent);
    if (isRoot()) {
        QVERIFY(chown(QFile::encodeName(home).constData(), kNobody, kNobody) == 0);
        QVERIFY(chown(QFile::encodeName(parent).constData(), kNobody, kNobody) == 0);
    }
    const QString target = parent + "/demo";
    const RunResult result = run(asUser({kProbe, "install", target}), {{"APPDIR", image}, {"HOME", home}});
    openUp(image + "/" + unreadable, 0755);
    QVERIFY(result.finished);
    QVERIFY2(result.code != 0, result.out.constData());
    QVERIFY2(result.out.contains("state: " + QByteArray::number(state) + "\n"), result.out.constData());
    QVERIFY2(result.out.contains(message), result.out.constData());
    QVERIFY(!result.out.contains("安装完成"));
    // Nothing of the attempt stays: no folder, no menu entry.
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(home + "/.local/share/applications/tool.desktop"));
}

RunResult TestVellocProcess::runOverRootScratch(const QString& scratch, const QString& out, const QString& body,
                                                const QStringList& args, const QString& image)
{
    QDir(out).removeRecursively();
    if (!QDir().mkpath(out) || !QDir().mkpath(scratch))
        return RunResult();
    const QString script = QStringLiteral("set -eu\n"
                                          "mount -t tmpfs tmpfs /usr/share/applications\n"
                                          "mount -t tmpfs -o mode=0755 tmpfs \"$1\"\n")
                           + TestAccounts::bindCommands(temp.filePath("accounts")) + QLatin1String(kSnapFunction)
                           + QLatin1String(kGshadowFunction) + body;
    return run(QStringList{"unshare", "-m", "--propagation", "private", "sh", "-c", script, kProbe, scratch, out}
                   + args,
               {{"APPDIR", image.isEmpty() ? appDir : image}});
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
    QTRY_COMPARE_WITH_TIMEOUT(readFile(mark), "relaunched " + QByteArray::number(old.pid), 60000);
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
