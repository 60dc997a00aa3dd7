/*
 * Runs the .deb and .rpm makers against scripts written into a scratch folder and checks how each
 * one handles the child process it starts. Each test makes a fresh widget with makeWidget, fills
 * in the application folder and name, presses the create button named in TKind, and reads the
 * output pane. init gives each test function, and each data row, its own random parent folder
 * holding an application tree and a stubs folder. The stubs folder is passed as the tool folder,
 * so a script written there under the program's name is what the maker runs.
 */
#include "biz/ui/DDebPackDlg.h"
#include "biz/ui/DDebPackWidget.h"
#include "biz/ui/DRpmPackDlg.h"
#include "biz/ui/DRpmPackWidget.h"
#include "tests/pkgmakers/PackMakerTestUtil.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

using namespace packtest;

// What both makers do with the child they start: a child that cannot start,
// output that arrives in pieces, and a dialog closed while the child runs.
namespace {

// Names each test needs for one kind: the program the maker starts from its tool folder, the
// object names of its create button and of the field that shows where the package goes, and the
// package file name expected for an application called "tool" with the form's default version
// fields.
struct TKind {
    QString program;
    const char* create;
    const char* shown;
    QString packName;
};

// Any name other than "deb" gives the rpm entries; the data rows use only these two spellings.
TKind kindOf(const QString& name)
{
    if (name == QLatin1String("deb"))
        return {"dpkg-deb", "btnCreateDebPack", "editOutDebFilePath", "tool_1.0.0_all.deb"};
    return {"rpmpack.sh", "btnCreateRpmPack", "editOutRpmFilePath", "tool-1.0.0-1.noarch.rpm"};
}

// Builds a widget with no parent, owned by the returned pointer, runs init on it and then points
// it at toolFolder, so whatever the test writes there under the program's name is what the maker
// starts.
std::unique_ptr<DPackMakerWidget> makeWidget(const QString& kind, const QString& toolFolder)
{
    std::unique_ptr<DPackMakerWidget> widget;
    if (kind == QLatin1String("deb"))
        widget = std::make_unique<DDebPackWidget>(nullptr);
    else
        widget = std::make_unique<DRpmPackWidget>(nullptr);
    widget->init();
    widget->setToolFolder(toolFolder);
    return widget;
}

} // namespace

class TestPackMakerRuns : public QObject
{
    Q_OBJECT

private:
    // One temporary folder serves the whole test object and is removed only when the object goes,
    // so each test works in a fresh random parent inside it.
    QTemporaryDir tmp;
    QString parent;
    QString app;
    QString stubs;

    void addKinds()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("deb") << "deb";
        QTest::newRow("rpm") << "rpm";
    }

