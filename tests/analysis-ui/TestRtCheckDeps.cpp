/*
 * Qt Test cases for DRtCheckDepsWidget covering the following: HTML escaping and search
 * highlighting of process names and paths, search filtering of the process tree, per-process
 * library analysis checked against the process's own maps, reference counts over repeated and
 * deleted analyses, the loader-cache column and export, and opening a folder with a clean library
 * path. RtProbe derives from the widget to reach its protected models and views. SpawnedSleeper
 * puts a known process with an awkward name into the tree, and mappedSharedObjects reads that
 * process's maps on its own as the expected answer. Tests that cannot run a program from a
 * temporary folder skip.
 */
#include "biz/ui/DRtCheckDepsWidget.h"
#include "biz/ui/DExportLibDlg.h"
#include "tests/fixtures/ModalCatcher.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <QTreeView>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The exact opening tag the widget wraps around each match; the expected HTML below is compared
// byte for byte, so a change of style in the widget must be copied here.
const QString kMark = QStringLiteral("<b style=\"color:red;background-color:yellow;\">");

// Wraps already-escaped HTML in the mark, e.g. marked("&lt;") gives kMark + "&lt;" + "</b>".
QString marked(const QString& html)
{
    return kMark + html + QStringLiteral("</b>");
}

class RtProbe : public DRtCheckDepsWidget
{
public:
    // init() runs here, so the process tree is already filled when a test reads itemModelProcess
    // right after construction.
    RtProbe()
        : DRtCheckDepsWidget(nullptr)
    {
        init();
    }

    using DRtCheckDepsWidget::editFileInfo;
    using DRtCheckDepsWidget::editKeyword;
    using DRtCheckDepsWidget::itemModelDepsList;
    using DRtCheckDepsWidget::itemModelProcess;
    using DRtCheckDepsWidget::itemModelProcessDeps;
    using DRtCheckDepsWidget::mapLibInfoStat;
    using DRtCheckDepsWidget::mapRealPathToSoName;
    using DRtCheckDepsWidget::mapSoNameToPath;
    using DRtCheckDepsWidget::procAbsDir;
    using DRtCheckDepsWidget::tableviewDepsList;
    using DRtCheckDepsWidget::treeViewProcess;
    using DRtCheckDepsWidget::treeViewProcessDeps;

    // Depth-first over column 0; stops at the first row whose RolePid equals pid, otherwise
    // descends into that row's children. Returns null when the pid is not in the tree.
    QStandardItem* findProcess(qint64 pid) const
    {
        QStandardItem* found = nullptr;
        std::function<void(QStandardItem*)> walk = [&](QStandardItem* parent) {
            for (int row = 0; row < parent->rowCount() && !found; ++row) {
                QStandardItem* item = parent->child(row, 0);
                if (item->data(RolePid).toLongLong() == pid)
                    found = item;
                else
                    walk(item);
            }
        };
        walk(itemModelProcess->invisibleRootItem());
        return found;
    }

    // Texts of the child rows under the analysis node at topRow, i.e. the library paths that one
    // analysis lists; topRow must be an existing row.
    QStringList children(int topRow) const
    {
        QStringList texts;
        const QStandardItem* top = itemModelProcessDeps->item(topRow);
        for (int row = 0; row < top->rowCount(); ++row)
            texts << top->child(row)->text();
        return texts;
    }

    // Column 1 of each dependency-list row, in model order.
    QStringList listPaths() const
    {
        QStringList paths;
        for (int row = 0; row < itemModelDepsList->rowCount(); ++row)
            paths << itemModelDepsList->item(row, 1)->text();
        return paths;
    }

    // The delete slot works on the current index, so the top-level node is selected first.
    void deleteAnalysis(int topRow)
    {
        treeViewProcessDeps->setCurrentIndex(itemModelProcessDeps->index(topRow, 0));
        onclickDeleteTreeViewProcessDepsItem();
    }
};

