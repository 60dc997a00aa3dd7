/*
 * Drives the deb-set pack wizard end to end. A test fills the first page, lists a folder of .deb
 * files on the second, optionally sorts them through the info script, reaches page 2 and clicks
 * Finish. It then polls the wizard's log until the last line reports success or failure.
 * Successful builds are checked by opening the installer, which is the runtime bytes followed by a
 * squashfs image, with unsquashfs, and by running it with a scripted GUI program that installs
 * into a private dpkg root. Other tests force failures or cancel at several moments and require
 * that staging folder, installer and worker threads are gone.
 */
#include "DebFixture.h"
#include "biz/ui/DDebSetPackWizard.h"
#include "biz/ui/DDebSetStaging.h"
#include "biz/ui/DPageSelectDebFiles.h"
#include "biz/util/DWorkerGate.h"

#include "resources/CorvaneResources.h"
#include "tests/fixtures/ThreadCountCheck.h"
#include "tests/fixtures/WizardBuildSupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <functional>

#include <sys/stat.h>

namespace {

using WizardBuildSupport::logText;
using WizardBuildSupport::readFile;

// Polls every 50 ms for up to 240 s, while qWait keeps the event loop turning so the worker's
// reports reach the log. Returns true once the last line is the success or the failure report, and
// false on timeout.
bool waitForEnd(DDebSetPackWizard& wizard)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 240000) {
        const QString log = logText(wizard);
        if (log.endsWith(QStringLiteral("完成打包")) || log.endsWith(QStringLiteral("打包失败"))) {
            return true;
        }
        QTest::qWait(50);
    }
    return false;
}

} // namespace

// Lets a test act at the moment a given report reaches the log.
using DTriggerWizard = WizardBuildSupport::TriggerWizard<DDebSetPackWizard>;

class TestDebSetBuild : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void buildInstaller_data();
    void buildInstaller();
    void runInstaller();
    void failuresAreFailures_data();
    void failuresAreFailures();
    void cancel_data();
    void cancel();

private:
    bool driveToLastPage(DDebSetPackWizard& wizard, const QString& debDir, const QString& outputDir, bool sort);
    QStringList unsquashfs(const QStringList& arguments);
    QString makeChain(const QString& dir);

    QTemporaryDir work;
    // Loaded once in initTestCase; when it is empty the build tests skip.
    QByteArray runtime;
    // Empty when unsquashfs is not on PATH, which makes buildInstaller skip.
    QString unsquashfsPath;
};

void TestDebSetBuild::initTestCase()
{
    QVERIFY(work.isValid());
    initCorvaneResources();
    runtime = readFile(QStringLiteral(":/appimage/runtime-static"));
    unsquashfsPath = QStandardPaths::findExecutable(QStringLiteral("unsquashfs"));
}

QString TestDebSetBuild::makeChain(const QString& dir)
{
    // top needs mid (>= 1.0) and mid needs base, so the dependency order is base, mid, top. The &&
    // stops at the first failed build.
    const bool made = !DebFixture::makeDeb(dir, "top.deb", "top", "mid (>= 1.0)").isEmpty()
                      && !DebFixture::makeDeb(dir, "mid.deb", "mid", "base").isEmpty()
                      && !DebFixture::makeDeb(dir, "base.deb", "base", "").isEmpty();
    return made ? dir : QString();
}

bool TestDebSetBuild::driveToLastPage(DDebSetPackWizard& wizard, const QString& debDir, const QString& outputDir,
                                      bool sort)
{
    // The first page's fields are set directly; next() then moves to the page that lists .deb
    // files.
    wizard.show();
    wizard.setField("appNameEng", "ChainSet");
    wizard.setField("appNameChs", QStringLiteral("链集合"));
    wizard.setField("appEmail", "none@example.com");
    wizard.setField("appInstallPackageFilePath", outputDir);
    wizard.next();
    DPageSelectDebFiles& page = *wizard.getPageSelectDebFiles();
    page.setDebInfoScriptPath(DebFixture::debInfoScript());
    page.addDebDir(debDir);
    if (sort) {
        QSignalSpy finished(&page, &DPageSelectDebFiles::sigSortFinished);
        // The signal may already have come during the call, so the spy is checked before waiting
        // up to 120 s.
        page.onclickSortDebFiles();
        if (finished.isEmpty() && !finished.wait(120000)) {
            return false;
        }
    }
    wizard.next();
    // Page id 2 is the last page; any other id means the wizard refused to move on.
    return wizard.currentId() == 2;
}

