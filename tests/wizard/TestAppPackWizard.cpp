/*
 * Drives the six-page packaging wizard through Qt Test slots: each builds a fresh DAppPackWizard
 * and calls init(), then show() where page navigation matters, before setting fields by name and
 * pressing next() or back(). Most checks compare page completeness, the current page id, button
 * states and the text of the overview and log panes. The static checks checkBeforeCreate,
 * DAppPackChecks and proposedOutputDir are also called directly on hand-built TAppPackInfo records
 * or paths, so the rules the pages enforce are confirmed again as they apply at the Finish button.
 * Message boxes are answered ahead through DMessageBox, collected with takeAnsweredBoxes and
 * cleared afterwards, so no modal box stalls a run or carries into the next one.
 */
#include "biz/ui/DAppPackChecks.h"
#include "biz/ui/DAppPackWizard.h"
#include "biz/ui/DCreateAppEvent.h"
#include "biz/ui/DPageAppFiles.h"
#include "biz/ui/DPageAppOtherInfo.h"
#include "biz/ui/DPageCreateAppPackage.h"
#include "biz/ui/DMessageBox.h"
#include "tests/fixtures/InstallFolderCases.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextEdit>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

QString logText(DAppPackWizard& wizard)
{
    // Finds the log pane by its object name and dereferences the result directly, so every test
    // using this must have called init() first.
    return wizard.findChild<QTextEdit*>("editLog")->toPlainText();
}

// Fills every field of the wizard with values from which the record is checked.
void fillAll(DAppPackWizard& wizard, const QString& appDir)
{
    // The e-mail and both names are the fields page 0 needs before Next is enabled; the other
    // values are checked line by line in the overview test.
    wizard.setField("appNameEng", "MyApp");
    wizard.setField("appNameChs", QStringLiteral("我的应用"));
    wizard.setField("appVersion", "2.1.0");
    wizard.setField("appPublisher", "Example Inc.");
    wizard.setField("appWebsite", "https://www.example.com");
    wizard.setField("appAuthor", "norwen");
    wizard.setField("appEmail", "none@example.com");
    wizard.setField("appInstallDefaultParentDir", "/opt");
    wizard.setField("appInstallDir", "myapp");
    wizard.setField("appLocalFilesDir", appDir);
    wizard.setField("appMainExePath", appDir + "/bin/run");
    wizard.setField("appIconPath", appDir + "/share/app.png");
    // The markup-like part of the desktop file name checks that the overview shows names as plain
    // text and that the record keeps them unchanged.
    wizard.setField("appDesktopPath", appDir + "/share/my<b>app.desktop");
}

} // namespace

// Each private slot is one Qt Test case; a slot ending in _data supplies the rows for the slot of
// the same name, which reads them with QFETCH.
class TestAppPackWizard : public QObject
{
    Q_OBJECT

private slots:
    void frame();
    void appInfoCompleteness_data();
    void appInfoCompleteness();
    void maximumLengths_data();
    void maximumLengths();
    void filesAndOutputPagesNeedTheirFolders();
    void proposedOutputDir();
    void overview();
    void logPaneRule();
    void eventTypes();
    void emptyReportWritesConsoleLine();
    void consoleLineLeavesAtOnce_data();
    void consoleLineLeavesAtOnce();
    void checkBeforeCreate_data();
    void checkBeforeCreate();
    void fieldsKeptGoingBackAndForth_data();
    void fieldsKeptGoingBackAndForth();
    void installFolderRefusedLikeVelloc_data();
    void installFolderRefusedLikeVelloc();
    void englishNameMustBeAFileName_data();
    void englishNameMustBeAFileName();
    void folderThroughLinkStoredCanonical();
    void folderRecheckedAtCreate_data();
    void folderRecheckedAtCreate();
};

// Checks the fixed frame: window title, a minimum size of 1024x768, page ids 0 to 5 with titles
// numbered 1/6 to 6/6, the subtitle of the last page and the four button labels.
void TestAppPackWizard::frame()
{
    DAppPackWizard wizard(nullptr);
    wizard.init();
    QCOMPARE(wizard.windowTitle(), QStringLiteral("制作应用安装包 - 向导"));
    QCOMPARE(wizard.minimumSize(), QSize(1024, 768));
    const QStringList titles = {"1/6 应用软件信息",       "2/6 应用软件在目标机上的文件夹", "3/6 应用软件包含的文件信息",
                                "4/6 应用软件外观",       "5/6 其他",                       "6/6 生成安装包"};
    QCOMPARE(wizard.pageIds(), (QList<int>{0, 1, 2, 3, 4, 5}));
    for (int i = 0; i < titles.size(); ++i) {
        QCOMPARE(wizard.page(i)->title(), titles[i]);
    }
    QCOMPARE(wizard.page(5)->subTitle(), QStringLiteral("根据前续的配置，生成安装包"));
    QCOMPARE(wizard.button(QWizard::FinishButton)->text(), QStringLiteral("生成"));
    QCOMPARE(wizard.button(QWizard::CancelButton)->text(), QStringLiteral("取消"));
    QCOMPARE(wizard.buttonText(QWizard::BackButton), QStringLiteral("上一步"));
    QCOMPARE(wizard.buttonText(QWizard::NextButton), QStringLiteral("下一步"));
    // With this option set, the first page shows no Back button.
    QVERIFY(wizard.testOption(QWizard::NoBackButtonOnStartPage));
}

