/*
 * Widget tests for DTesselWindow that drive real install runs. makeFixture builds an installer
 * folder with packages a, b and c, a config listing them in a chosen order, and fake.sh with a
 * body each test supplies. It then points the DTesselGuiConfig singleton at that folder, which the
 * window reads in init, so makeFixture must come before the window is set up. runToEnd clicks
 * install and waits for flagOfFinished. The tests then read the window's public members (status
 * cells, counters, log paths, progress text) and the order file in which the script records each
 * package it ran for.
 */
#include "TesselFixture.h"

#include "lib/tessel-gui/DTesselGuiConfig.h"
#include "lib/tessel-gui/DTesselWindow.h"
#include "lib/velloc-gui/DRootSwitch.h"
#include "lib/velloc-gui/DVellocUtil.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One status text per package in the window's item order, which follows the configured list.
QStringList statusCells(const DTesselWindow& window)
{
    QStringList cells;
    for (const TSoftInfo& soft : window.itemsOfSoft)
        cells << soft.tableItemStatus->text();
    return cells;
}

} // namespace

class TestTesselWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void descriptionAndRootState();
    void runsInConfiguredOrder();
    void finalTexts_data();
    void finalTexts();
    void scriptRefused_data();
    void scriptRefused();
    void crashCountsOnce();
    void emptyListDoesNothing();
    void duplicateNamesKeepSeparateLogs();
    void closeDuringRunWaitsForScript();
    void logFolderRemovedOnClose();
    void logFolderGuardRefusesLinks();
    void logViewer();
    void rootSwitchRefusedShowsNoMessage();

private:
    // The fixture's folder for tessel-gui, with three packages c, a, b
    // configured in that order and the script fake.sh.
    QString makeFixture(const QString& body = QString(), const QStringList& order = {"c.deb", "a.deb", "b.deb"});
    // Starts the run and waits for its end.
    void runToEnd(DTesselWindow& window);

    // Recreated by init before each test function and each data row, so every run gets a fresh
    // folder and order file.
    std::unique_ptr<QTemporaryDir> temp;
    // fake.sh writes one package name per line here for each run it makes; the file stays empty
    // when the script never ran.
    QString orderFile;
};

void TestTesselWindow::init()
{
    temp.reset(new QTemporaryDir);
    // A failing check in init stops the test function from running on an unusable folder.
    QVERIFY(temp->isValid());
    orderFile = temp->filePath("order.txt");
}

// All three package files always exist, and order only chooses which are configured and in what
// sequence, so absent or duplicate names can be listed. init runs last so the singleton sees the
// freshly written config and script.
QString TestTesselWindow::makeFixture(const QString& body, const QStringList& order)
{
    const QString appFolder = TesselFixture::makeInstallerFolder(temp->filePath("image"), {"a.deb", "b.deb", "c.deb"});
    TesselFixture::writeConfig(appFolder, TesselFixture::config(order, "fake.sh"));
    TesselFixture::writeScript(appFolder, "fake.sh", orderFile, body);
    DTesselGuiConfig::getInstance().init(appFolder);
    return appFolder;
}

