/*
 * Tests the rpath dialog and the widget it hosts by driving real clicks against ELF fixtures built
 * once per run in a temporary folder. RpathProbe exposes the widget's protected fields.
 * chooseThroughDialog answers the modal file dialog through ModalCatcher and records what that
 * dialog showed. modify fills the two input fields, clicks the modify button and captures the
 * process's error stream around the click. The data-driven cases pair each fixture with the run
 * path or result text expected, and a last case opens the dialog twice from the main window.
 */
#include "PelfFixtures.h"

#include "MdiMainWindow.h"
#include "biz/ui/DSetRpathDlg.h"
#include "biz/ui/DSetRpathWidget.h"
#include "tests/fixtures/FileDialogAnswer.h"
#include "tests/fixtures/ModalCatcher.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// Calls init() in its constructor so every test gets a fully built widget with no parent, and
// re-exports the protected button and edit members so tests can click and read them directly.
class RpathProbe : public DSetRpathWidget
{
public:
    RpathProbe()
        : DSetRpathWidget(nullptr)
    {
        init();
    }
    using DSetRpathWidget::btnModifyRpath;
    using DSetRpathWidget::btnPelfSelFile;
    using DSetRpathWidget::cacheLastOpenFile;
    using DSetRpathWidget::editModifyResult;
    using DSetRpathWidget::editPelfFile;
    using DSetRpathWidget::editRpath;
};

// What a file dialog showed while it was open. libraryPath starts as "unseen" so that a dialog
// that never appeared cannot pass for one that saw an empty LD_LIBRARY_PATH.
struct DialogSeen {
    QString caption;
    QStringList filters;
    QString folder;
    QByteArray libraryPath = "unseen";
};

// Runs the widget's file dialog, answering it with file (cancelling when empty).
DialogSeen chooseThroughDialog(RpathProbe& probe, const QString& file)
{
    DialogSeen seen;
    // Any modal that is not a QFileDialog is closed unanswered, so an unexpected message box
    // cannot block the click below forever.
    ModalCatcher catcher([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr) {
            modal->close();
            return;
        }
        seen.caption = dialog->windowTitle();
        seen.filters = dialog->nameFilters();
        seen.folder = dialog->directory().absolutePath();
        // Read while the dialog is still open, so the test can check what the widget does to the
        // environment during the dialog as opposed to after it.
        seen.libraryPath = qgetenv("LD_LIBRARY_PATH");
        if (file.isEmpty())
            dialog->reject();
        else
            FileDialogAnswer::choose(dialog, file);
    });
    // The click returns only after the modal has been handled, so seen is complete by the time it
    // is returned.
    QTest::mouseClick(probe.btnPelfSelFile, Qt::LeftButton);
    return seen;
}

QString modify(RpathProbe& probe, const QString& file, const QString& runPath, QByteArray* errorOutput = nullptr)
{
    probe.editPelfFile->setText(file);
    probe.editRpath->setText(runPath);
    // Seeded with a value the widget never writes, so reading it back proves the click replaced
    // the result text.
    probe.editModifyResult->setText(QStringLiteral("stale"));
    CapturedStreams streams;
    streams.start();
    QTest::mouseClick(probe.btnModifyRpath, Qt::LeftButton);
    // Capture is stopped before the result is read, so only output produced during the click
    // reaches errorOutput.
    streams.stop();
    if (errorOutput != nullptr)
        *errorOutput = streams.err;
    return probe.editModifyResult->text();
}

} // namespace

class TestSetRpathDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dialogLayout();
    void widgetRows();
    void chosenFileShowsRunPath_data();
    void chosenFileShowsRunPath();
    void cancelledDialogChangesNothing();
    void modifyShowsResult_data();
    void modifyShowsResult();
    void optionLikeFileNameIsAFile();
    void mainWindowButtonOpensDialog();

private:
    QTemporaryDir workDir_;
    PelfFixtures fixtures_;
};

// Builds all ELF fixtures once into workDir_; every later test copies or reads from them, so a
// failed build stops the whole run here.
void TestSetRpathDlg::initTestCase()
{
    QVERIFY(workDir_.isValid());
    QString error;
    QVERIFY2(fixtures_.build(workDir_.path(), error), qPrintable(error));
    // Cleared so an inherited value cannot change the error output that the failure cases compare
    // line by line.
    qunsetenv("PATCHELF_DEBUG");
}

