/*
 * Unit tests for the rules behind the installer window. One group covers writing or keeping
 * tessel-conf.json through the DTesselGuiConfig singleton; the other covers DTesselRules' helpers
 * for package lookup, percentages, progress text, script checks, log names and starting a log
 * viewer. Each test works in its own QTemporaryDir, and the config tests call init on the shared
 * singleton again, so each one sees only the folder it just passed. Package lookup takes a
 * TTesConfig plus the folder that $ORIGIN stands for, and returns the configured files it finds in
 * configured order.
 */
#include "TesselFixture.h"

#include "biz/util/json/JsonUtil.h"
#include "lib/tessel-gui/DTesselGuiConfig.h"
#include "lib/tessel-gui/DTesselRules.h"
#include "tests/fixtures/NeedsRoot.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The exact bytes init writes when a folder has no tessel-conf.json. They are compared byte for
// byte with the written file and with the in-memory config's JSON, so key order and spacing
// matter.
const QByteArray kDefaultConfig =
    "{\"base\":{\"bizScript\":\"runbiz.sh\",\"filesdir\":[\"$ORIGIN/soft/packages\",\"$ORIGIN/../../soft/packages\"],"
    "\"filessuffix\":[\"*.deb\"],\"height\":480,\"title\":\"文件安装器\",\"useroot\":1,\"width\":800},"
    "\"biz\":{\"appAuthor\":\"none\",\"appEmail\":\"none@example.com\",\"appIcon\":\"\",\"appNameChs\":\"\","
    "\"appNameEng\":\"\",\"appPublisher\":\"none\",\"appVersion\":\"1.0.0\",\"appWebsite\":\"https://www.example.com\","
    "\"files\":[]}}";

// Reduces the found packages to their names in the order findPackages returned them, so the tests
// check order as well as membership.
QStringList names(const QVector<DTesselRules::TPackageFile>& packages)
{
    QStringList list;
    for (const DTesselRules::TPackageFile& package : packages)
        list << package.name;
    return list;
}

} // namespace

class TestTesselRules : public QObject
{
    Q_OBJECT
private slots:
    void defaultConfigWritten();
    void configReadNotReplaced();
    void configNotJson();
    void configUntrusted_data();
    void configUntrusted();
    void percentOf_data();
    void percentOf();
    void progressText_data();
    void progressText();
    void findPackagesLaterFolderWins();
    void findPackagesFiltersListOnce();
    void usableScript_data();
    void usableScript();
    void newLogPathKeepsDuplicatesApart();
    void logViewerByAbsolutePathOnly();
};

// A fresh empty folder gets the default file, and the default filesdir resolves against that
// folder: with one.deb configured and present in soft/packages, it is found.
void TestTesselRules::defaultConfigWritten()
{
    QTemporaryDir dir;
    DTesselGuiConfig& config = DTesselGuiConfig::getInstance();
    // init on the singleton either reads tessel-conf.json from the folder or writes the default
    // there.
    config.init(dir.path());
    QCOMPARE(TesselFixture::readFile(dir.filePath("tessel-conf.json")), kDefaultConfig);
    QCOMPARE(config.getConfig()->toJsonString().toUtf8(), kDefaultConfig);

    // The packages are looked for in soft/packages beside the executable and
    // in ../../soft/packages from it.
    QDir().mkpath(dir.filePath("soft/packages"));
    TesselFixture::writeFile(dir.filePath("soft/packages/one.deb"), "x");
    // A copy made by value, so setting files here leaves the singleton's config unchanged.
    TTesConfig withFiles = *config.getConfig();
    withFiles.biz.files = {TTesFileInfo("one.deb", "")};
    QCOMPARE(names(DTesselRules::findPackages(withFiles, dir.path())), QStringList{"one.deb"});
}