// The busy state is checked right after the click, before the event loop runs. Then flagOfFinished
// is polled for up to 60 s; QTRY processes events meanwhile, so the process signals arrive.
void TestTesselWindow::runToEnd(DTesselWindow& window)
{
    window.onclickInstall();
    QCOMPARE(window.btnInstall->text(), QStringLiteral("安装中..."));
    QVERIFY(!window.btnInstall->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(window.flagOfFinished, 60000);
}

// An empty Chinese name, e-mail and title fall back to fixed texts. The publisher's markup is kept
// as text, and the configured width of 1000 shows up in minimumSize.
void TestTesselWindow::descriptionAndRootState()
{
    const QString appFolder = makeFixture();
    TTesConfig config = TesselFixture::config({"a.deb"}, "fake.sh");
    config.biz.appNameChs.clear();
    config.biz.appPublisher = "<b>Pub</b>";
    config.biz.appEmail.clear();
    config.base.title.clear();
    config.base.width = 1000;
    TesselFixture::writeConfig(appFolder, config);
    DTesselGuiConfig::getInstance().init(appFolder);

    DTesselWindow window;
    window.init();
    window.show();
    QCOMPARE(window.windowTitle(), QStringLiteral("文件安装器"));
    QCOMPARE(window.minimumSize(), QSize(1000, 480));
    QCOMPARE(window.labelAppNameChs->text(), QStringLiteral("未知软件"));
    QCOMPARE(window.labelAppNameEng->text(), QStringLiteral("testset"));
    QCOMPARE(window.labelAppPublisher->text(), QStringLiteral("<b>Pub</b>"));
    // PlainText means the tags appear literally instead of being rendered.
    QCOMPARE(window.labelAppPublisher->textFormat(), Qt::PlainText);
    QCOMPARE(window.labelAppEmail->text(), QStringLiteral("E-mail：未知"));
    QVERIFY(!window.labelAppIcon->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(window.itemModelPackage->rowCount(), 1);
    QCOMPARE(window.itemModelPackage->headerData(0, Qt::Horizontal).toString(), QStringLiteral("状态"));
    QCOMPARE(window.itemModelPackage->item(0, 0)->text(), QStringLiteral("-"));
    QCOMPARE(window.itemModelPackage->item(0, 1)->text(), QStringLiteral("a.deb"));
    QVERIFY(window.progressBarInstall->isVisible());
    QCOMPARE(window.progressBarInstall->value(), 0);

    // Install is enabled only when already running as root; otherwise the switch-to-root button
    // and its tip are shown instead. Reading the current user lets the test pass either way.
    const bool root = DVellocUtil::getCurrentUser() == QLatin1String("root");
    QCOMPARE(window.btnInstall->isEnabled(), root);
    QCOMPARE(window.btnChange2Root->isVisible(), !root);
    QCOMPARE(window.labelChange2RootTip01->isVisible(), !root);
}

// The script fails only for a.deb, with exit 3. Packages run one at a time in configured order c,
// a, b, and each valueChanged is captured to record the bar text at every step.
void TestTesselWindow::runsInConfiguredOrder()
{
    makeFixture("case \"$name\" in a.deb) exit 3;; esac\nexit 0");
    DTesselWindow window;
    window.init();
    window.show();
    QStringList bar;
    connect(window.progressBarInstall, &QProgressBar::valueChanged, this,
            [&] { bar << window.progressBarInstall->text(); });
    runToEnd(window);

    QCOMPARE(TesselFixture::readFile(orderFile), QByteArray("c.deb\na.deb\nb.deb\n"));
    QCOMPARE(statusCells(window), (QStringList{"安装完成", "安装失败", "安装完成"}));
    // 1 of 3 gives 33%, 2 of 3 gives 66% with one failure of three appended, and 3 of 3 gives 100%
    // with the same suffix, since only the middle package failed.
    QCOMPARE(bar, (QStringList{"33%", "66%  (1个安装失败[共3个])", "100%  (1个安装失败[共3个])"}));
    QCOMPARE(window.btnInstall->text(), QStringLiteral("关闭"));
    QVERIFY(window.btnInstall->isEnabled());
    QCOMPARE(window.counterOfFinished, 3);
    QCOMPARE(window.counterOfSuccess, 2);

    // Logs go into a fresh folder with this prefix in /tmp. The mask 0x0077 selects the group and
    // other permission bits, and all of them must be clear.
    QVERIFY(window.strLogDir.startsWith("/tmp/tessellog-"));
    QCOMPARE(QFileInfo(window.strLogDir).permissions() & 0x0077, QFileDevice::Permissions());
    for (const TSoftInfo& soft : window.itemsOfSoft) {
        QCOMPARE(soft.logfilepath, window.strLogDir + "/" + soft.filename + ".log");
        // The log file object is released once its package has ended.
        QVERIFY(!soft.logfileObj);
        const QByteArray log = TesselFixture::readFile(soft.logfilepath);
        // Each log starts with a header naming the script and the resolved package path, ended by
        // CR LF, followed by the script's stdout and stderr lines.
        const QByteArray head = QStringLiteral("处理程序[fake.sh]，当前文件%1\r\n").arg(soft.realinstallfilepath).toUtf8();
        QVERIFY2(log.startsWith(head), log.constData());
        QVERIFY2(log.contains("out:" + soft.filename.toUtf8() + "\n"), log.constData());
        QVERIFY2(log.contains("err:" + soft.filename.toUtf8() + "\n"), log.constData());
    }

    // The finished button closes the window.
    QVERIFY(window.isVisible());
    // Once the run has finished, clicking the install button closes the window instead of starting
    // again.
    window.btnInstall->click();
    QVERIFY(!window.isVisible());
}

// With every package succeeding or every package failing, the 100% text takes the whole-run form
// instead of a failure count.
void TestTesselWindow::finalTexts_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("text");
    QTest::newRow("all succeed") << "exit 0" << "100%  (全部3个安装成功)";
    QTest::newRow("all fail") << "exit 1" << "100%  (全部3个安装失败)";
}

void TestTesselWindow::finalTexts()
{
    QFETCH(QString, body);
    QFETCH(QString, text);
    makeFixture(body);
    DTesselWindow window;
    window.init();
    window.show();
    runToEnd(window);
    QCOMPARE(window.progressBarInstall->text(), text);
}

// Each row spoils the script: missing, without execute bits, writable by others, a path instead of
// a name, '..', empty, or an executable whose interpreter does not exist. refusedName is the name
// the log reports; for '../bin/fake.sh' only 'fake.sh' is reported.
void TestTesselWindow::scriptRefused_data()
{
    QTest::addColumn<QString>("bizScript");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("refusedName");
    // refusedName empty: the script is accepted but cannot be started.
    QTest::newRow("missing") << "gone.sh" << "" << "gone.sh";
    QTest::newRow("mode 0644") << "fake.sh" << "0644" << "fake.sh";
    QTest::newRow("writable by others") << "fake.sh" << "0757" << "fake.sh";
    QTest::newRow("name with a slash") << "../bin/fake.sh" << "" << "fake.sh";
    QTest::newRow("dot dot") << ".." << "" << "..";
    QTest::newRow("empty") << "" << "" << "";
    QTest::newRow("bad interpreter") << "fake.sh" << "interpreter" << "";
}

// Whatever the cause, every package ends failed, the order file stays empty, and the counters
// reach exactly 3 and 0. A refused script leaves each log holding only the refusal line, while one
// that passes the checks but cannot start still gets the normal header.
void TestTesselWindow::scriptRefused()
{
    QFETCH(QString, bizScript);
    QFETCH(QString, setup);
    QFETCH(QString, refusedName);
    const QString appFolder = makeFixture();
    TesselFixture::writeConfig(appFolder, TesselFixture::config({"c.deb", "a.deb", "b.deb"}, bizScript));
    const QString script = appFolder + "/fake.sh";
    // The shebang names a path that does not exist, so the file passes the mode and owner checks
    // and only starting it fails.
    if (setup == "interpreter")
        TesselFixture::writeFile(script, "#!/nonexistent/interpreter\nexit 0\n", 0755);
    else if (!setup.isEmpty())
        QVERIFY(chmod(QFile::encodeName(script).constData(), static_cast<mode_t>(setup.toInt(nullptr, 8))) == 0);
    DTesselGuiConfig::getInstance().init(appFolder);

    DTesselWindow window;
    window.init();
    window.show();
    runToEnd(window);
    QCOMPARE(window.counterOfFinished, 3);
    QCOMPARE(window.counterOfSuccess, 0);
    QCOMPARE(statusCells(window), (QStringList{"安装失败", "安装失败", "安装失败"}));
    QCOMPARE(window.progressBarInstall->text(), QStringLiteral("100%  (全部3个安装失败)"));
    // An empty order file proves that fake.sh never ran for any package.
    QCOMPARE(TesselFixture::readFile(orderFile), QByteArray());
    const bool refused = setup != "interpreter";
    for (const TSoftInfo& soft : window.itemsOfSoft) {
        const QByteArray log = TesselFixture::readFile(soft.logfilepath);
        if (refused)
            QCOMPARE(log, QStringLiteral("处理程序[%1]不可执行\r\n").arg(refusedName).toUtf8());
        else
            QVERIFY2(log.startsWith("处理程序[fake.sh]，当前文件"), log.constData());
    }
    // Nothing arrives later to count a package twice.
    QTest::qWait(200);
    QCOMPARE(window.counterOfFinished, 3);
}

// The shell kills itself with SIGKILL during c.deb. QProcess reports a crash both as an error and
// as a finish, yet c.deb must fail once, be counted once, and the run must go on to a and b.
void TestTesselWindow::crashCountsOnce()
{
    makeFixture("case \"$name\" in c.deb) kill -KILL $$;; esac\nexit 0");
    DTesselWindow window;
    window.init();
    window.show();
    runToEnd(window);
    QCOMPARE(statusCells(window), (QStringList{"安装失败", "安装完成", "安装完成"}));
    QCOMPARE(window.progressBarInstall->text(), QStringLiteral("100%  (1个安装失败[共3个])"));
    QTest::qWait(200);
    QCOMPARE(window.counterOfFinished, 3);
    QCOMPARE(TesselFixture::readFile(orderFile), QByteArray("c.deb\na.deb\nb.deb\n"));
}

// absent.deb is configured but not present, so the table is empty. Clicking install then changes
// nothing: the label stays, no log folder is made, and the window stays open.
void TestTesselWindow::emptyListDoesNothing()
{
    makeFixture(QString(), {"absent.deb"});
    DTesselWindow window;
    window.init();
    window.show();
    QCOMPARE(window.itemModelPackage->rowCount(), 0);
    window.onclickInstall();
    QCOMPARE(window.btnInstall->text(), QStringLiteral("安装"));
    QVERIFY(window.strLogDir.isEmpty());
    QVERIFY(window.isVisible());
}

// a.deb is listed twice. Each run gets its own log, the second one with the .2 suffix, and each
// log holds exactly one 'run PID' line with differing PIDs, so neither run wrote into the other's
// file.
void TestTesselWindow::duplicateNamesKeepSeparateLogs()
{
    makeFixture("echo \"run $$\"\nexit 0", {"a.deb", "b.deb", "a.deb"});
    DTesselWindow window;
    window.init();
    window.show();
    runToEnd(window);
    QCOMPARE(window.itemsOfSoft.size(), 3);
    const QString first = window.itemsOfSoft[0].logfilepath;
    const QString third = window.itemsOfSoft[2].logfilepath;
    QCOMPARE(first, window.strLogDir + "/a.deb.log");
    QCOMPARE(third, window.strLogDir + "/a.deb.2.log");
    const QByteArray one = TesselFixture::readFile(first);
    const QByteArray two = TesselFixture::readFile(third);
    QCOMPARE(one.count("run "), 1);
    QCOMPARE(two.count("run "), 1);
    QVERIFY(one != two);
}

// The script creates 'started' and then loops until 'release' exists, so the test decides when the
// first package ends.
void TestTesselWindow::closeDuringRunWaitsForScript()
{
    const QString started = temp->filePath("started");
    const QString release = temp->filePath("release");
    makeFixture(QStringLiteral("touch '%1'\nwhile [ ! -e '%2' ]; do sleep 0.05; done\necho finished-cleanly\nexit 0")
                    .arg(started, release));
    // Also on a failed check: release the script before the window goes, or
    // its destructor would wait for it forever.
    std::unique_ptr<DTesselWindow, std::function<void(DTesselWindow*)>> window(
        new DTesselWindow, [release](DTesselWindow* w) {
            TesselFixture::writeFile(release, "");
            delete w;
        });
    window->init();
    window->show();
    window->onclickInstall();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), 30000);

    // close() during a run is refused and the window stays visible; the bar text switches to a
    // notice that the window will close after the current package.
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QVERIFY(window->isRunning());
    QCOMPARE(window->progressBarInstall->text(), QStringLiteral("0%  (正在完成当前软件包的安装，完成后关闭窗口)"));
    QVERIFY(window->itemsOfSoft[0].process->state() != QProcess::NotRunning);

    TesselFixture::writeFile(release, "");
    // After release the window closes by itself once c.deb finishes. The remaining packages never
    // start: their status stays '-' and their process stays NotRunning.
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
    QCOMPARE(TesselFixture::readFile(orderFile), QByteArray("c.deb\n"));
    QCOMPARE(statusCells(*window), (QStringList{"安装完成", "-", "-"}));
    QCOMPARE(window->itemsOfSoft[1].process->state(), QProcess::NotRunning);
    QVERIFY(TesselFixture::readFile(window->itemsOfSoft[0].logfilepath).contains("finished-cleanly\n"));
    const QString logDir = window->strLogDir;
    // Destroying the window deletes the log folder together with its logs.
    window.reset();
    QVERIFY(!QFileInfo::exists(logDir));
}

