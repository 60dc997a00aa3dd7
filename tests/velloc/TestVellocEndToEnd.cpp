/*
 * Builds an installer from a fixture application through the packaging wizard, installs it as an
 * end user or as root in a private mount namespace, and uninstalls it again. initTestCase builds
 * one installer shared by all rows, from a template whose velloc-gui is replaced by a probe. It
 * also records the file count the wizard logs, and the probe's "counter:" line must match it.
 * installAndUninstall checks the probe's output, the menu entry, the installed tree and both
 * answers of the uninstall script. folderThroughLinkGivesWorkingEntry builds a second installer
 * from a folder reached through a symbolic link and runs the installed entry's Exec command.
 */
#include "resources/CorvaneResources.h"
#include "biz/ui/DAppPackWizard.h"
#include "biz/ui/DPageAppFiles.h"
#include "VellocFixture.h"
#include "tests/fixtures/TreeListing.h"
#include "tests/fixtures/NeedsRoot.h"

#include <QAbstractButton>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const uid_t kNobody = 65534;
// Read, write and execute for the owner, and read and execute for group and others, as a 0755
// mode.
const QFile::Permissions kExecMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                     | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// Returns empty when the file cannot be opened, so a missing file compares like an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The parent folders are made first. QFile::copy fails when the destination already exists.
bool copyTo(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to);
}

// The installer template of the resources, with velloc-gui replaced by the
// probe: velloc-gui's own code, its install button pressed from the command line.
bool makeTemplate(const QString& dir)
{
    const QString resources = QStringLiteral(":/velloc-gui/velloc-gui/");
    // The library's file name comes from CORVANE_PROC2_SONAME at build time and is placed under
    // usr/lib.
    const QString proc2 = QStringLiteral("usr/lib/") + QStringLiteral(CORVANE_PROC2_SONAME);
    for (const QString& name : {QStringLiteral("AppRun"), QStringLiteral("velloc-gui.desktop"),
                                QStringLiteral("velloc-gui.png"), proc2}) {
        if (!copyTo(resources + name, dir + "/" + name))
            return false;
    }
    // The probe's path comes from VELLOC_PROBE. The permissions are set explicitly because the
    // check needs a runnable file.
    return copyTo(VELLOC_PROBE, dir + "/usr/bin/velloc-gui")
           && QFile::setPermissions(dir + "/usr/bin/velloc-gui", kExecMode);
}

struct Outcome {
    // Stays -1 when the process does not start within 10 s or does not end within 120 s.
    int code = -1;
    QByteArray out;
};

Outcome run(const QStringList& command, const QProcessEnvironment& env, const QByteArray& input = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    // Standard error goes straight to the test's own stderr, so out holds only standard output,
    // where the probe's "state:" and "counter:" lines are searched.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(command.first(), command.mid(1));
    Outcome outcome;
    if (!process.waitForStarted(10000))
        return outcome;
    process.write(input);
    // Closing the channel gives the child end-of-file after the input, so a prompt such as the
    // uninstall question reads "n\n" and then stops.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
        return outcome;
    // A crash is mapped to 128 plus the code, so it can never read as success.
    outcome.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128 + process.exitCode();
    outcome.out = process.readAllStandardOutput();
    return outcome;
}

// The fields are in the order used by the brace lists in the tests, with outputDir last.
// folderThroughPage keeps its default unless set afterwards.
struct TWizardInput {
    QString nameEng;
    QString localDir;
    QString mainExe;
    QString icon;
    QString desktop;
    QString outputDir;
    // The folder goes in as the folder dialog's answer, not as a field.
    bool folderThroughPage = false;
};

