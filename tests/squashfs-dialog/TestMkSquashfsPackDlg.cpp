/*
 * Drives the squashfs pack dialog through a subclass that finds its child widgets by object name
 * and can make the worker start fail. The tests cover the layout, the result path proposed for a
 * chosen source or output folder, the static path helpers, and the build, cancel, close and
 * failure paths. Message boxes are answered in one of two ways: MessageBoxCatcher polls top-level
 * widgets every 10 ms and records each visible box, or DMessageBox takes queued answers. Tests
 * that start a build create a ThreadCountCheck before the click and check afterwards that no
 * thread was left behind.
 */
#include "biz/ui/DMessageBox.h"
#include "biz/ui/DMkSquashfsPackDlg.h"
#include "tests/ImmutableFile.h"
#include "tests/fixtures/ThreadCountCheck.h"
#include "tests/squashfs/SqfsTestTrees.h"
#include "tests/fixtures/NeedsRoot.h"

#include <QtTest>
#include <QtWidgets>

#include <unistd.h>

namespace {

// Snapshot of one answered box; the tests compare format against Qt::PlainText to check that paths
// in the text are not read as markup.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
};

// Answers every message box that the dialog opens, recording what it said.
class MessageBoxCatcher : public QObject {
public:
    // Polling starts in the constructor, so the catcher must exist before the dialog opens a box.
    // Boxes are only seen while an event loop runs, such as inside QTRY_ macros, qWait or the
    // box's own modal loop.
    MessageBoxCatcher()
    {
        connect(&poll_, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box == nullptr || !box->isVisible())
                    continue;
                seen.push_back({box->windowTitle(), box->text(), box->icon(), box->textFormat()});
                // done() closes the box and ends its modal loop, so the next poll no longer finds
                // it visible and each shown box is recorded once.
                box->done(QMessageBox::Ok);
            }
        });
        poll_.start(10);
    }
    QVector<SeenBox> seen;

private:
    QTimer poll_;
};

using SqfsTestTrees::randomBytes;
using SqfsTestTrees::writeFile;

// Runs init() itself, finds widgets by their object names, and routes startWorkerThread through
// refuseWorker so a test can make the start fail.
class TestDialog : public DMkSquashfsPackDlg {
public:
    TestDialog()
        : DMkSquashfsPackDlg(nullptr)
    {
        init();
    }
    QLineEdit* editSrc() { return findChild<QLineEdit*>(QStringLiteral("editSrcDir")); }
    QLineEdit* editTarget() { return findChild<QLineEdit*>(QStringLiteral("editTargetFile")); }
    QProgressBar* bar() { return findChild<QProgressBar*>(QStringLiteral("progressBarHandle")); }
    QPushButton* button(const char* name) { return findChild<QPushButton*>(QLatin1String(name)); }
    // Fills both fields and clicks the start button, the same path a user takes; the dialog may
    // rewrite the result field on the click, as the build test shows with a ./ path.
    void startBuild(const QString& src, const QString& target)
    {
        editSrc()->setText(src);
        editTarget()->setText(target);
        QTest::mouseClick(button("btnHandle"), Qt::LeftButton);
    }
    // Both conditions must hold, because the result field is made read-only while building and
    // becomes editable on cancel before the handling flag clears.
    bool idle() { return !isHandling() && !editTarget()->isReadOnly(); }

    bool refuseWorker = false;

protected:
    bool startWorkerThread() override
    {
        return refuseWorker ? false : DMkSquashfsPackDlg::startWorkerThread();
    }
};

} // namespace

class TestMkSquashfsPackDlg : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void layout();
    void proposedResultForSource_data();
    void proposedResultForSource();
    void chosenSourceKeepsEnteredResult();
    void outputFolderProposesName();
    void resolveTargetPath_data();
    void resolveTargetPath();
    void folderToOpen_data();
    void folderToOpen();
    void folderDialogsRunWithEmptyLibraryPath_data();
    void folderDialogsRunWithEmptyLibraryPath();
    void unusableResultPathDoesNothing();
    void undeletableResultShowsWarning();
    void buildMakesImageThatUnsquashfsExtracts();
    void cancelStopsBuildAndLeavesNoFile();
    void closingDuringBuildStopsAndWaits_data();
    void closingDuringBuildStopsAndWaits();
    void failedBuildShowsError_data();
    void failedBuildShowsError();
    void workerThatCannotStartLeavesDialogUsable();