// The log folder lives as long as the window; leaving the scope runs the destructor, which removes
// it.
void TestTesselWindow::logFolderRemovedOnClose()
{
    makeFixture();
    QString logDir;
    {
        DTesselWindow window;
        window.init();
        window.show();
        runToEnd(window);
        logDir = window.strLogDir;
        QVERIFY(QFileInfo(logDir + "/a.deb.log").isFile());
    }
    QVERIFY(!logDir.isEmpty());
    QVERIFY(!QFileInfo::exists(logDir));
}

// A symlink named like a log folder is not followed when cleaning up, so the target's file
// survives.
void TestTesselWindow::logFolderGuardRefusesLinks()
{
    makeFixture();
    QTemporaryDir target(QDir::tempPath() + "/tessel-target-XXXXXX");
    TesselFixture::writeFile(target.filePath("keep.txt"), "keep");
    // The pid keeps the name apart from parallel runs, and a leftover link is removed first, since
    // QFile::link fails on an existing name.
    const QString link = QDir::tempPath() + "/tessellog-link-" + QString::number(getpid());
    QFile::remove(link);
    QVERIFY(QFile::link(target.path(), link));
    {
        DTesselWindow window;
        window.init();
        // strLogDir stays empty until a run starts, so it is set directly here.
        window.strLogDir = link;
    }
    QVERIFY(QFileInfo(target.filePath("keep.txt")).isFile());
    QFile::remove(link);

    // Outside /tmp, /home, /var and /data nothing is removed.
    // /dev/shm, not the build folder: a checkout may well lie below /tmp.
    if (!QFileInfo(QStringLiteral("/dev/shm")).isDir())
        QSKIP("needs /dev/shm as a folder outside the removal prefixes");
    const QString outside = QStringLiteral("/dev/shm/tessel-outside-%1").arg(getpid());
    QVERIFY(QDir().mkpath(outside));
    {
        DTesselWindow window;
        window.init();
        window.strLogDir = outside;
    }
    QVERIFY(QFileInfo(outside).isDir());
    QDir(outside).removeRecursively();
}