// A copy of sleep under a name that needs escaping, so its short name and
// path exercise the HTML texts of the process tree.
class SpawnedSleeper
{
public:
    bool start(const QString& folder, const QString& name)
    {
        // The folder is canonicalized so exe can be compared directly with the executable path the
        // widget reports for the process.
        exe = QFileInfo(folder).canonicalFilePath() + "/" + name;
        // Fails, and the test skips, when the copy or the owner-execute bit cannot be set.
        if (!QFile::copy("/bin/sleep", exe) || !QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner))
            return false;
        // 120 seconds keeps the process alive for the whole test; the destructor ends it.
        process.start(exe, {"120"});
        return process.waitForStarted(10000);
    }

    qint64 pid() const { return process.processId(); }

    ~SpawnedSleeper()
    {
        // Kill and wait so no sleeper outlives its test.
        process.kill();
        process.waitForFinished(10000);
    }

    QString exe;
    QProcess process;
};

// Paths of the ELF shared objects in the process's maps, read independently.
QSet<QString> mappedSharedObjects(qint64 pid)
{
    QSet<QString> paths;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    // An unreadable maps file yields an empty set.
    if (!maps.open(QIODevice::ReadOnly))
        return paths;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // The path starts at the first '/'; lines without one, such as anonymous mappings, are
        // skipped.
        const int slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromUtf8(line.mid(slash));
        QFile elf(path);
        if (!elf.open(QIODevice::ReadOnly))
            continue;
        // Bytes 16 and 17 of an ELF header are the little-endian object type; 3 with a zero high
        // byte is a shared object. Duplicate mappings of one file merge in the set.
        const QByteArray head = elf.read(18);
        if (head.size() == 18 && head.startsWith("\x7f" "ELF") && head[16] == 3 && head[17] == 0)
            paths << path;
    }
    return paths;
}

} // namespace

class TestRtCheckDeps : public QObject
{
    Q_OBJECT

private slots:
    void highlight_data();
    void highlight();
    void treeShowsSpawnedProcessEscaped();
    void processTooltipIsPlainText_data();
    void processTooltipIsPlainText();
    void searchHighlightsMatchesAndHidesOtherBranches_data();
    void searchHighlightsMatchesAndHidesOtherBranches();
    void emptyKeywordAndRefreshShowTheFullTree();
    void analyzeSpawnedProcessMatchesItsMaps();
    void analyzeTwiceAndDelete();
    void refreshAndSearchKeepAnalyses();
    void processWithoutMapsGivesEmptyNode();
    void cachePathColumnAndExport();
    void openFolderUsesLocalPathWithoutLibraryPath();
};

// Stands in for the desktop's file manager.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // Starts as "unseen" so a handler that was never called can be told apart from one that saw an
    // empty variable.
    QUrl url;
    QByteArray libraryPath = "unseen";

public slots:
    // Records the library path at call time, which is the environment the widget opened the folder
    // under.
    void open(const QUrl& opened)
    {
        url = opened;
        libraryPath = qgetenv("LD_LIBRARY_PATH");
    }
};

void TestRtCheckDeps::highlight_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");

    // The rows show the text matched raw and case-insensitively, then escaped, with overlapping or
    // touching matches merged into one mark: "aa" in "aaaa" gives one marked "aaaa".
    QTest::newRow("no match is only escaped") << "x" << "a<b>&\"c" << "a&lt;b&gt;&amp;&quot;c";
    QTest::newRow("name with HTML, key <") << "<" << "a<b" << "a" + marked("&lt;") + "b";
    QTest::newRow("path") << "bas" << "/usr/bin/bash" << "/usr/bin/" + marked("bas") + "h";
    QTest::newRow("case ignored") << "BASH" << "bash" << marked("bash");
    QTest::newRow("overlapping merge") << "aa" << "aaaa" << marked("aaaa");
    QTest::newRow("adjacent merge") << "ab" << "abab" << marked("abab");
    QTest::newRow("separate matches") << "a" << "aXa" << marked("a") + "X" + marked("a");
    QTest::newRow("key holding markup") << "<b>" << "x<B>y" << "x" + marked("&lt;B&gt;") + "y";
    QTest::newRow("entities inside and outside") << "&" << "a&b&" << "a" + marked("&amp;") + "b" + marked("&amp;");
    QTest::newRow("whole text") << "sleep" << "sleep" << marked("sleep");
}

void TestRtCheckDeps::highlight()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, html);

    RtProbe probe;
    // The text is rewritten in place, so the argument itself is compared afterwards.
    probe.strongBySearchKey(key, text);
    QCOMPARE(text, html);
}

