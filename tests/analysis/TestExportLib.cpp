/*
 * Drives DExportLibThread both directly and through DExportLibDlg, checking the progress texts,
 * the written list file and the copied libraries. runExport sets up a job, runs the worker thread
 * to the end and returns every progress text, adding a marker when the finish signal was not seen
 * exactly once. makeLibraries creates small numbered files to export. The thread tests cover the
 * list file and copying into new, existing, source and impossible folders, as well as cancelling.
 * The dialog tests check the defaults, a second press while busy, Escape during an export, and
 * paths that look like markup.
 */
#include "biz/ui/DExportLibDlg.h"
#include "biz/ui/DExportLibThread.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <mutex>

namespace {

// Returns false if the file cannot be opened or the write comes up short.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // The marker makes a missing file compare unequal to any real content, including an empty
    // file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Builds the count text the worker appends. For example, summary(1, 1, 2) describes one library
// copied and one refused out of two. Tests compare texts exactly, so this wording must match the
// worker's.
QString summary(int done, int failed, int total)
{
    return QStringLiteral("完成数 : %1; 失败数 : %2 (总共数量 : %3 )。").arg(done).arg(failed).arg(total);
}

// Runs one export on its own thread and returns every progress text in order.
// The texts are collected under a standard mutex so that the thread sanitizer
// sees the hand-over (it cannot see Qt's own futex-based waits).
QStringList runExport(bool exportInfo, const QString& listPath, bool copyLibs, const QString& copyDir,
                      const QStringList& libs)
{
    DExportLibThread worker;
    // The newline-joined paths go in as the third argument, and listAndCopies later finds them
    // verbatim in the list file.
    worker.setJob(exportInfo, listPath, libs.join('\n'), copyLibs, copyDir, libs);
    std::mutex lock;
    QStringList messages;
    int finished = 0;
    // A direct connection runs the lambda on the worker thread at the moment the signal is
    // emitted. Texts are therefore recorded in emission order without an event loop in the test
    // thread.
    QObject::connect(&worker, &DExportLibThread::sigHandleProgress, &worker,
                     [&](const QString& msg) {
                         std::lock_guard<std::mutex> guard(lock);
                         messages << msg;
                     }, Qt::DirectConnection);
    QObject::connect(&worker, &DExportLibThread::sigFinished, &worker,
                     [&]() {
                         std::lock_guard<std::mutex> guard(lock);
                         ++finished;
                     }, Qt::DirectConnection);
    worker.start();
    // wait returns only after run has ended, so every lambda call has finished before the list is
    // read below.
    worker.wait();
    std::lock_guard<std::mutex> guard(lock);
    // A missing or repeated finish signal adds an extra text, which makes any exact comparison of
    // the messages fail.
    if (finished != 1)
        messages << QStringLiteral("<sigFinished emitted %1 times>").arg(finished);
    return messages;
}

// Creates lib0.so.1, lib1.so.1, … with parent folders, each holding "library N", so copies can be
// compared byte for byte. Write failures are not reported.
QStringList makeLibraries(const QString& folder, int count)
{
    QDir().mkpath(folder);
    QStringList libs;
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("%1/lib%2.so.1").arg(folder).arg(i);
        writeFile(path, QByteArray("library ") + QByteArray::number(i));
        libs << path;
    }
    return libs;
}

} // namespace

class TestExportLib : public QObject
{
    Q_OBJECT
private slots:
    void nothingChosen();
    void listAndCopies();
    void secondRunIntoSameFolder();
    void ownFolderAndSameNames();
    void unwritableListIsReported();
    void destinationThatCannotBeMade();
    void cancelStopsAtNextLibrary();
    void dialogDefaultsAndExport();
    void dialogEscapeWaitsForWorker();
    void dialogKeepsPathsAsText_data();
    void dialogKeepsPathsAsText();
};