private:
    // Holds the slow tree for the whole run; the path-helper rows also build their expected paths
    // from its canonical form.
    QTemporaryDir workDir_;
    QString slowTree_;
};

void TestMkSquashfsPackDlg::initTestCase()
{
    QVERIFY(workDir_.isValid());
    slowTree_ = workDir_.filePath(QStringLiteral("slow"));
    // Every build of it is still running when the test stops it.
    QVERIFY(SqfsTestTrees::makeUnendingTree(slowTree_));
}

// Checks the fixed texts, the three entries of the output button's menu (choose, separator, open),
// the 0..100 progress range, and that a new dialog starts empty and idle.
void TestMkSquashfsPackDlg::layout()
{
    TestDialog dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("制作Squashfs文件(ghost)"));
    QCOMPARE(dlg.minimumSize(), QSize(800, 320));
    QCOMPARE(dlg.button("btnSelSrcDir")->text(), QStringLiteral("1、选择..."));
    QCOMPARE(dlg.button("btnSelTarget")->text(), QStringLiteral("2、选择..."));
    QCOMPARE(dlg.button("btnHandle")->text(), QStringLiteral("3、压缩"));
    QCOMPARE(dlg.button("btnCancel")->text(), QStringLiteral("4、取消(停止生成文件)"));
    QMenu* menu = dlg.button("btnSelTarget")->menu();
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->actions().size(), 3);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("选择保存目录..."));
    QVERIFY(menu->actions().at(1)->isSeparator());
    QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("打开保存目录"));
    QCOMPARE(dlg.bar()->minimum(), 0);
    QCOMPARE(dlg.bar()->maximum(), 100);
    QVERIFY(dlg.editSrc()->text().isEmpty());
    QVERIFY(dlg.editTarget()->text().isEmpty());
    QVERIFY(dlg.idle());
}

// Each row pairs a folder name with the proposed result name, which keeps the text before the
// first dot. For example, "my.app" gives "my.squashfs", "名 字.tar.gz" drops both suffixes, and
// ".hidden" leaves an empty base. "%1%2" checks that the name is kept literally.
void TestMkSquashfsPackDlg::proposedResultForSource_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("dotted name") << QStringLiteral("my.app") << QStringLiteral("my.squashfs");
    QTest::newRow("several dots") << QStringLiteral("名 字.tar.gz") << QStringLiteral("名 字.squashfs");
    QTest::newRow("plain") << QStringLiteral("plain") << QStringLiteral("plain.squashfs");
    QTest::newRow("leading dot") << QStringLiteral(".hidden") << QStringLiteral(".squashfs");
    QTest::newRow("percent signs") << QStringLiteral("%1%2") << QStringLiteral("%1%2.squashfs");
}

void TestMkSquashfsPackDlg::proposedResultForSource()
{
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    // The source is reached through a symlink. The proposed result sits in the canonical parent
    // (real, not link), while the source field keeps the path as chosen.
    QDir(dir.path()).mkpath(QStringLiteral("real/") + folder);
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("link"))));
    const QString canonicalReal = QFileInfo(dir.filePath(QStringLiteral("real"))).canonicalFilePath();

    TestDialog dlg;
    const QString chosen = dir.filePath(QStringLiteral("link/") + folder);
    dlg.applySourceFolder(chosen);
    QCOMPARE(dlg.editSrc()->text(), chosen);
    QCOMPARE(dlg.editTarget()->text(), canonicalReal + QLatin1Char('/') + expected);
}

// Only the first chosen source proposes a result; later sources leave an already filled result
// field unchanged.
void TestMkSquashfsPackDlg::chosenSourceKeepsEnteredResult()
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("first"));
    QDir(dir.path()).mkpath(QStringLiteral("second"));
    TestDialog dlg;
    dlg.applySourceFolder(dir.filePath(QStringLiteral("first")));
    const QString firstResult = dlg.editTarget()->text();
    QVERIFY(firstResult.endsWith(QStringLiteral("/first.squashfs")));
    dlg.applySourceFolder(dir.filePath(QStringLiteral("second")));
    QCOMPARE(dlg.editSrc()->text(), dir.filePath(QStringLiteral("second")));
    QCOMPARE(dlg.editTarget()->text(), firstResult);

    // A path that is no folder is ignored without a word.
    writeFile(dir.filePath(QStringLiteral("file")), "x");
    // Neither a regular file nor a missing path is taken as a source, so the field keeps the last
    // accepted folder.
    dlg.applySourceFolder(dir.filePath(QStringLiteral("file")));
    dlg.applySourceFolder(dir.filePath(QStringLiteral("missing")));
    QCOMPARE(dlg.editSrc()->text(), dir.filePath(QStringLiteral("second")));
}