// Fills corvane-gui's wizard page by page, presses "生成" and waits for the
// end of the run; returns the log.
QString buildWithWizard(const QString& templateRoot, const TWizardInput& input)
{
    DAppPackWizard wizard(nullptr);
    wizard.init();
    wizard.setTemplateRoot(templateRoot);
    wizard.show();
    wizard.setField("appNameEng", input.nameEng);
    wizard.setField("appNameChs", QStringLiteral("演示工具"));
    wizard.next();
    wizard.setField("appInstallDefaultParentDir", "/opt");
    wizard.setField("appInstallDir", "demo");
    wizard.next();
    if (input.folderThroughPage)
        qobject_cast<DPageAppFiles*>(wizard.currentPage())->applyAppFilesDir(input.localDir);
    else
        wizard.setField("appLocalFilesDir", input.localDir);
    wizard.setField("appMainExePath", input.mainExe);
    wizard.next();
    wizard.setField("appIconPath", input.icon);
    wizard.setField("appDesktopPath", input.desktop);
    wizard.next();
    wizard.setField("appInstallPackageFilePath", input.outputDir);
    wizard.next();
    wizard.button(QWizard::FinishButton)->click();
    auto* log = wizard.findChild<QTextEdit*>(QStringLiteral("editLog"));
    // Without the log widget, an empty string is returned, which fails the caller's endsWith
    // check.
    if (!log)
        return QString();
    // Waits up to 120 s for the log to end with either the success or the failure marker. The
    // caller accepts only the first.
    const bool ended = QTest::qWaitFor([log] {
        return log->toPlainText().endsWith(QStringLiteral("完成打包")) || log->toPlainText().endsWith(QStringLiteral("打包失败"));
    }, 120000);
    // On timeout the note is appended, so the caller's endsWith check fails and the log is still
    // shown.
    return ended ? log->toPlainText() : log->toPlainText() + QStringLiteral("\n(the run did not end)");
}

// An environment in which the installer runs as the end user would start it.
QProcessEnvironment endUserEnvironment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    // offscreen is used only when no platform is set, so a display chosen by the runner is kept.
    if (!env.contains("QT_QPA_PLATFORM"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    // APPDIR and APPIMAGE are removed, so the test runner's own values of these variables do not
    // reach the installer.
    env.remove("APPDIR");
    env.remove("APPIMAGE");
    return env;
}

// The arguments of an Exec value as a desktop environment reads them: the
// string escapes, then the quoting rules; field codes are left out.
QStringList execArguments(const QString& value)
{
    QString unescaped;
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            unescaped += value[i];
            continue;
        }
        const QChar next = value[++i];
        unescaped += next == 's' ? QChar(' ') : next == 'n' ? QChar('\n') : next == 't' ? QChar('\t') : next;
    }
    QStringList arguments;
    QString current;
    bool quoted = false;
    bool inWord = false;
    for (int i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < unescaped.size())
                current += unescaped[++i];
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                current += c;
        } else if (c == QLatin1Char('"')) {
            // A quote starts a word even if nothing follows, so "" gives one empty argument.
            quoted = inWord = true;
        } else if (c == QLatin1Char(' ')) {
            if (inWord)
                arguments << current.replace(QStringLiteral("%%"), QStringLiteral("%"));
            current.clear();
            inWord = false;
        } else {
            current += c;
            inWord = true;
        }
    }
    if (inWord)
        arguments << current.replace(QStringLiteral("%%"), QStringLiteral("%"));
    // Only a whole argument such as "%F" is a field code. "%F" inside a longer word is kept.
    const QRegularExpression fieldCode(QStringLiteral("^%[a-zA-Z]$"));
    QStringList kept;
    for (const QString& argument : arguments) {
        if (!fieldCode.match(argument).hasMatch())
            kept << argument;
    }
    return kept;
}

} // namespace

// An application folder becomes an installer through corvane-gui's wizard;
// the installer is started, extracts itself, its launcher starts the
// installer program, which installs the application; then the uninstall
// script takes everything away again.
class TestVellocEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void installAndUninstall_data();
    void installAndUninstall();
    void folderThroughLinkGivesWorkingEntry_data();
    void folderThroughLinkGivesWorkingEntry();

private:
    // Shared by all rows: the fixture application, the template, the wizard's output and each
    // row's work folder lie below it.
    QTemporaryDir temp;
    QString installer;
    QString appFolder;
    QString templateRoot;
    // The file count from the wizard's log. Every installation must report the same count on its
    // "counter:" line.
    int filesTotalCount = 0;
};