void TestExportLib::nothingChosen()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList libs = makeLibraries(dir.filePath("src"), 2);
    const QStringList messages = runExport(false, dir.filePath("list.txt"), false, dir.filePath("out"), libs);
    // With both options off, only the opening and closing texts appear, and neither the list nor
    // the folder is created.
    QCOMPARE(messages, (QStringList{"开始处理", "结束处理。"}));
    QVERIFY(!QFile::exists(dir.filePath("list.txt")));
    QVERIFY(!QFile::exists(dir.filePath("out")));
}

void TestExportLib::listAndCopies()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList libs = makeLibraries(dir.filePath("src"), 3);
    // The old contents are longer than the new list, so the equality check at the end also shows
    // the file was truncated and not overwritten in place.
    QVERIFY(writeFile(dir.filePath("list.txt"), "old contents that are longer than the new list ......"));
    // Two missing parent levels, which the worker must create before copying.
    const QString out = dir.filePath("deep/er/libs-0101-000000");
    const QStringList messages = runExport(true, dir.filePath("list.txt"), true, out, libs);

    QCOMPARE(readFile(dir.filePath("list.txt")), libs.join('\n').toLocal8Bit());
    // Exactly five texts. The fourth already counts all three copies as done, and the last repeats
    // that count after the closing words.
    QCOMPARE(messages.size(), 5);
    QCOMPARE(messages.at(0), QStringLiteral("开始处理"));
    QCOMPARE(messages.at(3), summary(3, 0, 3) + QStringLiteral("正在导出..."));
    QCOMPARE(messages.at(4), QStringLiteral("结束处理。") + summary(3, 0, 3));
    for (const QString& lib : libs)
        QCOMPARE(readFile(out + "/" + QFileInfo(lib).fileName()), readFile(lib));
}

void TestExportLib::secondRunIntoSameFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList libs = makeLibraries(dir.filePath("src"), 3);
    const QString out = dir.filePath("out");
    // The first run fills the folder, then the user changes one copy.
    runExport(false, QString(), true, out, libs);
    QVERIFY(writeFile(out + "/lib1.so.1", "changed by the user"));

    // On the second run all three already exist, so each counts as failed. Nothing is overwritten:
    // lib1 keeps the user's text and lib0 its original bytes.
    const QStringList messages = runExport(false, QString(), true, out, libs);
    QCOMPARE(messages.last(), QStringLiteral("结束处理。") + summary(0, 3, 3));
    QCOMPARE(readFile(out + "/lib1.so.1"), QByteArray("changed by the user"));
    QCOMPARE(readFile(out + "/lib0.so.1"), QByteArray("library 0"));
}

void TestExportLib::ownFolderAndSameNames()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList libs = makeLibraries(dir.filePath("src"), 2);
    // Copying into the folder the libraries already live in counts both as done and leaves no
    // extra files.
    QStringList messages = runExport(false, QString(), true, dir.filePath("src"), libs);
    QCOMPARE(messages.last(), QStringLiteral("结束处理。") + summary(2, 0, 2));
    QCOMPARE(QDir(dir.filePath("src")).entryList(QDir::Files).size(), 2);

    const QStringList other = makeLibraries(dir.filePath("other"), 1);
    // Both sources are named lib0.so.1. The first is copied and the second counted as failed, so
    // the copy holds the first file's bytes.
    messages = runExport(false, QString(), true, dir.filePath("out"), {libs.at(0), other.at(0)});
    QCOMPARE(messages.last(), QStringLiteral("结束处理。") + summary(1, 1, 2));
    QCOMPARE(readFile(dir.filePath("out/lib0.so.1")), readFile(libs.at(0)));
}

void TestExportLib::unwritableListIsReported()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The parent folders do not exist, so the list cannot be written. The closing text then says
    // more than its bare words and names the path.
    const QString listPath = dir.filePath("no/such/folder/list.txt");
    const QStringList messages = runExport(true, listPath, false, QString(), {"/usr/lib/libx.so"});
    QVERIFY(messages.last().startsWith(QStringLiteral("结束处理。")));
    QVERIFY(messages.last() != QStringLiteral("结束处理。"));
    QVERIFY(messages.last().contains(listPath));
}