void TestRtCheckDeps::treeShowsSpawnedProcessEscaped()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    SpawnedSleeper sleeper;
    if (!sleeper.start(tmp.path(), "cv<a&b\"z"))
        QSKIP("cannot run a program from the temporary folder");

    RtProbe probe;
    // The tree has a single root, process 1, whose tooltip is its executable path.
    QCOMPARE(probe.itemModelProcess->rowCount(), 1);
    const QStandardItem* init = probe.itemModelProcess->item(0, 0);
    QVERIFY(init->text().startsWith("[1]"));
    QCOMPARE(init->toolTip(), init->data(DRtCheckDepsWidget::RoleExePath).toString());

    QStandardItem* row = probe.findProcess(sleeper.pid());
    QVERIFY2(row, "the spawned process is in the tree of process 1");
    // The name column holds "[pid]" plus the escaped name, while RoleShortName keeps the raw name
    // for searching.
    QCOMPARE(row->text(), QStringLiteral("[%1]cv&lt;a&amp;b&quot;z").arg(sleeper.pid()));
    QCOMPARE(row->data(DRtCheckDepsWidget::RoleShortName).toString(), "cv<a&b\"z");
    QCOMPARE(row->data(DRtCheckDepsWidget::RoleExePath).toString(), sleeper.exe);
    QCOMPARE(row->data(DRtCheckDepsWidget::RolePid).toLongLong(), sleeper.pid());
    QCOMPARE(probe.itemModelProcess->itemFromIndex(row->index().siblingAtColumn(1))->text(),
             sleeper.exe.toHtmlEscaped());
    QVERIFY(row->isCheckable());
    QCOMPARE(row->checkState(), Qt::Unchecked);
    // Ancestors of each process row are expanded.
    QVERIFY(probe.treeViewProcess->isExpanded(row->parent()->index()));
}

void TestRtCheckDeps::searchHighlightsMatchesAndHidesOtherBranches_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");

    QTest::newRow("markup character") << "<a&" << "cv" + marked("&lt;a&amp;") + "b";
    // Matching ignores case, but the highlighted text keeps the name's own case.
    QTest::newRow("case ignored") << "CV<A" << marked("cv&lt;a") + "&amp;b";
}

void TestRtCheckDeps::searchHighlightsMatchesAndHidesOtherBranches()
{
    QFETCH(QString, key);
    QFETCH(QString, name);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    SpawnedSleeper sleeper;
    if (!sleeper.start(tmp.path(), "cv<a&b"))
        QSKIP("cannot run a program from the temporary folder");

    RtProbe probe;
    probe.editKeyword->setText(key);
    // Both columns are highlighted; the path column contains the key because the executable's file
    // name does.
    probe.onclickSearchProcessByKeyword();

    QStandardItem* row = probe.findProcess(sleeper.pid());
    QVERIFY(row);
    QCOMPARE(row->text(), QStringLiteral("[%1]").arg(sleeper.pid()) + name);
    const QString path = probe.itemModelProcess->itemFromIndex(row->index().siblingAtColumn(1))->text();
    QVERIFY2(path.contains(kMark), qPrintable(path));
    QCOMPARE(row->data(DRtCheckDepsWidget::RoleShortName).toString(), "cv<a&b");

    // Every row either matches or leads to a match; the ancestors are shown plain.
    QStringList withoutMatch;
    // Post-order: children are visited before the || so every branch is walked, and any row with
    // no match at or below it is collected.
    std::function<bool(QStandardItem*)> leadsToMatch = [&](QStandardItem* item) {
        bool below = false;
        for (int r = 0; r < item->rowCount(); ++r)
            below = leadsToMatch(item->child(r, 0)) || below;
        const bool match = item->text().contains(kMark);
        if (!match && !below)
            withoutMatch << item->text();
        return match || below;
    };
    QVERIFY(leadsToMatch(probe.itemModelProcess->item(0, 0)));
    QCOMPARE(withoutMatch, QStringList());
    // Process 1 is kept only as an ancestor, so its text is unmarked.
    QVERIFY(!probe.itemModelProcess->item(0, 0)->text().contains(kMark));
    QVERIFY(probe.treeViewProcess->isExpanded(row->parent()->index()));

    probe.editKeyword->setText("no process is called like this 7f3a");
    probe.onclickSearchProcessByKeyword();
    // A key matching nothing empties the tree, root included.
    QCOMPARE(probe.itemModelProcess->rowCount(), 0);
}