// Choosing an output folder makes it canonical, so "out/../out" becomes out. The file is named
// after the source folder when that folder exists ("tool.d" gives "tool.squashfs") and
// "a.squashfs" otherwise. A folder that does not exist leaves the field as it was.
void TestMkSquashfsPackDlg::outputFolderProposesName()
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("out"));
    QDir(dir.path()).mkpath(QStringLiteral("src/tool.d"));
    const QString out = QFileInfo(dir.filePath(QStringLiteral("out"))).canonicalFilePath();

    TestDialog dlg;
    dlg.applyTargetFolder(dir.filePath(QStringLiteral("out/../out")));
    QCOMPARE(dlg.editTarget()->text(), out + QStringLiteral("/a.squashfs"));

    dlg.editSrc()->setText(dir.filePath(QStringLiteral("src/tool.d")));
    dlg.applyTargetFolder(dir.filePath(QStringLiteral("out")));
    QCOMPARE(dlg.editTarget()->text(), out + QStringLiteral("/tool.squashfs"));

    dlg.editSrc()->setText(dir.filePath(QStringLiteral("src/missing")));
    dlg.applyTargetFolder(dir.filePath(QStringLiteral("out")));
    QCOMPARE(dlg.editTarget()->text(), out + QStringLiteral("/a.squashfs"));

    dlg.applyTargetFolder(dir.filePath(QStringLiteral("nowhere")));
    QCOMPARE(dlg.editTarget()->text(), out + QStringLiteral("/a.squashfs"));
}

// Every row except the last expects an empty result: no text, no folder part, a file directly
// under the root, a missing folder, no file name, or a folder part that is a file. A usable path
// comes back canonical, with "/slow/../" collapsed and the space kept.
void TestMkSquashfsPackDlg::resolveTargetPath_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString tmp = QFileInfo(workDir_.path()).canonicalFilePath();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("no folder part") << QStringLiteral("x.squashfs") << QString();
    QTest::newRow("under the root folder") << QStringLiteral("/x.squashfs") << QString();
    QTest::newRow("missing folder") << tmp + QStringLiteral("/missing/x.squashfs") << QString();
    QTest::newRow("no file name") << tmp + QStringLiteral("/") << QString();
    QTest::newRow("folder is a file") << tmp + QStringLiteral("/slow/big0.bin/x") << QString();
    QTest::newRow("made canonical") << tmp + QStringLiteral("/slow/../x y.squashfs") << tmp + QStringLiteral("/x y.squashfs");
}

void TestMkSquashfsPackDlg::resolveTargetPath()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(DMkSquashfsPackDlg::resolveTargetPath(text), expected);
}

// The rows expect the nearest existing folder found within three tries: the text, its parent, then
// the grandparent. For example, "/m1/x" reaches tmp on the third try, while "/m1/m2/x" would need
// a fourth and yields empty, as does text without a separator.
void TestMkSquashfsPackDlg::folderToOpen_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString tmp = QFileInfo(workDir_.path()).canonicalFilePath();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("existing file") << tmp + QStringLiteral("/slow/big1.bin") << tmp + QStringLiteral("/slow");
    QTest::newRow("existing folder") << tmp + QStringLiteral("/slow/") << tmp + QStringLiteral("/slow");
    QTest::newRow("missing file") << tmp + QStringLiteral("/slow/none.squashfs") << tmp + QStringLiteral("/slow");
    QTest::newRow("third try") << tmp + QStringLiteral("/m1/x") << tmp;
    QTest::newRow("beyond three tries") << tmp + QStringLiteral("/m1/m2/x") << QString();
    QTest::newRow("no separator") << QStringLiteral("nothing-here") << QString();
}

void TestMkSquashfsPackDlg::folderToOpen()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(DMkSquashfsPackDlg::folderToOpen(text), expected);
}

void TestMkSquashfsPackDlg::folderDialogsRunWithEmptyLibraryPath_data()
{
    QTest::addColumn<bool>("source");
    QTest::newRow("source folder") << true;
    QTest::newRow("output folder") << false;
}