void TestExportLib::destinationThatCannotBeMade()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList libs = makeLibraries(dir.filePath("src"), 2);
    QVERIFY(writeFile(dir.filePath("plainfile"), "x"));
    // The destination lies under a plain file, so it cannot be created and both libraries fail.
    const QStringList messages = runExport(false, QString(), true, dir.filePath("plainfile/out"), libs);
    QCOMPARE(messages.last(), QStringLiteral("结束处理。") + summary(0, 2, 2));
    // An empty destination also fails both, and the check below confirms nothing was written at
    // the root.
    const QStringList empty = runExport(false, QString(), true, QString(), libs);
    QCOMPARE(empty.last(), QStringLiteral("结束处理。") + summary(0, 2, 2));
    QVERIFY(!QFile::exists("/lib0.so.1"));
}

void TestExportLib::cancelStopsAtNextLibrary()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList libs = makeLibraries(dir.filePath("src"), 20);
    DExportLibThread worker;
    // With 20 libraries the run is long enough to stop partway.
    worker.setJob(false, QString(), QString(), true, dir.filePath("out"), libs);
    std::mutex lock;
    QStringList messages;
    QObject::connect(&worker, &DExportLibThread::sigHandleProgress, &worker,
                     [&](const QString& msg) {
                         std::lock_guard<std::mutex> guard(lock);
                         messages << msg;
                         // Stops on the first text that ends with the exporting suffix. The
                         // expected counts of one done out of 20, with one file in the folder,
                         // show the stop takes effect before the next library.
                         if (msg.endsWith(QStringLiteral("正在导出...")))
                             worker.stop();
                     }, Qt::DirectConnection);
    // isWorking already reports true before start, and false once the run has ended.
    QVERIFY(worker.isWorking());
    worker.start();
    worker.wait();
    QVERIFY(!worker.isWorking());
    std::lock_guard<std::mutex> guard(lock);
    QCOMPARE(messages.last(), QStringLiteral("结束处理。") + summary(1, 0, 20));
    QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::Files).size(), 1);
}

void TestExportLib::dialogDefaultsAndExport()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList libs = makeLibraries(dir.filePath("src"), 3);
    DExportLibDlg dlg(nullptr);
    dlg.setPathsOfLibs(&libs);
    // The paths are set before init, and init fills the pane from them.
    dlg.init();
    QVERIFY(!dlg.parentWidget());
    QCOMPARE(dlg.windowTitle(), QStringLiteral("导出选中的依赖库"));
    QCOMPARE(dlg.editLibsInfo->toPlainText(), libs.join('\n'));
    QVERIFY(!dlg.checkBoxExportInfo->isChecked() && !dlg.checkBoxCopyLibs->isChecked());
    // The default list path is the home folder plus libsinfo-, four digits, a dash, six digits and
    // .txt. The stamp between the prefix and .txt also names the default copy folder: a stamp of
    // 1234-567890 gives home/libs-1234-567890.
    const QRegularExpression listDefault(QStringLiteral("^%1/libsinfo-\\d{4}-\\d{6}\\.txt$")
                                             .arg(QRegularExpression::escape(QDir::homePath())));
    QVERIFY(listDefault.match(dlg.editExportInfoPath->text()).hasMatch());
    const QString stamp = dlg.editExportInfoPath->text().section("libsinfo-", 1).chopped(4);
    QCOMPARE(dlg.editCopyLibsToDirPath->text(), QStringLiteral("%1/libs-%2").arg(QDir::homePath(), stamp));

    dlg.checkBoxExportInfo->setChecked(true);
    dlg.editExportInfoPath->setText(dir.filePath("list.txt"));
    dlg.checkBoxCopyLibs->setChecked(true);
    dlg.editCopyLibsToDirPath->setText(dir.filePath("copies"));
    dlg.btnExport->click();
    // The click only starts the worker, so the dialog is still exporting right afterwards.
    QVERIFY(dlg.isExporting());
    // A second press while the export runs starts nothing.
    dlg.btnExport->click();
    // QTRY keeps processing events for up to 60 seconds, so the dialog's end-of-export handling
    // gets to run.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.isExporting(), 60000);
    QCOMPARE(dlg.editProgress->text(), QStringLiteral("结束处理。") + summary(3, 0, 3));
    QCOMPARE(readFile(dir.filePath("list.txt")), libs.join('\n').toLocal8Bit());
}