QStringList TestDebSetBuild::unsquashfs(const QStringList& arguments)
{
    QByteArray out;
    // Any failure, including unsquashfs not ending normally, gives an empty list.
    if (DebFixture::run(unsquashfsPath, arguments, &out) != 0) {
        return {};
    }
    return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
}

void TestDebSetBuild::buildInstaller_data()
{
    QTest::addColumn<int>("mask");

    QTest::newRow("umask 022") << 022;
    // A build machine that lets the group write new files: the modes in the
    // image must not change, or tessel-gui would refuse its configuration.
    QTest::newRow("umask 002") << 002;
}

void TestDebSetBuild::buildInstaller()
{
    QFETCH(int, mask);
    if (unsquashfsPath.isEmpty()) {
        QSKIP("unsquashfs is not installed");
    }
    const QString root = DDebSetStaging::defaultTemplateRoot();
    if (runtime.isEmpty() || !QFile::exists(root + "/AppRun") || !QFile::exists(root + "/usr/bin/bizInstallDeb.sh")) {
        QSKIP("the runtime or the tessel-gui template is not in the resources");
    }
    // Spaces in the tag are replaced, e.g. "umask 002" gives the folder umask-002.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
    const QString debDir = makeChain(work.filePath(tag + "/debs"));
    QVERIFY(!debDir.isEmpty());
    const QString outputDir = work.filePath(tag + "/out");
    QVERIFY(QDir().mkpath(outputDir));
    // Only the build runs under the mask; the test's own packages keep 0644.
    struct MaskDuringBuild {
        mode_t saved;
        // Sets the row's mask on construction and restores the saved one on destruction, also when
        // a failed check returns early. The packages were built before this, under the normal
        // mask.
        explicit MaskDuringBuild(int mask) : saved(::umask(mode_t(mask))) {}
        ~MaskDuringBuild() { ::umask(saved); }
    } maskDuringBuild(mask);
    // Made before the wizard exists, so it can later tell whether the build left threads behind.
    const ThreadCountCheck threads;

    DDebSetPackWizard wizard(nullptr);
    wizard.init();
    QVERIFY(driveToLastPage(wizard, debDir, outputDir, true));
    wizard.button(QWizard::FinishButton)->click();
    const QString staging = wizard.getAppPkgPath();
    // The staging folder is known as soon as Finish is clicked, and it must be gone once the build
    // ends.
    QVERIFY(staging.startsWith("/tmp/debsetpack-"));
    QVERIFY(waitForEnd(wizard));

    const QStringList log = logText(wizard).split('\n');
    // Exactly six lines: four fixed reports ending with three copied files, one progress line with
    // a percentage, and the success report.
    QCOMPARE(log.mid(0, 4), (QStringList{"开始打包", "创建打包缓存文件夹", "开始复制应用软件包含的文件",
                                        QStringLiteral("完成复制应用软件包含的文件，共3个")}));
    QCOMPARE(log.size(), 6);
    QVERIFY2(QRegularExpression("^打包进度：\\d+%$").match(log[4]).hasMatch(), qPrintable(log[4]));
    QCOMPARE(log[5], QStringLiteral("完成打包"));
    QCOMPARE(wizard.button(QWizard::FinishButton)->text(), QStringLiteral("完成"));
    QVERIFY(!QFileInfo::exists(staging));
    QVERIFY2(threads.noneLeft(), threads.failure());

    const QString installer = outputDir + "/ChainSet.installer";
    const QByteArray bytes = readFile(installer);
    QVERIFY(QFileInfo(installer).isExecutable());
    // The installer is the runtime byte for byte, then the squashfs magic, so the image offset
    // passed to unsquashfs is the runtime size.
    QCOMPARE(bytes.left(runtime.size()), runtime);
    QCOMPARE(bytes.mid(runtime.size(), 4), QByteArray("hsqs"));
    const QString offset = QString::number(runtime.size());

    QMap<QString, QString> modes;
    // -lln lists each entry with numeric owners. The last column is the path below squashfs-root,
    // and cutting that prefix gives the image root the empty key.
    for (const QString& line : unsquashfs({"-o", offset, "-lln", installer})) {
        const QStringList columns = line.split(' ', Qt::SkipEmptyParts);
        if (columns.size() >= 6 && columns.last().startsWith("squashfs-root")) {
            modes.insert(columns.last().mid(QStringLiteral("squashfs-root").size()), columns[0]);
        }
    }
    // The same modes under both masks: template files read-only, the install script executable,
    // configuration and packages 0644.
    const QMap<QString, QString> expected = {
        {"", "drwxr-xr-x"},
        {"/AppRun", "-r-xr-xr-x"},
        {"/tessel-gui.desktop", "-r--r--r--"},
        {"/tessel-gui.png", "-r--r--r--"},
        {"/usr/bin/tessel-gui", "-r-xr-xr-x"},
        {"/usr/bin/bizInstallDeb.sh", "-rwxr-xr-x"},
        {"/usr/bin/tessel-conf.json", "-rw-r--r--"},
        {"/usr/lib/" CORVANE_PROC2_SONAME, "-r--r--r--"},
        {"/soft/app/base.deb", "-rw-r--r--"},
        {"/soft/app/mid.deb", "-rw-r--r--"},
        {"/soft/app/top.deb", "-rw-r--r--"},
        {"/soft/images", "drwxr-xr-x"},
        {"/soft/desktop/share/applications", "drwxr-xr-x"},
    };
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(modes.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(modes.value(it.key()), it.value());
    }
    // and the folders usr, usr/bin, usr/lib, soft, soft/app, soft/desktop, soft/desktop/share
    QCOMPARE(modes.size(), expected.size() + 7);
    QVERIFY(!modes.contains("/soft/images/"));

    // -cat prints the file. Splitting drops empty lines, which the JSON parser does not need.
    const QByteArray conf = unsquashfs({"-o", offset, "-cat", installer, "usr/bin/tessel-conf.json"}).join('\n').toUtf8();
    const QJsonObject config = QJsonDocument::fromJson(conf).object();
    const QJsonArray files = config["biz"].toObject()["files"].toArray();
    QStringList names;
    for (const QJsonValue& file : files) {
        names.append(file.toObject()["name"].toString());
        // Each entry names the original package by the canonical path of the deb folder.
        QCOMPARE(file.toObject()["fullpath"].toString(), QFileInfo(debDir).canonicalFilePath() + "/" + names.last());
    }
    // The file list follows the sorted dependency order.
    QCOMPARE(names, QStringList({"base.deb", "mid.deb", "top.deb"}));
    QCOMPARE(config["base"].toObject()["bizScript"].toString(), QStringLiteral("bizInstallDeb.sh"));
    QCOMPARE(config["base"].toObject()["filesdir"].toArray(), QJsonArray({"$ORIGIN/../../soft/app"}));
    QCOMPARE(config["base"].toObject()["filessuffix"].toArray(), QJsonArray({"*.deb"}));
    QCOMPARE(config["base"].toObject()["title"].toString(), QStringLiteral("DEB包安装器"));
    QCOMPARE(config["biz"].toObject()["appNameChs"].toString(), QStringLiteral("链集合"));
    QCOMPARE(config["biz"].toObject()["appIcon"].toString(), QString());
    // The file count stays in the wizard's memory but is not written into the configuration.
    QVERIFY(!conf.contains("packWizardInfo"));
    QCOMPARE(wizard.getAppPackInfo()->packWizardInfo.filesTotalCount, 3);

    QByteArray desktop;
    QVERIFY(DebFixture::run(unsquashfsPath, {"-o", offset, "-cat", installer, "tessel-gui.desktop"}, &desktop) == 0);
    // The desktop entry must start the GUI program with the chosen file as %f.
    QVERIFY(desktop.contains("\nExec=tessel-gui %f\n"));
}

