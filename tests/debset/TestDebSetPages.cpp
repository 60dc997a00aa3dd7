/*
 * Qt Test cases for the deb-selection page of the DEB-set pack wizard, used both on its own and
 * inside the wizard. Each test builds a folder of .deb files, either real packages from
 * DebFixture::makeDeb or placeholder files, and passes them in through addDebFiles or addDebDir.
 * It then checks the model rows, the wizard config's mapFiles and the outcome of the asynchronous
 * sort. The sort starts when btnSort is clicked, ends with sigSortFinished and runs the script set
 * by setDebInfoScriptPath, so that path must be set before sorting. Later cases check that
 * controls lock during a sort, how failing or refused scripts are reported, the page titles, and
 * that the overview page follows the sorted list.
 */
#include "DebFixture.h"
#include "biz/ui/DDebSetPackWizard.h"
#include "biz/ui/DPageSelectDebFiles.h"

#include "resources/CorvaneResources.h"
#include "tests/fixtures/NeedsRoot.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads each row's display text in model order, so a test can compare the whole list in one step.
QStringList rowTexts(const DPageSelectDebFiles& page)
{
    QStringList texts;
    for (int row = 0; row < page.getItemModel()->rowCount(); ++row) {
        texts.append(page.getItemModel()->item(row)->text());
    }
    return texts;
}

// Keys come out in the container's own iteration order; the expectations below rely on that order
// being by byte value, so "A.DEB" comes before "b.deb".
QStringList mapKeys(const TTesConfig& config)
{
    QStringList keys;
    for (const auto& entry : config.packWizardInfo.mapFiles) {
        keys.append(QString::fromStdString(entry.first));
    }
    return keys;
}

bool sortAndWait(DPageSelectDebFiles& page)
{
    // The spy is attached before the click, so a signal emitted during click() itself is still
    // counted.
    QSignalSpy finished(&page, &DPageSelectDebFiles::sigSortFinished);
    page.findChild<QPushButton*>(QStringLiteral("btnSort"))->click();
    // If the sort already finished inside click(), this returns at once; otherwise it waits up to
    // 120 s and returns false on timeout.
    return finished.count() > 0 || finished.wait(120000);
}

} // namespace

class TestDebSetPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void addFiles();
    void addFolder();
    void removeTicked();
    void sortRealPackages();
    void computedOrderInstalls();
    void controlsWaitForTheSort();
    void brokenScriptStillEndsTheSort_data();
    void brokenScriptStillEndsTheSort();
    void refusedScript_data();
    void refusedScript();
    void pageTitles();
    void overviewFollowsTheList();

private:
    // Writes the package set described above into dir and returns dir, or an empty string if any
    // step fails, so callers can QVERIFY on the result.
    QString makeChain(const QString& dir);

    // Root for every test's files; QTemporaryDir deletes it when the test object is destroyed.
    QTemporaryDir work;
    DDebSetPackWizard* wizard = nullptr;
};

void TestDebSetPages::initTestCase()
{
    QVERIFY(work.isValid());
    initCorvaneResources();
}

// a needs b (with an epoch in its version), b needs c through an architecture
// qualifier, x stands alone; also a second file of b, a libc6 and a file that
// is no package.
QString TestDebSetPages::makeChain(const QString& dir)
{
    // mkpath also succeeds when the folder already exists, so a rerun into the same path is not an
    // error.
    if (!QDir().mkpath(dir)) {
        return QString();
    }
    // The && chain stops at the first failing step, and any failure makes the function return an
    // empty string.
    const bool made = !DebFixture::makeDeb(dir, "a_1.0_all.deb", "a", "b (>= 1:0.5) | zz").isEmpty()
                      && !DebFixture::makeDeb(dir, "b_1.0_all.deb", "b", "c:any, missing-elsewhere").isEmpty()
                      && !DebFixture::makeDeb(dir, "c_1.0_all.deb", "c", "").isEmpty()
                      && !DebFixture::makeDeb(dir, "x_1.0_all.deb", "x", "").isEmpty()
                      && !DebFixture::makeDeb(dir, "z-second-b.deb", "b", "").isEmpty()
                      && !DebFixture::makeDeb(dir, "libc6_9.9_all.deb", "libc6", "").isEmpty()
                      && DebFixture::writeFile(dir + "/broken.deb", "no package\n");
    return made ? dir : QString();
}