void TestMkSquashfsPackDlg::folderDialogsRunWithEmptyLibraryPath()
{
    QFETCH(bool, source);
    // Both the value and whether it was set are saved, so an unset variable ends unset again
    // rather than empty.
    const QByteArray saved = qgetenv("LD_LIBRARY_PATH");
    const bool wasSet = qEnvironmentVariableIsSet("LD_LIBRARY_PATH");
    // The value includes a byte that is not valid UTF-8, so the check after the dialog shows the
    // raw bytes were kept exactly.
    qputenv("LD_LIBRARY_PATH", QByteArray("/opt/lib\xff:/x"));

    TestDialog dlg;
    QString caption;
    QByteArray seen = "unseen";
    QTimer poll;
    connect(&poll, &QTimer::timeout, &dlg, [&] {
        // Records the caption and the variable while the file dialog is open, then rejects it, so
        // neither field should change.
        if (auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            caption = fileDialog->windowTitle();
            seen = qgetenv("LD_LIBRARY_PATH");
            fileDialog->reject();
        }
    });
    poll.start(10);
    // These calls return only after the modal file dialog closes, which the poll causes by
    // rejecting it.
    if (source)
        dlg.onclickSelFile();
    else
        dlg.onclickSelTargetDir();
    const QByteArray after = qgetenv("LD_LIBRARY_PATH");
    if (wasSet)
        qputenv("LD_LIBRARY_PATH", saved);
    else
        qunsetenv("LD_LIBRARY_PATH");

    QCOMPARE(caption, source ? QStringLiteral("选择源文件夹") : QStringLiteral("选择保存目录"));
    QCOMPARE(seen, QByteArray(""));
    QCOMPARE(after, QByteArray("/opt/lib\xff:/x"));
    QVERIFY(dlg.editSrc()->text().isEmpty());
    QVERIFY(dlg.editTarget()->text().isEmpty());
}

// "/x.squashfs" is a file directly under the root, which resolveTargetPath refuses. The click must
// therefore start no worker and open no box, keep the text and create nothing.
void TestMkSquashfsPackDlg::unusableResultPathDoesNothing()
{
    TestDialog dlg;
    const ThreadCountCheck threads;
    // The click runs the handler, and any box it opens, before it returns;
    // a box would take the queued answer without being shown.
    DMessageBox::setNextAnswer(QMessageBox::Ok);
    dlg.startBuild(slowTree_, QStringLiteral("/x.squashfs"));
    const QList<DMessageBox::TBoxInfo> boxes = DMessageBox::takeAnsweredBoxes();
    // Drops the answer if no box took it, so it cannot answer a box in a later test.
    DMessageBox::clearNextAnswers();
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.value(0).text));
    QVERIFY(dlg.idle());
    QCOMPARE(dlg.editTarget()->text(), QStringLiteral("/x.squashfs"));
    QVERIFY2(threads.noneLeft(), threads.failure());
    QVERIFY(!QFileInfo::exists(QStringLiteral("/x.squashfs")));
}

// The result name holds markup characters so the plain-text check means something. An existing
// immutable result cannot be removed, so the dialog must warn, stay idle, start no thread and
// leave the old 3-byte file.
void TestMkSquashfsPackDlg::undeletableResultShowsWarning()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("k<b>ept&amp;.squashfs"));
    QVERIFY(writeFile(target, "old"));
    SKIP_UNLESS_ROOT(" to make a file immutable");
    ImmutableFile immutable(target);
    // The test skips when the flag could not be set.
    if (!immutable.active())
        QSKIP("cannot make a file immutable here (a file system without the immutable flag)");

    MessageBoxCatcher boxes;
    TestDialog dlg;
    dlg.show();
    const ThreadCountCheck threads;
    dlg.startBuild(slowTree_, target);
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("错误"));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes.seen[0].text,
             QStringLiteral("目标文件%1已经存在，但是删除失败了。\n可以试试请手动删除").arg(target));
    // The path is shown as it is, never read as markup.
    QCOMPARE(boxes.seen[0].format, Qt::PlainText);
    QVERIFY(dlg.idle());
    QVERIFY2(threads.noneLeft(), threads.failure());
    QCOMPARE(QFile(target).size(), qint64(3));
}

