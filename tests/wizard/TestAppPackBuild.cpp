/*
 * Drives DAppPackWizard through its pages for a generated application folder, starts the build
 * with the Finish button and polls the wizard's log until it ends with the success or the failure
 * report. buildInstaller opens the result as the runtime bytes followed by a squashfs image and
 * checks its entries, modes and manifest with unsquashfs. runInstaller swaps velloc-gui for a
 * recorder script and runs the built installer. failedBuildIsReported and cancel check what is
 * left behind after a failed build and after stops at several moments. initTestCase must run
 * first, because the runtime bytes and the unsquashfs path it loads decide whether the first two
 * tests skip.
 */
#include "resources/CorvaneResources.h"
#include "biz/ui/DAppPackWizard.h"
#include "biz/util/DWorkerGate.h"
#include "tests/fixtures/ThreadCountCheck.h"
#include "tests/fixtures/WizardBuildSupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Both the skip checks and makeRecorderTemplate read the installer template from this resource
// folder.
const QString templateRoot = QStringLiteral(":/velloc-gui/velloc-gui");

using WizardBuildSupport::logText;
using WizardBuildSupport::readFile;

// With the default empty permissions, the file keeps the mode it was created with; any failure of
// mkpath, open, a short write or setPermissions returns false.
bool writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {})
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return false;
    }
    file.close();
    // The file is closed before its mode is set, so the full contents are written out first.
    return permissions == QFile::Permissions() || QFile::setPermissions(path, permissions);
}

// Mode 0755, used for the fixture program and for the recorder script.
const QFile::Permissions execMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// An application folder: a program with its library, nested folders, a link to
// a file and one to a folder, an icon, a desktop file and a hidden file.
// Returns the number of entries the copy makes of it.
int makeFixtureApp(const QString& dir)
{
    const QString program = dir + "/bin/fixture-app";
    // The WIZFIX_ macros name a prebuilt program and library, and the library is stored under its
    // soname; any failed step returns -1, which callers reject by requiring a positive count.
    if (!QDir().mkpath(dir + "/bin") || !QFile::copy(QStringLiteral(WIZFIX_APP), program)
        || !QFile::setPermissions(program, execMode) || !QDir().mkpath(dir + "/lib")
        || !QFile::copy(QStringLiteral(WIZFIX_LIB), dir + "/lib/" + QStringLiteral(WIZFIX_LIB_SONAME))) {
        return -1;
    }
    // A solid 32×32 image; save picks PNG from the file extension.
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::darkCyan);
    if (!QDir().mkpath(dir + "/share/icons") || !icon.save(dir + "/share/icons/app.png")) {
        return -1;
    }
    // The && chain stops at the first failure. run-link resolves inside bin to fixture-app, and
    // docs is a link to the share/doc folder. The count comment lists docs together with its
    // contents, so the copy is expected to follow the folder link, and .hidden is left out of the
    // count.
    const bool written =
        writeFile(dir + "/share/doc/readme.txt", "read me\n") && writeFile(dir + "/share/doc/deep/notes.txt", "deep\n")
        && writeFile(dir + "/share/fixture.desktop",
                     "[Desktop Entry]\nType=Application\nName=Fixture\nExec=fixture-app\nIcon=app\n")
        && writeFile(dir + "/.hidden", "not packed\n")
        && QFile::link(QStringLiteral("fixture-app"), dir + "/bin/run-link")
        && QFile::link(QStringLiteral("share/doc"), dir + "/docs");
    // bin, 3 in bin; docs, deep, notes, readme; lib, 1 in lib; share, doc,
    // deep, notes, readme, desktop file, icons, icon.
    return written ? 17 : -1;
}