void TestVellocEndToEnd::initTestCase()
{
    QVERIFY(temp.isValid());
    // QTemporaryDir makes its folder private. Opening it lets the unprivileged user that setpriv
    // switches to reach the installer and the work folders.
    chmod(QFile::encodeName(temp.path()).constData(), 0755);
    if (geteuid() == 0 && QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("running as root needs setpriv to install as an unprivileged user");
    initCorvaneResources();
    if (!QFile::exists(QStringLiteral(":/velloc-gui/velloc-gui/AppRun"))
        || !QFile::exists(QStringLiteral(":/appimage/runtime-static")))
        QSKIP("the installer runtime and AppRun are not in corvane-gui's resources");

    // The fixture has a hidden file, an empty folder, a library link, a folder link and a file
    // with a Chinese name. The installed tree checked later omits only the hidden file.
    appFolder = temp.filePath("dev/app");
    VellocFixture::writeFile(appFolder + "/bin/tool", "#!/bin/sh\necho tool\n");
    QFile::setPermissions(appFolder + "/bin/tool", kExecMode);
    VellocFixture::writeFile(appFolder + "/lib/libdemo.so.1", QByteArray(200000, 'L'));
    QFile::link(QStringLiteral("libdemo.so.1"), appFolder + "/lib/libdemo.so");
    VellocFixture::writeFile(appFolder + "/share/doc/读我.txt", "文档\n");
    QFile::link(QStringLiteral("share/doc"), appFolder + "/docs");
    VellocFixture::writeFile(appFolder + "/.hidden", "not installed\n");
    QDir().mkpath(appFolder + "/empty");
    const QString desktop = temp.filePath("dev/demo-tool.desktop");
    // Exec points at the developer's path. The installed entry is expected to point into the
    // installation folder instead.
    VellocFixture::writeFile(desktop, "[Desktop Entry]\nType=Application\nName=Demo Tool\nName[zh_CN]=演示工具\n"
                                      "Exec=/home/dev/app/bin/tool %F\nIcon=demo-tool\nCategories=Utility;\n");
    QVERIFY(QFile::copy(QStringLiteral(":/velloc-gui/velloc-gui/velloc-gui.png"), temp.filePath("dev/demo-tool.png")));
    templateRoot = temp.filePath("template");
    QVERIFY(makeTemplate(templateRoot));
    const QString outputDir = temp.filePath("out");
    QDir().mkpath(outputDir);

    const QString log = buildWithWizard(templateRoot, {"DemoTool", appFolder, appFolder + "/bin/tool",
                                                       temp.filePath("dev/demo-tool.png"), desktop, outputDir});
    QVERIFY2(log.endsWith(QStringLiteral("完成打包")), qPrintable(log));

    installer = outputDir + "/DemoTool.installer";
    QVERIFY(QFileInfo(installer).isExecutable());
    // The count the wizard measured is what velloc-gui's copy must reach.
    const QRegularExpressionMatch counted =
        QRegularExpression(QStringLiteral("完成复制应用软件包含的文件，共(\\d+)个")).match(log);
    QVERIFY(counted.hasMatch());
    filesTotalCount = counted.captured(1).toInt();
    QCOMPARE(filesTotalCount, 11);
    // Opened so the unprivileged user can run the installer from the output folder.
    chmod(QFile::encodeName(outputDir).constData(), 0755);
    chmod(QFile::encodeName(installer).constData(), 0755);
}

void TestVellocEndToEnd::installAndUninstall_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::newRow("ordinary user") << false;
    QTest::newRow("root in a mount namespace") << true;
}