// Rows for the first page's completeness rule: both names must be filled and the e-mail must have
// text on both sides of an at sign.
void TestAppPackWizard::appInfoCompleteness_data()
{
    QTest::addColumn<QString>("nameEng");
    QTest::addColumn<QString>("nameChs");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("complete");

    QTest::newRow("all filled") << "MyApp" << QStringLiteral("我的应用") << "a@b" << true;
    QTest::newRow("no English name") << "" << QStringLiteral("我的应用") << "a@b" << false;
    QTest::newRow("no Chinese name") << "MyApp" << "" << "a@b" << false;
    QTest::newRow("no e-mail") << "MyApp" << QStringLiteral("我的应用") << "" << false;
    QTest::newRow("e-mail without at sign") << "MyApp" << QStringLiteral("我的应用") << "none" << false;
    QTest::newRow("e-mail begins with at sign") << "MyApp" << QStringLiteral("我的应用") << "@example.com" << false;
    QTest::newRow("e-mail ends with at sign") << "MyApp" << QStringLiteral("我的应用") << "none@" << false;
    // Two at signs still count as complete, since "a" comes before the first at sign and "c" after
    // the last; the rule does not ask for exactly one.
    QTest::newRow("two at signs") << "MyApp" << QStringLiteral("我的应用") << "a@b@c" << true;
}

void TestAppPackWizard::appInfoCompleteness()
{
    QFETCH(QString, nameEng);
    QFETCH(QString, nameChs);
    QFETCH(QString, email);
    QFETCH(bool, complete);

    DAppPackWizard wizard(nullptr);
    wizard.init();
    // The wizard is shown so that the Next button's enabled state follows isComplete() of the
    // current page.
    wizard.show();
    wizard.setField("appNameEng", nameEng);
    wizard.setField("appNameChs", nameChs);
    wizard.setField("appEmail", email);
    QCOMPARE(wizard.currentId(), 0);
    QCOMPARE(wizard.currentPage()->isComplete(), complete);
    // Next must be enabled exactly when the page reports itself complete.
    QCOMPARE(wizard.button(QWizard::NextButton)->isEnabled(), complete);
}

// Rows give the most characters each text field keeps.
void TestAppPackWizard::maximumLengths_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("length");

    QTest::newRow("English name") << "appNameEng" << 64;
    QTest::newRow("Chinese name") << "appNameChs" << 64;
    QTest::newRow("version") << "appVersion" << 64;
    QTest::newRow("publisher") << "appPublisher" << 128;
    QTest::newRow("website") << "appWebsite" << 254;
    QTest::newRow("author") << "appAuthor" << 64;
    QTest::newRow("e-mail") << "appEmail" << 254;
}

void TestAppPackWizard::maximumLengths()
{
    QFETCH(QString, field);
    QFETCH(int, length);

    DAppPackWizard wizard(nullptr);
    wizard.init();
    // The 402-character value is longer than every limit, so the stored value must be cut to the
    // row's length, for example 254 for the website.
    wizard.setField(field, QString(400, QLatin1Char('x')) + "@y");
    QCOMPARE(wizard.field(field).toString().size(), length);
}

// Walks to page 2 and page 4 to check that each stays incomplete until its folder field holds a
// value.
void TestAppPackWizard::filesAndOutputPagesNeedTheirFolders()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QVERIFY(QDir().mkpath(work.filePath("app")));

    DAppPackWizard wizard(nullptr);
    wizard.init();
    wizard.show();
    wizard.setField("appNameEng", "MyApp");
    wizard.setField("appNameChs", QStringLiteral("我的应用"));
    wizard.setField("appEmail", "none@example.com");
    // The default install folder fields are enough to leave page 1, so two presses land on page id
    // 2.
    wizard.next();
    wizard.next();
    QCOMPARE(wizard.currentId(), 2);
    auto* folderEdit = wizard.currentPage()->findChildren<QLineEdit*>().value(0);
    // The folder is only chosen, not typed, so its line edit is read-only and the field is set
    // directly here.
    QVERIFY(folderEdit->isReadOnly());
    QVERIFY(!wizard.currentPage()->isComplete());
    wizard.setField("appLocalFilesDir", work.filePath("app"));
    QVERIFY(wizard.currentPage()->isComplete());
    wizard.next();
    wizard.next();
    QCOMPARE(wizard.currentId(), 4);
    // Page 4 proposes the canonical parent of the application folder: work/app gives the work
    // folder with links resolved.
    QCOMPARE(wizard.field("appInstallPackageFilePath").toString(), QFileInfo(work.path()).canonicalFilePath());
    QVERIFY(wizard.currentPage()->isComplete());
    wizard.setField("appInstallPackageFilePath", QString());
    QVERIFY(!wizard.currentPage()->isComplete());
    QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());

    // A value set by hand does not survive leaving and re-entering page 4: coming back from page 5
    // proposes the canonical parent again.
    wizard.setField("appInstallPackageFilePath", "/somewhere/else");
    wizard.next();
    QCOMPARE(wizard.currentId(), 5);
    wizard.back();
    QCOMPARE(wizard.field("appInstallPackageFilePath").toString(), QFileInfo(work.path()).canonicalFilePath());
}