// A template in which velloc-gui is a recorder of what the installer gives it.
bool makeRecorderTemplate(const QString& dir)
{
    // The runtime library goes under usr/lib with the name given by CORVANE_PROC2_SONAME.
    const QString proc2 = QStringLiteral("usr/lib/") + QStringLiteral(CORVANE_PROC2_SONAME);
    // Only these four template files are copied; usr/bin/velloc-gui is written below as the
    // recorder instead.
    for (const QString& name : {QStringLiteral("AppRun"), QStringLiteral("velloc-gui.desktop"),
                                QStringLiteral("velloc-gui.png"), proc2}) {
        if (!QDir().mkpath(QFileInfo(dir + "/" + name).absolutePath())
            || !QFile::copy(templateRoot + "/" + name, dir + "/" + name)) {
            return false;
        }
    }
    // set -eu makes an unset APPDIR, APPIMAGE or WIZARD_RECORD abort the script, while ${FORKPID-}
    // turns an unset FORKPID into an empty value. The outputs go to the record file and its .tree,
    // .manifest and .app siblings, and LC_ALL=C sort gives the tree a fixed order.
    const QByteArray recorder = "#!/bin/sh\n"
                                "set -eu\n"
                                "out=\"$WIZARD_RECORD\"\n"
                                "{\n"
                                "  printf 'APPDIR=%s\\n' \"$APPDIR\"\n"
                                "  printf 'APPIMAGE=%s\\n' \"$APPIMAGE\"\n"
                                "  printf 'FORKPID=%s\\n' \"${FORKPID-}\"\n"
                                "  printf 'PATH=%s\\n' \"$PATH\"\n"
                                "  printf 'ARGS=%s\\n' \"$*\"\n"
                                "} > \"$out\"\n"
                                "cd -- \"$APPDIR\"\n"
                                "find . | LC_ALL=C sort > \"$out.tree\"\n"
                                "cat -- soft/mainifest.json > \"$out.manifest\"\n"
                                "./soft/app/bin/fixture-app > \"$out.app\"\n";
    // The script needs execute bits because the launcher starts it directly.
    return writeFile(dir + "/usr/bin/velloc-gui", recorder, execMode);
}

} // namespace

// Lets a test act at the moment a given report reaches the log.
using DTriggerWizard = WizardBuildSupport::TriggerWizard<DAppPackWizard>;

// QtTest runs initTestCase before the other slots, which rely on the two fields it fills.
class TestAppPackBuild : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void buildInstaller();
    void runInstaller();
    void failedBuildIsReported();
    void cancel_data();
    void cancel();

private:
    void driveToLastPage(DAppPackWizard& wizard, const QString& appDir, const QString& outputDir);
    bool waitForEnd(DAppPackWizard& wizard);
    QStringList unsquashfs(const QStringList& arguments);

    // Empty when the runtime resource is absent, which makes runInstaller skip; buildInstaller
    // expects the installer to start with exactly these bytes.
    QByteArray runtime;
    // Empty when unsquashfs is not on PATH, which makes buildInstaller skip.
    QString unsquashfsPath;
};

void TestAppPackBuild::initTestCase()
{
    // The resources must be registered before anything below reads ":/" paths.
    initCorvaneResources();
    runtime = readFile(QStringLiteral(":/appimage/runtime-static"));
    unsquashfsPath = QStandardPaths::findExecutable(QStringLiteral("unsquashfs"));
}

// Fills each page's fields and then calls next(); the five next() calls are expected to land on
// page id 5, which buildInstaller checks.
void TestAppPackBuild::driveToLastPage(DAppPackWizard& wizard, const QString& appDir, const QString& outputDir)
{
    wizard.show();
    wizard.setField("appNameEng", "FixtureApp");
    wizard.setField("appNameChs", QStringLiteral("测试应用"));
    wizard.setField("appVersion", "1.2.3");
    wizard.setField("appEmail", "none@example.com");
    wizard.next();
    wizard.setField("appInstallDefaultParentDir", "/opt");
    wizard.setField("appInstallDir", "fixture");
    wizard.next();
    wizard.setField("appLocalFilesDir", appDir);
    wizard.setField("appMainExePath", appDir + "/bin/fixture-app");
    wizard.next();
    wizard.setField("appIconPath", appDir + "/share/icons/app.png");
    wizard.setField("appDesktopPath", appDir + "/share/fixture.desktop");
    wizard.next();
    // An empty outputDir leaves the wizard's default output path in place, and buildInstaller
    // checks that default.
    if (!outputDir.isEmpty()) {
        wizard.setField("appInstallPackageFilePath", outputDir);
    }
    wizard.next();
}

