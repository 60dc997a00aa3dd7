/*
 * Tests the widget that lists files and folders, analyses their shared-library dependencies and
 * keeps a checked list of the libraries found. StaticProbe subclasses the widget to reach its
 * protected models, views and bookkeeping. The tests add entries with appendFileEntries or
 * appendDirEntry, then check an entry to start an analysis; some call appendAnalysis directly with
 * made-up library lists. verifyBookkeeping checks three things against each other after the steps:
 * mapLibInfoStat reference counts, the library nodes in the dependency tree, and the rows of the
 * dependency list. ModalCatcher callbacks handle each modal a slot opens, and catcher.seen() is
 * compared with the number expected.
 */
#include "biz/ui/DExportLibDlg.h"
#include "biz/ui/DStaticCheckDepsWidget.h"
#include "tests/fixtures/FileDialogAnswer.h"
#include "tests/fixtures/ModalCatcher.h"

#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeView>
#include <QtTest>

#include <map>

namespace {

// Suffix that expected texts append to a library name that was not resolved; the "library not
// found" rows expect soname + kMissing.
const QString kMissing = QStringLiteral("(未找到)");
// Soname the fixture program needs; tests copy the fixture library under this name into the
// folders where it should be found.
const QString kFixtureSoname = QStringLiteral("libcorvaneuifix.so.1");

// Widens access to the widget's protected members with using-declarations, so tests can inspect
// models and call slots directly.
class StaticProbe : public DStaticCheckDepsWidget
{
public:
    StaticProbe()
        : DStaticCheckDepsWidget(nullptr)
    {
        // Built without a parent, so each test owns the probe on its own stack frame.
        init();
    }

    using DStaticCheckDepsWidget::appendAnalysis;
    using DStaticCheckDepsWidget::cacheLastOpenDir;
    using DStaticCheckDepsWidget::cacheLastOpenFile;
    using DStaticCheckDepsWidget::editFileInfo;
    using DStaticCheckDepsWidget::itemModelDepsList;
    using DStaticCheckDepsWidget::itemModelFiles;
    using DStaticCheckDepsWidget::itemModelFilesDeps;
    using DStaticCheckDepsWidget::mapLibInfoStat;
    using DStaticCheckDepsWidget::tableviewDepsList;
    using DStaticCheckDepsWidget::treeViewFiles;
    using DStaticCheckDepsWidget::treeViewFilesDeps;

    // Newest row of the file-entry model; with no rows item(-1) gives nullptr, so call it only
    // after adding an entry.
    QStandardItem* lastEntry() const { return itemModelFiles->item(itemModelFiles->rowCount() - 1); }

    // Texts of the library nodes under one analysis row, in tree order; topRow must exist because
    // top is dereferenced unchecked.
    QStringList children(int topRow) const
    {
        QStringList texts;
        const QStandardItem* top = itemModelFilesDeps->item(topRow);
        for (int row = 0; row < top->rowCount(); ++row)
            texts << top->child(row)->text();
        return texts;
    }

    // Each row as "path:1" (checked) or "path:0", in the list's current order.
    QStringList listRows() const
    {
        // Column 1 holds the library path and column 0 holds the check box, so a checked row for
        // /l/liba.so gives "/l/liba.so:1".
        QStringList rows;
        for (int row = 0; row < itemModelDepsList->rowCount(); ++row) {
            const QStandardItem* name = itemModelDepsList->item(row, 0);
            rows << itemModelDepsList->item(row, 1)->text() + (name->checkState() == Qt::Checked ? ":1" : ":0");
        }
        return rows;
    }

    // Linear search on column 1 that returns the first matching row, or -1 when no row names path.
    int listRowOf(const QString& path) const
    {
        for (int row = 0; row < itemModelDepsList->rowCount(); ++row)
            if (itemModelDepsList->item(row, 1)->text() == path)
                return row;
        return -1;
    }

    // The delete slot acts on the tree's current index, so the analysis row is selected first.
    void deleteAnalysis(int topRow)
    {
        treeViewFilesDeps->setCurrentIndex(itemModelFilesDeps->index(topRow, 0));
        onclickDeleteTreeViewFilesDepsItem();
    }