void TestVellocEndToEnd::installAndUninstall()
{
    QFETCH(bool, asRoot);
    const bool root = geteuid() == 0;
    // The root row needs root, an existing /usr/share/applications to cover, and permission for
    // unshare -m. Each missing piece skips the row rather than failing it.
    if (asRoot && !root)
        QSKIP(NEEDS_ROOT " for the root installation");
    if (asRoot && !QFileInfo(QStringLiteral("/usr/share/applications")).isDir())
        QSKIP("/usr/share/applications is missing, so no tmpfs can be mounted over it");
    if (asRoot && run({"unshare", "-m", "true"}, QProcessEnvironment::systemEnvironment()).code != 0)
        QSKIP("unshare -m is not permitted here, so the root path cannot be kept off the machine");

    // Each row installs into its own work folder, so the two rows never see each other's files.
    const QString work = temp.filePath(asRoot ? "root" : "user");
    const QString home = work + "/home";
    const QString target = work + "/opt/Demo Tool";
    QDir().mkpath(home);
    QDir().mkpath(work + "/opt");
    chmod(QFile::encodeName(work).constData(), 0755);
    // When root runs the end-user row, the install runs as the unprivileged user through setpriv.
    // That user must own the home and opt folders to write there.
    if (root && !asRoot) {
        QVERIFY(chown(QFile::encodeName(home).constData(), kNobody, kNobody) == 0);
        QVERIFY(chown(QFile::encodeName(work + "/opt").constData(), kNobody, kNobody) == 0);
    }
    const QProcessEnvironment env = endUserEnvironment(home);

    QStringList command{installer, "install", target};
    QString entryFolder = home + "/.local/share/applications";
    if (asRoot) {
        // The entry goes to /usr/share/applications, here a private tmpfs; the
        // script copies what it saw there before the namespace ends.
        const QString script = QStringLiteral(
            "set -eu\n"
            "mount -t tmpfs tmpfs /usr/share/applications\n"
            "status=0\n"
            "\"$0\" install \"$1\" || status=$?\n"
            "mkdir -p -- \"$2/entries\"\n"
            "cp -a -- /usr/share/applications/. \"$2/entries/\"\n"
            "printf 'y\\n' | sh \"$1/uninstall.sh\" > /dev/null\n"
            "ls -A /usr/share/applications > \"$2/after.txt\"\n"
            "exit \"$status\"\n");
        // The private propagation keeps the tmpfs over /usr/share/applications inside the new
        // namespace, so the machine's own menu entries are never touched.
        command = QStringList{"unshare", "-m", "--propagation", "private", "sh", "-c", script, installer, target, work};
        entryFolder = work + "/entries";
    } else if (root) {
        command = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} + command;
    }
    const Outcome outcome = run(command, env);
    QVERIFY2(outcome.code == 0, outcome.out.constData());
    // "state: 2" and the counter are the probe's stdout lines for a finished install that copied
    // every counted file.
    QVERIFY2(outcome.out.contains("state: 2\n"), outcome.out.constData());
    QVERIFY2(outcome.out.contains("counter: " + QByteArray::number(filesTotalCount) + "\n"), outcome.out.constData());

    const QString entry = entryFolder + "/demo-tool.desktop";
    const QString problem = VellocFixture::validateDesktopEntry(entry);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The target is escaped, since its name has a blank. One or more slashes may follow it before
    // bin/tool, and %F must stay as the field code.
    const QRegularExpression execLine(QStringLiteral("^Exec=\"%1/+bin/tool\" %F$")
                                          .arg(QRegularExpression::escape(target)),
                                      QRegularExpression::MultilineOption);
    QVERIFY2(execLine.match(QString::fromUtf8(readFile(entry))).hasMatch(), readFile(entry).constData());
    QVERIFY(readFile(entry).contains("Name[zh_CN]=演示工具\n"));

    if (asRoot) {
        // An empty listing after the uninstall shows it removed the entry from
        // /usr/share/applications.
        QCOMPARE(readFile(work + "/after.txt"), QByteArray());
        QVERIFY(!QFileInfo::exists(target));
        return;
    }
    // Links such as docs and lib/libdemo.so are listed as entries of their own, alongside the
    // empty folder and the uninstall script.
    QCOMPARE(TreeListing::paths(target),
             (QStringList{"bin", "bin/tool", "docs", "docs/读我.txt", "empty", "lib", "lib/libdemo.so",
                          "lib/libdemo.so.1", "share", "share/doc", "share/doc/读我.txt", "uninstall.sh"}));
    QCOMPARE(readFile(target + "/lib/libdemo.so.1"), readFile(appFolder + "/lib/libdemo.so.1"));
    QCOMPARE(QFileInfo(target + "/bin/tool").permissions(), QFileInfo(appFolder + "/bin/tool").permissions());
    QVERIFY(QFileInfo(target + "/uninstall.sh").permissions() & QFile::ExeOwner);
    if (root)
        QCOMPARE(QFileInfo(target + "/bin/tool").ownerId(), kNobody);

    QStringList uninstall{"sh", target + "/uninstall.sh"};
    if (root)
        uninstall = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} + uninstall;
    // Answering "n" must leave the installation in place, and "y" must remove it and the menu
    // entry while keeping the opt folder.
    QCOMPARE(run(uninstall, env, "n\n").code, 0);
    QVERIFY(QFileInfo::exists(target + "/bin/tool"));
    QCOMPARE(run(uninstall, env, "y\n").code, 0);
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(entry));
    QVERIFY(QFileInfo(work + "/opt").isDir());
}

void TestVellocEndToEnd::folderThroughLinkGivesWorkingEntry_data()
{
    QTest::addColumn<bool>("folderThroughPage");
    QTest::addColumn<bool>("exeThroughLink");
    // The folder as a link path, the executable as the page stores it (canonical).
    QTest::newRow("folder through the link") << false << false;
    // The folder from the dialog, the executable typed through the link.
    QTest::newRow("executable typed through the link") << true << true;
}