// Polls every 50 ms for up to 120 s. It returns true on either end report, so callers check which
// one it was; qWait keeps processing events, so the worker's reports keep reaching the log.
bool TestAppPackBuild::waitForEnd(DAppPackWizard& wizard)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 120000) {
        const QString log = logText(wizard);
        if (log.endsWith(QStringLiteral("完成打包")) || log.endsWith(QStringLiteral("打包失败"))) {
            return true;
        }
        QTest::qWait(50);
    }
    return false;
}

QStringList TestAppPackBuild::unsquashfs(const QStringList& arguments)
{
    QProcess process;
    process.start(unsquashfsPath, arguments);
    // A timeout after 60 s or a nonzero exit gives an empty list, which makes later lookups fail
    // instead of hanging.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

void TestAppPackBuild::buildInstaller()
{
    if (unsquashfsPath.isEmpty()) {
        QSKIP("unsquashfs is not installed");
    }
    if (!QFile::exists(templateRoot + "/AppRun") || !QFile::exists(templateRoot + "/usr/bin/velloc-gui")) {
        QSKIP("the installer template is not in the resources yet (targets apprun and velloc-gui)");
    }
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString appDir = work.filePath("fixture");
    // 17 when the fixture was written without errors.
    const int expectedCount = makeFixtureApp(appDir);
    QVERIFY(expectedCount > 0);
    const ThreadCountCheck threads;

    DAppPackWizard wizard(nullptr);
    wizard.init();
    driveToLastPage(wizard, appDir, QString());
    QCOMPARE(wizard.currentId(), 5);
    // Compared in canonical form, so a link inside the temporary path does not make the default
    // output path differ.
    const QString outputDir = QFileInfo(work.path()).canonicalFilePath();
    QCOMPARE(wizard.field("appInstallPackageFilePath").toString(), outputDir);
    // The installer's name is the English application name with ".installer" appended.
    const QString installer = outputDir + "/FixtureApp.installer";
    // A stale file is placed where the installer will go; the later check that the file starts
    // with the runtime shows the build replaced it.
    QVERIFY(writeFile(installer, "an older installer"));
    wizard.button(QWizard::FinishButton)->click();
    QVERIFY(waitForEnd(wizard));

    const QStringList log = logText(wizard).split('\n');
    // The log has exactly six lines: four fixed steps (the fourth carries the copy count, 17
    // here), a single progress line of digits and a percent sign, and the success report.
    QCOMPARE(log.mid(0, 4), (QStringList{"开始打包", "创建打包缓存文件夹", "开始复制应用软件包含的文件",
                                        QStringLiteral("完成复制应用软件包含的文件，共%1个").arg(expectedCount)}));
    QCOMPARE(log.size(), 6);
    QVERIFY2(QRegularExpression("^打包进度：\\d+%$").match(log[4]).hasMatch(), qPrintable(log[4]));
    QCOMPARE(log[5], QStringLiteral("完成打包"));
    QCOMPARE(wizard.button(QWizard::FinishButton)->text(), QStringLiteral("完成"));
    // The staging folder is removed after a successful build.
    QVERIFY(!QFileInfo::exists(wizard.getAppPkgPath()));
    QVERIFY2(threads.noneLeft(), threads.failure());

    const QByteArray bytes = readFile(installer);
    QVERIFY(QFileInfo(installer).isExecutable());
    // The image starts right after the runtime bytes and opens with the squashfs magic "hsqs";
    // unsquashfs is pointed at it with -o.
    const QString offset = QString::number(runtime.size());
    QCOMPARE(bytes.left(runtime.size()), runtime);
    QCOMPARE(bytes.mid(runtime.size(), 4), QByteArray("hsqs"));

    // "-rwxr-xr-x 0/0  123 2026-01-01 00:00 squashfs-root/AppRun" -> path, mode
    QMap<QString, QString> modes;
    // With -lln, column 0 is the mode and column 5 the path. Removing the squashfs-root prefix
    // turns "squashfs-root/AppRun" into "/AppRun", and the root line itself becomes an empty key.
    for (const QString& line : unsquashfs({"-o", offset, "-lln", installer})) {
        const QStringList columns = line.split(' ', Qt::SkipEmptyParts);
        if (columns.size() >= 6 && columns.last().startsWith("squashfs-root")) {
            modes.insert(columns[5].mid(QStringLiteral("squashfs-root").size()), columns[0]);
        }
    }
    // Links in the payload are expected as copies: run-link as a regular executable and docs as a
    // real folder.
    const QMap<QString, QString> expected = {
        {"/AppRun", "-r-xr-xr-x"},
        {"/velloc-gui.desktop", "-r--r--r--"},
        {"/velloc-gui.png", "-r--r--r--"},
        {"/usr/bin/velloc-gui", "-r-xr-xr-x"},
        {"/usr/lib/" CORVANE_PROC2_SONAME, "-r--r--r--"},
        {"/soft/app/bin/fixture-app", "-rwxr-xr-x"},
        {"/soft/app/bin/run-link", "-rwxr-xr-x"},
        {"/soft/app/docs", "drwxr-xr-x"},
        {"/soft/app/docs/deep/notes.txt", "-rw-r--r--"},
        {"/soft/app/lib/" WIZFIX_LIB_SONAME, "-rwxr-xr-x"},
        {"/soft/images/app.png", "-rw-r--r--"},
        {"/soft/desktop/share/applications/fixture.desktop", "-rw-r--r--"},
        {"/soft/mainifest.json", "-rw-r--r--"},
    };
    // The entry type is always compared. The full mode is compared only for payload entries and
    // for template entries outside soft, so the images, desktop and manifest entries are checked
    // by type alone.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(modes.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(modes.value(it.key()).left(1), it.value().left(1));
        if (it.key().startsWith("/soft/app/") || !it.key().startsWith("/soft")) {
            QCOMPARE(modes.value(it.key()), it.value());
        }
    }
    // Hidden files in the application folder are not packed.
    QVERIFY(!modes.contains("/soft/app/.hidden"));

    // The helper drops empty lines, which does no harm to JSON parsing once the lines are joined
    // again.
    const QByteArray manifestText = unsquashfs({"-o", offset, "-cat", installer, "soft/mainifest.json"}).join('\n').toUtf8();
    const QJsonObject manifest = QJsonDocument::fromJson(manifestText).object();
    QCOMPARE(manifest["base"].toObject()["nameEng"].toString(), QStringLiteral("FixtureApp"));
    QCOMPARE(manifest["base"].toObject()["nameChs"].toString(), QStringLiteral("测试应用"));
    QCOMPARE(manifest["install"].toObject()["filesTotalCount"].toInt(), expectedCount);
    QCOMPARE(manifest["install"].toObject()["appIcon"].toString(), QStringLiteral("app.png"));
    QCOMPARE(manifest["install"].toObject()["desktopFile"].toString(), QStringLiteral("fixture.desktop"));
    QCOMPARE(manifest["install"].toObject()["dir"].toString(), QStringLiteral("fixture"));
    // localDir is stored as given, not in canonical form.
    QCOMPARE(manifest["files"].toObject()["localDir"].toString(), appDir);
    QCOMPARE(manifest["other"].toObject()["installPkgPath"].toString(), outputDir);

    QProcess cat;
    cat.start(unsquashfsPath, {"-o", offset, "-cat", installer, "usr/bin/velloc-gui"});
    QVERIFY(cat.waitForFinished(60000));
    // The template's velloc-gui must be packed byte for byte.
    QCOMPARE(cat.readAllStandardOutput(), readFile(templateRoot + "/usr/bin/velloc-gui"));
}