// The installer as the end user runs it: the runtime mounts the image, AppRun
// starts tessel-gui (here a stand-in that runs the install script once per
// package, in the configured order, into a private dpkg root).
void TestDebSetBuild::runInstaller()
{
    const QString resources = DDebSetStaging::defaultTemplateRoot();
    if (runtime.isEmpty() || !QFile::exists(resources + "/AppRun")) {
        QSKIP("the runtime or the launcher is not in the resources");
    }
    // A private template copies these pieces from the default one and replaces the GUI program
    // with the script below, so running the installer performs the installs without a window.
    const QString templateDir = work.filePath("run/template");
    for (const QString& name : {QStringLiteral("AppRun"), QStringLiteral("tessel-gui.desktop"),
                                QStringLiteral("tessel-gui.png"), QStringLiteral("usr/bin/bizInstallDeb.sh"),
                                QStringLiteral("usr/lib/") + QStringLiteral(CORVANE_PROC2_SONAME)}) {
        QVERIFY(QDir().mkpath(QFileInfo(templateDir + "/" + name).absolutePath()));
        QVERIFY2(QFile::copy(resources + "/" + name, templateDir + "/" + name), qPrintable(name));
    }
    // The script records the mounted tree and the configuration, then installs each package named
    // in ORDER, found relative to its own folder. With set -eu, a failed install stops it with a
    // non-zero status.
    const QByteArray standIn = "#!/bin/sh\n"
                               "set -eu\n"
                               "out=\"$WIZARD_RECORD\"\n"
                               "here=$(dirname -- \"$0\")\n"
                               "cd -- \"$APPDIR\"\n"
                               "find . | LC_ALL=C sort > \"$out.tree\"\n"
                               "cat -- usr/bin/tessel-conf.json > \"$out.conf\"\n"
                               "for name in $ORDER; do\n"
                               "  \"$here/bizInstallDeb.sh\" \"$here/../../soft/app/$name\" >> \"$out.dpkg\" 2>&1\n"
                               "  printf '%s\\n' \"$name\" >> \"$out.done\"\n"
                               "done\n";
    QVERIFY(DebFixture::writeFile(templateDir + "/usr/bin/tessel-gui", standIn, 0755));

    const QString debDir = makeChain(work.filePath("run/debs"));
    QVERIFY(!debDir.isEmpty());
    const QString outputDir = work.filePath("run/out");
    QVERIFY(QDir().mkpath(outputDir));
    DDebSetPackWizard wizard(nullptr);
    wizard.init();
    wizard.setTemplateRoot(templateDir);
    QVERIFY(driveToLastPage(wizard, debDir, outputDir, true));
    wizard.button(QWizard::FinishButton)->click();
    QVERIFY(waitForEnd(wizard));
    QVERIFY2(logText(wizard).endsWith(QStringLiteral("完成打包")), qPrintable(logText(wizard)));

    const QString dpkgRoot = work.filePath("run/root");
    QVERIFY(DebFixture::makeDpkgRoot(dpkgRoot));
    const QString record = work.filePath("run/record");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("WIZARD_RECORD", record);
    // The unquoted loop in the script splits ORDER on spaces. The DPKG variables point dpkg at the
    // private root, as in the script tests.
    environment.insert("ORDER", "base.deb mid.deb top.deb");
    environment.insert("DPKG_ROOT", dpkgRoot);
    environment.insert("DPKG_ADMINDIR", dpkgRoot + "/var/lib/dpkg");
    environment.insert("DPKG_FORCE", "script-chrootless,not-root");
    process.setProcessEnvironment(environment);
    process.start(outputDir + "/ChainSet.installer", QStringList());
    QVERIFY(process.waitForFinished(120000));
    // On failure the message joins the installer's stderr and all dpkg output.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             (process.readAllStandardError() + readFile(record + ".dpkg")).constData());
    // Each package must be reported done in the given order, and each payload file must be in the
    // root.
    QCOMPARE(QString::fromUtf8(readFile(record + ".done")), QStringLiteral("base.deb\nmid.deb\ntop.deb\n"));
    for (const char* package : {"base", "mid", "top"}) {
        QVERIFY2(QFileInfo::exists(dpkgRoot + "/usr/share/corvane-test/" + package), package);
    }
    // The tree was listed from APPDIR, so its paths start with "./".
    const QStringList tree = QString::fromUtf8(readFile(record + ".tree")).split('\n', Qt::SkipEmptyParts);
    for (const char* path : {"./AppRun", "./usr/bin/tessel-conf.json", "./usr/bin/bizInstallDeb.sh",
                             "./soft/app/top.deb"}) {
        QVERIFY2(tree.contains(QString::fromLatin1(path)), path);
    }
}