    // Reference counts equal the library nodes in the tree; a library has
    // exactly one row while it is referenced and none otherwise.
    void verifyBookkeeping() const
    {
        // Counts library nodes per path across all analyses; a library listed twice by one
        // analysis counts twice here.
        std::map<std::string, int> nodes;
        for (int top = 0; top < itemModelFilesDeps->rowCount(); ++top)
            for (const QString& lib : children(top))
                ++nodes[lib.toStdString()];
        int referenced = 0;
        // A map entry may remain with a count of zero, but then it must have no list row;
        // otherwise ref must equal the node count.
        for (const auto& [key, stat] : mapLibInfoStat) {
            const int count = nodes.count(key) ? nodes.at(key) : 0;
            QCOMPARE(stat.ref, count);
            QCOMPARE(stat.depsListItem != nullptr, count > 0);
            if (stat.depsListItem) {
                ++referenced;
                const QString lib = QString::fromStdString(key);
                // The row is read back through depsListItem->row(), so the check still holds after
                // sorting. Column 0 shows the text after the last '/': "/l/liba.so" gives
                // "liba.so", and a missing library's text has no '/', so it is shown whole.
                QCOMPARE(itemModelDepsList->item(stat.depsListItem->row(), 1)->text(), lib);
                QCOMPARE(stat.depsListItem->text(), lib.mid(lib.lastIndexOf('/') + 1));
            }
        }
        // No list rows beyond those the referenced map entries point at.
        QCOMPARE(itemModelDepsList->rowCount(), referenced);
    }
};

// Builds an unparented file entry whose plain text is name and whose path is "/fake/" + name; the
// caller owns it.
QStandardItem* fakeEntry(const QString& name)
{
    auto* entry = new QStandardItem(name);
    entry->setData(name, DStaticCheckDepsWidget::RolePlainText);
    entry->setData(QStringLiteral("/fake/") + name, DStaticCheckDepsWidget::RolePath);
    return entry;
}

// Creates the target's folders, then copies and adds owner and group execute bits; QFile::copy
// fails if the target already exists.
bool copyFile(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to)
        && QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner | QFile::ExeGroup);
}

// Resolves links and relative parts, so temporary paths compare equal to the resolved paths the
// widget stores; gives an empty string for a path that does not exist.
QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

class TestStaticCheckDeps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void depsListReferenceCounts_data();
    void depsListReferenceCounts();
    void analyzeFixtureProgram_data();
    void analyzeFixtureProgram();
    void messageBoxForFilesWithoutDependencies_data();
    void messageBoxForFilesWithoutDependencies();
    void analyzeFolder();
    void folderWithoutElfAddsNothing();
    void realProgramMatchesLoader();
    void entryTextsAreEscapedForTheDelegate();
    void chosenFilesBecomeEntries();
    void checkUncheckCheckAndDeleteEntry();
    void exportHandsCheckedRowsToDialog();
    void fileInformation();
    void fileDialogsRunWithoutLibraryPath();

private:
    // Dynamic loader path set by initTestCase; empty when no candidate exists, and
    // realProgramMatchesLoader then skips.
    QString loader;
};