// A log can be shown only for a valid row that already has a log, so not before the run, and only
// while the viewer exists.
void TestTesselWindow::logViewer()
{
    makeFixture("case \"$name\" in a.deb) exit 1;; esac\nexit 0");
    const QString seen = temp->filePath("viewer.txt");
    const QString viewer = temp->filePath("viewer");
    TesselFixture::writeFile(viewer, QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\" > '%1'\n").arg(seen).toUtf8(), 0755);

    DTesselWindow window;
    window.init();
    window.show();
    window.setLogViewer(viewer);
    QVERIFY(!window.canShowLog(0));
    runToEnd(window);
    QVERIFY(window.canShowLog(0));
    QVERIFY(window.canShowLog(1));
    QVERIFY(!window.canShowLog(3));
    QVERIFY(!window.canShowLog(-1));

    // The action works on the current row. Row 1 is a.deb, the failed one, and its log path is the
    // viewer's only argument.
    window.tableviewPackage->setCurrentIndex(window.itemModelPackage->index(1, 0));
    window.onactionTreeViewPackageItemShowLog();
    QTRY_COMPARE_WITH_TIMEOUT(TesselFixture::readFile(seen), (window.itemsOfSoft[1].logfilepath + "|").toUtf8(), 60000);

    // Without the viewer installed there is nothing to offer.
    window.setLogViewer(temp->filePath("no-such-viewer"));
    QVERIFY(!window.canShowLog(1));
    // With the built-in path, the answer depends only on whether that file exists on this machine.
    window.setLogViewer(QString::fromLatin1(DTesselWindow::LogViewerPath));
    QCOMPARE(window.canShowLog(1), QFileInfo::exists("/usr/bin/pluma"));
}