void TestAppPackBuild::runInstaller()
{
    if (runtime.isEmpty()) {
        QSKIP("the installer runtime is not in the resources yet (target appimage-runtime)");
    }
    if (!QFile::exists(templateRoot + "/AppRun")) {
        QSKIP("the launcher is not in the resources yet (target apprun)");
    }
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString appDir = work.filePath("fixture");
    QVERIFY(makeFixtureApp(appDir) > 0);
    // The recorder template replaces the real one through setTemplateRoot before the wizard is
    // driven.
    QVERIFY(makeRecorderTemplate(work.filePath("template")));

    DAppPackWizard wizard(nullptr);
    wizard.init();
    wizard.setTemplateRoot(work.filePath("template"));
    driveToLastPage(wizard, appDir, work.filePath("out"));
    // The output folder only has to exist by the time Finish is clicked.
    QVERIFY(QDir().mkpath(work.filePath("out")));
    wizard.button(QWizard::FinishButton)->click();
    QVERIFY(waitForEnd(wizard));
    QVERIFY2(logText(wizard).endsWith(QStringLiteral("完成打包")), qPrintable(logText(wizard)));

    const QString installer = work.filePath("out/FixtureApp.installer");
    const QString record = work.filePath("record");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("WIZARD_RECORD", record);
    // A marker value that the runtime must pass on to velloc-gui unchanged, as the FORKPID check
    // below shows.
    environment.insert("FORKPID", "4242");
    process.setProcessEnvironment(environment);
    process.start(installer, QStringList());
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             process.readAllStandardError().constData());

    QMap<QString, QString> values;
    for (const QString& line : QString::fromUtf8(readFile(record)).split('\n', Qt::SkipEmptyParts)) {
        // section(1) keeps everything after the first '=', so values that contain '=' survive.
        values.insert(line.section('=', 0, 0), line.section('=', 1));
    }
    const QString appdir = values.value("APPDIR");
    QVERIFY(!appdir.isEmpty());
    QCOMPARE(values.value("APPIMAGE"), installer);
    QCOMPARE(values.value("FORKPID"), QStringLiteral("4242"));
    // The runtime puts APPDIR/usr/bin at the front of PATH.
    QVERIFY(values.value("PATH").startsWith(appdir + "/usr/bin"));
    QVERIFY2(!QFileInfo::exists(appdir), "the runtime removes its folder when the program ends");

    const QStringList seen = QString::fromUtf8(readFile(record + ".tree")).split('\n', Qt::SkipEmptyParts);
    for (const char* path : {"./AppRun", "./usr/bin/velloc-gui", "./soft/app/bin/fixture-app",
                             "./soft/app/docs/deep/notes.txt", "./soft/images/app.png",
                             "./soft/desktop/share/applications/fixture.desktop"}) {
        QVERIFY2(seen.contains(QString::fromLatin1(path)), path);
    }
    const QJsonObject manifest = QJsonDocument::fromJson(readFile(record + ".manifest")).object();
    QCOMPARE(manifest["base"].toObject()["nameEng"].toString(), QStringLiteral("FixtureApp"));
    // The packed program ran from the mounted image and printed its expected output.
    QCOMPARE(readFile(record + ".app"), QByteArray("fixture answer 42\n"));
}