// proposedOutputDir returns the canonical parent of an existing folder, following a link to its
// target first, and falls back to the tmp folder under home when the folder does not exist.
void TestAppPackWizard::proposedOutputDir()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QVERIFY(QDir().mkpath(work.filePath("app")));
    QVERIFY(QFile::link(work.filePath("app"), work.filePath("link")));
    QVERIFY(QDir().mkpath(work.filePath("deep/inner")));
    const QString canonical = QFileInfo(work.path()).canonicalFilePath();
    QCOMPARE(DPageAppOtherInfo::proposedOutputDir(work.filePath("app")), canonical);
    // work/link points at work/app, so its proposal is the same canonical work folder, not the
    // folder holding the link.
    QCOMPARE(DPageAppOtherInfo::proposedOutputDir(work.filePath("link")), canonical);
    // work/deep/inner yields work/deep: only one level is removed.
    QCOMPARE(DPageAppOtherInfo::proposedOutputDir(work.filePath("deep/inner")), canonical + "/deep");
    QCOMPARE(DPageAppOtherInfo::proposedOutputDir(work.filePath("missing")), QDir::homePath() + "/tmp");
}

void TestAppPackWizard::overview()
{
    DAppPackWizard wizard(nullptr);
    wizard.init();
    wizard.show();
    // /home/user/myapp need not exist; its output proposal is then the tmp folder under home,
    // which the last overview line expects.
    fillAll(wizard, "/home/user/myapp");
    for (int i = 0; i < 5; ++i) {
        wizard.next();
    }
    QCOMPARE(wizard.currentId(), 5);
    // The overview was built when page 5 was entered, so a field set afterwards does not appear in
    // it.
    wizard.setField("appInstallPackageFilePath", "/ignored-until-shown-again");

    const QString expected = QStringList{
        "应用软件名(英文) \t\t: MyApp",
        "应用软件名(中文) \t\t: 我的应用",
        "应用软件版本号 \t\t: 2.1.0",
        "应用软件发行商 \t\t: Example Inc.",
        "应用软件网址 \t\t: https://www.example.com",
        "应用软件作者 \t\t: norwen",
        "E-mail\t \t\t: none@example.com",
        "安装时的默认上级目录 \t\t: /opt",
        "安装文件夹名称 \t\t: myapp",
        "应用软件目录 \t\t: /home/user/myapp",
        "主运行文件\t \t\t: /home/user/myapp/bin/run",
        "安装完后可选运行 \t\t: 0",
        "应用软件图标文件 \t\t: /home/user/myapp/share/app.png",
        "应用软件桌面文件 \t\t: /home/user/myapp/share/my<b>app.desktop",
        "在桌面上创建快捷方式 \t\t: 0",
        "在开始菜单上创建快捷方式 \t: 0",
        "生成应用软件安装包的目录 \t: " + QDir::homePath() + "/tmp",
    }.join('\n');
    // Comparing line lists makes a failure point at the differing line rather than at the whole
    // text.
    QCOMPARE(wizard.findChild<QTextEdit*>("editOverview")->toPlainText().split(QLatin1Char('\n')), expected.split(QLatin1Char('\n')));

    const TAppPackInfo& info = *wizard.getAppPackInfo();
    // The record keeps only the file name of the icon and of the desktop file, not their folders.
    QCOMPARE(info.install.appIcon, std::string("app.png"));
    QCOMPARE(info.install.desktopFile, std::string("my<b>app.desktop"));
    // No package name is filled in by the time the last page is shown.
    QCOMPARE(info.other.installPkgName, std::string());
    QVERIFY(wizard.button(QWizard::FinishButton)->isEnabled());

    wizard.back();
    // Leaving the last page empties the overview, so it is rebuilt on the next visit.
    QCOMPARE(wizard.findChild<QTextEdit*>("editOverview")->toPlainText(), QString());
}