void TestSetRpathDlg::dialogLayout()
{
    DSetRpathDlg dlg(nullptr);
    dlg.init();
    QCOMPARE(dlg.windowTitle(), QStringLiteral("rpath设置"));
    QCOMPARE(dlg.minimumSize(), QSize(720, 200));
    auto* layout = qobject_cast<QVBoxLayout*>(dlg.layout());
    QVERIFY(layout != nullptr);
    QCOMPARE(layout->count(), 1);
    auto* widget = qobject_cast<DSetRpathWidget*>(layout->itemAt(0)->widget());
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->parent(), &dlg);
    // The single hosted widget has stretch 1, so it takes all extra height when the dialog grows
    // past its 720x200 minimum.
    QCOMPARE(layout->stretch(0), 1);
    // init() of the hosted widget has run.
    QVERIFY(widget->findChild<QLineEdit*>(QStringLiteral("editPelfFile")) != nullptr);

    // Closing is never refused.
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QVERIFY(dlg.close());
    QVERIFY(!dlg.isVisible());
}

void TestSetRpathDlg::widgetRows()
{
    RpathProbe probe;
    auto* layout = qobject_cast<QVBoxLayout*>(probe.layout());
    QVERIFY(layout != nullptr);
    // Three rows plus a trailing spacer that keeps the rows packed at the top.
    QCOMPARE(layout->count(), 4);
    QVERIFY(layout->itemAt(3)->spacerItem() != nullptr);

    struct Row {
        QString label;
        QLineEdit* edit;
        QPushButton* button;
        QString buttonText;
    };
    const Row rows[] = {
        {QStringLiteral("可执行文件"), probe.editPelfFile, probe.btnPelfSelFile, QStringLiteral("选择可执行文件...")},
        {QStringLiteral("RPATH"), probe.editRpath, probe.btnModifyRpath, QStringLiteral("修改RPATH")},
        {QStringLiteral("修改结果"), probe.editModifyResult, nullptr, QString()},
    };
    for (int i = 0; i < 3; ++i) {
        auto* row = qobject_cast<QHBoxLayout*>(layout->itemAt(i)->layout());
        QVERIFY(row != nullptr);
        QCOMPARE(row->count(), rows[i].button ? 3 : 2);
        auto* label = qobject_cast<QLabel*>(row->itemAt(0)->widget());
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), rows[i].label);
        QCOMPARE(row->itemAt(1)->widget(), rows[i].edit);
        // Labels keep their natural width and edits take the spare width in every row.
        QCOMPARE(row->stretch(0), 0);
        QCOMPARE(row->stretch(1), 1);
        if (rows[i].button) {
            QCOMPARE(row->itemAt(2)->widget(), rows[i].button);
            QCOMPARE(rows[i].button->text(), rows[i].buttonText);
        }
        QVERIFY(rows[i].edit->text().isEmpty());
    }
    QVERIFY(!probe.editPelfFile->isReadOnly());
    QVERIFY(!probe.editRpath->isReadOnly());
    QVERIFY(probe.editModifyResult->isReadOnly());
    // No file has been chosen yet, which is why the first dialog in chosenFileShowsRunPath starts
    // in the home folder.
    QVERIFY(probe.cacheLastOpenFile.isEmpty());
}

void TestSetRpathDlg::chosenFileShowsRunPath_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("shown");
    QTest::newRow("runpath") << "runpath" << "$ORIGIN/lib";
    QTest::newRow("rpath") << "rpath" << "$ORIGIN/old";
    QTest::newRow("none") << "none" << "";
    QTest::newRow("static") << "static" << "";
    QTest::newRow("text") << "text" << "";
    // 4095 and 4096 bytes are the two sides of a length limit: the first run path appears whole,
    // the second leaves the field empty instead of showing a truncated value.
    QTest::newRow("4095 bytes, shown whole") << "long4095" << QString::fromLatin1(PelfFixtures::longRunPath(4095));
    QTest::newRow("4096 bytes, not shown") << "long4096" << "";
}