// An existing config is read, not overwritten. The file's bytes stay identical after init, the
// script and filesdir come from it, and the packages keep their configured order b, a rather than
// being sorted.
void TestTesselRules::configReadNotReplaced()
{
    QTemporaryDir dir;
    const QString appFolder = TesselFixture::makeInstallerFolder(dir.path(), {"b.deb", "a.deb"});
    TTesConfig written = TesselFixture::config({"b.deb", "a.deb"}, "bizInstallDeb.sh");
    QVERIFY(TesselFixture::writeConfig(appFolder, written));
    const QByteArray before = TesselFixture::readFile(appFolder + "/tessel-conf.json");

    DTesselGuiConfig& config = DTesselGuiConfig::getInstance();
    config.init(appFolder);
    QCOMPARE(TesselFixture::readFile(appFolder + "/tessel-conf.json"), before);
    QCOMPARE(config.getConfig()->base.bizScript, std::string("bizInstallDeb.sh"));
    QCOMPARE(config.getConfig()->base.filesdir, std::vector<std::string>{"$ORIGIN/../../soft/app"});
    QCOMPARE(names(DTesselRules::findPackages(*config.getConfig(), appFolder)), (QStringList{"b.deb", "a.deb"}));
}

// Unparsable JSON leaves the file untouched and yields a default-constructed TTesConfig, with
// which no package is found.
void TestTesselRules::configNotJson()
{
    QTemporaryDir dir;
    const QString appFolder = TesselFixture::makeInstallerFolder(dir.path(), {"a.deb"});
    TesselFixture::writeFile(appFolder + "/tessel-conf.json", "this is { not json");
    DTesselGuiConfig& config = DTesselGuiConfig::getInstance();
    config.init(appFolder);
    QCOMPARE(TesselFixture::readFile(appFolder + "/tessel-conf.json"), QByteArray("this is { not json"));
    QCOMPARE(config.getConfig()->toJsonString(), TTesConfig().toJsonString());
    QVERIFY(DTesselRules::findPackages(*config.getConfig(), appFolder).isEmpty());
}

// Rows for a config that others could change. Mode 0664 lets the group write, 0646 lets others
// write, and the third row keeps 0644 but hands the file to another owner, which needs root.
void TestTesselRules::configUntrusted_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::newRow("writable by group") << 0664 << false;
    QTest::newRow("writable by others") << 0646 << false;
    QTest::newRow("another user's") << 0644 << true;
}

// In each row init gives the default-constructed TTesConfig instead of the file's content, and it
// leaves the file's bytes as they were.
void TestTesselRules::configUntrusted()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    // Only the row that needs chown is skipped when not running as root; the mode rows run as any
    // user.
    if (otherOwner)
        SKIP_UNLESS_ROOT(" to give a file to another user");
    QTemporaryDir dir;
    const QString appFolder = TesselFixture::makeInstallerFolder(dir.path(), {"a.deb"});
    const QString path = appFolder + "/tessel-conf.json";
    QVERIFY(TesselFixture::writeConfig(appFolder, TesselFixture::config({"a.deb"}, "bizInstallDeb.sh")));
    const QByteArray before = TesselFixture::readFile(path);
    // chmod sets the mode exactly, without the umask, so the group or other write bit really is
    // present.
    QVERIFY(chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0);
    // Only root may give a file to another user, hence the skip above.
    if (otherOwner)
        QVERIFY(chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);

    DTesselGuiConfig& config = DTesselGuiConfig::getInstance();
    config.init(appFolder);
    QCOMPARE(config.getConfig()->toJsonString(), TTesConfig().toJsonString());
    QCOMPARE(TesselFixture::readFile(path), before);
}

// Expected values truncate rather than round: 1 of 3 is 33.3, giving 33, and 2 of 3 is 66.7,
// giving 66. A total of 0 gives 0 instead of dividing by zero.
void TestTesselRules::percentOf_data()
{
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("percent");
    QTest::newRow("29 of 100") << 29 << 100 << 29;
    QTest::newRow("57 of 100") << 57 << 100 << 57;
    QTest::newRow("1 of 3") << 1 << 3 << 33;
    QTest::newRow("2 of 3") << 2 << 3 << 66;
    QTest::newRow("all") << 7 << 7 << 100;
    QTest::newRow("none") << 0 << 5 << 0;
    QTest::newRow("no packages") << 0 << 0 << 0;
}

void TestTesselRules::percentOf()
{
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(int, percent);
    QCOMPARE(DTesselRules::percentOf(done, total), percent);
}