void TestDebSetPages::addFiles()
{
    const QString dir = work.filePath("add-files");
    // Each name is written to both dir and dir/other, so other/one.deb later has the same file
    // name as an entry already listed.
    for (const char* name : {"one.deb", "two.deb", "three.deb", "four.deb", "five.deb"}) {
        QVERIFY(DebFixture::writeFile(dir + "/" + name, "x"));
        QVERIFY(DebFixture::writeFile(dir + "/other/" + name, "x"));
    }
    DPageSelectDebFiles page(nullptr);
    page.init();
    // missing.deb does not exist and is skipped without stopping the rest, so only one.deb and
    // two.deb are added.
    page.addDebFiles({dir + "/one.deb", dir + "/missing.deb", dir + "/two.deb"});
    // The third name is already listed: it and everything after it stay out.
    page.addDebFiles({dir + "/three.deb", dir + "/four.deb", dir + "/other/one.deb", dir + "/five.deb"});
    // Traced: the first call adds one and two; the second adds three and four, then reaches
    // other/one.deb, whose name is already listed, so five.deb is never added.
    QCOMPARE(rowTexts(page), QStringList({"one.deb", "two.deb", "three.deb", "four.deb"}));
    const QStandardItem* first = page.getItemModel()->item(0);
    // The path role holds the canonical path, not the string that was passed in.
    QCOMPARE(first->data(DPageSelectDebFiles::roleOfPath).toString(), QFileInfo(dir + "/one.deb").canonicalFilePath());
    QCOMPARE(first->toolTip(), first->data(DPageSelectDebFiles::roleOfPath).toString());
    QVERIFY(first->isCheckable());
    QCOMPARE(first->checkState(), Qt::Unchecked);
    QVERIFY(!first->isEditable());
}

void TestDebSetPages::addFolder()
{
    const QString dir = work.filePath("add-folder");
    // Only regular files with a .deb suffix in any letter case are taken: notes.txt has another
    // suffix, folder.deb is a directory, and listed.deb clashes with a name already in the list.
    for (const char* name : {"b.deb", "A.DEB", "c.Deb", "notes.txt", "listed.deb"}) {
        QVERIFY(DebFixture::writeFile(dir + "/" + name, "x"));
    }
    QVERIFY(QDir().mkpath(dir + "/folder.deb"));
    QVERIFY(DebFixture::writeFile(work.filePath("elsewhere/listed.deb"), "x"));
    DDebSetPackWizard wizard(nullptr);
    wizard.init();
    DPageSelectDebFiles& page = *wizard.getPageSelectDebFiles();
    page.addDebFiles({work.filePath("elsewhere/listed.deb")});
    page.addDebDir(dir);
    // The earlier row stays first and the folder's new files follow in name order; the folder's
    // own listed.deb is dropped because of the name clash.
    QCOMPARE(rowTexts(page), QStringList({"listed.deb", "A.DEB", "b.deb", "c.Deb"}));
    QCOMPARE(mapKeys(*wizard.getAppPackInfo()), QStringList({"A.DEB", "b.deb", "c.Deb", "listed.deb"}));
    // The clashing name keeps its mapping to the file outside the folder.
    QCOMPARE(wizard.getAppPackInfo()->packWizardInfo.mapFiles.at("listed.deb"),
             QFileInfo(work.filePath("elsewhere/listed.deb")).canonicalFilePath().toStdString());
    // Folder entries map to the folder's canonical path joined with the file name.
    QCOMPARE(wizard.getAppPackInfo()->packWizardInfo.mapFiles.at("b.deb"),
             (QFileInfo(dir).canonicalFilePath() + "/b.deb").toStdString());
}

void TestDebSetPages::removeTicked()
{
    const QString dir = work.filePath("remove");
    for (const char* name : {"1.deb", "2.deb", "3.deb", "4.deb"}) {
        QVERIFY(DebFixture::writeFile(dir + "/" + name, "x"));
    }
    DDebSetPackWizard wizard(nullptr);
    wizard.init();
    DPageSelectDebFiles& page = *wizard.getPageSelectDebFiles();
    page.addDebDir(dir);
    // Rows follow name order, so ticking rows 0, 2 and 3 marks 1.deb, 3.deb and 4.deb and leaves
    // only 2.deb.
    page.getItemModel()->item(0)->setCheckState(Qt::Checked);
    page.getItemModel()->item(2)->setCheckState(Qt::Checked);
    page.getItemModel()->item(3)->setCheckState(Qt::Checked);
    // Removing ticked rows updates both the model and the wizard's mapFiles.
    page.findChild<QPushButton*>(QStringLiteral("btnRemove"))->click();
    QCOMPARE(rowTexts(page), QStringList({"2.deb"}));
    QCOMPARE(mapKeys(*wizard.getAppPackInfo()), QStringList({"2.deb"}));
}