void TestDebSetBuild::failuresAreFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("report");

    QTest::newRow("output folder missing") << "output" << "生成安装包失败";
    QTest::newRow("a .deb file vanished") << "vanished" << "复制应用软件包含的文件，失败";
    QTest::newRow("template incomplete") << "template" << "拷贝安装包模版文件，失败";
}

void TestDebSetBuild::failuresAreFailures()
{
    QFETCH(QString, failure);
    QFETCH(QString, report);
    if (runtime.isEmpty()) {
        QSKIP("the runtime is not in the resources");
    }
    const QString dir = work.filePath("fail-" + failure);
    const QString debDir = dir + "/debs";
    // These are not packages; without sorting, the info script never reads them.
    QVERIFY(DebFixture::writeFile(debDir + "/one.deb", "1"));
    QVERIFY(DebFixture::writeFile(debDir + "/two.deb", "2"));
    QString outputDir = dir + "/out";
    QVERIFY(QDir().mkpath(outputDir));
    if (failure == "output") {
        // Points at a folder that is never created.
        outputDir = dir + "/no-such-folder";
    }
    DDebSetPackWizard wizard(nullptr);
    wizard.init();
    if (failure == "template") {
        // A template folder that does not exist.
        wizard.setTemplateRoot(dir + "/empty-template");
    }
    QVERIFY(driveToLastPage(wizard, debDir, outputDir, false));
    if (failure == "vanished") {
        // Removed after the page accepted it, so the copy step finds it missing.
        QVERIFY(QFile::remove(debDir + "/two.deb"));
    }
    wizard.button(QWizard::FinishButton)->click();
    const QString staging = wizard.getAppPkgPath();
    QVERIFY(waitForEnd(wizard));
    const QString log = logText(wizard);
    QVERIFY2(log.endsWith(QStringLiteral("打包失败")), qPrintable(log));
    QVERIFY2(log.contains(report), qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("完成打包")));
    // After a failure nothing is left behind. Finish is enabled again and keeps its label for
    // starting a build, not the one shown after success.
    QVERIFY(!QFileInfo::exists(staging));
    QVERIFY(!QFileInfo::exists(outputDir + "/ChainSet.installer"));
    QVERIFY(wizard.button(QWizard::FinishButton)->isEnabled());
    QCOMPARE(wizard.button(QWizard::FinishButton)->text(), QStringLiteral("生成"));
}

