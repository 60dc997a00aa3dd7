#include "DAppPackWizard.h"
#include "DCreateAppEvent.h"
#include "DPageAppOtherInfo.h"
#include "DPageCreateAppPackage.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextEdit>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

QString logText(DAppPackWizard& wizard)
{
    return wizard.findChild<QTextEdit*>("editLog")->toPlainText();
}

// Fills every field of the wizard with values from which the record is checked.
void fillAll(DAppPackWizard& wizard, const QString& appDir)
{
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
    wizard.setField("appDesktopPath", appDir + "/share/my<b>app.desktop");
}

} // namespace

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
    void checkBeforeCreate_data();
    void checkBeforeCreate();
};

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
    QVERIFY(wizard.testOption(QWizard::NoBackButtonOnStartPage));
}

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
    wizard.show();
    wizard.setField("appNameEng", nameEng);
    wizard.setField("appNameChs", nameChs);
    wizard.setField("appEmail", email);
    QCOMPARE(wizard.currentId(), 0);
    QCOMPARE(wizard.currentPage()->isComplete(), complete);
    QCOMPARE(wizard.button(QWizard::NextButton)->isEnabled(), complete);
}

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
    wizard.setField(field, QString(400, QLatin1Char('x')) + "@y");
    QCOMPARE(wizard.field(field).toString().size(), length);
}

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
    wizard.next();
    wizard.next();
    QCOMPARE(wizard.currentId(), 2);
    auto* folderEdit = wizard.currentPage()->findChildren<QLineEdit*>().value(0);
    QVERIFY(folderEdit->isReadOnly());
    QVERIFY(!wizard.currentPage()->isComplete());
    wizard.setField("appLocalFilesDir", work.filePath("app"));
    QVERIFY(wizard.currentPage()->isComplete());
    wizard.next();
    wizard.next();
    QCOMPARE(wizard.currentId(), 4);
    QCOMPARE(wizard.field("appInstallPackageFilePath").toString(), QFileInfo(work.path()).canonicalFilePath());
    QVERIFY(wizard.currentPage()->isComplete());
    wizard.setField("appInstallPackageFilePath", QString());
    QVERIFY(!wizard.currentPage()->isComplete());
    QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());

    wizard.setField("appInstallPackageFilePath", "/somewhere/else");
    wizard.next();
    QCOMPARE(wizard.currentId(), 5);
    wizard.back();
    QCOMPARE(wizard.field("appInstallPackageFilePath").toString(), QFileInfo(work.path()).canonicalFilePath());
}

void TestAppPackWizard::proposedOutputDir()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QVERIFY(QDir().mkpath(work.filePath("app")));
    QVERIFY(QFile::link(work.filePath("app"), work.filePath("link")));
    QVERIFY(QDir().mkpath(work.filePath("deep/inner")));
    const QString canonical = QFileInfo(work.path()).canonicalFilePath();
    QCOMPARE(DPageAppOtherInfo::proposedOutputDir(work.filePath("app")), canonical);
    QCOMPARE(DPageAppOtherInfo::proposedOutputDir(work.filePath("link")), canonical);
    QCOMPARE(DPageAppOtherInfo::proposedOutputDir(work.filePath("deep/inner")), canonical + "/deep");
    QCOMPARE(DPageAppOtherInfo::proposedOutputDir(work.filePath("missing")), QDir::homePath() + "/tmp");
}

void TestAppPackWizard::overview()
{
    DAppPackWizard wizard(nullptr);
    wizard.init();
    wizard.show();
    fillAll(wizard, "/home/user/myapp");
    for (int i = 0; i < 5; ++i) {
        wizard.next();
    }
    QCOMPARE(wizard.currentId(), 5);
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
    QCOMPARE(wizard.findChild<QTextEdit*>("editOverview")->toPlainText().split(QLatin1Char('\n')), expected.split(QLatin1Char('\n')));

    const TAppPackInfo& info = *wizard.getAppPackInfo();
    QCOMPARE(info.install.appIcon, std::string("app.png"));
    QCOMPARE(info.install.desktopFile, std::string("my<b>app.desktop"));
    QCOMPARE(info.other.installPkgName, std::string());
    QVERIFY(wizard.button(QWizard::FinishButton)->isEnabled());

    wizard.back();
    QCOMPARE(wizard.findChild<QTextEdit*>("editOverview")->toPlainText(), QString());
}