void TestDebSetPages::sortRealPackages()
{
    const QString dir = makeChain(work.filePath("chain"));
    QVERIFY(!dir.isEmpty());
    DDebSetPackWizard wizard(nullptr);
    wizard.init();
    DPageSelectDebFiles& page = *wizard.getPageSelectDebFiles();
    // Must be set before any sort, since the sort runs this script on each file.
    page.setDebInfoScriptPath(DebFixture::debInfoScript());
    page.addDebDir(dir);
    // Before sorting, the rows are in name order and still include the non-package, libc6 and the
    // second file of b.
    QCOMPARE(rowTexts(page), QStringList({"a_1.0_all.deb", "b_1.0_all.deb", "broken.deb", "c_1.0_all.deb",
                                         "libc6_9.9_all.deb", "x_1.0_all.deb", "z-second-b.deb"}));
    // A ticked row before the sort shows that the sort clears every tick.
    page.getItemModel()->item(0)->setCheckState(Qt::Checked);
    QVERIFY(sortAndWait(page));

    // c comes before b and b before a, as their dependencies require; the unsatisfied "zz"
    // alternative and "missing-elsewhere" do not drop a or b; broken.deb, libc6 and the second b
    // are removed.
    QCOMPARE(rowTexts(page), QStringList({"c_1.0_all.deb", "x_1.0_all.deb", "b_1.0_all.deb", "a_1.0_all.deb"}));
    // mapFiles loses the same three files as the list.
    QCOMPARE(mapKeys(*wizard.getAppPackInfo()),
             QStringList({"a_1.0_all.deb", "b_1.0_all.deb", "c_1.0_all.deb", "x_1.0_all.deb"}));
    for (int row = 0; row < page.getItemModel()->rowCount(); ++row) {
        QCOMPARE(page.getItemModel()->item(row)->checkState(), Qt::Unchecked);
    }
    // Every file that left is named, with why.
    const QStringList messages = page.getSortMessages();
    // Entry 0 is not inspected here; entries 1 to 3 name the three dropped files in name order.
    QCOMPARE(messages.size(), 4);
    // The file name is followed by a full-width colon, so the prefix has to match that exact
    // character.
    QVERIFY(messages[1].startsWith("broken.deb："));
    QVERIFY(messages[2].startsWith("libc6_9.9_all.deb："));
    QVERIFY(messages[3].startsWith("z-second-b.deb："));
    // The duplicate's message names the file of the same package that was kept.
    QVERIFY(messages[3].contains("b_1.0_all.deb"));
    const auto* label = page.findChild<QLabel*>(QStringLiteral("labelSortMessages"));
    QCOMPARE(label->text(), messages.join('\n'));
    QVERIFY(!label->isHidden());
    // Once the sort has finished, the button is enabled again, the busy cursor is gone and the
    // page counts as complete.
    QVERIFY(page.findChild<QPushButton*>(QStringLiteral("btnSort"))->isEnabled());
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(page.isComplete());

    // Sorting the sorted list again names nothing and keeps the order.
    QVERIFY(sortAndWait(page));
    QCOMPARE(rowTexts(page), QStringList({"c_1.0_all.deb", "x_1.0_all.deb", "b_1.0_all.deb", "a_1.0_all.deb"}));
    QCOMPARE(page.getSortMessages(), QStringList());
    // No messages means the label is hidden again.
    QVERIFY(label->isHidden());
}