// Packs a non-ASCII subfolder, an empty folder, 300 KiB of random bytes and a zero-length file
// over a stale result. The image is then extracted with unsquashfs and compared with diff -r;
// --no-dereference compares links as links.
void TestMkSquashfsPackDlg::buildMakesImageThatUnsquashfsExtracts()
{
    const QString unsquashfs = QStandardPaths::findExecutable(QStringLiteral("unsquashfs"));
    if (unsquashfs.isEmpty())
        QSKIP("unsquashfs (squashfs-tools) is not installed");
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("app.d"));
    QDir().mkpath(src + QStringLiteral("/子目录/empty"));
    QVERIFY(writeFile(src + QStringLiteral("/子目录/说明 1.txt"), "你好\n"));
    QVERIFY(writeFile(src + QStringLiteral("/random.bin"), randomBytes(300 * 1024, 7)));
    QVERIFY(writeFile(src + QStringLiteral("/zero"), QByteArray()));
    const QString target = dir.filePath(QStringLiteral("out.squashfs"));
    QVERIFY(writeFile(target, "stale result"));

    MessageBoxCatcher boxes;
    TestDialog dlg;
    dlg.show();
    dlg.startBuild(src, dir.filePath(QStringLiteral("./out.squashfs")));
    // The "./" in the entered path is already resolved when the click returns.
    QCOMPARE(dlg.editTarget()->text(), target);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.idle(), 60000);
    QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.seen.value(0).text));
    QCOMPARE(dlg.bar()->value(), 100);
    // At the end the bar is full and its format starts with the percent placeholder followed by
    // counts in parentheses.
    QVERIFY(dlg.bar()->format().startsWith(QStringLiteral("%p% (")));

    QProcess extract;
    const QString extracted = dir.filePath(QStringLiteral("extracted"));
    extract.start(unsquashfs, {QStringLiteral("-no-progress"), QStringLiteral("-d"), extracted, target});
    QVERIFY(extract.waitForFinished(60000));
    QCOMPARE(extract.exitCode(), 0);
    QProcess diff;
    diff.start(QStringLiteral("diff"), {QStringLiteral("-r"), QStringLiteral("--no-dereference"), src, extracted});
    QVERIFY(diff.waitForFinished(60000));
    QVERIFY2(diff.exitCode() == 0, diff.readAllStandardOutput().constData());
    QVERIFY(QFileInfo(extracted + QStringLiteral("/子目录/empty")).isDir());
}

// While a build runs, the result field is read-only and a second start click is ignored. Choosing
// an output folder shows one plain-text warning and keeps the field's text.
void TestMkSquashfsPackDlg::cancelStopsBuildAndLeavesNoFile()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("slow.squashfs"));
    MessageBoxCatcher boxes;
    TestDialog dlg;
    dlg.show();
    const ThreadCountCheck threads;
    dlg.startBuild(slowTree_, target);
    QVERIFY(dlg.isHandling());
    QVERIFY(dlg.editTarget()->isReadOnly());

    // While it runs, a second start does nothing and choosing a folder warns.
    QTest::mouseClick(dlg.button("btnHandle"), Qt::LeftButton);
    dlg.onclickSelTargetDir();
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("提示"));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes.seen[0].text, QStringLiteral("“压缩”工作过程中，不可以选择新的保存目录的。\n"
                                                "可以等待压缩完成后，或者取消压缩后，再选择新的保存目录"));
    QCOMPARE(boxes.seen[0].format, Qt::PlainText);
    QCOMPARE(dlg.editTarget()->text(), target);

    QTest::qWait(200);
    QTest::mouseClick(dlg.button("btnCancel"), Qt::LeftButton);
    // The field is editable as soon as the click returns, before the worker has ended; idle() then
    // also waits for the handling flag to clear.
    QVERIFY(!dlg.editTarget()->isReadOnly());
    QTRY_VERIFY_WITH_TIMEOUT(dlg.idle(), 30000);
    // The extra wait gives any late box time to appear, so a count still at 1 means cancelling
    // showed none.
    QTest::qWait(250);
    QCOMPARE(boxes.seen.size(), 1);
    // Cancelling resets the bar to 0 and its count to 0 done.
    QCOMPARE(dlg.bar()->value(), 0);
    QVERIFY(dlg.bar()->format().startsWith(QStringLiteral("%p% (0/")));
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY2(threads.noneLeft(), threads.failure());
}