void TestAppPackBuild::failedBuildIsReported()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString appDir = work.filePath("fixture");
    QVERIFY(makeFixtureApp(appDir) > 0);
    // The output folder is never created, so the build cannot write the installer.
    const QString missing = work.filePath("no-such-folder");

    DAppPackWizard wizard(nullptr);
    wizard.init();
    driveToLastPage(wizard, appDir, missing);
    wizard.button(QWizard::FinishButton)->click();
    QVERIFY(waitForEnd(wizard));
    const QString log = logText(wizard);
    QVERIFY2(log.endsWith(QStringLiteral("打包失败")), qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("完成打包")));
    // The builder's own reason reaches the log.
    QVERIFY(log.contains(QStringLiteral("生成安装包失败：Could not create destination file: No such file or directory"))
            || log.contains(QStringLiteral("拷贝安装包模版文件，失败")));
    // A failed build creates neither the output folder nor leaves the staging folder behind, and
    // Finish is enabled again.
    QVERIFY(!QFileInfo::exists(missing));
    QVERIFY(!QFileInfo::exists(wizard.getAppPkgPath()));
    QVERIFY(wizard.button(QWizard::FinishButton)->isEnabled());
}

void TestAppPackBuild::cancel_data()
{
    // trigger is the log text at which the wizard stops; way chooses the cancel button, the Escape
    // key or closing the window.
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("way");

    // An empty trigger holds the worker inside the image build, at the
    // builder's first processed block, so the stop meets a running builder.
    QTest::newRow("copying, cancel button") << "开始复制应用软件包含的文件" << "button";
    QTest::newRow("copying, Escape") << "开始复制应用软件包含的文件" << "escape";
    QTest::newRow("template, close button") << "完成复制应用软件包含的文件" << "close";
    QTest::newRow("before the image build, cancel button") << "打包进度" << "button";
    QTest::newRow("image build, cancel button") << "" << "button";
    QTest::newRow("image build, close button") << "" << "close";
    QTest::newRow("image build, Escape") << "" << "escape";
    // The stop comes only after the success report, so this row alone keeps the installer.
    QTest::newRow("after the end, cancel button") << "完成打包" << "button";
}