void TestSetRpathDlg::chosenFileShowsRunPath()
{
    QFETCH(QString, fixture);
    QFETCH(QString, shown);
    // Reached through a link to its folder: the field shows the path as the
    // dialog gave it, the next dialog starts at the canonical one.
    QTemporaryDir dir;
    const QString real = dir.filePath("real");
    fixtures_.copyInto(fixture, real, QString());
    // The fixture is reached as dir/link/<fixture>, so the chosen path and the canonical one
    // differ only in the link's folder.
    QVERIFY(QFile::link(real, dir.filePath("link")));
    const QString chosen = dir.filePath("link/") + fixture;

    qputenv("LD_LIBRARY_PATH", "/opt/bundled/lib");
    RpathProbe probe;
    probe.editRpath->setText("old text");
    probe.editModifyResult->setText("修改成功");
    // The edits are pre-filled so the checks below can tell that a chosen file replaces the run
    // path text and clears the result.
    const DialogSeen first = chooseThroughDialog(probe, chosen);
    const QByteArray afterwards = qgetenv("LD_LIBRARY_PATH");
    qunsetenv("LD_LIBRARY_PATH");

    QCOMPARE(first.caption, QStringLiteral("选择可执行文件"));
    QCOMPARE(first.filters, QStringList{"all files(*)"});
    QCOMPARE(first.folder, QDir::homePath());
    // An unset variable and an empty one compare equal here, so this accepts the widget either
    // clearing or unsetting LD_LIBRARY_PATH while its dialog is open.
    QCOMPARE(first.libraryPath, QByteArray(""));
    // The original value must come back once the dialog closes.
    QCOMPARE(afterwards, QByteArray("/opt/bundled/lib"));

    QCOMPARE(probe.editPelfFile->text(), chosen);
    // For the fixtures without a readable run path, and for the 4096-byte one, the old "old text"
    // must become empty and not stay.
    QCOMPARE(probe.editRpath->text(), shown);
    QCOMPARE(probe.editModifyResult->text(), QString());
    const QString canonical = QFileInfo(real + "/" + fixture).canonicalFilePath();
    QCOMPARE(probe.cacheLastOpenFile, canonical);

    const DialogSeen second = chooseThroughDialog(probe, QString());
    // The second dialog opens in the folder of the cached canonical path, meaning dir/real, not
    // the dir/link the user picked through.
    QCOMPARE(second.folder, QFileInfo(canonical).absolutePath());
}

void TestSetRpathDlg::cancelledDialogChangesNothing()
{
    RpathProbe probe;
    // Sets the file field and cache the same way a dialog answer would, without opening a dialog.
    probe.applyChosenFile(fixtures_.path("runpath"));
    probe.editRpath->setText("/typed");
    probe.editModifyResult->setText("修改失败");
    const QString cache = probe.cacheLastOpenFile;
    QVERIFY(!cache.isEmpty());

    // The dialog is rejected; every field and the cached path must keep the values set above.
    const DialogSeen seen = chooseThroughDialog(probe, QString());
    QCOMPARE(seen.caption, QStringLiteral("选择可执行文件"));
    QCOMPARE(probe.editPelfFile->text(), fixtures_.path("runpath"));
    QCOMPARE(probe.editRpath->text(), QStringLiteral("/typed"));
    QCOMPARE(probe.editModifyResult->text(), QStringLiteral("修改失败"));
    QCOMPARE(probe.cacheLastOpenFile, cache);
}

void TestSetRpathDlg::modifyShowsResult_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("runPath");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("none gets one") << "none" << "$ORIGIN/lib" << true;
    QTest::newRow("runpath becomes rpath") << "runpath" << "$ORIGIN/lib" << true;
    QTest::newRow("rpath replaced") << "rpath" << "$ORIGIN/lib" << true;
    // An empty run path counts as success and leaves an empty RPATH entry.
    QTest::newRow("empty run path") << "rpath" << "" << true;
    QTest::newRow("text file") << "text" << "$ORIGIN/lib" << false;
    QTest::newRow("static") << "static" << "$ORIGIN/lib" << false;
    QTest::newRow("missing file") << "missing" << "$ORIGIN/lib" << false;
    QTest::newRow("empty file field") << "" << "$ORIGIN/lib" << false;
    // The three colon cases put an empty element into the run path list, and each one is expected
    // to be refused.
    QTest::newRow("trailing colon") << "none" << "$ORIGIN/lib:" << false;
    QTest::newRow("leading colon") << "none" << ":$ORIGIN/lib" << false;
    QTest::newRow("doubled colon") << "none" << "/usr/lib::$ORIGIN/lib" << false;
}