void TestStaticCheckDeps::initTestCase()
{
    // If both files exist, the later candidate wins.
    for (const char* candidate : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1"})
        if (QFileInfo::exists(candidate))
            loader = candidate;
}

// Steps are separated by ';', each written as a letter, ':' and an argument: "a" adds an analysis
// of a comma-separated library list, "d" deletes the analysis in that top row, "s" and "r" sort
// the given column ascending or descending, and "u" unchecks the row with that path. rows is the
// final listRows().
void TestStaticCheckDeps::depsListReferenceCounts_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("rows");

    const QString libc = QStringLiteral("/lib/x86_64-linux-gnu/libc.so.6");
    QTest::newRow("first reference makes a row")
        << "a:/l/liba.so,/l/libb.so" << QStringList{"/l/liba.so:1", "/l/libb.so:1"};
    QTest::newRow("second analysis keeps one row") << "a:/l/liba.so;a:/l/liba.so" << QStringList{"/l/liba.so:1"};
    QTest::newRow("one of two analyses deleted")
        << "a:/l/liba.so;a:/l/liba.so;d:0" << QStringList{"/l/liba.so:1"};
    QTest::newRow("both analyses deleted") << "a:/l/liba.so;a:/l/liba.so;d:0;d:0" << QStringList{};
    QTest::newRow("shared library survives one deletion")
        << "a:/l/liba.so,/l/libs.so;a:/l/libb.so,/l/libs.so;d:0" << QStringList{"/l/libs.so:1", "/l/libb.so:1"};
    QTest::newRow("shared library goes with the last")
        << "a:/l/liba.so,/l/libs.so;a:/l/libb.so,/l/libs.so;d:1;d:0" << QStringList{};
    // Sorting by name leaves libb below liba and libz9; deleting analysis 0 removes liba and libz9
    // together and leaves only libb.
    QTest::newRow("sorted, then deleted")
        << "a:/l/libz9.so,/l/liba.so;a:/l/libb.so;s:0;d:0" << QStringList{"/l/libb.so:1"};
    // Sorting descending by path gives libc2, libb, liba; deleting top row 1 (the libb analysis)
    // leaves libc2 then liba.
    QTest::newRow("sorted descending, middle deleted")
        << "a:/l/liba.so;a:/l/libb.so;a:/l/libc2.so;r:1;d:1" << QStringList{"/l/libc2.so:1", "/l/liba.so:1"};
    QTest::newRow("sorted, then added") << "a:/l/libb.so;a:/l/liba.so;s:0;a:/l/libc2.so"
                                        << QStringList{"/l/liba.so:1", "/l/libb.so:1", "/l/libc2.so:1"};
    QTest::newRow("library not found")
        << QString("a:libx.so.1") + kMissing << QStringList{"libx.so.1" + kMissing + ":1"};
    // Another reference to an existing row keeps the user's uncheck; only a newly made row starts
    // checked again.
    QTest::newRow("user's uncheck survives another reference")
        << "a:/l/liba.so;u:/l/liba.so;a:/l/liba.so" << QStringList{"/l/liba.so:0"};
    QTest::newRow("row made again starts checked")
        << "a:/l/liba.so;u:/l/liba.so;d:0;a:/l/liba.so" << QStringList{"/l/liba.so:1"};
    QTest::newRow("C library starts unchecked")
        << "a:" + libc + ",/l/liba.so" << QStringList{libc + ":0", "/l/liba.so:1"};
    QTest::newRow("library named twice by one analysis")
        << "a:/l/liba.so,/l/liba.so" << QStringList{"/l/liba.so:1"};
    QTest::newRow("library named twice, analysis deleted") << "a:/l/liba.so,/l/liba.so;d:0" << QStringList{};
}

// Replays the script on one probe and checks the bookkeeping after every step.
void TestStaticCheckDeps::depsListReferenceCounts()
{
    QFETCH(QString, script);
    QFETCH(QStringList, rows);

    StaticProbe probe;
    std::vector<std::unique_ptr<QStandardItem>> entries;
    for (const QString& step : script.split(';')) {
        const QString op = step.left(1);
        // mid(2) skips the letter and the ':' separator.
        const QString arg = step.mid(2);
        if (op == "a") {
            std::vector<std::string> libs;
            for (const QString& lib : arg.split(','))
                libs.push_back(lib.toStdString());
            // Each analysis gets an entry named by its index; the vector keeps ownership while the
            // probe holds raw pointers.
            entries.emplace_back(fakeEntry(QString::number(entries.size())));
            probe.appendAnalysis(entries.back().get(), libs);
        } else if (op == "d") {
            probe.deleteAnalysis(arg.toInt());
        } else if (op == "s" || op == "r") {
            probe.tableviewDepsList->sortByColumn(arg.toInt(), op == "s" ? Qt::AscendingOrder : Qt::DescendingOrder);
        } else if (op == "u") {
            const int row = probe.listRowOf(arg);
            QVERIFY(row >= 0);
            probe.itemModelDepsList->item(row, 0)->setCheckState(Qt::Unchecked);
        }
        probe.verifyBookkeeping();
        // QCOMPARE in verifyBookkeeping returns only from that helper, so the failure is detected
        // here, the loop stops and the message names the step.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable("after step " + step));
    }
    QCOMPARE(probe.listRows(), rows);
}