// Checks how updateHandleMessage writes to the log pane: a message with the flag false is appended
// as a new line, one with the flag true replaces the last line.
void TestAppPackWizard::logPaneRule()
{
    DAppPackWizard wizard(nullptr);
    wizard.init();

    wizard.updateHandleMessage("P0", true);
    QCOMPARE(logText(wizard), QStringLiteral("P0"));
    wizard.updateHandleMessage("A", false);
    QCOMPARE(logText(wizard), QStringLiteral("P0\nA"));
    // A, then P1 and P2 are each overwritten in turn, leaving P0 and P3.
    wizard.updateHandleMessage("P1", true);
    wizard.updateHandleMessage("P2", true);
    wizard.updateHandleMessage("P3", true);
    QCOMPARE(logText(wizard), QStringLiteral("P0\nP3"));
    wizard.updateHandleMessage("B", false);
    QCOMPARE(logText(wizard), QStringLiteral("P0\nP3\nB"));
    // An empty message with the flag true changes nothing.
    wizard.updateHandleMessage("", true);
    QCOMPARE(logText(wizard), QStringLiteral("P0\nP3\nB"));
    // Markup in a message is kept as literal text in the pane.
    wizard.updateHandleMessage("<b>markup stays text</b>", false);
    QCOMPARE(logText(wizard), QStringLiteral("P0\nP3\nB\n<b>markup stays text</b>"));
}

// Only events of type 1001 carry a report into the log; 1002 and 1003 are handled without writing
// anything.
void TestAppPackWizard::eventTypes()
{
    DAppPackWizard wizard(nullptr);
    wizard.init();
    QCoreApplication::postEvent(&wizard, new DCreateAppEvent(QEvent::Type(1001), "from worker"));
    QCoreApplication::postEvent(&wizard, new DCreateAppEvent(QEvent::Type(1002), "not a report"));
    // Posted events are delivered only here, so the log is checked after both were handled in
    // posting order.
    QCoreApplication::sendPostedEvents(&wizard);
    QCOMPARE(logText(wizard), QStringLiteral("from worker"));

    DCreateAppEvent other(QEvent::Type(1003), "x");
    QCoreApplication::sendEvent(&wizard, &other);
    DCreateAppEvent report(QEvent::Type(1001), "y");
    // sendEvent returns true for the report type, showing the wizard accepts it.
    QVERIFY(QCoreApplication::sendEvent(&wizard, &report));
    QCOMPARE(logText(wizard), QStringLiteral("from worker\ny"));
    // setMessage replaces the text that getMessage returns.
    report.setMessage("z");
    QCOMPARE(report.getMessage(), QStringLiteral("z"));
}

// Captures standard output while reports are written, to show that an empty report still writes a
// timestamped console line but adds nothing to the log pane.
void TestAppPackWizard::emptyReportWritesConsoleLine()
{
    DAppPackWizard wizard(nullptr);
    wizard.init();
    QTemporaryFile capture;
    QVERIFY(capture.open());
    // Flushing before and after swapping the descriptor keeps earlier buffered output out of the
    // capture and pushes the reports' output into it.
    std::fflush(stdout);
    // The original standard output is saved with dup and put back with dup2 afterwards, so later
    // tests print to the real console again.
    const int saved = ::dup(STDOUT_FILENO);
    QVERIFY(::dup2(capture.handle(), STDOUT_FILENO) >= 0);
    wizard.updateHandleMessage("", false);
    wizard.updateHandleMessage(QStringLiteral("开始打包"), false);
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    capture.seek(0);
    const QStringList lines = QString::fromUtf8(capture.readAll()).split('\n');
    // Two lines each end with a newline, so splitting gives three parts, the last one empty.
    QCOMPARE(lines.size(), 3);
    // Each console line starts with a bracketed timestamp to milliseconds, a space and the
    // message, which the capture group takes.
    const QRegularExpression stamp("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] (.*)$");
    QCOMPARE(stamp.match(lines[0]).captured(1), QString());
    QVERIFY(stamp.match(lines[0]).hasMatch());
    QCOMPARE(stamp.match(lines[1]).captured(1), QStringLiteral("开始打包"));
    QCOMPARE(lines[2], QString());
    // Only the non-empty report reaches the log pane.
    QCOMPARE(logText(wizard), QStringLiteral("开始打包"));
}

// With standard output redirected, a console line reaches the reader while
// the writer is still running, not only when it exits.
void TestAppPackWizard::consoleLineLeavesAtOnce_data()
{
    // A pipe and a regular file are the two kinds of redirection checked.
    QTest::addColumn<bool>("toFile");
    QTest::newRow("pipe") << false;
    QTest::newRow("file") << true;
}