// The text is empty while nothing has failed. Once finished exceeds success it carries a failure
// count and the total (finished 2, success 1, total 3 gives one failed of 3). At the end there are
// separate texts for all succeeded and all failed.
void TestTesselRules::progressText_data()
{
    QTest::addColumn<int>("finished");
    QTest::addColumn<int>("success");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("text");
    QTest::newRow("running, none failed") << 1 << 1 << 3 << "";
    QTest::newRow("running, one failed") << 2 << 1 << 3 << "1个安装失败[共3个]";
    QTest::newRow("end, some failed") << 3 << 2 << 3 << "1个安装失败[共3个]";
    QTest::newRow("end, all succeeded") << 3 << 3 << 3 << "全部3个安装成功";
    QTest::newRow("end, all failed") << 3 << 0 << 3 << "全部3个安装失败";
}

void TestTesselRules::progressText()
{
    QFETCH(int, finished);
    QFETCH(int, success);
    QFETCH(int, total);
    QFETCH(QString, text);
    QCOMPARE(DTesselRules::progressText(finished, success, total), text);
}

// Folders are searched in order, and a name present in several of them resolves to the last:
// same.deb must point into second, not first. A folder that does not exist is skipped and a name
// found nowhere is dropped. '../first/only.deb' is dropped even though that path exists.
void TestTesselRules::findPackagesLaterFolderWins()
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("bin"));
    QDir().mkpath(dir.filePath("first"));
    QDir().mkpath(dir.filePath("second"));
    TesselFixture::writeFile(dir.filePath("first/same.deb"), "1");
    TesselFixture::writeFile(dir.filePath("second/same.deb"), "2");
    TesselFixture::writeFile(dir.filePath("first/only.deb"), "1");
    TTesConfig config;
    config.base.filesdir = {"$ORIGIN/../first", "$ORIGIN/../missing", "$ORIGIN/../second"};
    config.base.filessuffix = {"*.deb"};
    config.biz.files = {TTesFileInfo("same.deb", ""), TTesFileInfo("absent.deb", ""), TTesFileInfo("only.deb", ""),
                        TTesFileInfo("../first/only.deb", "")};
    // $ORIGIN stands for bin here, so '$ORIGIN/../first' reaches the temporary folder's first.
    const QVector<DTesselRules::TPackageFile> found = DTesselRules::findPackages(config, dir.filePath("bin"));
    QCOMPARE(names(found), (QStringList{"same.deb", "only.deb"}));
    // Canonical paths compare equal even if the returned path still holds '..'.
    QCOMPARE(QFileInfo(found[0].path).canonicalFilePath(), QFileInfo(dir.filePath("second/same.deb")).canonicalFilePath());
}

// a.deb matches both patterns yet is listed once, and b.txt matches neither and is left out.
void TestTesselRules::findPackagesFiltersListOnce()
{
    QTemporaryDir dir;
    TesselFixture::writeFile(dir.filePath("a.deb"), "1");
    TesselFixture::writeFile(dir.filePath("b.txt"), "1");
    TTesConfig config;
    config.base.filesdir = {"$ORIGIN"};
    config.base.filessuffix = {"*.deb", "a.*"};
    config.biz.files = {TTesFileInfo("a.deb", ""), TTesFileInfo("b.txt", "")};
    QCOMPARE(names(DTesselRules::findPackages(config, dir.path())), QStringList{"a.deb"});
    // No pattern matches nothing.
    config.base.filessuffix.clear();
    QVERIFY(DTesselRules::findPackages(config, dir.path()).isEmpty());
}

// A usable script must be a plain file name in the folder, executable, not writable by group or
// others, and owned by the user. A slash, '..', an empty name or '/' is refused even where such a
// path exists.
void TestTesselRules::usableScript_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("usable");
    QTest::newRow("plain, 0755") << "run.sh" << 0755 << false << true;
    QTest::newRow("plain, 0555") << "run.sh" << 0555 << false << true;
    QTest::newRow("not executable") << "run.sh" << 0644 << false << false;
    QTest::newRow("writable by group") << "run.sh" << 0775 << false << false;
    QTest::newRow("writable by others") << "run.sh" << 0757 << false << false;
    QTest::newRow("another user's") << "run.sh" << 0755 << true << false;
    QTest::newRow("missing") << "gone.sh" << 0755 << false << false;
    QTest::newRow("with a slash") << "sub/run.sh" << 0755 << false << false;
    QTest::newRow("parent") << ".." << 0755 << false << false;
    QTest::newRow("empty") << "" << 0755 << false << false;
    QTest::newRow("root folder") << "/" << 0755 << false << false;
}