void TestDebSetBuild::cancel_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("way");

    // An empty trigger holds the worker inside the image build, at the
    // builder's first processed block, so the stop meets a running builder.
    QTest::newRow("copying, cancel button") << "开始复制应用软件包含的文件" << "button";
    QTest::newRow("copying, Escape") << "开始复制应用软件包含的文件" << "escape";
    QTest::newRow("copying, close button") << "开始复制应用软件包含的文件" << "close";
    QTest::newRow("before the image build, cancel button") << "打包进度" << "button";
    QTest::newRow("image build, cancel button") << "" << "button";
    QTest::newRow("image build, close button twice") << "" << "close twice";
}

// Cancelling leaves no staging folder, no installer and no thread, whenever
// it comes. The worker waits at the gate until the wizard is stopped, so the
// build is surely still running when the test acts.
void TestDebSetBuild::cancel()
{
    QFETCH(QString, trigger);
    QFETCH(QString, way);
    if (runtime.isEmpty()) {
        QSKIP("the runtime is not in the resources");
    }
    const QString debDir = work.filePath("cancel-debs");
    // The 40 files are made once and shared by all rows. Each is 64 KiB of seeded noise whose
    // first byte is its index, so no two are equal.
    if (!QFileInfo::exists(debDir)) {
        QByteArray noise(64 * 1024, '\0');
        QRandomGenerator generator(5);
        generator.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        for (int i = 0; i < 40; ++i) {
            noise[0] = char(i);
            // Zero-padded names, big00 to big39.
            QVERIFY(DebFixture::writeFile(debDir + QStringLiteral("/big%1.deb").arg(i, 2, 10, QLatin1Char('0')), noise));
        }
    }
    const QString outputDir = work.filePath("cancel-out");
    QVERIFY(QDir().mkpath(outputDir));
    const QString installer = outputDir + "/ChainSet.installer";
    const ThreadCountCheck threads;

    const bool insideBuild = trigger.isEmpty();
    DWorkerGate gate(1);
    DTriggerWizard wizard(nullptr);
    wizard.init();
    wizard.holdWorkerAt(&gate, trigger);
    QVERIFY(driveToLastPage(wizard, debDir, outputDir, false));
    wizard.trigger = trigger;
    // The way this row cancels: the cancel button, Escape, or closing the window, either once or
    // twice and then reject.
    wizard.action = [&wizard, way]() {
        if (way == "button") {
            wizard.button(QWizard::CancelButton)->click();
        } else if (way == "escape") {
            QTest::keyClick(&wizard, Qt::Key_Escape);
        } else {
            wizard.close();
            if (way == "close twice") {
                wizard.close();
                // Closing again and rejecting must not disturb the cleanup checked below.
                wizard.reject();
            }
        }
    };
    wizard.button(QWizard::FinishButton)->click();
    const QString staging = wizard.getAppPkgPath();
    QVERIFY(!staging.isEmpty());
    if (insideBuild) {
        // Once the worker is held at the gate, the installer file already exists, so cancelling
        // must also remove a half-written output.
        QVERIFY2(wizard.waitUntilHeld(gate, 240000), qPrintable(logText(wizard)));
        // The builder has begun the installer it is asked to take back.
        QVERIFY(QFileInfo::exists(installer));
        wizard.fire();
    }
    // Ends as soon as the action has fired or the build has ended by itself; the next check
    // requires the action to have fired.
    QTRY_VERIFY_WITH_TIMEOUT(wizard.fired || logText(wizard).endsWith(QStringLiteral("打包失败"))
                                 || logText(wizard).endsWith(QStringLiteral("完成打包")),
                             240000);
    QVERIFY2(wizard.fired, qPrintable(logText(wizard)));
    QVERIFY(!wizard.isVisible());
    // After cancelling, the wizard is hidden, no longer handling, has forgotten its staging path,
    // and has removed both staging folder and installer. No success report and no thread may
    // remain.
    QVERIFY(!wizard.isHandling());
    QVERIFY(!QFileInfo::exists(staging));
    QVERIFY(wizard.getAppPkgPath().isEmpty());
    QVERIFY(!QFileInfo::exists(installer));
    QVERIFY(!logText(wizard).contains(QStringLiteral("完成打包")));
    QVERIFY2(threads.noneLeft(), threads.failure());
}

QTEST_MAIN(TestDebSetBuild)
#include "TestDebSetBuild.moc"