// The developer reaches the application folder through a symbolic link; the
// installed menu entry still starts the application.
void TestVellocEndToEnd::folderThroughLinkGivesWorkingEntry()
{
    QFETCH(bool, folderThroughPage);
    QFETCH(bool, exeThroughLink);
    // The data tag with blanks turned into dashes names the row's folder, so the two rows build
    // separate trees.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
    const QString base = temp.filePath("linked/" + tag);
    const QString real = base + "/data/real/app";
    VellocFixture::writeFile(real + "/bin/tool", "#!/bin/sh\necho \"tool $#\"\n");
    QFile::setPermissions(real + "/bin/tool", kExecMode);
    VellocFixture::writeFile(real + "/share/readme.txt", "read me\n");
    QVERIFY(QDir().mkpath(base + "/home/u"));
    // home/u/link leads to data/real, so throughLink reaches the same application folder by a path
    // that is not canonical.
    QVERIFY(QFile::link(base + "/data/real", base + "/home/u/link"));
    const QString throughLink = base + "/home/u/link/app";
    const QString canonicalReal = QFileInfo(real).canonicalFilePath();
    const QString outputDir = base + "/out";
    QDir().mkpath(outputDir);

    TWizardInput input{"LinkTool", throughLink,
                       exeThroughLink ? throughLink + "/bin/tool" : canonicalReal + "/bin/tool",
                       temp.filePath("dev/demo-tool.png"), temp.filePath("dev/demo-tool.desktop"), outputDir};
    input.folderThroughPage = folderThroughPage;
    const QString log = buildWithWizard(templateRoot, input);
    QVERIFY2(log.endsWith(QStringLiteral("完成打包")), qPrintable(log));
    const QString built = outputDir + "/LinkTool.installer";
    QVERIFY(QFileInfo(built).isExecutable());

    // Installed as an ordinary end user into a folder whose name has a blank.
    const QString work = base + "/user";
    const QString home = work + "/home";
    const QString target = work + "/opt/Link Tool";
    QDir().mkpath(home);
    QDir().mkpath(work + "/opt");
    // Every folder from temp down to the work folder, and the installer itself, are opened for the
    // unprivileged user.
    for (const QString& path : {temp.path(), temp.filePath("linked"), base, outputDir, work, built})
        chmod(QFile::encodeName(path).constData(), 0755);
    QStringList command{built, "install", target};
    if (geteuid() == 0) {
        QVERIFY(chown(QFile::encodeName(home).constData(), kNobody, kNobody) == 0);
        QVERIFY(chown(QFile::encodeName(work + "/opt").constData(), kNobody, kNobody) == 0);
        command = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} + command;
    }
    const Outcome outcome = run(command, endUserEnvironment(home));
    QVERIFY2(outcome.code == 0, outcome.out.constData());
    QVERIFY2(outcome.out.contains("state: 2\n"), outcome.out.constData());

    const QString entry = home + "/.local/share/applications/demo-tool.desktop";
    const QString problem = VellocFixture::validateDesktopEntry(entry);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The whole Exec value is captured and then split as a desktop environment would split it.
    const QRegularExpressionMatch exec =
        QRegularExpression(QStringLiteral("^Exec=(.*)$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(readFile(entry)));
    QVERIFY(exec.hasMatch());
    const QStringList arguments = execArguments(exec.captured(1));
    QVERIFY2(!arguments.isEmpty(), qPrintable(exec.captured(1)));
    // Canonical paths are compared, so quoting and repeated slashes in the entry do not matter,
    // only where it leads.
    QCOMPARE(QFileInfo(arguments.first()).canonicalFilePath(), QFileInfo(target + "/bin/tool").canonicalFilePath());

    // The menu entry's command runs the installed application.
    QProcess started;
    // The first argument is run without a shell. The tool prints "tool $#", so "tool 0" shows the
    // field code passed no argument.
    started.start(arguments.first(), arguments.mid(1));
    QVERIFY2(started.waitForFinished(30000), qPrintable(arguments.join(' ')));
    QCOMPARE(started.exitCode(), 0);
    QCOMPARE(started.readAllStandardOutput(), QByteArray("tool 0\n"));
}

// QTEST_MAIN starts a QApplication, which the wizard's widgets need.
QTEST_MAIN(TestVellocEndToEnd)
#include "TestVellocEndToEnd.moc"