void TestSetRpathDlg::modifyShowsResult()
{
    QFETCH(QString, fixture);
    QFETCH(QString, runPath);
    QFETCH(bool, succeeds);
    QTemporaryDir dir;
    QString file;
    // "missing" names a path in dir that is never created; an empty fixture leaves the file field
    // empty.
    if (fixture == "missing")
        file = dir.filePath("missing");
    else if (!fixture.isEmpty())
        file = fixtures_.copyInto(fixture, dir.path(), "lib");
    // Snapshot of the file's bytes, used to show that a refused change leaves the file exactly as
    // it was.
    const QByteArray before = file.isEmpty() ? QByteArray() : PelfFixtures::readBytes(file);

    RpathProbe probe;
    QByteArray errorOutput;
    const QString shown = modify(probe, file, runPath, &errorOutput);
    QCOMPARE(shown, succeeds ? QStringLiteral("修改成功") : QStringLiteral("修改失败"));
    // The typed texts stay as they were.
    QCOMPARE(probe.editPelfFile->text(), file);
    QCOMPARE(probe.editRpath->text(), runPath);
    if (succeeds) {
        QCOMPARE(errorOutput, QByteArray());
        // Whatever the fixture had before, a success leaves exactly one RPATH entry, so a RUNPATH
        // entry is replaced by an RPATH one.
        QCOMPARE(PelfFixtures::runPathEntries(file), QStringList{"RPATH [" + runPath + "]"});
        // The program is only run when a run path was written.
        if (!runPath.isEmpty())
            QCOMPARE(PelfFixtures::runProgram(file), QByteArray("42\n"));
        // Reading the file back through the widget must show the run path that was just written.
        probe.applyChosenFile(file);
        QCOMPARE(probe.editRpath->text(), runPath);
    } else {
        // One line says why; the file is as it was.
        QVERIFY2(errorOutput.startsWith("patchelf: ") && errorOutput.count('\n') == 1, errorOutput.constData());
        if (!file.isEmpty())
            QCOMPARE(PelfFixtures::readBytes(file), before);
        // The file exists afterwards only if it existed before: the empty and missing cases must
        // not create anything.
        QCOMPARE(QFileInfo::exists(file), !file.isEmpty() && fixture != "missing");
    }
}

void TestSetRpathDlg::optionLikeFileNameIsAFile()
{
    // Typed relative names are files in the current folder, even when they
    // look like options: "--version" must not report success for nothing done.
    QTemporaryDir dir;
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    RpathProbe probe;
    QByteArray errorOutput;
    const QString missing = modify(probe, "--version", "$ORIGIN/lib", &errorOutput);
    QVERIFY(QFile::copy(fixtures_.path("none"), dir.filePath("--help")));
    const QString present = modify(probe, "--help", "$ORIGIN/lib");
    // Restored before any QCOMPARE, because a failed comparison returns from the test and would
    // leave the process in the temporary folder.
    QDir::setCurrent(saved);

    QCOMPARE(missing, QStringLiteral("修改失败"));
    // The error names the absolute path, which shows "--version" was resolved against the current
    // folder as a file name.
    QCOMPARE(errorOutput, "patchelf: getting info about '" + QFile::encodeName(dir.path())
                              + "/--version': No such file or directory\n");
    QCOMPARE(present, QStringLiteral("修改成功"));
    QCOMPARE(PelfFixtures::runPathEntries(dir.filePath("--help")), QStringList{"RPATH [$ORIGIN/lib]"});
}

void TestSetRpathDlg::mainWindowButtonOpensDialog()
{
    MdiMainWindow window(nullptr);
    window.init();
    QPushButton* button = nullptr;
    // The button is found by its visible text; if several buttons match, the last one is used.
    for (QPushButton* candidate : window.findChildren<QPushButton*>()) {
        if (candidate->text() == QStringLiteral("RPATH设置"))
            button = candidate;
    }
    QVERIFY(button != nullptr);
    for (int opening = 0; opening < 2; ++opening) {
        QString title;
        QString fileText = QStringLiteral("unseen");
        ModalCatcher catcher([&](QWidget* modal) {
            title = modal->windowTitle();
            auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("editPelfFile"));
            if (edit != nullptr) {
                fileText = edit->text();
                // Text typed before closing would still be visible on the next opening if the
                // dialog were reused.
                edit->setText(QStringLiteral("/typed/before/closing"));
            }
            modal->close();
        });
        button->click();
        // Exactly one modal per click.
        QCOMPARE(catcher.seen(), 1);
        QCOMPARE(title, QStringLiteral("rpath设置"));
        // Each opening is a fresh dialog.
        QCOMPARE(fileText, QString());
    }
}

QTEST_MAIN(TestSetRpathDlg)
#include "TestSetRpathDlg.moc"