// libFolders are folders under the temporary root that get a copy of the fixture library; expected
// is the folder the widget should pick, empty when none. The last two rows show that a lib folder
// beside or inside bin wins over bin itself.
void TestStaticCheckDeps::analyzeFixtureProgram_data()
{
    QTest::addColumn<QStringList>("libFolders");
    QTest::addColumn<QString>("expected");

    QTest::newRow("not found") << QStringList{} << QString();
    QTest::newRow("in the program's folder") << QStringList{"bin"} << "bin";
    QTest::newRow("lib inside") << QStringList{"bin/lib"} << "bin/lib";
    QTest::newRow("lib64 inside") << QStringList{"bin/lib64"} << "bin/lib64";
    QTest::newRow("lib beside") << QStringList{"lib"} << "lib";
    QTest::newRow("lib64 beside") << QStringList{"lib64"} << "lib64";
    QTest::newRow("lib beside wins over the folder itself") << QStringList{"bin", "lib"} << "lib";
    QTest::newRow("lib inside wins over the folder itself") << QStringList{"bin", "bin/lib"} << "bin/lib";
}

void TestStaticCheckDeps::analyzeFixtureProgram()
{
    QFETCH(QStringList, libFolders);
    QFETCH(QString, expected);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = canonical(tmp.path());
    const QString app = root + "/bin/uifix_app";
    // UIFIX_APP and UIFIX_LIB are paths to the built fixture program and library.
    QVERIFY(copyFile(UIFIX_APP, app));
    for (const QString& folder : libFolders)
        QVERIFY(copyFile(UIFIX_LIB, root + "/" + folder + "/" + kFixtureSoname));

    StaticProbe probe;
    probe.appendFileEntries({app});
    QCOMPARE(probe.itemModelFiles->rowCount(), 1);
    // Checking the entry starts the analysis, which adds one top-level row to the dependency tree.
    probe.lastEntry()->setCheckState(Qt::Checked);

    QCOMPARE(probe.itemModelFilesDeps->rowCount(), 1);
    const QStandardItem* top = probe.itemModelFilesDeps->item(0);
    // Analysis rows read "name(path)", e.g. "uifix_app(<root>/bin/uifix_app)".
    QCOMPARE(top->text(), "uifix_app(" + app + ")");
    QCOMPARE(top->data(DStaticCheckDepsWidget::RolePath).toString(), app);
    QCOMPARE(top->data(DStaticCheckDepsWidget::RoleNodeKind).toInt(), 0x1001);
    QVERIFY(top->toolTip().contains("\n路径：uifix_app(" + app + ")"));

    const QStringList libs = probe.children(0);
    // A resolved library node shows its full path; an unresolved one shows the soname with the
    // missing suffix.
    const QString fixtureLib = expected.isEmpty() ? kFixtureSoname + kMissing
                                                  : root + "/" + expected + "/" + kFixtureSoname;
    QCOMPARE(libs.value(0), fixtureLib);
    QVERIFY2(std::any_of(libs.begin(), libs.end(), [](const QString& l) { return l.endsWith("/libc.so.6"); }),
             qPrintable(libs.join(' ')));
    QCOMPARE(top->child(0)->data(DStaticCheckDepsWidget::RoleNodeKind).toInt(), 0x1003);

    const int row = probe.listRowOf(fixtureLib);
    QVERIFY(row >= 0);
    // A found library shows only its file name in column 0; the missing one has no '/' and shows
    // its whole text.
    QCOMPARE(probe.itemModelDepsList->item(row, 0)->text(),
             expected.isEmpty() ? fixtureLib : kFixtureSoname);
    QCOMPARE(probe.itemModelDepsList->item(row, 0)->checkState(), Qt::Checked);
    probe.verifyBookkeeping();
}

// An empty source means a shell script is written instead of a copied file; title and reason are
// the expected message box title and text ending.
void TestStaticCheckDeps::messageBoxForFilesWithoutDependencies_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("reason");

    QTest::newRow("text file") << QString() << "错误" << "\n不是一个有效的ELF格式文件";
    QTest::newRow("static program") << QString(UIFIX_STATIC) << "提示"
                                    << "\n没有依赖项（它有可能是个静态库/文件）";
}