void TestAppPackBuild::cancel()
{
    QFETCH(QString, trigger);
    QFETCH(QString, way);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString appDir = work.filePath("fixture");
    QVERIFY(makeFixtureApp(appDir) > 0);
    // 300 extra files give the copy step many items.
    for (int i = 0; i < 300; ++i) {
        QVERIFY(writeFile(appDir + QStringLiteral("/many/file%1.txt").arg(i), QByteArray::number(i)));
    }

    const QString outputDir = work.filePath("out");
    QVERIFY(QDir().mkpath(outputDir));
    const QString installer = outputDir + "/FixtureApp.installer";
    const ThreadCountCheck threads;

    // The worker waits at the gate until the wizard is stopped, so the build
    // is surely still running when the test acts. The end's report comes
    // from the window, and nothing holds the build before it.
    const bool insideBuild = trigger.isEmpty();
    // The gate goes to the wizard through holdWorkerAt.
    DWorkerGate gate(1);
    DTriggerWizard wizard(nullptr);
    wizard.init();
    wizard.holdWorkerAt(&gate, trigger);
    driveToLastPage(wizard, appDir, outputDir);
    // When the log reaches trigger, the wizard runs action and sets fired.
    wizard.trigger = trigger;
    wizard.action = [&wizard, way]() {
        if (way == "button") {
            wizard.button(QWizard::CancelButton)->click();
        } else if (way == "escape") {
            QTest::keyClick(&wizard, Qt::Key_Escape);
        } else {
            wizard.close();
        }
    };
    wizard.button(QWizard::FinishButton)->click();
    // The staging path is read right after Finish, so its removal can be checked once the wizard
    // has stopped.
    const QString staging = wizard.getAppPkgPath();
    QVERIFY(!staging.isEmpty());
    // Without a log trigger, the test waits until the worker is held inside the builder and then
    // fires the action itself.
    if (insideBuild) {
        QVERIFY2(wizard.waitUntilHeld(gate, 120000), qPrintable(logText(wizard)));
        // The builder has begun the installer it is asked to take back.
        QVERIFY(QFileInfo::exists(installer));
        wizard.fire();
    }
    // A failure report before the trigger ends the wait early, and the next check then shows the
    // log.
    QTRY_VERIFY_WITH_TIMEOUT(wizard.fired || logText(wizard).endsWith(QStringLiteral("打包失败")), 120000);
    QVERIFY2(wizard.fired, qPrintable(logText(wizard)));

    // After any stop the wizard is hidden, idle and without its staging folder.
    QVERIFY(!wizard.isVisible());
    QVERIFY(!wizard.isHandling());
    QVERIFY(!QFileInfo::exists(staging));
    const bool finished = logText(wizard).endsWith(QStringLiteral("完成打包"));
    // The installer exists exactly when the build had finished, so a stop during the image build
    // removes the partial installer seen above.
    QCOMPARE(QFileInfo::exists(installer), finished);
    QCOMPARE(finished, trigger == QStringLiteral("完成打包"));
    QVERIFY2(threads.noneLeft(), threads.failure());
}

QTEST_MAIN(TestAppPackBuild)
#include "TestAppPackBuild.moc"