void TestAppPackWizard::consoleLineLeavesAtOnce()
{
    QFETCH(bool, toFile);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString outputFile = dir.filePath("console");
    QProcess probe;
    if (toFile)
        probe.setStandardOutputFile(outputFile);
    // BUILDLOG_PROBE is the program started with the message as its only argument; the build
    // supplies its path.
    probe.start(QStringLiteral(BUILDLOG_PROBE), {QStringLiteral("完成打包")});
    QVERIFY(probe.waitForStarted());

    QByteArray seen;
    // For a file the whole file is reread on each poll; for a pipe new output is added to what was
    // read before, since readAllStandardOutput drains it.
    const auto lineSeen = [&] {
        if (toFile) {
            QFile file(outputFile);
            seen = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        } else {
            seen += probe.readAllStandardOutput();
        }
        return seen.endsWith(QStringLiteral("] 完成打包\n").toUtf8());
    };
    // The condition is polled, with events processed between tries, for up to 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(lineSeen(), 30000);
    // The probe must still be running when the line is seen, so the line was not flushed only when
    // the process exited.
    QCOMPARE(probe.state(), QProcess::Running);

    // Closing the probe's standard input precedes waiting for its normal exit with code 0.
    probe.closeWriteChannel();
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitCode(), 0);
}

// Rows pair a record with the message checkBeforeCreate must return; an empty message means the
// record may be built.
void TestAppPackWizard::checkBeforeCreate_data()
{
    QTest::addColumn<QString>("nameEng");
    QTest::addColumn<QString>("mainExe");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("message");

    const QString outside = QStringLiteral("选择的主执行程序文件，应该位于配置的“应用软件目录”里");
    const QString badName =
        QStringLiteral("应用软件名（英文）用作安装包的文件名，不能是“.”或“..”或只有空格，也不能包含“/”或控制字符");
    const QString noOutput = QStringLiteral("请选择保存生成的应用软件安装包的目录");
    QTest::newRow("ready") << "MyApp" << "app/run" << "out" << QString();
    // Leaving the main executable empty is not an error at this check.
    QTest::newRow("no main executable") << "MyApp" << "" << "out" << QString();
    // app2/run begins with the same characters as the app folder yet is refused, so containment is
    // judged by whole path components, not by a string prefix.
    QTest::newRow("main executable in a sibling folder") << "MyApp" << "app2/run" << "out" << outside;
    QTest::newRow("name with a slash") << "../MyApp" << "app/run" << "out" << badName;
    QTest::newRow("name is dot dot") << ".." << "app/run" << "out" << badName;
    QTest::newRow("name with a line break") << "My\nApp" << "app/run" << "out" << badName;
    QTest::newRow("name of blanks only") << "   " << "app/run" << "out" << badName;
    // An empty name gets the same message as a bad file name.
    QTest::newRow("no name") << "" << "app/run" << "out" << badName;
    QTest::newRow("no output folder") << "MyApp" << "app/run" << "" << noOutput;
}