// The order the page computes installs with plain dpkg, step by step; the
// reverse order fails on the first package whose dependency is not there yet.
void TestDebSetPages::computedOrderInstalls()
{
    const QString dir = work.filePath("install");
    QVERIFY(QDir().mkpath(dir));
    QStringList made;
    for (int i = 0; i < 6; ++i) {
        // chain i depends on chain i-1 at a minimum version; chain0 has no dependency.
        const QString depends = i == 0 ? QString() : QStringLiteral("chain%1 (>= 1.0-1)").arg(i - 1);
        made.append(DebFixture::makeDeb(dir, QStringLiteral("chain%1.deb").arg(i), QStringLiteral("chain%1").arg(i),
                                        depends));
        QVERIFY(!made.last().isEmpty());
    }
    // Reversing the list makes the input order the worst case, with chain5 first.
    std::reverse(made.begin(), made.end());

    DPageSelectDebFiles page(nullptr);
    page.init();
    page.setDebInfoScriptPath(DebFixture::debInfoScript());
    page.addDebFiles(made);
    QVERIFY(sortAndWait(page));
    QStringList ordered;
    for (int row = 0; row < page.getItemModel()->rowCount(); ++row) {
        // Takes the full paths in the order the page produced.
        ordered.append(page.getItemModel()->item(row)->data(DPageSelectDebFiles::roleOfPath).toString());
    }
    QCOMPARE(ordered.size(), 6);

    const QString root = dir + "/root-ordered";
    QVERIFY(DebFixture::makeDpkgRoot(root));
    // Each package is installed in turn into one fresh dpkg root, and each install must exit 0;
    // dpkg's output is shown on failure.
    for (const QString& deb : ordered) {
        QString output;
        QVERIFY2(DebFixture::installInto(root, deb, &output) == 0, qPrintable(output));
    }
    const QString reversedRoot = dir + "/root-reversed";
    QVERIFY(DebFixture::makeDpkgRoot(reversedRoot));
    QString output;
    // The last package in the computed order needs the one before it, so installing it alone into
    // an empty root must fail.
    QVERIFY(DebFixture::installInto(reversedRoot, ordered.last(), &output) != 0);
    QVERIFY2(output.contains("dependency problems"), qPrintable(output));
}