void TestStaticCheckDeps::messageBoxForFilesWithoutDependencies()
{
    QFETCH(QString, source);
    QFETCH(QString, title);
    QFETCH(QString, reason);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = canonical(tmp.path()) + "/subject";
    if (source.isEmpty()) {
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("#!/bin/sh\necho this is no ELF file\n");
    } else {
        QVERIFY(copyFile(source, path));
    }

    StaticProbe probe;
    probe.appendFileEntries({path});
    QString seenTitle;
    QString seenText;
    // Starts true so the check below passes only if the callback ran and saw no override cursor.
    bool waitCursorShown = true;
    ModalCatcher catcher([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        seenTitle = box->windowTitle();
        seenText = box->text();
        waitCursorShown = QApplication::overrideCursor() != nullptr;
        box->accept();
    });
    probe.lastEntry()->setCheckState(Qt::Checked);

    QCOMPARE(catcher.seen(), 1);
    QCOMPARE(seenTitle, title);
    QCOMPARE(seenText, "当前选中的文件：\n" + path + reason);
    // The wait cursor must already be off while the message box is open, and still off once it is
    // closed.
    QVERIFY(!waitCursorShown);
    QVERIFY(!QApplication::overrideCursor());
    // A file that gives no dependencies adds neither an analysis row nor list rows.
    QCOMPARE(probe.itemModelFilesDeps->rowCount(), 0);
    QCOMPARE(probe.itemModelDepsList->rowCount(), 0);
}

void TestStaticCheckDeps::analyzeFolder()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The folder is named "app.d" and its entry shows as "app".
    const QString folder = canonical(tmp.path()) + "/app.d";
    QVERIFY(copyFile(UIFIX_APP, folder + "/uifix_app"));
    QVERIFY(copyFile(UIFIX_LIB, folder + "/" + kFixtureSoname));
    QFile notes(folder + "/notes.txt");
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not an ELF file\n");
    notes.close();
    // A link and a hidden file are not analysed: their needs would show as missing.
    QVERIFY(QFile::link(UIFIX_APP, folder + "/linked_app"));
    QVERIFY(copyFile(UIFIX_APP, folder + "/.hidden_app"));
    QVERIFY(copyFile(UIFIX_APP, folder + "/sub/nested_app"));

    StaticProbe probe;
    probe.appendDirEntry(folder);
    QCOMPARE(probe.lastEntry()->data(DStaticCheckDepsWidget::RolePlainText).toString(), "app(" + folder + ")");

    // No modal is expected; any that appears is closed so the test cannot hang, and seen() stays
    // 0.
    ModalCatcher catcher([](QWidget* modal) { modal->close(); });
    probe.lastEntry()->setCheckState(Qt::Checked);
    QCOMPARE(catcher.seen(), 0);

    QCOMPARE(probe.itemModelFilesDeps->rowCount(), 1);
    QCOMPARE(probe.itemModelFilesDeps->item(0)->text(), "app(" + folder + ")");
    QStringList libs = probe.children(0);
    QVERIFY2(libs.contains(folder + "/" + kFixtureSoname), qPrintable(libs.join(' ')));
    // The fixture library sits beside the app, so no analysed file may report it missing.
    QCOMPARE(libs.filter(kMissing).size(), 0);
    // removeDuplicates returns how many it dropped; 0 means each library is listed once for the
    // whole folder.
    QCOMPARE(libs.removeDuplicates(), 0);
    probe.verifyBookkeeping();
}

// A folder with no ELF file gives no analysis and no message, and the same holds after the folder
// has been deleted.
void TestStaticCheckDeps::folderWithoutElfAddsNothing()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QFile text(tmp.path() + "/readme");
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("nothing to analyse\n");
    text.close();

    StaticProbe probe;
    probe.appendDirEntry(tmp.path());
    ModalCatcher catcher([](QWidget* modal) { modal->close(); });
    probe.lastEntry()->setCheckState(Qt::Checked);
    QCOMPARE(catcher.seen(), 0);
    QCOMPARE(probe.itemModelFilesDeps->rowCount(), 0);

    // Removed since it was added: also nothing, and no message.
    QVERIFY(tmp.remove());
    // Unchecking and checking again starts a new analysis of the folder, which no longer exists.
    probe.lastEntry()->setCheckState(Qt::Unchecked);
    probe.lastEntry()->setCheckState(Qt::Checked);
    QCOMPARE(catcher.seen(), 0);
    QCOMPARE(probe.itemModelFilesDeps->rowCount(), 0);
}

