/*
 * Qt Test cases, run without a GUI, for the steps that stage a DEB-set installer in a temporary
 * folder. The steps covered are checking the output name, creating the staging tree, copying the
 * chosen .deb files, copying the template from resources, copying the icon, writing the JSON
 * configuration and refusing unsafe removal. Each step is a static DDebSetStaging or
 * DAppPackStaging call on a TTesConfig and a staging path, so each test creates only the folders
 * its step writes into. Copy steps report through a result enum, a count and an optional reason
 * string, and check a stop flag. DRemovalGuard::removeOwnDirectory cleans up and is itself tested
 * to refuse links and folders owned by another user.
 */
#include "DebFixture.h"
#include "biz/ui/DAppPackStaging.h"
#include "biz/ui/DDebSetStaging.h"
#include "biz/ui/DRemovalGuard.h"

#include "resources/CorvaneResources.h"
#include "biz/util/json/JsonUtil.h"
#include "tests/fixtures/NeedsRoot.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// lstat reports on the path itself rather than a link's target; masking with 07777 keeps the
// permission and special bits and drops the file type. The result is -1 if the path cannot be
// read.
int modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

} // namespace

class TestDebSetStaging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outputName_data();
    void outputName();
    void stagingRootIsOpen();
    void copyDebFilesInNameOrder();
    void copyStopsWhenAsked();
    void copyFailsOnUnreadableFile();
    void templateFromResources();
    void templateWithoutInstallScriptFails();
    void iconAndConfiguration();
    void removalRefuses_data();
    void removalRefuses();

private:
    QTemporaryDir work;
};

void TestDebSetStaging::initTestCase()
{
    QVERIFY(work.isValid());
    initCorvaneResources();
}

void TestDebSetStaging::outputName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("accepted");

    // name goes into appNameEng and folder into installPkgPath; accepted means checkBeforeCreate
    // returned an empty error.
    QTest::newRow("plain") << "MySet" << "/tmp" << true;
    QTest::newRow("chinese and dots inside") << QStringLiteral("集合-1.0") << "/tmp" << true;
    // A slash, a parent or hidden name, an empty name or a line break are each rejected, as is a
    // missing output folder.
    QTest::newRow("slash") << "a/b" << "/tmp" << false;
    QTest::newRow("parent") << ".." << "/tmp" << false;
    QTest::newRow("hidden") << ".x" << "/tmp" << false;
    QTest::newRow("empty") << "" << "/tmp" << false;
    QTest::newRow("line break") << "a\nb" << "/tmp" << false;
    QTest::newRow("no output folder") << "MySet" << "" << false;
}

void TestDebSetStaging::outputName()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(bool, accepted);
    TTesConfig config;
    config.biz.appNameEng = name.toStdString();
    config.packWizardInfo.installPkgPath = folder.toStdString();
    QCOMPARE(DDebSetStaging::checkBeforeCreate(config).isEmpty(), accepted);
}

void TestDebSetStaging::stagingRootIsOpen()
{
    QString path;
    // The staging root is created from the template prefix with stagingRootMode and must end up
    // with mode 0755.
    QCOMPARE(DAppPackStaging::createStagingDir(path, DDebSetStaging::stagingTemplate(), DDebSetStaging::stagingRootMode),
             DAppPackStaging::CreateResult::Created);
    QVERIFY(path.startsWith("/tmp/debsetpack-"));
    QCOMPARE(modeOf(path), 0755);
    // The staging tree must already contain these subfolders.
    for (const char* folder : {"usr/bin", "usr/lib", "soft/app", "soft/images", "soft/desktop/share/applications"}) {
        QVERIFY2(QFileInfo(path + "/" + folder).isDir(), folder);
    }
    QVERIFY(DRemovalGuard::removeOwnDirectory(path));
    QVERIFY(!QFileInfo::exists(path));
}

void TestDebSetStaging::copyDebFilesInNameOrder()
{
    const QString staging = work.filePath("copy");
    QVERIFY(QDir().mkpath(staging + "/soft/app"));
    QVERIFY(DebFixture::writeFile(work.filePath("src/b.deb"), "bee", 0640));
    QVERIFY(DebFixture::writeFile(work.filePath("other/a.deb"), "ay"));
    TTesConfig config;
    // Keys are the names used in the staging folder; values are sources in two different folders.
    config.packWizardInfo.mapFiles = {{"b.deb", work.filePath("src/b.deb").toStdString()},
                                      {"a.deb", work.filePath("other/a.deb").toStdString()}};
    int count = -1;
    const std::atomic<bool> stop{false};
    // With the stop flag false, every file is copied and Copied is returned.
    QCOMPARE(DDebSetStaging::copyDebFiles(config, staging, count, &stop), DAppPackStaging::CopyResult::Copied);
    QCOMPARE(count, 2);
    // Both files land flat in soft/app under their key names.
    QCOMPARE(QDir(staging + "/soft/app").entryList(QDir::Files), QStringList({"a.deb", "b.deb"}));
    // The source's mode 0640 is kept on the copy.
    QCOMPARE(modeOf(staging + "/soft/app/b.deb"), 0640);

    TTesConfig empty;
    const QString emptyStaging = work.filePath("copy-empty");
    QVERIFY(QDir().mkpath(emptyStaging + "/soft/app"));
    // With no files, the result is still Copied and count is reset from 2 to 0.
    QCOMPARE(DDebSetStaging::copyDebFiles(empty, emptyStaging, count, &stop), DAppPackStaging::CopyResult::Copied);
    QCOMPARE(count, 0);
}