void TestAppPackWizard::checkBeforeCreate()
{
    QFETCH(QString, nameEng);
    QFETCH(QString, mainExe);
    QFETCH(QString, output);
    QFETCH(QString, message);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    // Creates empty files at app/run and app2/run so that both main executable paths exist.
    for (const char* file : {"app/run", "app2/run"}) {
        QVERIFY(QDir().mkpath(QFileInfo(work.filePath(file)).absolutePath()));
        QFile f(work.filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    TAppPackInfo info;
    info.base.nameEng = nameEng.toStdString();
    info.files.localDir = work.filePath("app").toStdString();
    // An empty column stays an empty string instead of becoming the work folder's path.
    info.files.mainExePath = mainExe.isEmpty() ? std::string() : work.filePath(mainExe).toStdString();
    info.other.installPkgPath = output.isEmpty() ? std::string() : work.filePath(output).toStdString();
    QCOMPARE(DAppPackWizard::checkBeforeCreate(info), message);
}

namespace {

// The value every field holds in the back-and-forth table; page 5's folder is
// the one that page proposes each time it is shown.
QVariantMap sampleFields(const QString& appDir)
{
    // Every field a test sets, including the page 5 folder, which is computed with the same
    // function that page uses so re-proposing it leaves the value unchanged.
    return {
        {"appNameEng", "MyApp"},
        {"appNameChs", QStringLiteral("我的应用")},
        {"appVersion", "2.1.0"},
        {"appPublisher", "Example Inc."},
        {"appWebsite", "https://www.example.com"},
        {"appAuthor", "norwen"},
        {"appEmail", "none@example.com"},
        {"appInstallDefaultParentDir", "/opt"},
        {"appInstallDir", "myapp"},
        {"appLocalFilesDir", appDir},
        {"appMainExePath", appDir + "/run"},
        {"appAutoRun", false},
        {"appIconPath", appDir + "/app.png"},
        {"appDesktopPath", appDir + "/app.desktop"},
        {"appCreateShortcutOnDesktop", false},
        {"appCreateShortcutOnStartMenu", false},
        {"appInstallPackageFilePath", DPageAppOtherInfo::proposedOutputDir(appDir)},
    };
}

// Joins each box as title, bar, text, one box per line; no boxes give an empty string, so one
// comparison checks both how many boxes were shown and what they said.
QString boxTexts(const QList<DMessageBox::TBoxInfo>& boxes)
{
    QStringList texts;
    for (const DMessageBox::TBoxInfo& box : boxes)
        texts << box.title + "|" + box.text;
    return texts.join('\n');
}

// Page 1 filled, the wizard on page 2.
void toInstallFolderPage(DAppPackWizard& wizard)
{
    wizard.init();
    wizard.show();
    wizard.setField("appNameEng", "Demo");
    wizard.setField("appNameChs", QStringLiteral("演示"));
    wizard.setField("appEmail", "none@example.com");
    // The three fields set above are those page 0 requires, so this next() reaches page id 1.
    wizard.next();
}

} // namespace

// Each row is a sequence of presses, Next as N and Back as B, applied from page id 0.
void TestAppPackWizard::fieldsKeptGoingBackAndForth_data()
{
    // N: "下一步", B: "上一步"; the wizard starts on page 1.
    QTest::addColumn<QString>("steps");
    QTest::newRow("forward to the last page") << "NNNNN";
    QTest::newRow("last page back one and on") << "NNNNNBN";
    QTest::newRow("last page back to page 3 and on") << "NNNNNBBBNNN";
    QTest::newRow("last page back to page 2 and on") << "NNNNNBBBBNNNN";
    QTest::newRow("last page back to page 1 and on") << "NNNNNBBBBBNNNNN";
    QTest::newRow("zigzag") << "NBNNBNNNBBNNNNB";
    // Back on the first page and Next on the last leave the page unchanged, which the test mirrors
    // by clamping to 0 and 5.
    QTest::newRow("back on the first page") << "BNBBN";
}

void TestAppPackWizard::fieldsKeptGoingBackAndForth()
{
    QFETCH(QString, steps);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // The canonical path is used so that paths the wizard stores after resolving links equal the
    // expected values.
    const QString appDir = QFileInfo(work.path()).canonicalFilePath() + "/app";
    QVERIFY(QDir().mkpath(appDir));

    DAppPackWizard wizard(nullptr);
    wizard.init();
    wizard.show();
    const QVariantMap fields = sampleFields(appDir);
    for (auto it = fields.begin(); it != fields.end(); ++it)
        wizard.setField(it.key(), it.value());
    // A box would mean a page refused: answer it rather than hang, and fail below.
    DMessageBox::setNextAnswer(QMessageBox::Ok);

    int expectedPage = 0;
    for (int i = 0; i < steps.size(); ++i) {
        if (steps[i] == 'N') {
            wizard.next();
            // Next on the last page stays on page 5, so the expected id is capped there.
            expectedPage = qMin(expectedPage + 1, 5);
        } else {
            wizard.back();
            expectedPage = qMax(expectedPage - 1, 0);
        }
        const QString step = QStringLiteral("after step %1 (%2)").arg(i + 1).arg(steps.left(i + 1));
        QVERIFY2(wizard.currentId() == expectedPage, qPrintable(step));
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            // After every press, every field must still hold its sample value, showing that no
            // page resets or rewrites a field when shown or left.
            QVERIFY2(wizard.field(it.key()) == it.value(),
                     qPrintable(QStringLiteral("%1: %2 is \"%3\"").arg(step, it.key(), wizard.field(it.key()).toString())));
        }
        if (expectedPage == 5) {
            // What the build would use.
            const TAppPackInfo& info = *wizard.getAppPackInfo();
            QCOMPARE(info.appearance.iconPath, (appDir + "/app.png").toStdString());
            QCOMPARE(info.appearance.desktopPath, (appDir + "/app.desktop").toStdString());
            QCOMPARE(info.install.appIcon, std::string("app.png"));
            QCOMPARE(info.install.desktopFile, std::string("app.desktop"));
            QCOMPARE(info.files.localDir, appDir.toStdString());
            QCOMPARE(info.files.mainExePath, (appDir + "/run").toStdString());
            QCOMPARE(info.install.dir, std::string("myapp"));
        }
    }
    // An answered box would mean some page refused to move on.
    QVERIFY2(DMessageBox::takeAnsweredBoxes().isEmpty(), "no page refused");
    // Unused queued answers are dropped so they cannot answer a box in a later test.
    DMessageBox::clearNextAnswers();
}

void TestAppPackWizard::installFolderRefusedLikeVelloc_data()
{
    // The rows, with columns dir, parent and accepted, come from the shared install-folder
    // fixture.
    addInstallFolderRows();
}

// The rows velloc-gui refuses are refused on page 2 and again at "生成".
void TestAppPackWizard::installFolderRefusedLikeVelloc()
{
    QFETCH(QString, dir);
    QFETCH(QString, parent);
    QFETCH(bool, accepted);

    DAppPackWizard wizard(nullptr);
    toInstallFolderPage(wizard);
    QCOMPARE(wizard.currentId(), 1);
    wizard.setField("appInstallDir", dir);
    wizard.setField("appInstallDefaultParentDir", parent);
    DMessageBox::setNextAnswer(QMessageBox::Ok);
    wizard.next();
    // Taken at once so only the box raised by this next() is counted, then leftover answers are
    // cleared.
    const QList<DMessageBox::TBoxInfo> boxes = DMessageBox::takeAnsweredBoxes();
    DMessageBox::clearNextAnswers();
    // A refused row keeps the wizard on page id 1 and shows exactly one box with an error title
    // and the information icon.
    QCOMPARE(wizard.currentId(), accepted ? 2 : 1);
    QCOMPARE(boxes.size(), accepted ? 0 : 1);
    if (!accepted) {
        QCOMPARE(boxes[0].title, QStringLiteral("错误"));
        QCOMPARE(boxes[0].icon, QMessageBox::Information);
    }
    // A value set behind the page's back is caught at "生成".
    QTemporaryDir work;
    QVERIFY(work.isValid());
    TAppPackInfo info;
    info.base.nameEng = "Demo";
    // The same values are put into a record directly, bypassing the page, so checkBeforeCreate
    // must refuse them on its own.
    info.install.dir = dir.toStdString();
    info.install.defaultParentDir = parent.toStdString();
    info.files.localDir = work.path().toStdString();
    info.other.installPkgPath = work.path().toStdString();
    const QString problem = DAppPackWizard::checkBeforeCreate(info);
    QCOMPARE(problem.isEmpty(), accepted);
    if (!accepted)
        QCOMPARE(problem, boxes[0].text);
}

// Rows for which English names may serve as the package's file name.
void TestAppPackWizard::englishNameMustBeAFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << "MyApp" << true;
    QTest::newRow("blank inside") << "My App" << true;
    QTest::newRow("blanks only") << "   " << false;
    // U+3000, the ideographic space, counts as a blank, so a name made only of it is refused like
    // ordinary spaces.
    QTest::newRow("ideographic blank only") << QStringLiteral("\u3000") << false;
    QTest::newRow("tab only") << "\t" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("dot dot") << ".." << false;
}