// Compares the widget's analysis of a system program with what the dynamic loader lists for it.
void TestStaticCheckDeps::realProgramMatchesLoader()
{
    const QString program = QStringLiteral("/usr/bin/ssh");
    if (!QFileInfo::exists(program) || loader.isEmpty())
        QSKIP("needs /usr/bin/ssh and the dynamic loader");

    QProcess list;
    list.start(loader, {"--list", program});
    QVERIFY(list.waitForFinished(30000));
    QSet<QString> expected;
    // Matches "name => path (0xaddr)" or "path (0xaddr)"; capture 2 is the path when "=>" is
    // present, otherwise capture 1 is.
    const QRegularExpression line(QStringLiteral("^\\s*(\\S+)(?:\\s+=>\\s+(\\S+))?\\s+\\(0x[0-9a-f]+\\)$"));
    for (const QString& text : QString::fromLocal8Bit(list.readAllStandardOutput()).split('\n')) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            continue;
        const QString path = m.captured(2).isEmpty() ? m.captured(1) : m.captured(2);
        // Entries without a leading '/' name no file and are left out.
        if (path.startsWith('/'))
            expected << canonical(path);
    }
    // More than two libraries, so an empty or trivial listing cannot pass.
    QVERIFY(expected.size() > 2);

    StaticProbe probe;
    probe.appendFileEntries({program});
    probe.lastEntry()->setCheckState(Qt::Checked);
    QCOMPARE(probe.itemModelFilesDeps->rowCount(), 1);
    QSet<QString> found;
    // Both sides are canonicalised because the loader and the widget may reach the same file
    // through different links.
    for (const QString& lib : probe.children(0))
        found << canonical(lib);
    QCOMPARE(found, expected);
}

void TestStaticCheckDeps::entryTextsAreEscapedForTheDelegate()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString folder = canonical(tmp.path()) + "/<i>&x";
    const QString app = folder + "/a<b>&\"c";
    QVERIFY(copyFile(UIFIX_APP, app));

    StaticProbe probe;
    probe.appendFileEntries({app});
    probe.appendDirEntry(folder);
    const QString fileText = "a<b>&\"c(" + app + ")";
    // The file list's text is HTML-escaped: "a<b>&\"c" becomes "a&lt;b&gt;&amp;&quot;c", so no raw
    // '<' remains.
    QCOMPARE(probe.itemModelFiles->item(0)->text(), fileText.toHtmlEscaped());
    QVERIFY(!probe.itemModelFiles->item(0)->text().contains('<'));
    QCOMPARE(probe.itemModelFiles->item(1)->text(), ("<i>&x(" + folder + ")").toHtmlEscaped());

    // The dependency tree is drawn as plain text and shows the names as they are.
    probe.itemModelFiles->item(0)->setCheckState(Qt::Checked);
    QCOMPARE(probe.itemModelFilesDeps->rowCount(), 1);
    // The dependency tree keeps the unescaped text.
    QCOMPARE(probe.itemModelFilesDeps->item(0)->text(), fileText);
    QCOMPARE(probe.itemModelFilesDeps->item(0)->data(DStaticCheckDepsWidget::RolePath).toString(), app);
}

// Paths that do not exist and folders are skipped, and a link is stored under its target's path
// while its text keeps the chosen name.
void TestStaticCheckDeps::chosenFilesBecomeEntries()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = canonical(tmp.path());
    QVERIFY(copyFile(UIFIX_APP, root + "/one"));
    QVERIFY(copyFile(UIFIX_LIB, root + "/two.so.1"));
    QVERIFY(QFile::link(root + "/two.so.1", root + "/two.so"));
    QVERIFY(QDir().mkpath(root + "/folder"));
    QVERIFY(copyFile(UIFIX_APP, root + "/last"));

    StaticProbe probe;
    probe.appendFileEntries({root + "/one", root + "/missing", root + "/folder", root + "/two.so", root + "/last"});

    QStringList texts;
    QStringList paths;
    for (int row = 0; row < probe.itemModelFiles->rowCount(); ++row) {
        const QStandardItem* entry = probe.itemModelFiles->item(row);
        texts << entry->data(DStaticCheckDepsWidget::RolePlainText).toString();
        paths << entry->data(DStaticCheckDepsWidget::RolePath).toString();
        QVERIFY(entry->isCheckable());
        QCOMPARE(entry->checkState(), Qt::Unchecked);
        QVERIFY(entry->toolTip().startsWith("添加时间："));
    }
    // "two.so" keeps its name in the text but points at two.so.1.
    QCOMPARE(texts, (QStringList{"one(" + root + "/one)", "two.so(" + root + "/two.so.1)", "last(" + root + "/last)"}));
    QCOMPARE(paths, (QStringList{root + "/one", root + "/two.so.1", root + "/last"}));
    // cacheLastOpenFile holds the last added file.
    QCOMPARE(probe.cacheLastOpenFile, root + "/last");
    QCOMPARE(probe.itemModelFilesDeps->rowCount(), 0);
}