void TestDebSetStaging::copyStopsWhenAsked()
{
    const QString staging = work.filePath("stopped");
    QVERIFY(QDir().mkpath(staging + "/soft/app"));
    QVERIFY(DebFixture::writeFile(work.filePath("src/c.deb"), "c"));
    TTesConfig config;
    config.packWizardInfo.mapFiles = {{"c.deb", work.filePath("src/c.deb").toStdString()}};
    int count = -1;
    const std::atomic<bool> stop{true};
    // The stop flag is set before the call, so nothing is copied, count is 0 and the result is
    // Stopped.
    QCOMPARE(DDebSetStaging::copyDebFiles(config, staging, count, &stop), DAppPackStaging::CopyResult::Stopped);
    QCOMPARE(count, 0);
    QVERIFY(QDir(staging + "/soft/app").isEmpty());
}

void TestDebSetStaging::copyFailsOnUnreadableFile()
{
    const QString staging = work.filePath("unreadable");
    QVERIFY(QDir().mkpath(staging + "/soft/app"));
    TTesConfig config;
    config.packWizardInfo.mapFiles = {{"gone.deb", work.filePath("src/gone.deb").toStdString()}};
    int count = -1;
    QString reason;
    // A null stop flag is accepted; a source that does not exist fails the copy, and the reason
    // names the file.
    QCOMPARE(DDebSetStaging::copyDebFiles(config, staging, count, nullptr, &reason),
             DAppPackStaging::CopyResult::Failed);
    QVERIFY(reason.contains("gone.deb"));
}

void TestDebSetStaging::templateFromResources()
{
    const QString root = DDebSetStaging::defaultTemplateRoot();
    // Skipped when the bundled template lacks its launcher or install script.
    if (!QFile::exists(root + "/AppRun") || !QFile::exists(root + "/usr/bin/bizInstallDeb.sh")) {
        QSKIP("the tessel-gui template is not complete in the resources");
    }
    QString staging;
    QCOMPARE(DAppPackStaging::createStagingDir(staging, DDebSetStaging::stagingTemplate(), 0755),
             DAppPackStaging::CreateResult::Created);
    QString reason;
    QVERIFY2(DDebSetStaging::copyTemplateFiles(root, staging, &reason), qPrintable(reason));
    // The launcher, binary and install script get all three execute bits; the icon gets none.
    QCOMPARE(modeOf(staging + "/AppRun") & 0111, 0111);
    QCOMPARE(modeOf(staging + "/usr/bin/tessel-gui") & 0111, 0111);
    QCOMPARE(modeOf(staging + "/usr/bin/bizInstallDeb.sh") & 0111, 0111);
    QCOMPARE(modeOf(staging + "/tessel-gui.png") & 0111, 0);
    QVERIFY(QFileInfo::exists(staging + "/usr/lib/" CORVANE_PROC2_SONAME));
    QFile script(staging + "/usr/bin/bizInstallDeb.sh");
    QVERIFY(script.open(QIODevice::ReadOnly));
    // The staged install script must match the source tree's copy byte for byte.
    QFile source(qEnvironmentVariable("CORVANE_SOURCE_DIR") + "/scripts/bizInstallDeb.sh");
    QVERIFY(source.open(QIODevice::ReadOnly));
    QCOMPARE(script.readAll(), source.readAll());
    QVERIFY(DRemovalGuard::removeOwnDirectory(staging));
}

// A template without its install script must not give an installer that
// cannot install.
void TestDebSetStaging::templateWithoutInstallScriptFails()
{
    const QString root = work.filePath("template");
    // The template has every file except usr/bin/bizInstallDeb.sh.
    for (const char* name : {"tessel-gui.png", "tessel-gui.desktop", "AppRun", "usr/bin/tessel-gui",
                             "usr/lib/" CORVANE_PROC2_SONAME}) {
        QVERIFY(DebFixture::writeFile(root + "/" + name, "x"));
    }
    const QString staging = work.filePath("template-staging");
    QVERIFY(QDir().mkpath(staging + "/usr/bin") && QDir().mkpath(staging + "/usr/lib"));
    QString reason;
    // The copy fails, and the reason names the missing script.
    QVERIFY(!DDebSetStaging::copyTemplateFiles(root, staging, &reason));
    QVERIFY(reason.contains("bizInstallDeb.sh"));
}