// The root switch runs pkexec from PATH. Here that is a stub that records each argument on its own
// line and exits 126, and afterwards the window must be restored from minimized with no message
// box shown.
void TestTesselWindow::rootSwitchRefusedShowsNoMessage()
{
    makeFixture();
    const QString log = temp->filePath("pkexec.log");
    QDir().mkpath(temp->filePath("stubs"));
    TesselFixture::writeFile(temp->filePath("stubs/pkexec"),
                             QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\nexit 126\n")
                                 .arg(log)
                                 .toUtf8(),
                             0755);
    // An installer path holding "=" must reach env as the installer, not as
    // an assignment.
    const QString installer = temp->filePath("set=1.installer");
    TesselFixture::writeFile(installer, "installer", 0755);
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(temp->filePath("stubs")) + ":" + savedPath);
    // APPIMAGE names the installer whose path contains '='.
    qputenv("APPIMAGE", QFile::encodeName(installer));

    DTesselWindow window;
    window.init();
    window.show();
    window.showMinimized();
    window.onclickChange2Root();
    // pendingPid is the spawned child while it runs and -1 once it has been reaped, so the wait
    // ends when the switch has handled the refusal.
    const int child = DRootSwitch::pendingPid();
    QVERIFY(child > 0);
    QTRY_COMPARE_WITH_TIMEOUT(DRootSwitch::pendingPid(), -1, 60000);
    qputenv("PATH", savedPath);
    qunsetenv("APPIMAGE");

    QVERIFY(!window.isMinimized());
    QCoreApplication::processEvents();
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY2(!qobject_cast<QMessageBox*>(widget) || !widget->isVisible(), "tessel-gui shows no message box");
    const QStringList arguments = QString::fromUtf8(TesselFixture::readFile(log)).split('\n', Qt::SkipEmptyParts);
    // Seven arguments: env first, FORKPID with this process's pid sixth, and the installer last as
    // a /proc/PID/fd/ path rather than its file name, so the '=' never reaches env.
    QCOMPARE(arguments.size(), 7);
    QCOMPARE(arguments[0], QStringLiteral("env"));
    QCOMPARE(arguments[5], QStringLiteral("FORKPID=%1").arg(QCoreApplication::applicationPid()));
    QVERIFY2(arguments[6].startsWith(QStringLiteral("/proc/%1/fd/").arg(QCoreApplication::applicationPid())),
             qPrintable(arguments[6]));
    // waitpid fails because the switch already reaped the child, so no zombie is left.
    QCOMPARE(waitpid(child, nullptr, WNOHANG), -1);
}

// A full QApplication, since the window is a widget.
QTEST_MAIN(TestTesselWindow)
#include "TestTesselWindow.moc"