// Unchecking keeps an analysis and checking again adds another, so each library's reference count
// reaches 2 while the list keeps one row per library.
void TestStaticCheckDeps::checkUncheckCheckAndDeleteEntry()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString app = canonical(tmp.path()) + "/uifix_app";
    QVERIFY(copyFile(UIFIX_APP, app));
    QVERIFY(copyFile(UIFIX_LIB, canonical(tmp.path()) + "/" + kFixtureSoname));

    StaticProbe probe;
    probe.appendFileEntries({app});
    QStandardItem* entry = probe.lastEntry();
    entry->setCheckState(Qt::Checked);
    const int libraries = probe.itemModelDepsList->rowCount();
    QVERIFY(libraries >= 2);
    entry->setCheckState(Qt::Unchecked);
    QCOMPARE(probe.itemModelFilesDeps->rowCount(), 1);
    entry->setCheckState(Qt::Checked);
    QCOMPARE(probe.itemModelFilesDeps->rowCount(), 2);
    QCOMPARE(probe.itemModelDepsList->rowCount(), libraries);
    for (const QString& lib : probe.children(0))
        QCOMPARE(probe.mapLibInfoStat[lib.toStdString()].ref, 2);

    // The menu action analyses a checked entry again at once.
    probe.treeViewFiles->setCurrentIndex(entry->index());
    // The menu action adds a third analysis of the same entry.
    probe.onclickAnalyzeDepsTreeViewFilesItem();
    QCOMPARE(probe.itemModelFilesDeps->rowCount(), 3);

    // Deleting the entry leaves its analyses.
    probe.onclickDeleteTreeViewFilesItem();
    QCOMPARE(probe.itemModelFiles->rowCount(), 0);
    QCOMPARE(probe.itemModelFilesDeps->rowCount(), 3);
    QCOMPARE(probe.itemModelDepsList->rowCount(), libraries);

    // Deleting a library node's row is refused; only whole analyses go.
    probe.treeViewFilesDeps->setCurrentIndex(probe.itemModelFilesDeps->item(0)->child(0)->index());
    probe.onclickDeleteTreeViewFilesDepsItem();
    QCOMPARE(probe.itemModelFilesDeps->rowCount(), 3);
    // The list keeps every row until the last of the three analyses is deleted.
    for (int left = 3; left > 0; --left) {
        QCOMPARE(probe.itemModelDepsList->rowCount(), libraries);
        probe.deleteAnalysis(0);
        probe.verifyBookkeeping();
    }
    QCOMPARE(probe.itemModelDepsList->rowCount(), 0);
}

// Export gets libc unchecked by default and libb unchecked by hand, then the list is sorted
// descending by path.
void TestStaticCheckDeps::exportHandsCheckedRowsToDialog()
{
    StaticProbe probe;
    std::unique_ptr<QStandardItem> entry(fakeEntry("e"));
    probe.appendAnalysis(entry.get(), {"/l/liba.so", "/l/libb.so", "/lib/x86_64-linux-gnu/libc.so.6",
                                       "libq.so.2(未找到)", "/l/libz.so"});
    probe.itemModelDepsList->item(probe.listRowOf("/l/libb.so"), 0)->setCheckState(Qt::Unchecked);
    probe.tableviewDepsList->sortByColumn(1, Qt::DescendingOrder);

    QString shown;
    ModalCatcher catcher([&](QWidget* modal) {
        auto* dialog = qobject_cast<DExportLibDlg*>(modal);
        QVERIFY(dialog);
        shown = dialog->editLibsInfo->toPlainText();
        dialog->reject();
    });
    probe.onclickExportDepsList();
    QCOMPARE(catcher.seen(), 1);
    // Only checked rows, in the table's current order: libq first, then libz and liba, with libb
    // and libc left out.
    QCOMPARE(shown.split('\n', Qt::SkipEmptyParts),
             (QStringList{"libq.so.2(未找到)", "/l/libz.so", "/l/liba.so"}));

    // Nothing checked: no dialog.
    for (int row = 0; row < probe.itemModelDepsList->rowCount(); ++row)
        probe.itemModelDepsList->item(row, 0)->setCheckState(Qt::Unchecked);
    ModalCatcher none([](QWidget* modal) { modal->close(); });
    probe.onclickExportDepsList();
    // Gives a dialog that might open later a chance to show before seen() is read.
    QTest::qWait(20);
    QCOMPARE(none.seen(), 0);
}