void TestRtCheckDeps::emptyKeywordAndRefreshShowTheFullTree()
{
    RtProbe probe;
    const QStandardItem* self = probe.findProcess(QCoreApplication::applicationPid());
    QVERIFY(self);

    probe.editKeyword->setText(QStringLiteral("TestRtCheckDeps"));
    QTest::keyClick(probe.editKeyword, Qt::Key_Return);
    // Enter searches from the event loop, after the key event.
    QTRY_VERIFY(probe.findProcess(QCoreApplication::applicationPid())
                && probe.findProcess(QCoreApplication::applicationPid())->text().contains(kMark));

    // Refresh rebuilds the full, unmarked tree but leaves the keyword in the field.
    probe.onclickRefreshProcess();
    QCOMPARE(probe.editKeyword->text(), QStringLiteral("TestRtCheckDeps"));
    const QStandardItem* plain = probe.findProcess(QCoreApplication::applicationPid());
    QVERIFY(plain);
    QVERIFY(!plain->text().contains(kMark));
    QVERIFY(probe.treeViewProcess->isExpanded(plain->parent()->index()));

    // An empty keyword behaves as no filter: process 1 and this test process both reappear.
    probe.editKeyword->clear();
    probe.onclickSearchProcessByKeyword();
    QVERIFY(probe.findProcess(1));
    QVERIFY(probe.findProcess(QCoreApplication::applicationPid()));
}

void TestRtCheckDeps::analyzeSpawnedProcessMatchesItsMaps()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    SpawnedSleeper sleeper;
    if (!sleeper.start(tmp.path(), "cv-sleeper"))
        QSKIP("cannot run a program from the temporary folder");
    // Let the loader finish mapping before the maps are compared.
    const auto libcMapped = [&] {
        const QSet<QString> mapped = mappedSharedObjects(sleeper.pid());
        return std::any_of(mapped.begin(), mapped.end(), [](const QString& p) { return p.endsWith("/libc.so.6"); });
    };
    // Waits up to 60 s until libc is mapped.
    QTRY_VERIFY_WITH_TIMEOUT(libcMapped(), 60000);

    RtProbe probe;
    QStandardItem* row = probe.findProcess(sleeper.pid());
    QVERIFY(row);
    // Checking a row starts its analysis at once, adding one top-level node.
    row->setCheckState(Qt::Checked);

    QCOMPARE(probe.itemModelProcessDeps->rowCount(), 1);
    const QStandardItem* top = probe.itemModelProcessDeps->item(0);
    // The top node shows "[pid]name(exe path)", and its tooltip repeats that text after a label on
    // a new line.
    QCOMPARE(top->text(), QStringLiteral("[%1]cv-sleeper(%2)").arg(sleeper.pid()).arg(sleeper.exe));
    // The top node and its library children carry different RoleNodeKind values.
    QCOMPARE(top->data(DRtCheckDepsWidget::RoleNodeKind).toInt(), 0x1002);
    QCOMPARE(top->data(DRtCheckDepsWidget::RolePid).toLongLong(), sleeper.pid());
    QVERIFY(top->toolTip().contains("\n信息：" + top->text()));

    const QStringList libs = probe.children(0);
    QStringList sorted = libs;
    // Expected order is byte order of the UTF-8 text, not a locale order.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return a.toStdString() < b.toStdString();
    });
    QCOMPARE(libs, sorted);
    QCOMPARE(QSet<QString>(libs.begin(), libs.end()), mappedSharedObjects(sleeper.pid()));
    QVERIFY(libs.contains(sleeper.exe)); // sleep is position-independent, so mapped as a shared object
    QCOMPARE(top->child(0)->data(DRtCheckDepsWidget::RoleNodeKind).toInt(), 0x1003);
    const QStringList listed = probe.listPaths();
    // The flat list holds each library of the analysis once.
    QCOMPARE(QSet<QString>(listed.begin(), listed.end()), QSet<QString>(libs.begin(), libs.end()));
}