void TestAppPackWizard::englishNameMustBeAFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    const QString message =
        QStringLiteral("应用软件名（英文）用作安装包的文件名，不能是“.”或“..”或只有空格，也不能包含“/”或控制字符");

    DAppPackWizard wizard(nullptr);
    wizard.init();
    wizard.show();
    wizard.setField("appNameEng", name);
    wizard.setField("appNameChs", QStringLiteral("我的应用"));
    wizard.setField("appEmail", "none@example.com");
    DMessageBox::setNextAnswer(QMessageBox::Ok);
    wizard.next();
    const QList<DMessageBox::TBoxInfo> boxes = DMessageBox::takeAnsweredBoxes();
    DMessageBox::clearNextAnswers();
    // A refused name keeps the wizard on page id 0 and shows one error box with the file-name
    // message.
    QCOMPARE(wizard.currentId(), accepted ? 1 : 0);
    QCOMPARE(boxTexts(boxes), accepted ? QString() : "错误|" + message);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    TAppPackInfo info;
    info.base.nameEng = name.toStdString();
    info.files.localDir = work.path().toStdString();
    info.other.installPkgPath = work.path().toStdString();
    // checkBeforeCreate applies the same rule and message to a record built directly.
    QCOMPARE(DAppPackWizard::checkBeforeCreate(info), accepted ? QString() : message);
}