void TestTesselRules::usableScript()
{
    QFETCH(QString, name);
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(bool, usable);
    if (otherOwner)
        SKIP_UNLESS_ROOT(" to give a file to another user");
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("sub"));
    // Both files get the row's mode and owner, so the 'sub/run.sh' row fails for its slash alone,
    // not for a missing or non-executable file.
    for (const QString& file : {QStringLiteral("run.sh"), QStringLiteral("sub/run.sh")}) {
        TesselFixture::writeFile(dir.filePath(file), "#!/bin/sh\nexit 0\n", mode);
        if (otherOwner)
            QVERIFY(chown(QFile::encodeName(dir.filePath(file)).constData(), 65534, 65534) == 0);
    }
    const QString script = DTesselRules::usableScript(dir.path(), name);
    // A usable script comes back as its canonical path; every refusal gives an empty string.
    QCOMPARE(script, usable ? QFileInfo(dir.filePath(name)).canonicalFilePath() : QString());
}

// A log name is never reused: name.log first, then name.2.log, then name.3.log, each time the
// previous name is taken.
void TestTesselRules::newLogPathKeepsDuplicatesApart()
{
    QTemporaryDir dir;
    const QString first = DTesselRules::newLogPath(dir.path(), "a.deb");
    QCOMPARE(first, dir.filePath("a.deb.log"));
    TesselFixture::writeFile(first, "one");
    const QString second = DTesselRules::newLogPath(dir.path(), "a.deb");
    QCOMPARE(second, dir.filePath("a.deb.2.log"));
    // A dangling link takes its name as well: nothing is written through it.
    QVERIFY(QFile::link(dir.filePath("nowhere"), second));
    // QFileInfo::exists follows links and would call this one absent. The expected .3 shows that a
    // taken name is judged on the link itself.
    QCOMPARE(DTesselRules::newLogPath(dir.path(), "a.deb"), dir.filePath("a.deb.3.log"));
}

// The fake viewer writes its argument count and then each argument, each followed by '|'. So
// '1|path|' proves that the space in the file name did not split the argument and that '/./' was
// resolved to the canonical path.
void TestTesselRules::logViewerByAbsolutePathOnly()
{
    QTemporaryDir dir;
    const QString seen = dir.filePath("seen.txt");
    const QString viewer = dir.filePath("viewer");
    TesselFixture::writeFile(viewer, QStringLiteral("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '%1'\n").arg(seen).toUtf8(),
                             0755);
    // A viewer named only by its name would be looked up in PATH; a decoy
    // there must never run.
    QDir().mkpath(dir.filePath("path"));
    TesselFixture::writeFile(dir.filePath("path/pluma"), QStringLiteral("#!/bin/sh\necho decoy > '%1'\n").arg(seen).toUtf8(),
                             0755);
    // The decoy folder goes first in PATH, so any PATH lookup of the bare name would find the
    // decoy.
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.filePath("path")) + ":" + savedPath);
    const QString log = dir.filePath("my log.deb.log");
    TesselFixture::writeFile(log, "text");
    // A bare name is refused outright, so nothing on PATH is started.
    QVERIFY(!DTesselRules::startLogViewer("pluma", log));
    QVERIFY(DTesselRules::startLogViewer(viewer, dir.path() + "/./my log.deb.log"));
    // PATH is restored as soon as startLogViewer has returned, so later tests see the real one.
    qputenv("PATH", savedPath);
    // The viewer runs as a separate process, so the file is polled for up to 60 s.
    QTRY_COMPARE_WITH_TIMEOUT(TesselFixture::readFile(seen), ("1|" + QFileInfo(log).canonicalFilePath() + "|").toUtf8(),
                              60000);
}

// Needs no widgets, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestTesselRules)
#include "TestTesselRules.moc"