void TestDebSetStaging::iconAndConfiguration()
{
    const QString staging = work.filePath("config");
    QVERIFY(QDir().mkpath(staging + "/soft/images") && QDir().mkpath(staging + "/usr/bin"));
    QVERIFY(DebFixture::writeFile(work.filePath("icons/set.png"), "png"));
    TTesConfig config;
    config.biz.appNameEng = "Set";
    // Files are listed b then a, and the written JSON keeps b first, so the configuration keeps
    // list order.
    config.biz.files = {{"b.deb", "/x/b.deb"}, {"a.deb", "/x/a.deb"}};
    config.packWizardInfo.localIconPath = work.filePath("icons/set.png").toStdString();
    config.packWizardInfo.localIconFileName = "set.png";
    // Copying the icon sets biz.appIcon to its file name.
    QVERIFY(DDebSetStaging::copyIcon(config, staging));
    QCOMPARE(config.biz.appIcon, std::string("set.png"));
    QVERIFY(QFileInfo::exists(staging + "/soft/images/set.png"));
    DDebSetStaging::applyBuildValues(config, 2);
    // Applied twice so that the single-entry arrays checked below show that repeated calls do not
    // add duplicates.
    DDebSetStaging::applyBuildValues(config, 2);
    QVERIFY(DDebSetStaging::writeConfig(config, staging));

    QFile file(DDebSetStaging::configPath(staging));
    QCOMPARE(DDebSetStaging::configPath(staging), staging + "/usr/bin/tessel-conf.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject base = written["base"].toObject();
    QCOMPARE(base["bizScript"].toString(), QStringLiteral("bizInstallDeb.sh"));
    QCOMPARE(base["filesdir"].toArray(), QJsonArray({"$ORIGIN/../../soft/app"}));
    QCOMPARE(base["filessuffix"].toArray(), QJsonArray({"*.deb"}));
    const QJsonArray files = written["biz"].toObject()["files"].toArray();
    QCOMPARE(files.size(), 2);
    QCOMPARE(files[0].toObject()["name"].toString(), QStringLiteral("b.deb"));
    QCOMPARE(written["biz"].toObject()["appIcon"].toString(), QStringLiteral("set.png"));
    // The total count passed to applyBuildValues is stored in filesTotalCount.
    QCOMPARE(config.packWizardInfo.filesTotalCount, 2);

    // A build without an icon after one with an icon writes none.
    config.packWizardInfo.localIconPath.clear();
    config.packWizardInfo.localIconFileName.clear();
    // With no icon set, copyIcon succeeds and clears the icon left by the earlier build.
    QVERIFY(DDebSetStaging::copyIcon(config, staging));
    QCOMPARE(config.biz.appIcon, std::string());
    // An icon that names no readable file fails the template step.
    config.packWizardInfo.localIconPath = work.filePath("icons/missing.png").toStdString();
    config.packWizardInfo.localIconFileName = "missing.png";
    QVERIFY(!DDebSetStaging::copyIcon(config, staging));
    // installerPath joins installPkgPath, empty here, with appNameEng and ".installer", giving
    // "/Set.installer".
    QCOMPARE(DDebSetStaging::installerPath(config), QStringLiteral("/Set.installer"));
}

void TestDebSetStaging::removalRefuses_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("symbolic link to a folder") << "link";
    QTest::newRow("folder of another user") << "other";
}

void TestDebSetStaging::removalRefuses()
{
    QFETCH(QString, kind);
    const QString target = work.filePath("keep-" + kind);
    QVERIFY(DebFixture::writeFile(target + "/inside", "x"));
    QString path = target;
    if (kind == "link") {
        path = work.filePath("link-to-keep");
        // The path is a symlink to the kept folder, so removal must not follow it.
        QVERIFY(QFile::link(target, path));
    } else if (kind == "other") {
        if (::geteuid() != 0) {
            QSKIP(NEEDS_ROOT " to give a folder to another user");
        }
        // The folder is handed to a different user and group id, which needs root.
        QVERIFY(::chown(QFile::encodeName(target).constData(), 65534, 65534) == 0);
    }
    // Removal is refused in both cases, and the file inside the target survives.
    QVERIFY(!DRemovalGuard::removeOwnDirectory(path));
    QVERIFY(QFileInfo::exists(target + "/inside"));
}

QTEST_GUILESS_MAIN(TestDebSetStaging)
#include "TestDebSetStaging.moc"