void TestAppPackWizard::logPaneRule()
{
    DAppPackWizard wizard(nullptr);
    wizard.init();

    wizard.updateHandleMessage("P0", true);
    QCOMPARE(logText(wizard), QStringLiteral("P0"));
    wizard.updateHandleMessage("A", false);
    QCOMPARE(logText(wizard), QStringLiteral("P0\nA"));
    wizard.updateHandleMessage("P1", true);
    wizard.updateHandleMessage("P2", true);
    wizard.updateHandleMessage("P3", true);
    QCOMPARE(logText(wizard), QStringLiteral("P0\nP3"));
    wizard.updateHandleMessage("B", false);
    QCOMPARE(logText(wizard), QStringLiteral("P0\nP3\nB"));
    wizard.updateHandleMessage("", true);
    QCOMPARE(logText(wizard), QStringLiteral("P0\nP3\nB"));
    wizard.updateHandleMessage("<b>markup stays text</b>", false);
    QCOMPARE(logText(wizard), QStringLiteral("P0\nP3\nB\n<b>markup stays text</b>"));
}

void TestAppPackWizard::eventTypes()
{
    DAppPackWizard wizard(nullptr);
    wizard.init();
    QCoreApplication::postEvent(&wizard, new DCreateAppEvent(QEvent::Type(1001), "from worker"));
    QCoreApplication::postEvent(&wizard, new DCreateAppEvent(QEvent::Type(1002), "not a report"));
    QCoreApplication::sendPostedEvents(&wizard);
    QCOMPARE(logText(wizard), QStringLiteral("from worker"));

    DCreateAppEvent other(QEvent::Type(1003), "x");
    QCoreApplication::sendEvent(&wizard, &other);
    DCreateAppEvent report(QEvent::Type(1001), "y");
    QVERIFY(QCoreApplication::sendEvent(&wizard, &report));
    QCOMPARE(logText(wizard), QStringLiteral("from worker\ny"));
    report.setMessage("z");
    QCOMPARE(report.getMessage(), QStringLiteral("z"));
}

void TestAppPackWizard::emptyReportWritesConsoleLine()
{
    DAppPackWizard wizard(nullptr);
    wizard.init();
    QTemporaryFile capture;
    QVERIFY(capture.open());
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    QVERIFY(::dup2(capture.handle(), STDOUT_FILENO) >= 0);
    wizard.updateHandleMessage("", false);
    wizard.updateHandleMessage(QStringLiteral("开始打包"), false);
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    capture.seek(0);
    const QStringList lines = QString::fromUtf8(capture.readAll()).split('\n');
    QCOMPARE(lines.size(), 3);
    const QRegularExpression stamp("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] (.*)$");
    QCOMPARE(stamp.match(lines[0]).captured(1), QString());
    QVERIFY(stamp.match(lines[0]).hasMatch());
    QCOMPARE(stamp.match(lines[1]).captured(1), QStringLiteral("开始打包"));
    QCOMPARE(lines[2], QString());
    QCOMPARE(logText(wizard), QStringLiteral("开始打包"));
}

void TestAppPackWizard::checkBeforeCreate_data()
{
    QTest::addColumn<QString>("nameEng");
    QTest::addColumn<QString>("mainExe");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("message");

    const QString outside = QStringLiteral("选择的主执行程序文件，应该位于配置的“应用软件目录”里");
    const QString badName = QStringLiteral("应用软件名（英文）用作安装包的文件名，不能是“.”或“..”，也不能包含“/”或控制字符");
    const QString noOutput = QStringLiteral("请选择保存生成的应用软件安装包的目录");
    QTest::newRow("ready") << "MyApp" << "app/run" << "out" << QString();
    QTest::newRow("no main executable") << "MyApp" << "" << "out" << QString();
    QTest::newRow("main executable in a sibling folder") << "MyApp" << "app2/run" << "out" << outside;
    QTest::newRow("name with a slash") << "../MyApp" << "app/run" << "out" << badName;
    QTest::newRow("name is dot dot") << ".." << "app/run" << "out" << badName;
    QTest::newRow("name with a line break") << "My\nApp" << "app/run" << "out" << badName;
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
    for (const char* file : {"app/run", "app2/run"}) {
        QVERIFY(QDir().mkpath(QFileInfo(work.filePath(file)).absolutePath()));
        QFile f(work.filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    TAppPackInfo info;
    info.base.nameEng = nameEng.toStdString();
    info.files.localDir = work.filePath("app").toStdString();
    info.files.mainExePath = mainExe.isEmpty() ? std::string() : work.filePath(mainExe).toStdString();
    info.other.installPkgPath = output.isEmpty() ? std::string() : work.filePath(output).toStdString();
    QCOMPARE(DAppPackWizard::checkBeforeCreate(info), message);
}

QTEST_MAIN(TestAppPackWizard)
#include "TestAppPackWizard.moc"