private slots:
    void init()
    {
        QVERIFY(tmp.isValid());
        // The canonical path is used because later checks compare it with paths the widget shows.
        // The random number keeps the parents of different tests and data rows apart inside the
        // shared folder.
        parent = QFileInfo(tmp.path()).canonicalFilePath()
            + QStringLiteral("/parent%1").arg(QRandomGenerator::global()->generate());
        app = parent + "/app";
        stubs = parent + "/stubs";
        QVERIFY(QDir().mkpath(app + "/opt/tool"));
        QVERIFY(QDir().mkpath(stubs));
        // The application tree holds one file, so the maker has something to pack.
        QVERIFY(writeFile(app + "/opt/tool/data", "data\n"));
    }

    void startFailure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("present");
        QTest::newRow("deb missing") << "deb" << false;
        QTest::newRow("deb not executable") << "deb" << true;
        QTest::newRow("rpm missing") << "rpm" << false;
        QTest::newRow("rpm not executable") << "rpm" << true;
    }

    void startFailure()
    {
        QFETCH(QString, kind);
        QFETCH(bool, present);
        const TKind k = kindOf(kind);
        // In the rows with a file present, the program is written with writeFile rather than
        // writeScript, and the row names rely on that file not being runnable.
        if (present)
            QVERIFY(writeFile(stubs + "/" + k.program, "#!/bin/sh\nexit 0\n"));
        auto widget = makeWidget(kind, stubs);
        setText(*widget, "editAppDir", app);
        setText(*widget, "editAppName", "tool");
        // createAndWait must still report success although the child never starts; the failure
        // shows only in the output pane.
        QVERIFY(createAndWait(*widget, k.create));

        const QString output = outputText(*widget);
        // The output begins with the start-failure line, which names the full program path,
        // followed by a newline.
        QVERIFY2(output.startsWith("无法启动程序：" + stubs + "/" + k.program + "\n"), qPrintable(output));
        // No child ran, so the closing line carries no return code and endLineCode is expected to
        // give -1.
        QCOMPARE(endLineCode(output), -1);
        // After the failure the create button must be enabled again.
        QVERIFY(createEnabled(*widget, k.create));
        // The folder the package would have been written in is gone.
        QCOMPARE(QDir(parent).entryList({".corvane-*"}, QDir::AllEntries | QDir::Hidden), QStringList());

        // The maker is usable again at once.
        QVERIFY(writeScript(stubs + "/" + k.program, "echo again\n"));
        // writeScript puts a runnable program in the same place. A second run on the same widget
        // must succeed, so nothing left from the failed start may block the maker.
        QVERIFY(createAndWait(*widget, k.create));
        // Worked output: "again\n" from echo, then the newline the widget puts before its closing
        // line, then that line with code 0.
        QCOMPARE(outputText(*widget), QStringLiteral("again\n\n生成结束[处理进程返回码：0]"));
    }

    void characterSplitAcrossReads_data() { addKinds(); }

    // "生成中文\n" is four three-byte characters and a newline, thirteen bytes in all. left(4) holds
    // the first character and one byte of the second, mid(4, 1) holds the second byte, and mid(5)
    // holds the rest. The second character therefore arrives over three appends and must show up
    // once, whole.
    void characterSplitAcrossReads()
    {
        QFETCH(QString, kind);
        auto widget = makeWidget(kind, stubs);
        const QByteArray text = QStringLiteral("生成中文\n").toUtf8();
        widget->appendOutput(text.left(4));
        widget->appendOutput(text.mid(4, 1));
        widget->appendOutput(text.mid(5));
        QCOMPARE(outputText(*widget), QStringLiteral("生成中文\n"));
    }

    void characterSplitByChild_data() { addKinds(); }

    // The same split, made by a real child: the first printf sends two of the three bytes of the
    // first character, and the second printf sends its last byte and then the whole second
    // character.
    void characterSplitByChild()
    {
        QFETCH(QString, kind);
        const TKind k = kindOf(kind);
        // Two writes with a pause between, so the pieces usually come in two reads.
        QVERIFY(writeScript(stubs + "/" + k.program, "printf '\\344\\270'; sleep 0.2; printf '\\255\\346\\226\\207'\n"));
        auto widget = makeWidget(kind, stubs);
        setText(*widget, "editAppDir", app);
        setText(*widget, "editAppName", "tool");
        QVERIFY(createAndWait(*widget, k.create));
        // The script prints no newline, yet one still comes before the closing line, just as it
        // does after "again\n" in startFailure.
        QCOMPARE(outputText(*widget), QStringLiteral("中文\n生成结束[处理进程返回码：0]"));
    }

    // Closing the dialog ends the child and everything it started, and no
    // unfinished package is left where the maker showed it.
    void closeDuringBuild_data() { addKinds(); }

    void closeDuringBuild()
    {
        QFETCH(QString, kind);
        const TKind k = kindOf(kind);
        // The child writes its process numbers to this file on one line; the trailing newline
        // tells the test that the line is complete.
        const QString pids = parent + "/pids";
        const QString scratch = parent + "/scratch";
        QVERIFY(QDir().mkpath(scratch));
        QString toolFolder = stubs;
        const QByteArray oldPath = qgetenv("PATH");
        // The deb script writes to its fourth argument, which is expected to be the package path
        // the maker shows. It records its own number, the writer's and the sleep's.
        if (kind == QLatin1String("deb")) {
            // Writes part of the package, then works on in grandchildren: one
            // that only a KILL stops keeps writing the package.
            QVERIFY(writeScript(stubs + "/dpkg-deb",
                                "printf partial > \"$4\"\n"
                                "sh -c 'trap \"\" TERM; while :; do printf partial > \"$1\"; sleep 0.05; done' "
                                "writer \"$4\" &\n"
                                "writer=$!\nsleep 600 &\n"
                                "echo \"$$ $writer $!\" > '" + pids.toUtf8() + "'\nwait\n"));
        } else {
            // The shipped script, with an rpmbuild that never ends.
            toolFolder = QString::fromLocal8Bit(qgetenv("CORVANE_BINARY_DIR"));
            // rpmbuild records its parent's number and its own. exec keeps that number for sleep,
            // so the second recorded process is the one that must later disappear.
            QVERIFY(writeScript(stubs + "/rpmbuild", "echo \"$PPID $$\" > '" + pids.toUtf8() + "'\nexec sleep 600\n"));
            // PATH and TMPDIR are changed in the test's own environment, which the child takes on
            // when the click starts it. The scratch folder then shows whether the script's
            // temporary entries go away.
            qputenv("PATH", QFile::encodeName(stubs) + ":" + oldPath);
            qputenv("TMPDIR", QFile::encodeName(scratch));
        }

        auto* dialog = kind == QLatin1String("deb") ? static_cast<DPackMakerDlg*>(new DDebPackDlg(nullptr))
                                                     : static_cast<DPackMakerDlg*>(new DRpmPackDlg(nullptr));
        dialog->init();
        auto* widget = dialog->findChild<DPackMakerWidget*>();
        widget->setToolFolder(toolFolder);
        setText(*widget, "editAppDir", app);
        setText(*widget, "editAppName", "tool");
        dialog->show();
        widget->findChild<QPushButton*>(QString::fromLatin1(k.create))->click();
        // Both are restored right after the click; the running child keeps the environment it
        // started with.
        qputenv("PATH", oldPath);
        qunsetenv("TMPDIR");
        // Allows up to a minute for the child to get as far as recording its processes.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(pids).endsWith('\n'), 60000);
        const QList<QByteArray> started = readFile(pids).trimmed().split(' ');
        // There are three numbers for deb and two for rpm.
        QVERIFY(started.size() >= 2);
        const QString shown = shownPath(*widget, k.shown);
        // The package is shown beside the application folder, directly in parent.
        QCOMPARE(shown, parent + "/" + k.packName);
        // The child must still be running when the dialog is closed.
        QVERIFY(widget->isRunning());

        // Closing must hide the dialog; it is deleted before any check on files or processes.
        dialog->close();
        QVERIFY(!dialog->isVisible());
        delete dialog;

        // The package must be gone as soon as the dialog is deleted, before the test waits for any
        // process.
        QVERIFY(!QFileInfo::exists(shown));
        // Each recorded process, including the deb writer that ignores TERM, must be gone within
        // 30 seconds.
        for (const QByteArray& pid : started)
            QTRY_VERIFY2_WITH_TIMEOUT(processGone(pid.toLongLong()), pid.constData(), 30000);
        // Nothing of the group wrote the package again after its removal.
        QVERIFY(!QFileInfo::exists(shown));
        // For rpm, TMPDIR pointed here, so the script's temporary entries must be gone. For deb
        // nothing pointed here, so the folder stays empty.
        QCOMPARE(QDir(scratch).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(parent).entryList({".rpmpack*"}, QDir::Hidden | QDir::Files), QStringList());
        QCOMPARE(QDir(parent).entryList({".corvane-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    }
};

QTEST_MAIN(TestPackMakerRuns)
#include "TestPackMakerRuns.moc"