void TestRtCheckDeps::analyzeTwiceAndDelete()
{
    RtProbe probe;
    QStandardItem* self = probe.findProcess(QCoreApplication::applicationPid());
    QVERIFY(self);
    self->setCheckState(Qt::Checked);
    const int libraries = probe.itemModelDepsList->rowCount();
    // A floor that shows the analysis found real libraries.
    QVERIFY(libraries > 3);

    // The menu action analyses a checked row again at once.
    probe.treeViewProcess->setCurrentIndex(self->index());
    // Analysing the checked row again adds a second node but no list rows; each library's
    // reference count becomes 2.
    probe.onclickAnalyzeDepsTreeViewProcessItem();
    QCOMPARE(probe.itemModelProcessDeps->rowCount(), 2);
    QCOMPARE(probe.itemModelDepsList->rowCount(), libraries);
    for (const QString& lib : probe.children(0))
        QCOMPARE(probe.mapLibInfoStat[lib.toStdString()].ref, 2);

    // The list view is sorted before deleting, so removal must find its rows whatever order is
    // shown.
    probe.tableviewDepsList->sortByColumn(0, Qt::DescendingOrder);
    probe.deleteAnalysis(1);
    // Deleting one analysis drops counts to 1 and keeps every row; deleting the last empties both
    // models.
    QCOMPARE(probe.itemModelDepsList->rowCount(), libraries);
    probe.deleteAnalysis(0);
    QCOMPARE(probe.itemModelDepsList->rowCount(), 0);
    QCOMPARE(probe.itemModelProcessDeps->rowCount(), 0);
}

void TestRtCheckDeps::refreshAndSearchKeepAnalyses()
{
    RtProbe probe;
    QStandardItem* self = probe.findProcess(QCoreApplication::applicationPid());
    QVERIFY(self);
    self->setCheckState(Qt::Checked);
    const QStringList libraries = probe.listPaths();

    // Refreshing and searching rebuild the process tree but leave analyses and the list as they
    // were.
    probe.onclickRefreshProcess();
    probe.editKeyword->setText("TestRtCheck");
    probe.onclickSearchProcessByKeyword();
    QCOMPARE(probe.itemModelProcessDeps->rowCount(), 1);
    QCOMPARE(probe.listPaths(), libraries);
    // New rows start unchecked.
    QStandardItem* again = probe.findProcess(QCoreApplication::applicationPid());
    QVERIFY(again);
    QCOMPARE(again->checkState(), Qt::Unchecked);
}

void TestRtCheckDeps::processWithoutMapsGivesEmptyNode()
{
    // /bin/true is started and reaped so its pid no longer has a maps file.
    QProcess gone;
    gone.start("/bin/true", QStringList());
    QVERIFY(gone.waitForStarted(10000));
    const qint64 pid = gone.processId();
    QVERIFY(gone.waitForFinished(10000));

    RtProbe probe;
    QStandardItem item;
    item.setData(static_cast<int>(pid), DRtCheckDepsWidget::RolePid);
    item.setData(QStringLiteral("true"), DRtCheckDepsWidget::RoleShortName);
    // Filled beforehand so the test can see the analysis clears the info panel.
    probe.editFileInfo->setPlainText("old");
    probe.analyzeDepsByProcessItem(&item);
    QCOMPARE(probe.itemModelProcessDeps->rowCount(), 1);
    const QStandardItem* top = probe.itemModelProcessDeps->item(0);
    // No executable path is known, so the parentheses stay empty and no libraries are listed.
    QCOMPARE(top->text(), QStringLiteral("[%1]true()").arg(pid));
    QCOMPARE(top->rowCount(), 0);
    QCOMPARE(probe.itemModelDepsList->rowCount(), 0);
    QVERIFY(probe.editFileInfo->toPlainText().isEmpty());
}