void TestExportLib::dialogEscapeWaitsForWorker()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 400 libraries keep the export running when Escape arrives.
    QStringList libs = makeLibraries(dir.filePath("src"), 400);
    DExportLibDlg dlg(nullptr);
    dlg.setPathsOfLibs(&libs);
    dlg.init();
    dlg.show();
    dlg.checkBoxCopyLibs->setChecked(true);
    dlg.editCopyLibsToDirPath->setText(dir.filePath("copies"));
    dlg.btnExport->click();
    QVERIFY(dlg.isExporting());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    // Right after Escape the dialog is no longer exporting and is hidden, so the key handling has
    // already ended the worker.
    QVERIFY(!dlg.isExporting());
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    // The worker has ended: nothing more appears in the folder.
    const int copied = QDir(dir.filePath("copies")).entryList(QDir::Files).size();
    // Counts the copies again after letting events and 50 ms pass; an unchanged count means no
    // copy continued after the close.
    QCoreApplication::processEvents();
    QThread::msleep(50);
    QCOMPARE(QDir(dir.filePath("copies")).entryList(QDir::Files).size(), copied);
    // Delivers deleteLater requests posted during the close while the dialog is still in scope.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestExportLib::dialogKeepsPathsAsText_data()
{
    QTest::addColumn<QString>("folder");
    // Each row puts text that looks like a tag or an HTML entity into the folder name.
    QTest::newRow("tag") << "a<b>c";
    QTest::newRow("entity lt") << "x&lt;y";
    QTest::newRow("entity amp") << "x&amp;y";
    QTest::newRow("tag alone on a line") << "<b>";
    QTest::newRow("blanks and quote") << "two  spaces \"q\"";
}

// Both the pane and the list file hold the paths exactly, never read as markup.
void TestExportLib::dialogKeepsPathsAsText()
{
    QFETCH(QString, folder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList libs = makeLibraries(dir.filePath(folder), 2);
    // A path that does not exist is put first, so one failure out of three is expected.
    libs.prepend(QStringLiteral("/opt/%1/libz.so.1").arg(folder));
    DExportLibDlg dlg(nullptr);
    dlg.setPathsOfLibs(&libs);
    dlg.init();
    // The pane must show the exact characters; reading them as markup would drop tags or turn
    // entities into other characters.
    QCOMPARE(dlg.editLibsInfo->toPlainText(), libs.join('\n'));
    dlg.checkBoxExportInfo->setChecked(true);
    dlg.editExportInfoPath->setText(dir.filePath("list.txt"));
    dlg.checkBoxCopyLibs->setChecked(true);
    dlg.editCopyLibsToDirPath->setText(dir.filePath("copies"));
    dlg.btnExport->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.isExporting(), 60000);
    QCOMPARE(readFile(dir.filePath("list.txt")), libs.join('\n').toLocal8Bit());
    // The two real libraries are copied under their own names; /opt/... is missing.
    QCOMPARE(dlg.editProgress->text(), QStringLiteral("结束处理。") + summary(2, 1, 3));
    QCOMPARE(QDir(dir.filePath("copies")).entryList(QDir::Files).size(), 2);
}

QTEST_MAIN(TestExportLib)
#include "TestExportLib.moc"