// delayMs is the wait between the start and the Escape key; cancelFirst clicks Cancel just before
// Escape.
void TestMkSquashfsPackDlg::closingDuringBuildStopsAndWaits_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("cancelFirst");
    QTest::newRow("close at once") << 0 << false;
    QTest::newRow("close while compressing") << 300 << false;
    QTest::newRow("cancel then close at once") << 300 << true;
}

void TestMkSquashfsPackDlg::closingDuringBuildStopsAndWaits()
{
    QFETCH(int, delayMs);
    QFETCH(bool, cancelFirst);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("slow.squashfs"));
    MessageBoxCatcher boxes;
    const ThreadCountCheck threads;
    // -2 matches no QDialog result, so the compare fails if exec() never returned a value.
    int result = -2;
    {
        // The dialog lives in its own scope, so it is destroyed before the file, thread and box
        // checks run.
        TestDialog dlg;
        bool wasHandling = false;
        // The build starts from a zero-delay timer so that it runs inside the modal loop of exec()
        // below.
        QTimer::singleShot(0, &dlg, [&] {
            dlg.startBuild(slowTree_, target);
            wasHandling = dlg.isHandling();
            QTimer::singleShot(delayMs, &dlg, [&] {
                if (cancelFirst)
                    QTest::mouseClick(dlg.button("btnCancel"), Qt::LeftButton);
                QTest::keyClick(&dlg, Qt::Key_Escape);
                // A dialog that the key left open fails here instead of
                // holding exec() until the test is killed.
                if (dlg.isVisible()) {
                    QTest::qFail("Escape left the dialog open", __FILE__, __LINE__);
                    dlg.hide();
                }
            });
        });
        result = dlg.exec();
        QVERIFY(wasHandling);
        QVERIFY(!dlg.isHandling());
        QVERIFY(!dlg.isVisible());
    }
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY2(threads.noneLeft(), threads.failure());
    QVERIFY(boxes.seen.isEmpty());
}

// Each row gives a source and text that the builder's own error must contain. Because the temp
// paths change on each run, the last two rows match only the tail.
void TestMkSquashfsPackDlg::failedBuildShowsError_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("reason");
    // The box carries the builder's own reason.
    QTest::newRow("no source") << QString()
                               << QStringLiteral("Cannot stat source directory \"\" because No such file or directory");
    QTest::newRow("missing source") << QStringLiteral("missing")
                                    << QStringLiteral("/missing\" because No such file or directory");
    QTest::newRow("source is a file") << QStringLiteral("file") << QStringLiteral("/file\" is not a directory");
}

void TestMkSquashfsPackDlg::failedBuildShowsError()
{
    QFETCH(QString, source);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("file")), "x"));
    // An empty source stays empty instead of becoming the temp folder itself.
    const QString src = source.isEmpty() ? QString() : dir.filePath(source);
    const QString target = dir.filePath(QStringLiteral("out.squashfs"));
    // The old result must not survive the failed build.
    QVERIFY(writeFile(target, "old"));

    MessageBoxCatcher boxes;
    TestDialog dlg;
    dlg.show();
    dlg.startBuild(src, target);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 30000);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("错误"));
    QVERIFY2(boxes.seen[0].text.contains(target), qPrintable(boxes.seen[0].text));
    QVERIFY2(boxes.seen[0].text.contains(reason), qPrintable(boxes.seen[0].text));
    QVERIFY(dlg.idle());
    QVERIFY(!QFileInfo::exists(target));
}

// With the worker refused, the click shows one error box and the dialog returns to idle with no
// thread. Clearing refuseWorker lets the next click, which reuses the filled fields, start and
// cancel normally without a second box.
void TestMkSquashfsPackDlg::workerThatCannotStartLeavesDialogUsable()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.squashfs"));
    MessageBoxCatcher boxes;
    TestDialog dlg;
    dlg.show();
    dlg.refuseWorker = true;
    const ThreadCountCheck threads;
    dlg.startBuild(slowTree_, target);
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("错误"));
    QVERIFY(dlg.idle());
    QVERIFY2(threads.noneLeft(), threads.failure());

    // The next attempt builds as usual and can be cancelled.
    dlg.refuseWorker = false;
    QTest::mouseClick(dlg.button("btnHandle"), Qt::LeftButton);
    QVERIFY(dlg.isHandling());
    QTest::mouseClick(dlg.button("btnCancel"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dlg.idle(), 30000);
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(boxes.seen.size(), 1);
}

QTEST_MAIN(TestMkSquashfsPackDlg)
#include "TestMkSquashfsPackDlg.moc"