void TestStaticCheckDeps::fileInformation()
{
    if (!QFileInfo::exists("/usr/bin/file"))
        QSKIP("needs /usr/bin/file");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString app = canonical(tmp.path()) + "/uifix_app";
    QVERIFY(copyFile(UIFIX_APP, app));

    StaticProbe probe;
    probe.appendFileEntries({app});
    probe.lastEntry()->setCheckState(Qt::Checked);

    probe.treeViewFiles->setCurrentIndex(probe.lastEntry()->index());
    probe.onclickFileInfo();
    QProcess file;
    file.start("/usr/bin/file", {"--", app});
    QVERIFY(file.waitForFinished(30000));
    // The information shown must match what the file tool prints for the same path.
    QCOMPARE(probe.editFileInfo->toPlainText().trimmed(), QString::fromUtf8(file.readAllStandardOutput()).trimmed());

    // The missing library's node names no file.
    const QStandardItem* missing = probe.itemModelFilesDeps->item(0)->child(0);
    QCOMPARE(missing->text(), kFixtureSoname + kMissing);
    probe.treeViewFilesDeps->setCurrentIndex(missing->index());
    probe.onclickFileDepsItemFileInfo();
    QCOMPARE(probe.editFileInfo->toPlainText(), "未获取到文件信息");
}

// LD_LIBRARY_PATH is set beforehand, must be empty while each file dialog runs, and must have its
// value back afterwards.
void TestStaticCheckDeps::fileDialogsRunWithoutLibraryPath()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = canonical(tmp.path());
    QVERIFY(copyFile(UIFIX_LIB, root + "/" + kFixtureSoname));
    qputenv("LD_LIBRARY_PATH", "/opt/bundled/lib");

    StaticProbe probe;
    QStringList filters;
    QByteArray libraryPath = "unseen";
    ModalCatcher fileCatcher([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        filters = dialog->nameFilters();
        libraryPath = qgetenv("LD_LIBRARY_PATH");
        FileDialogAnswer::choose(dialog, root + "/" + kFixtureSoname);
    });
    probe.onclickAddFile();
    QCOMPARE(fileCatcher.seen(), 1);
    // The add-file dialog offers these two filters in this order.
    QCOMPARE(filters, (QStringList{"all files (*)", "so files (*.so*)"}));
    QCOMPARE(libraryPath, QByteArray(""));
    QCOMPARE(qgetenv("LD_LIBRARY_PATH"), QByteArray("/opt/bundled/lib"));
    QCOMPARE(probe.itemModelFiles->rowCount(), 1);
    QCOMPARE(probe.cacheLastOpenFile, root + "/" + kFixtureSoname);

    libraryPath = "unseen";
    ModalCatcher dirCatcher([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        libraryPath = qgetenv("LD_LIBRARY_PATH");
        FileDialogAnswer::choose(dialog, root);
    });
    probe.onclickAddDir();
    QCOMPARE(dirCatcher.seen(), 1);
    QCOMPARE(libraryPath, QByteArray(""));
    QCOMPARE(qgetenv("LD_LIBRARY_PATH"), QByteArray("/opt/bundled/lib"));
    QCOMPARE(probe.itemModelFiles->rowCount(), 2);
    QCOMPARE(probe.cacheLastOpenDir, root);
    // Removes the variable so later tests do not see it.
    qunsetenv("LD_LIBRARY_PATH");
}

QTEST_MAIN(TestStaticCheckDeps)
#include "TestStaticCheckDeps.moc"