// A folder reached through a symbolic link is stored as the real folder, like
// the main executable, so the executable's path begins with the folder's.
void TestAppPackWizard::folderThroughLinkStoredCanonical()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // The executable is made under the real folder and reached below through work/link, which
    // points at work/real.
    const QString real = QFileInfo(work.path()).canonicalFilePath() + "/real/app";
    QVERIFY(QDir().mkpath(real + "/bin"));
    QFile exe(real + "/bin/tool");
    QVERIFY(exe.open(QIODevice::WriteOnly));
    exe.write("#!/bin/sh\n");
    exe.close();
    QVERIFY(exe.setPermissions(exe.permissions() | QFile::ExeOwner));
    QVERIFY(QFile::link(work.filePath("real"), work.filePath("link")));
    const QString throughLink = work.filePath("link/app");

    DAppPackWizard wizard(nullptr);
    wizard.init();
    auto* files = qobject_cast<DPageAppFiles*>(wizard.page(2));
    QVERIFY(files);
    // applyAppFilesDir stores the folder with links resolved and returns true.
    QVERIFY(files->applyAppFilesDir(throughLink));
    QCOMPARE(wizard.field("appLocalFilesDir").toString(), real);
    QString chosen;
    // A main executable chosen through the link is accepted and reported by its canonical path, so
    // it begins with the stored folder.
    QCOMPARE(DAppPackChecks::checkMainExe(wizard.field("appLocalFilesDir").toString(), throughLink + "/bin/tool", chosen),
             DAppPackChecks::MainExeResult::Accepted);
    QCOMPARE(chosen, real + "/bin/tool");
    // A missing folder is refused with false and leaves the stored field unchanged.
    QVERIFY(!files->applyAppFilesDir(work.filePath("missing")));
    QCOMPARE(wizard.field("appLocalFilesDir").toString(), real);

    // Paths typed or set another way are made canonical at "生成".
    TAppPackInfo info;
    info.files.localDir = throughLink.toStdString();
    info.files.mainExePath = (real + "/bin/tool").toStdString();
    // useCanonicalFiles resolves links in both the folder and the main executable path of the
    // record.
    DAppPackChecks::useCanonicalFiles(info);
    QCOMPARE(info.files.localDir, real.toStdString());
    QCOMPARE(info.files.mainExePath, (real + "/bin/tool").toStdString());
    info.files.localDir = real.toStdString();
    info.files.mainExePath = (throughLink + "/bin/tool").toStdString();
    DAppPackChecks::useCanonicalFiles(info);
    QCOMPARE(info.files.mainExePath, (real + "/bin/tool").toStdString());
    info.files.mainExePath.clear();
    // An empty main executable path stays empty instead of being resolved to something.
    DAppPackChecks::useCanonicalFiles(info);
    QCOMPARE(info.files.mainExePath, std::string());
}

// Three ways the application folder can stop being a readable folder after it was chosen.
void TestAppPackWizard::folderRecheckedAtCreate_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("removed") << "remove";
    QTest::newRow("replaced by a file") << "file";
    QTest::newRow("replaced by a dangling link") << "dangling";
}

// The application folder is looked at again when "生成" is pressed: one that
// has gone since it was chosen stops the run with a message, before anything
// is staged.
void TestAppPackWizard::folderRecheckedAtCreate()
{
    QFETCH(QString, change);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString appDir = QFileInfo(work.path()).canonicalFilePath() + "/app";
    QVERIFY(QDir().mkpath(appDir));
    QFile(appDir + "/run").open(QIODevice::WriteOnly);

    DAppPackWizard wizard(nullptr);
    wizard.init();
    wizard.show();
    const QVariantMap fields = sampleFields(appDir);
    for (auto it = fields.begin(); it != fields.end(); ++it)
        wizard.setField(it.key(), it.value());
    // Clearing the main executable leaves the folder check as the only one that can fail.
    wizard.setField("appMainExePath", QString());
    for (int i = 0; i < 5; ++i)
        wizard.next();
    QCOMPARE(wizard.currentId(), 5);

    // The folder is removed while the wizard sits on the last page; some rows then put a file or a
    // link to a missing target at its name.
    QVERIFY(QDir(appDir).removeRecursively());
    if (change == "file") {
        QFile file(appDir);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (change == "dangling") {
        QVERIFY(QFile::link(work.filePath("gone"), appDir));
    }
    const QString message = QStringLiteral("配置的“应用软件目录”不存在，或不是一个可读的文件夹：%1").arg(appDir);
    // checkBeforeCreate reports the folder with its path in the message.
    QCOMPARE(DAppPackWizard::checkBeforeCreate(*wizard.getAppPackInfo()), message);

    DMessageBox::setNextAnswer(QMessageBox::Ok);
    // Pressing Finish must show that same message in one error box and start nothing.
    wizard.button(QWizard::FinishButton)->click();
    QCOMPARE(boxTexts(DMessageBox::takeAnsweredBoxes()), "错误|" + message);
    DMessageBox::clearNextAnswers();
    // Nothing is running, no package path is set, the log is empty and the Finish button keeps its
    // label and stays enabled, so the user may fix the folder and press it again.
    QVERIFY(!wizard.isHandling());
    QVERIFY(wizard.getAppPkgPath().isEmpty());
    QCOMPARE(logText(wizard), QString());
    QCOMPARE(wizard.button(QWizard::FinishButton)->text(), QStringLiteral("生成"));
    QVERIFY(wizard.button(QWizard::FinishButton)->isEnabled());
}

QTEST_MAIN(TestAppPackWizard)
#include "TestAppPackWizard.moc"