void TestDebSetPages::controlsWaitForTheSort()
{
    const QString dir = work.filePath("during");
    QVERIFY(!DebFixture::makeDeb(dir, "p.deb", "p", "").isEmpty());
    QVERIFY(!DebFixture::makeDeb(dir, "q.deb", "q", "p").isEmpty());
    QVERIFY(DebFixture::writeFile(work.filePath("late/r.deb"), "x"));
    DPageSelectDebFiles page(nullptr);
    page.init();
    page.setDebInfoScriptPath(DebFixture::debInfoScript());
    page.addDebDir(dir);
    QSignalSpy finished(&page, &DPageSelectDebFiles::sigSortFinished);
    // Both spies are attached before the click so that the start and end of the sort are both
    // observed.
    QSignalSpy completeChanged(&page, &QWizardPage::completeChanged);
    page.findChild<QPushButton*>(QStringLiteral("btnSort"))->click();
    // The sort is still running when click() returns, because it runs asynchronously.
    QVERIFY(page.isSorting());
    QVERIFY(!page.isComplete());
    QVERIFY(QGuiApplication::overrideCursor() != nullptr);
    for (const char* name : {"btnSort", "btnAddFile", "btnAddDir", "btnRemove"}) {
        QVERIFY2(!page.findChild<QPushButton*>(QLatin1String(name))->isEnabled(), name);
    }
    // Adding and removing while a sort runs must leave the list untouched, so the row count stays
    // at 2.
    page.addDebFiles({work.filePath("late/r.deb")});
    page.getItemModel()->item(0)->setCheckState(Qt::Checked);
    page.removeTickedRows();
    QCOMPARE(page.getItemModel()->rowCount(), 2);
    QVERIFY(finished.wait(120000));
    // After the sort, p comes before q because q depends on p, and r.deb was never added.
    QCOMPARE(rowTexts(page), QStringList({"p.deb", "q.deb"}));
    QVERIFY(page.isComplete());
    // completeChanged fires at least when the sort starts and again when it ends.
    QVERIFY(completeChanged.count() >= 2);
    for (const char* name : {"btnSort", "btnAddFile", "btnAddDir", "btnRemove"}) {
        QVERIFY2(page.findChild<QPushButton*>(QLatin1String(name))->isEnabled(), name);
    }
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TestDebSetPages::brokenScriptStillEndsTheSort_data()
{
    // script is the info script's content; reason is text expected in each file's message.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("reason");

    QTest::newRow("fails on every file") << QByteArray("#!/bin/sh\necho 'Package: x'\nexit 1\n") << "退出码1";
    QTest::newRow("cannot be started") << QByteArray("#!/nonexistent/interpreter\n") << "无法运行";
    // kill -9 $$ kills the shell itself, so the script ends by a signal rather than with an exit
    // code.
    QTest::newRow("killed") << QByteArray("#!/bin/sh\nkill -9 $$\n") << "异常结束";
    // Exits 0 but prints nothing, so no package name can be read.
    QTest::newRow("says nothing") << QByteArray("#!/bin/sh\nexit 0\n") << "读不到软件包名";
}

void TestDebSetPages::brokenScriptStillEndsTheSort()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, reason);
    // Spaces in the data tag are replaced so each row works in its own folder.
    const QString dir = work.filePath(QStringLiteral("broken-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    // Mode 0755 keeps the script executable and not writable by others, so it passes the checks
    // refusedScript exercises and actually runs.
    QVERIFY(DebFixture::writeFile(dir + "/debinfo.sh", script, 0755));
    QVERIFY(DebFixture::writeFile(dir + "/debs/one.deb", "x"));
    QVERIFY(DebFixture::writeFile(dir + "/debs/two.deb", "x"));
    DPageSelectDebFiles page(nullptr);
    page.init();
    page.setDebInfoScriptPath(dir + "/debinfo.sh");
    page.addDebDir(dir + "/debs");
    QVERIFY(sortAndWait(page));
    QVERIFY(!page.isSorting());
    // Every file fails, so the sort leaves the list empty.
    QCOMPARE(page.getItemModel()->rowCount(), 0);
    const QStringList messages = page.getSortMessages();
    // One leading message plus one message for each of the two files.
    QCOMPARE(messages.size(), 3);
    QVERIFY2(messages[1].startsWith("one.deb：") && messages[1].contains(reason), qPrintable(messages[1]));
    QVERIFY2(messages[2].startsWith("two.deb：") && messages[2].contains(reason), qPrintable(messages[2]));
    QVERIFY(page.findChild<QPushButton*>(QStringLiteral("btnSort"))->isEnabled());
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TestDebSetPages::refusedScript_data()
{
    // setup chooses how the script is prepared; reason is the text expected in the single message.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << "missing" << "找不到";
    QTest::newRow("group-writable") << "0775" << "可被其他用户修改";
    QTest::newRow("world-writable") << "0757" << "可被其他用户修改";
    QTest::newRow("owned by another user") << "chown" << "所有者";
    QTest::newRow("a folder") << "folder" << "找不到";
}

// The page never changes the script's mode and never runs one that someone
// else could have changed; the list stays as it was.
void TestDebSetPages::refusedScript()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    const QString dir = work.filePath(QStringLiteral("refused-%1").arg(setup));
    const QString script = dir + "/debinfo.sh";
    const QString marker = dir + "/ran";
    if (setup == "folder") {
        // For the folder case, the script path is created as a directory.
        QVERIFY(QDir().mkpath(script));
    } else if (setup != "missing") {
        // If this script ever runs, it creates a marker file beside itself, which is checked
        // afterwards.
        QVERIFY(DebFixture::writeFile(script, "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\nexit 1\n", 0755));
    }
    // Setups that start with '0' are octal modes: 0775 adds group write and 0757 adds write for
    // others.
    if (setup.startsWith('0')) {
        QVERIFY(::chmod(QFile::encodeName(script).constData(), mode_t(setup.toInt(nullptr, 8))) == 0);
    }
    if (setup == "chown") {
        // Changing the owner needs root, so this row is skipped for other users.
        if (::geteuid() != 0) {
            QSKIP(NEEDS_ROOT " to give the script to another user");
        }
        // Hands the script to a user and group id other than the test's.
        QVERIFY(::chown(QFile::encodeName(script).constData(), 65534, 65534) == 0);
    }
    // For missing, stat fails and both structs stay value-initialised, so the mode comparison
    // below still holds.
    struct stat before {};
    ::stat(QFile::encodeName(script).constData(), &before);
    QVERIFY(DebFixture::writeFile(dir + "/debs/one.deb", "x"));
    DPageSelectDebFiles page(nullptr);
    page.init();
    page.setDebInfoScriptPath(script);
    page.addDebDir(dir + "/debs");
    QVERIFY(sortAndWait(page));
    // The refused script leaves the list as it was, with a single message.
    QCOMPARE(rowTexts(page), QStringList({"one.deb"}));
    QCOMPARE(page.getSortMessages().size(), 1);
    QVERIFY2(page.getSortMessages()[0].contains(reason), qPrintable(page.getSortMessages()[0]));
    // The missing marker shows the script was never run.
    QVERIFY(!QFileInfo::exists(marker));
    struct stat after {};
    ::stat(QFile::encodeName(script).constData(), &after);
    // The page must not have changed the script's mode.
    QCOMPARE(after.st_mode, before.st_mode);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(page.findChild<QPushButton*>(QStringLiteral("btnSort"))->isEnabled());
}

void TestDebSetPages::pageTitles()
{
    DDebSetPackWizard wizard(nullptr);
    wizard.init();
    QCOMPARE(wizard.windowTitle(), QStringLiteral("制作DEB集合安装包 - 打包向导"));
    // The wizard has exactly three pages, with ids 0 to 2.
    QCOMPARE(wizard.pageIds(), QList<int>({0, 1, 2}));
    QCOMPARE(wizard.page(0)->title(), QStringLiteral("1/3 安装包信息"));
    QCOMPARE(wizard.page(1)->title(), QStringLiteral("2/3 选择打包到安装包的deb文件"));
    QCOMPARE(wizard.page(2)->title(), QStringLiteral("3/3 生成安装包"));
    QCOMPARE(wizard.page(2)->subTitle(), QStringLiteral("根据前续的配置，生成deb集合安装包"));
    // The title field holds this default before the user edits it.
    QCOMPARE(wizard.field("appInstallPackageTitle").toString(), QStringLiteral("DEB包安装器"));
}

void TestDebSetPages::overviewFollowsTheList()
{
    const QString dir = makeChain(work.filePath("overview"));
    QVERIFY(!dir.isEmpty());
    DDebSetPackWizard wizard(nullptr);
    wizard.init();
    wizard.show();
    wizard.setField("appNameEng", "DebSet");
    wizard.setField("appNameChs", QStringLiteral("集合"));
    wizard.setField("appEmail", "x");
    // The email "x" must not let the first page move on.
    QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled() || !wizard.currentPage()->isComplete());
    wizard.setField("appEmail", "a@b");
    wizard.setField("appInstallPackageFilePath", work.path());
    // An empty title is accepted and stays empty in config.base.title.
    wizard.setField("appInstallPackageTitle", "");
    QVERIFY(wizard.currentPage()->isComplete());
    wizard.next();
    DPageSelectDebFiles& page = *wizard.getPageSelectDebFiles();
    page.setDebInfoScriptPath(DebFixture::debInfoScript());
    page.addDebDir(dir);
    // Moving on without sorting copies all seven files, in name order, into biz.files.
    wizard.next();
    QCOMPARE(wizard.currentId(), 2);
    const TTesConfig& config = *wizard.getAppPackInfo();
    QCOMPARE(int(config.biz.files.size()), 7);
    QCOMPARE(config.biz.files[0].name, std::string("a_1.0_all.deb"));
    QCOMPARE(config.base.title, std::string());
    QCOMPARE(config.biz.appVersion, std::string());
    // Going back, sorting and moving on again rebuilds biz.files from the sorted list.
    wizard.back();
    QVERIFY(sortAndWait(page));
    wizard.next();
    QStringList names;
    for (const TTesFileInfo& file : config.biz.files) {
        names.append(QString::fromStdString(file.name));
        // Each file's fullpath is the canonical path of that name inside dir.
        QCOMPARE(QString::fromStdString(file.fullpath), QFileInfo(dir + "/" + names.last()).canonicalFilePath());
    }
    QCOMPARE(names, QStringList({"c_1.0_all.deb", "x_1.0_all.deb", "b_1.0_all.deb", "a_1.0_all.deb"}));
    const QString overview = wizard.findChild<QTextEdit*>(QStringLiteral("editOverview"))->toPlainText();
    QVERIFY(overview.contains(QStringLiteral("DEB集合安装包名(英文) \t\t: DebSet")));
    // The overview ends with the canonical paths in sorted order and has no trailing newline.
    QVERIFY(overview.endsWith(QStringLiteral("将要添加到安装包里的DEB文件：\n") + QFileInfo(dir).canonicalFilePath()
                              + "/c_1.0_all.deb\n" + QFileInfo(dir).canonicalFilePath() + "/x_1.0_all.deb\n"
                              + QFileInfo(dir).canonicalFilePath() + "/b_1.0_all.deb\n"
                              + QFileInfo(dir).canonicalFilePath() + "/a_1.0_all.deb"));
}

QTEST_MAIN(TestDebSetPages)
#include "TestDebSetPages.moc"