void TestRtCheckDeps::cachePathColumnAndExport()
{
    RtProbe probe;
    // A library mapped under its real path shows the path the loader cache names for it.
    probe.mapRealPathToSoName = {{"/real/libone.so.1.2", "libone.so.1"}, {"/real/libtwo.so.2", "libtwo.so.2"},
                                 {"/real/libnopath.so", "libnopath.so"}};
    probe.mapSoNameToPath = {{"libone.so.1", "/cache/libone.so.1"}, {"libtwo.so.2", "/real/libtwo.so.2"}};

    for (const char* lib : {"/real/libone.so.1.2", "/real/libtwo.so.2", "/real/libnopath.so", "/other/libthree.so",
                            "/real/libskip.so"}) {
        TRtDepLibInfoStat& stat = probe.mapLibInfoStat[lib];
        stat.incrementRef();
        probe.addLibInfoToDepsList(QString::fromUtf8(lib), stat);
    }
    auto cacheText = [&](int row) {
        const QStandardItem* cell = probe.itemModelDepsList->item(row, 2);
        return cell ? cell->text() : QStringLiteral("<none>");
    };
    // libone's real path maps to libone.so.1, whose cache path is shown; libtwo's cache path is
    // its own real path.
    QCOMPARE(cacheText(0), "/cache/libone.so.1");
    QCOMPARE(cacheText(1), "/real/libtwo.so.2");
    // libnopath has a soname without a cache entry, and libthree has no soname at all, so neither
    // row gets a cell.
    QCOMPARE(cacheText(2), "<none>");
    QCOMPARE(cacheText(3), "<none>");
    // An unchecked row is left out of the export.
    probe.itemModelDepsList->item(4, 0)->setCheckState(Qt::Unchecked);

    QString shown;
    // The export dialog is modal and blocks the call, so the catcher must be armed first; it reads
    // the text and rejects the dialog.
    ModalCatcher catcher([&](QWidget* modal) {
        auto* dialog = qobject_cast<DExportLibDlg*>(modal);
        QVERIFY(dialog);
        shown = dialog->editLibsInfo->toPlainText();
        dialog->reject();
    });
    probe.onclickExportDepsList();
    QCOMPARE(catcher.seen(), 1);
    // Each checked library is listed by path, followed by its cache path when that differs: libone
    // gives two lines, libtwo one.
    QCOMPARE(shown.split('\n', Qt::SkipEmptyParts),
             (QStringList{"/real/libone.so.1.2", "/cache/libone.so.1", "/real/libtwo.so.2", "/real/libnopath.so",
                          "/other/libthree.so"}));
}

void TestRtCheckDeps::openFolderUsesLocalPathWithoutLibraryPath()
{
    UrlRecorder recorder;
    // File URLs go to the recorder in place of the desktop's file manager.
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    // The widget must clear this for the opener and restore it afterwards.
    qputenv("LD_LIBRARY_PATH", "/opt/bundled/lib");

    RtProbe probe;
    // '#', '?' and "%41" would be misread if the path were handled as URL text, so toLocalFile
    // must return it exactly.
    probe.procAbsDir = "/tmp/odd #1?x=%41";
    probe.onclickOpenProcAbsPath();
    QDesktopServices::unsetUrlHandler("file");

    QCOMPARE(recorder.url.toLocalFile(), QStringLiteral("/tmp/odd #1?x=%41"));
    QCOMPARE(recorder.libraryPath, QByteArray(""));
    QCOMPARE(qgetenv("LD_LIBRARY_PATH"), QByteArray("/opt/bundled/lib"));
    // Removed so later tests run without it.
    qunsetenv("LD_LIBRARY_PATH");
}

void TestRtCheckDeps::processTooltipIsPlainText_data()
{
    QTest::addColumn<QString>("path");
    // Each path holds a tag or an entity that rich-text rendering would change.
    QTest::newRow("tag") << "/opt/a<b>c/init";
    QTest::newRow("entity lt") << "/opt/x&lt;y/init";
    QTest::newRow("entity amp") << "/opt/x&amp;y/init";
    QTest::newRow("tag first") << "<b>bold</b>";
}

// Process 1's tooltip is its executable's path, shown as the text it is.
void TestRtCheckDeps::processTooltipIsPlainText()
{
    QFETCH(QString, path);
    RtProbe probe;
    // Tooltips need a shown, exposed window.
    probe.resize(1200, 800);
    probe.show();
    QVERIFY(QTest::qWaitForWindowExposed(&probe));
    QStandardItem* init = probe.itemModelProcess->item(0, 0);
    QVERIFY(init);
    init->setToolTip(path);
    QWidget* viewport = probe.treeViewProcess->viewport();
    const QPoint at = probe.treeViewProcess->visualRect(init->index()).center();
    // A tooltip request at the centre of process 1's row, sent straight to the viewport.
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QTextDocument shown;
    // Parsing the shown text as HTML must give back the path unchanged, so markup in it is never
    // taken as tags or entities.
    shown.setHtml(QToolTip::text());
    QCOMPARE(shown.toPlainText(), path);
    QToolTip::hideText();
}

QTEST_MAIN(TestRtCheckDeps)
#include "TestRtCheckDeps.moc"
