/*
 * Qt Test suite that drives the installer's MainWindow, its DPageBaseInfo page and the
 * DVellocGuiConfig singleton against a fixture image built in a temporary folder. initTestCase
 * builds the image and points HOME at a temporary home. init then clears earlier menu entries and
 * re-reads the configuration through useAppDir before every test function, because all tests share
 * the singleton and may edit its manifest. Tests fill the install folder edit and press install
 * through onclickCreate, then judge the outcome by installState, button and label texts, message
 * boxes and TreeListing snapshots of folders. Long installations use a big image and a DWorkerGate
 * that holds the worker after a set number of files, so cancel, close and restore can be exercised
 * mid-copy. The root switch tests put a stub pkexec first on PATH and watch
 * DRootSwitch::pendingPid until the child is reaped.
 */
#include "biz/util/DWorkerGate.h"
#include "lib/velloc-gui/DInstallRules.h"
#include "lib/velloc-gui/DPageBaseInfo.h"
#include "lib/velloc-gui/DRootSwitch.h"
#include "lib/velloc-gui/DVellocGuiConfig.h"
#include "lib/velloc-gui/DVellocUtil.h"
#include "lib/velloc-gui/MainWindow.h"
#include "VellocFixture.h"
#include "tests/fixtures/FileSizeLimit.h"
#include "tests/fixtures/RootOnlyPath.h"
#include "tests/fixtures/TreeListing.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// init and show come first so the page and its edit exist, and the target replaces the default
// folder text. onclickCreate returns while the installation goes on, which is why callers poll
// with the QTRY macros for its end.
void startInstall(MainWindow& window, const QString& target)
{
    window.init();
    window.show();
    window.page()->editInstallDir->setText(target);
    window.onclickCreate();
}

// desktopEntry checks the copied entry by line index: lines[2] is the Name line, lines[3] the
// localized name, lines[4] the blank line and lines[5] the Exec line. The indented Name line is
// expected back as plain "Name=Tool".
const char* kDesktopText = "[Desktop Entry]\n"
                           "Type=Application\n"
                           "  Name=Tool\n"
                           "Name[zh_CN]=工具\n"
                           "\n"
                           "Exec=/usr/bin/tool --opt %U\n"
                           "Icon=tool\n";

// Closes every message box as it opens and keeps its title and text.
class MessageBoxCatcher : public QObject
{
public:
    // Polls every 10 ms. A modal box runs its own event loop, and the timer still fires inside it,
    // so the box is closed with Ok and the call that opened it can return. Entries are
    // "title|text", the form the tests' expected strings use. Only boxes that open while the
    // catcher exists are handled.
    MessageBoxCatcher()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            // Only the active modal widget is looked at, so a non-modal box stays open;
            // visibleBoxTexts is used for those.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen << box->windowTitle() + "|" + box->text();
                box->done(QMessageBox::Ok);
            }
        });
        timer.start(10);
    }
    QStringList seen;

private:
    QTimer timer;
};

// Gives an empty array when the file cannot be opened, so a comparison against expected content
// fails instead of stopping the test.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the script with sh and writes the answer to its standard input, then closes that input so a
// further read ends at end of file. Returns -1 if the script does not finish within 30 seconds,
// otherwise its exit code.
int runScript(const QString& script, const QByteArray& answer)
{
    QProcess shell;
    shell.start(QStringLiteral("sh"), {script});
    shell.write(answer);
    shell.closeWriteChannel();
    if (!shell.waitForFinished(30000))
        return -1;
    return shell.exitCode();
}

} // namespace

// QtTest runs these slots in declaration order and calls init before each one. Each *_data slot
// supplies the rows for the slot of the same name, which then runs once per row.
class TestVellocWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void configReadsTheImage();
    void configWithoutAppDir();
    void pageShowsManifestAsPlainText();
    void folderRule_data();
    void folderRule();
    void chosenFolder();
    void rootRefusesChosenFolderOthersCanChange_data();
    void rootRefusesChosenFolderOthersCanChange();
    void installButtonRefuses_data();
    void installButtonRefuses();
    void installButtonTakesBackWhatItMade_data();
    void installButtonTakesBackWhatItMade();
    void relativeParentBlocksOnlyTheDefaultFolder();
    void desktopEntry_data();
    void desktopEntry();
    void desktopEntryKeptWhenFolderExisted();
    void desktopEntryNeverFollowsALink();
    void payloadCopy();
    void installAndUninstall();
    void uninstallKeepsWhatWasThere();
    void relativeFolderMadeAbsolute();
    void existingUninstallScriptStays();
    void percentBeyondTheManifestCount();
    void stopDuringInstall_data();
    void stopDuringInstall();
    void rootSwitchRefused();
    void restoreKeepsInstallButton_data();
    void restoreKeepsInstallButton();
    void cancelOrFailureTakesBackWhatItMade_data();
    void cancelOrFailureTakesBackWhatItMade();
    void nothingToInstall_data();
    void nothingToInstall();
    void rootSwitchNeverStartedTheInstaller_data();
    void rootSwitchNeverStartedTheInstaller();

private:
    static QList<QMessageBox*> failureBoxes(QWidget& window);
    void useAppDir(const QString& appDir);
    int useBigAppDir();
    bool mayRunWorker();

    // Holds the fixture image and the temporary home for the whole run.
    QTemporaryDir temp;
    // Root of the fixture image, which init hands to useAppDir before every test.
    QString appDir;
    TAppPackInfo info;
};

void TestVellocWindow::initTestCase()
{
    // Nothing else can be built if the temporary folder could not be made.
    QVERIFY(temp.isValid());
    appDir = temp.filePath("image/root");
    info = VellocFixture::makeAppDir(appDir, QString::fromUtf8(kDesktopText));
    QDir().mkpath(temp.filePath("home"));
    // With HOME redirected, per-user menu entries land under temp/home/.local/share/applications,
    // the path installAndUninstall expects when not running as root.
    qputenv("HOME", QFile::encodeName(temp.filePath("home")));
}

void TestVellocWindow::init()
{
    // Entries of earlier installations would make the next one pick a new
    // name, and a second one within the same second fail.
    QDir(temp.filePath("home/.local")).removeRecursively();
    // Re-reading the image undoes manifest edits a previous test made through getAppPackInfo.
    useAppDir(appDir);
}

void TestVellocWindow::useAppDir(const QString& dir)
{
    // The image name holds a space, so tests that pass APPIMAGE to a child also cover quoting.
    qputenv("APPDIR", QFile::encodeName(dir));
    qputenv("APPIMAGE", QFile::encodeName(dir + "/my app.installer"));
    DVellocGuiConfig& config = DVellocGuiConfig::getInstance();
    // init reads the new APPDIR, so it must come after the environment is set.
    config.init();
    // Clears the desktop path and the override flag, which copyDesktopFile or an earlier test may
    // have set, so they do not carry over.
    config.setTargetDesktopFilePath(QString());
    config.setFlagOfOverrideTargetDir(false);
}

// An image whose payload holds thousands of files; returns its total count.
int TestVellocWindow::useBigAppDir()
{
    const QString bigDir = temp.filePath("big/root");
    // The big image is built once per run. Later calls reuse it as soon as soft/app/many exists.
    if (!QFileInfo(bigDir + "/soft/app/many").isDir()) {
        TAppPackInfo bigInfo = VellocFixture::makeAppDir(bigDir, QString::fromUtf8(kDesktopText));
        // The manifest's count is set to what addManyFiles reports and written back, so config
        // reads the true total.
        bigInfo.install.filesTotalCount = VellocFixture::addManyFiles(bigDir, 3000);
        VellocFixture::writeManifest(bigDir, bigInfo);
    }
    useAppDir(bigDir);
    // Read back from config after useAppDir, so the value is the count as the window will see it.
    return DVellocGuiConfig::getInstance().getAppPackInfo()->install.filesTotalCount;
}

// The worker writes the desktop entry into the machine's folder when run as
// root; in-process runs then leave the entry out and need that folder present.
bool TestVellocWindow::mayRunWorker()
{
    if (geteuid() != 0)
        return true;
    // Clearing desktopFile changes only the singleton's copy of the manifest. The next init reads
    // it again from the image.
    DVellocGuiConfig::getInstance().getAppPackInfo()->install.desktopFile.clear();
    return QFileInfo(QStringLiteral("/usr/share/applications")).isDir();
}

void TestVellocWindow::configReadsTheImage()
{
    DVellocGuiConfig& config = DVellocGuiConfig::getInstance();
    // Every path below is derived from APPDIR: the installer file beside it, soft/app for the
    // payload and soft/desktop/share/applications for the desktop entry named in the manifest.
    QCOMPARE(config.getEnvAppDir(), appDir);
    QCOMPARE(config.getEnvAppImage(), appDir + "/my app.installer");
    QCOMPARE(config.getSrcAppFilesDir(), appDir + "/soft/app");
    QCOMPARE(config.getSrcAppDesktopDir(), appDir + "/soft/desktop/share/applications/tool.desktop");
    QCOMPARE(config.getAppPackInfo()->base.nameChs, std::string("演示工具"));
    QCOMPARE(config.getAppPackInfo()->install.filesTotalCount, VellocFixture::payloadCount);
}

void TestVellocWindow::configWithoutAppDir()
{
    const QString saved = QDir::currentPath();
    // Without APPDIR the configuration falls back to the working folder, so the test moves into
    // the image first.
    QVERIFY(QDir::setCurrent(appDir));
    qunsetenv("APPDIR");
    DVellocGuiConfig& config = DVellocGuiConfig::getInstance();
    config.init();
    // The working folder is restored right after init and before any comparison, so a failing
    // compare cannot leave later tests in the image folder.
    QDir::setCurrent(saved);
    QCOMPARE(config.getEnvAppDir(), QString());
    // The fallback is resolved to a canonical path, unlike the APPDIR form checked in
    // configReadsTheImage.
    QCOMPARE(config.getSrcAppFilesDir(), QFileInfo(appDir + "/soft/app").canonicalFilePath());
    QCOMPARE(config.getAppPackInfo()->base.nameEng, std::string("DemoTool"));

    // An image without a manifest: defaults, and nothing to install.
    const QString empty = temp.filePath("empty-image");
    QDir().mkpath(empty);
    useAppDir(empty);
    // With no manifest the count is zero, and the page falls back to version 1.0.0, the
    // placeholder icon and "unknown" texts for every contact field.
    QCOMPARE(config.getAppPackInfo()->install.filesTotalCount, 0);
    MainWindow window;
    window.init();
    window.show();
    QCOMPARE(window.page()->labelAppVersion->text(), QStringLiteral("1.0.0"));
    QCOMPARE(window.page()->labelAppIcon->pixmap(Qt::ReturnByValue).toImage(),
             QPixmap(QStringLiteral(":/velloc/images/none_app_icon.png")).toImage());
    QCOMPARE(window.page()->labelAppPublisher->text(), QStringLiteral("发行商：未知"));
    QCOMPARE(window.page()->labelAppWebsite->text(), QStringLiteral("网址：未知"));
    QCOMPARE(window.page()->labelAppAuthor->text(), QStringLiteral("开发者：未知"));
    QCOMPARE(window.page()->labelAppEmail->text(), QStringLiteral("E-mail：未知"));
    window.page()->editInstallDir->setText(temp.filePath("nothing"));
    MessageBoxCatcher catcher;
    window.onclickCreate();
    // The refusal comes before any folder is made, so the state stays pending.
    QCOMPARE(catcher.seen, QStringList{QStringLiteral("提示|安装包里没有需要安装的应用软件文件")});
    QCOMPARE(window.installState(), pending);
}

void TestVellocWindow::pageShowsManifestAsPlainText()
{
    TAppPackInfo* manifest = DVellocGuiConfig::getInstance().getAppPackInfo();
    // HTML in a manifest field must show literally. Every information label is expected to use
    // PlainText, so manifest text cannot add markup.
    manifest->base.publisher = "<b>Bold</b> Co.";
    MainWindow window;
    window.init();
    window.show();
    DPageBaseInfo* page = window.page();
    QCOMPARE(window.windowTitle(), QStringLiteral("安装向导 - DemoTool"));
    QCOMPARE(page->labelAppNameChs->text(), QStringLiteral("演示工具"));
    QCOMPARE(page->labelAppVersion->text(), QStringLiteral("2.1.0"));
    QCOMPARE(page->labelAppPublisher->text(), QStringLiteral("<b>Bold</b> Co."));
    for (QLabel* label : {page->labelAppNameChs, page->labelAppNameEng, page->labelAppVersion, page->labelAppPublisher,
                          page->labelAppWebsite, page->labelAppAuthor, page->labelAppEmail})
        QCOMPARE(label->textFormat(), Qt::PlainText);
    // The default folder the page builds from the fixture's manifest, before the user changes
    // anything.
    QCOMPARE(page->editInstallDir->text(), QStringLiteral("/opt/demo"));
    QVERIFY(!page->labelAppIcon->pixmap(Qt::ReturnByValue).isNull());
    // The progress bar appears only once an installation starts.
    QVERIFY(page->progressBarInstall->isHidden());
    QCOMPARE(window.createButton()->text(), QStringLiteral("安装"));
}

void TestVellocWindow::folderRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    // Root bypasses the read-only permission, so that row expects the button enabled only when
    // running as root.
    const bool root = geteuid() == 0;
    QTest::newRow("missing folders under a writable one") << temp.filePath("w/a/b/c") << true;
    QTest::newRow("read-only parent") << temp.filePath("ro/demo") << root;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("relative without slash") << QStringLiteral("velloc-no-such-folder") << false;
    // Expected disabled even when running as root.
    QTest::newRow("missing folder under /") << QStringLiteral("/velloc-no-such-folder") << false;
}

void TestVellocWindow::folderRule()
{
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QDir().mkpath(temp.filePath("ro"));
    // Owner read and execute only, so a non-root process cannot create folders inside ro.
    QFile::setPermissions(temp.filePath("ro"), QFile::ReadOwner | QFile::ExeOwner);
    MainWindow window;
    window.init();
    window.show();
    window.page()->editInstallDir->setText(text);
    // Called directly after setText so the button state reflects the new text at once.
    window.page()->updateCreateState();
    QCOMPARE(window.createButton()->isEnabled(), enabled);
    // The root row (button and tip) shows exactly when the folder is refused and the process is
    // not already root.
    const bool rootRowShown = !enabled && geteuid() != 0;
    QCOMPARE(!window.page()->btnChange2Root->isHidden(), rootRowShown);
    QCOMPARE(!window.page()->labelChange2RootTip01->isHidden(), rootRowShown);
}

void TestVellocWindow::chosenFolder()
{
    MainWindow window;
    window.init();
    const QString chosen = temp.filePath("chosen/");
    QDir().mkpath(chosen);
    // The chosen path with a trailing slash gives canonical + "/demo", with no doubled slash, and
    // the canonical folder is kept as the start point for the next dialog.
    window.page()->applyChosenFolder(chosen);
    const QString canonical = QFileInfo(chosen).canonicalFilePath();
    QCOMPARE(window.page()->editInstallDir->text(), canonical + "/demo");
    QCOMPARE(window.page()->cacheLastOpenDir, canonical);
    // A folder that does not exist is ignored: the edit keeps its previous text.
    window.page()->applyChosenFolder(temp.filePath("not-there"));
    QCOMPARE(window.page()->editInstallDir->text(), canonical + "/demo");
}

void TestVellocWindow::rootRefusesChosenFolderOthersCanChange_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("component");
    QTest::newRow("folder of another user") << "nob" << "nob";
    QTest::newRow("folder inside a folder of another user") << "nob/sub" << "nob";
    QTest::newRow("link of another user in a sticky folder") << "pub/Tool" << "pub/Tool";
}

// As root, a folder chosen in the dialog that another user can change is
// refused before its path is resolved for the edit, which keeps its text.
void TestVellocWindow::rootRefusesChosenFolderOthersCanChange()
{
    QFETCH(QString, chosen);
    QFETCH(QString, component);
    if (geteuid() != 0)
        QSKIP("needs root to give folders and links to another user");
    QTemporaryDir work;
    const QString base = QFileInfo(work.path()).canonicalFilePath();
    // If a folder above the test folder can already be changed by others, the refusal would name
    // that folder instead of the components under test.
    const QString aboveBase = RootOnlyPath::firstOpenFolder(base);
    if (!aboveBase.isEmpty())
        QSKIP(qPrintable("the test folder lies below " + aboveBase + ", which another user can change"));
    QVERIFY(QDir().mkpath(base + "/nob/sub") && QDir().mkpath(base + "/pub") && QDir().mkpath(base + "/victim"));
    // The sticky, world-writable mode of a shared folder, owned by root.
    QCOMPARE(chmod(QFile::encodeName(base + "/pub").constData(), 01777), 0);
    // nob is given to a non-root owner, so nob/sub is refused at its first component, nob.
    QCOMPARE(chown(QFile::encodeName(base + "/nob").constData(), 65534, 65534), 0);
    QVERIFY(QFile::link(base + "/victim", base + "/pub/Tool"));
    // lchown changes the owner of the link itself, not of victim. The root-owned sticky pub is
    // accepted and the link is what gets named.
    QCOMPARE(lchown(QFile::encodeName(base + "/pub/Tool").constData(), 65534, 65534), 0);

    MainWindow window;
    window.init();
    window.show();
    const QString text = window.page()->editInstallDir->text();
    MessageBoxCatcher catcher;
    window.page()->applyChosenFolder(base + "/" + chosen);
    QCOMPARE(catcher.seen, QStringList{"错误|不能以root身份安装到其他用户可以修改的位置：" + base + "/" + component});
    QCOMPARE(window.page()->editInstallDir->text(), text);
    // The refused folder is not remembered for the next dialog either.
    QVERIFY(window.page()->cacheLastOpenDir.isEmpty());
}

void TestVellocWindow::installButtonRefuses_data()
{
    // dirName replaces the manifest's install.dir, the name joined to the chosen folder.
    QTest::addColumn<QString>("dirName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // A name with slashes could climb out of the chosen folder, so the manifest itself is reported
    // invalid.
    QTest::newRow("folder name with slash") << "../../etc" << temp.filePath("t1")
                                            << "错误|安装包的描述文件无效：install.dir 不是一个普通的文件名";
    QTest::newRow("newline in folder") << "demo" << temp.filePath("a\nb") << "错误|“安装位置”不能包含换行符等控制字符";
    QTest::newRow("folder cannot be made")
        << "demo" << "/sys/velloc-none/x"
        << "错误|无法在当前的“安装位置”上，创建安装目录。\n[选中的“安装位置”，可能没有写入权限]";
}

void TestVellocWindow::installButtonRefuses()
{
    QFETCH(QString, dirName);
    QFETCH(QString, text);
    QFETCH(QString, message);
    // The manifest edit lasts only for this row, because the next init reads the image again.
    DVellocGuiConfig::getInstance().getAppPackInfo()->install.dir = dirName.toStdString();
    MainWindow window;
    window.init();
    window.show();
    window.page()->editInstallDir->setText(text);
    MessageBoxCatcher catcher;
    window.onclickCreate();
    QCOMPARE(catcher.seen, QStringList{message});
    // A refused click leaves the window ready for another try: still pending, with the edit
    // enabled.
    QCOMPARE(window.installState(), pending);
    QVERIFY(window.page()->editInstallDir->isEnabled());
}

void TestVellocWindow::installButtonTakesBackWhatItMade_data()
{
    QTest::addColumn<QString>("relativeTarget");
    // The folders a and b are made before the long name fails.
    QTest::newRow("name too long") << "a/b/" + QString(300, QLatin1Char('n')) + "/demo";
    // "file" is the regular file written below, so nothing can be created beneath it.
    QTest::newRow("a path component that is a file") << "file/demo";
}

// A folder path that cannot be made to its end is refused, and the folders
// made on the way go again.
void TestVellocWindow::installButtonTakesBackWhatItMade()
{
    QFETCH(QString, relativeTarget);
    QTemporaryDir work;
    VellocFixture::writeFile(work.filePath("file"), "mine");
    // Snapshot taken before the click. Equality afterwards shows the folders made on the way were
    // removed and the user's file kept.
    const QStringList before = TreeListing::paths(work.path());
    MainWindow window;
    window.init();
    window.show();
    window.page()->editInstallDir->setText(work.filePath(relativeTarget));
    MessageBoxCatcher catcher;
    window.onclickCreate();
    QCOMPARE(catcher.seen, QStringList{"错误|无法在当前的“安装位置”上，创建安装目录。\n[选中的“安装位置”，可能没有写入权限]"});
    QCOMPARE(window.installState(), pending);
    QCOMPARE(TreeListing::paths(work.path()), before);
}

// A relative default parent in the manifest refuses the default folder built
// from it, and nothing else: a folder the end user chose installs.
void TestVellocWindow::relativeParentBlocksOnlyTheDefaultFolder()
{
    if (!mayRunWorker())
        QSKIP("as root the worker needs /usr/share/applications");
    // A relative defaultParentDir, so the default text becomes "apps/demo".
    DVellocGuiConfig::getInstance().getAppPackInfo()->install.defaultParentDir = "apps";
    {
        MainWindow window;
        window.init();
        window.show();
        QCOMPARE(window.page()->editInstallDir->text(), QStringLiteral("apps/demo"));
        MessageBoxCatcher catcher;
        window.onclickCreate();
        QCOMPARE(catcher.seen,
                 QStringList{"错误|安装包的描述文件无效：install.defaultParentDir 不是一个绝对路径"});
        QCOMPARE(window.installState(), pending);
    }
    QTemporaryDir work;
    MainWindow window;
    window.init();
    window.show();
    // A dialog choice is made canonical and absolute, so the relative-parent check no longer
    // applies.
    window.page()->applyChosenFolder(work.path());
    const QString target = QFileInfo(work.path()).canonicalFilePath() + "/demo";
    QCOMPARE(window.page()->editInstallDir->text(), target);
    window.onclickCreate();
    QTRY_COMPARE_WITH_TIMEOUT(window.installState(), installed, 20000);
    QVERIFY(QFileInfo(target + "/bin/tool").isFile());
}

void TestVellocWindow::desktopEntry_data()
{
    // In the expected lines, {dir} is replaced with the install folder and {quoted} with
    // quoteExecArgument's result for installDir//bin/tool.
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("mainExePath");
    QTest::addColumn<bool>("entryExisted");
    QTest::addColumn<QString>("execLine");
    QTest::addColumn<QString>("nameLine");
    // With a main executable the Exec line becomes the quoted install folder joined to /bin/tool
    // (with a doubled slash) plus %U, and the original arguments are dropped.
    QTest::newRow("plain folder") << "Tool" << "/home/dev/app/bin/tool" << false
                                  << "Exec=\"{dir}//bin/tool\" %U" << "Name=Tool";
    // Without a main executable the original Exec command keeps its arguments and is prefixed with
    // the install folder.
    QTest::newRow("no main executable") << "Tool" << "" << false << "Exec={dir}//usr/bin/tool --opt %U" << "Name=Tool";
    // Spaces, $, quotes, % and backslashes in the folder name test the quoting of the Exec
    // argument.
    QTest::newRow("awkward folder") << "a b $x \"q\" 100% back\\slash `c`" << "/home/dev/app/bin/tool" << false
                                    << "Exec={quoted} %U" << "Name=Tool";
    // When an entry of that name exists, the new one gets another name, and both names gain the
    // install folder in parentheses so they can be told apart.
    QTest::newRow("entry moved to a new name") << "Tool" << "/home/dev/app/bin/tool" << true
                                               << "Exec=\"{dir}//bin/tool\" %U" << "Name=Tool({dir})";
}

void TestVellocWindow::desktopEntry()
{
    QFETCH(QString, folderName);
    QFETCH(QString, mainExePath);
    QFETCH(bool, entryExisted);
    QFETCH(QString, execLine);
    QFETCH(QString, nameLine);
    QTemporaryDir work;
    const QString installDir = work.filePath(folderName);
    const QString entries = work.filePath("applications");
    QDir().mkpath(entries);
    DVellocGuiConfig& config = DVellocGuiConfig::getInstance();
    config.getAppPackInfo()->files.mainExePath = mainExePath.toStdString();
    // copyDesktopFile reads the install folder from config, so it is set before the copy.
    config.setTargetInstallDir(installDir);
    const QString entry = entries + "/tool.desktop";
    if (entryExisted)
        VellocFixture::writeFile(entry, "[Desktop Entry]\nType=Application\nName=Old\nExec=old\n");

    MainWindow window;
    QVERIFY(window.copyDesktopFile(config.getSrcAppDesktopDir(), entry));
    const QString written = config.getTargetDesktopFilePath();
    if (entryExisted) {
        QCOMPARE(readFile(entry), QByteArray("[Desktop Entry]\nType=Application\nName=Old\nExec=old\n"));
        // The old entry stays byte for byte, and the new one is named tool-<8 digits>-<6
        // digits>.desktop.
        QVERIFY2(QFileInfo(written).fileName().contains(QRegularExpression("^tool-\\d{8}-\\d{6}\\.desktop$")),
                 qPrintable(written));
    } else {
        QCOMPARE(written, entry);
    }
    const QStringList lines = QString::fromUtf8(readFile(written)).split('\n');
    // An empty last element means the written file ends with a newline.
    QCOMPARE(lines.last(), QString());
    QCOMPARE(lines[2], nameLine.replace("{dir}", installDir));
    QCOMPARE(lines[3], entryExisted ? QStringLiteral("Name[zh_CN]=工具(%1)").arg(installDir)
                                    : QStringLiteral("Name[zh_CN]=工具"));
    QCOMPARE(lines[4], QString());
    const QString quoted = DInstallRules::quoteExecArgument(installDir + "//bin/tool");
    QCOMPARE(lines[5], execLine.replace("{dir}", installDir).replace("{quoted}", quoted));
    // validateDesktopEntry returns an empty string when it finds no problem.
    const QString problem = VellocFixture::validateDesktopEntry(written);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestVellocWindow::desktopEntryKeptWhenFolderExisted()
{
    QTemporaryDir work;
    DVellocGuiConfig& config = DVellocGuiConfig::getInstance();
    config.setTargetInstallDir(work.filePath("Tool"));
    // The override flag marks an install into an existing folder. The existing entry is then kept,
    // no new one is written, and no target entry path is recorded, yet the copy still reports
    // success.
    config.setFlagOfOverrideTargetDir(true);
    const QString entry = work.filePath("tool.desktop");
    VellocFixture::writeFile(entry, "old");
    MainWindow window;
    QVERIFY(window.copyDesktopFile(config.getSrcAppDesktopDir(), entry));
    QCOMPARE(readFile(entry), QByteArray("old"));
    QCOMPARE(config.getTargetDesktopFilePath(), QString());
    QCOMPARE(QDir(work.path()).entryList(QDir::Files), QStringList{"tool.desktop"});
}

void TestVellocWindow::desktopEntryNeverFollowsALink()
{
    QTemporaryDir work;
    DVellocGuiConfig& config = DVellocGuiConfig::getInstance();
    config.setTargetInstallDir(work.filePath("Tool"));
    const QString entry = work.filePath("tool.desktop");
    // A dangling link where the entry goes: writing through it would create
    // the file it names.
    QVERIFY(QFile::link(work.filePath("victim"), entry));
    MainWindow window;
    QVERIFY(window.copyDesktopFile(config.getSrcAppDesktopDir(), entry));
    // The link's target was not created, and the entry went to another name as a regular file.
    QVERIFY(!QFileInfo::exists(work.filePath("victim")));
    QVERIFY(config.getTargetDesktopFilePath() != entry);
    QVERIFY(QFileInfo(config.getTargetDesktopFilePath()).isFile());
}

void TestVellocWindow::payloadCopy()
{
    QTemporaryDir work;
    const QString target = work.filePath("new");
    QVERIFY(QDir().mkpath(target));
    MainWindow window;
    std::atomic<int> counter{0};
    // beginInstallState is called before copyDirectory is used on its own.
    window.beginInstallState();
    QVERIFY(window.copyDirectory(appDir + "/soft/app", target, true, counter));
    // The counter ends at the manifest's payload count.
    QCOMPARE(counter.load(), VellocFixture::payloadCount);
    // TreeListing gives sorted relative paths, so this list is the full payload layout.
    const QStringList expected{"bin",       "bin/tool",      "ext",          "lib",
                               "lib/libdemo.so", "lib/libdemo.so.1", "readme.txt", "share",
                               "share/doc", "share/doc/a.txt", "share/doc/loop"};
    QCOMPARE(TreeListing::paths(target), expected);
    // Links that lead out of the payload or back into it stay links.
    QVERIFY(QFileInfo(target + "/ext").isSymLink());
    // A link pointing back into the payload is rewritten to point at the copy's own root, not at
    // the image.
    QCOMPARE(QFileInfo(target + "/share/doc/loop").symLinkTarget(), QFileInfo(target).absoluteFilePath());
    // In the image this is a link to the library; the copy is a regular 5000-byte file.
    QVERIFY(!QFileInfo(target + "/lib/libdemo.so").isSymLink());
    QCOMPARE(QFileInfo(target + "/lib/libdemo.so").size(), 5000);
    QVERIFY(QFileInfo(target + "/bin/tool").isExecutable());
    // Permissions are carried over from the source file.
    QCOMPARE(QFileInfo(target + "/readme.txt").permissions(), QFileInfo(appDir + "/soft/app/readme.txt").permissions());
}

void TestVellocWindow::installAndUninstall()
{
    if (!mayRunWorker())
        QSKIP("as root the worker needs /usr/share/applications");
    QTemporaryDir work;
    // A space and $ in the target test quoting in the uninstall script and the desktop entry.
    const QString target = work.filePath("inst dir/Demo $x");
    MainWindow window;
    startInstall(window, target);
    // Right after the click the button already shows 1% progress, and the folder controls are
    // locked.
    QCOMPARE(window.createButton()->text(), QStringLiteral("正在安装：1%"));
    QVERIFY(!window.page()->editInstallDir->isEnabled());
    QVERIFY(window.page()->btnSelInstallDir->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(window.createButton()->text(), QStringLiteral("安装完成"), 20000);
    QCOMPARE(window.installState(), installed);
    // Every payload entry was counted as copied.
    QCOMPARE(window.copiedCount(), VellocFixture::payloadCount);
    QCOMPARE(window.cancelButton()->text(), QStringLiteral("关闭"));
    QCOMPARE(window.page()->progressBarInstall->value(), 100);
    QCOMPARE(window.page()->labelProgressBarInstall->text(), QStringLiteral("安装完成"));
    QVERIFY(!window.createButton()->isEnabled());

    const QString script = target + "/uninstall.sh";
    QVERIFY(QFileInfo(script).permissions() & QFile::ExeOwner);
    QProcess syntax;
    // sh -n only parses the script, so this checks its syntax without removing anything.
    syntax.start(QStringLiteral("sh"), {QStringLiteral("-n"), script});
    QVERIFY(syntax.waitForFinished(10000));
    QCOMPARE(syntax.exitCode(), 0);
    const QString entry = DVellocGuiConfig::getInstance().getTargetDesktopFilePath();
    if (geteuid() != 0) {
        QCOMPARE(entry, temp.filePath("home/.local/share/applications/tool.desktop"));
        QVERIFY(QFileInfo(entry).isFile());
    }

    const QStringList installedTree = TreeListing::paths(target);
    // Answering n leaves the installed tree as it was. Answering y removes the target, but keeps
    // its parent "inst dir" that existed before.
    QCOMPARE(runScript(script, "n\n"), 0);
    QCOMPARE(TreeListing::paths(target), installedTree);
    QCOMPARE(runScript(script, "y\n"), 0);
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(QFileInfo(work.filePath("inst dir")).isDir());
    if (geteuid() != 0)
        QVERIFY(!QFileInfo::exists(entry));

    // One installation per window.
    window.onclickCreate();
    QCOMPARE(window.installState(), installed);
}

void TestVellocWindow::uninstallKeepsWhatWasThere()
{
    if (!mayRunWorker())
        QSKIP("as root the worker needs /usr/share/applications");
    QTemporaryDir work;
    const QString target = work.filePath("shared");
    // The target already holds user files, two of them with the names of payload files.
    VellocFixture::writeFile(target + "/neighbour.txt", "mine");
    VellocFixture::writeFile(target + "/readme.txt", "old");
    VellocFixture::writeFile(target + "/bin/tool", "old tool");
    VellocFixture::writeFile(target + "/share/own.txt", "mine too");
    MainWindow window;
    startInstall(window, target);
    QTRY_COMPARE_WITH_TIMEOUT(window.installState(), installed, 20000);
    // installed can be reported before the worker thread has ended, so the test also waits for the
    // worker before inspecting files.
    QTRY_VERIFY_WITH_TIMEOUT(window.isWorkerDone(), 20000);
    QCOMPARE(readFile(target + "/readme.txt"), QByteArray("read me\n"));
    QCOMPARE(readFile(target + "/bin/tool"), readFile(appDir + "/soft/app/bin/tool"));
    QVERIFY(QFileInfo(target + "/bin/tool").isExecutable());
    QCOMPARE(readFile(target + "/neighbour.txt"), QByteArray("mine"));
    // The replaced originals went once the installation was complete.
    const QStringList installedTree = TreeListing::paths(target);
    // No path containing ".corvane-" remains once the installation is complete.
    QCOMPARE(installedTree.filter(".corvane-"), QStringList());

    // An upper-case Y is accepted as well.
    QCOMPARE(runScript(target + "/uninstall.sh", "Y\n"), 0);
    // Only what the installation brought is removed. User files and the folders holding them stay,
    // while the replaced readme.txt and bin/tool are gone with the payload.
    QCOMPARE(TreeListing::paths(target), (QStringList{"bin", "neighbour.txt", "share", "share/own.txt"}));
}

void TestVellocWindow::relativeFolderMadeAbsolute()
{
    if (!mayRunWorker())
        QSKIP("as root the worker needs /usr/share/applications");
    QTemporaryDir work;
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    MainWindow window;
    window.init();
    window.show();
    // A relative text is resolved against the working folder at the moment of the click.
    window.page()->editInstallDir->setText(QStringLiteral("./rel/app"));
    window.page()->updateCreateState();
    QVERIFY(window.createButton()->isEnabled());
    window.onclickCreate();
    // Restored after onclickCreate, which has already turned the text into an absolute path, as
    // the next compare shows.
    QDir::setCurrent(saved);
    const QString absolute = QFileInfo(work.filePath("rel/app")).absoluteFilePath();
    QCOMPARE(DVellocGuiConfig::getInstance().getTargetInstallDir(), absolute);
    QTRY_COMPARE_WITH_TIMEOUT(window.installState(), installed, 20000);
    // The uninstall script removes the absolute, single-quoted folder, so it works from any
    // working folder.
    QVERIFY(readFile(absolute + "/uninstall.sh").contains("rm -rf -- '" + QFile::encodeName(absolute) + "'\n"));
}

void TestVellocWindow::existingUninstallScriptStays()
{
    QTemporaryDir work;
    VellocFixture::writeFile(work.filePath("uninstall.sh"), "mine");
    DVellocGuiConfig::getInstance().setTargetInstallDir(work.path());
    MainWindow window;
    // An uninstall.sh that is already there is left untouched.
    window.createUninstallFile();
    QCOMPARE(readFile(work.filePath("uninstall.sh")), QByteArray("mine"));
}

void TestVellocWindow::percentBeyondTheManifestCount()
{
    useBigAppDir();
    if (!mayRunWorker())
        QSKIP("as root the worker needs /usr/share/applications");
    // The manifest claims 20 files while the payload holds thousands. The shown percentage is
    // copied × 100 / 20, so 61 copied files show 305%.
    DVellocGuiConfig::getInstance().getAppPackInfo()->install.filesTotalCount = 20;
    QTemporaryDir work;
    MainWindow window;
    startInstall(window, work.filePath("big"));
    QTRY_VERIFY_WITH_TIMEOUT(window.copiedCount() > 60, 20000);
    // Called directly so the texts reflect the current count without waiting for the timer.
    window.timerProcRefresh();
    const QRegularExpressionMatch shown =
        QRegularExpression(QStringLiteral("^正在安装： (\\d+)%$")).match(window.createButton()->text());
    QVERIFY2(shown.hasMatch(), qPrintable(window.createButton()->text()));
    // The text is not capped at 100, but the progress bar is.
    QVERIFY(shown.captured(1).toInt() > 300);
    QVERIFY(window.page()->progressBarInstall->value() <= 100);
    // Closing stops the installation that would otherwise go on copying thousands of files.
    window.close();
}

void TestVellocWindow::stopDuringInstall_data()
{
    QTest::addColumn<bool>("byClosing");
    QTest::newRow("cancel button") << false;
    QTest::newRow("closing the window") << true;
}

void TestVellocWindow::stopDuringInstall()
{
    QFETCH(bool, byClosing);
    const int total = useBigAppDir();
    if (!mayRunWorker())
        QSKIP("as root the worker needs /usr/share/applications");
    QTemporaryDir work;
    // Holds the worker after 100 files. Declared before the window, so the window is destroyed
    // first and never points at a gate that is gone.
    DWorkerGate gate(100);
    MainWindow window;
    window.setWorkerGate(&gate);
    startInstall(window, work.filePath("big"));
    QTRY_VERIFY_WITH_TIMEOUT(gate.isHolding(), 20000);
    if (byClosing) {
        // The close waits for the worker, which stops at its next file.
        window.close();
        // close waits for the worker, so right after it the state is cancel and the worker is
        // done, having copied exactly the 100 files the gate let through.
        QCOMPARE(window.installState(), cancel);
        QVERIFY(window.isWorkerDone());
        QCOMPARE(window.copiedCount(), 100);
        QVERIFY(100 < total);
        return;
    }
    window.onclickCancel();
    // The state changes at once. The button text changes only after the cleanup finishes, hence
    // the wait of up to 60 seconds.
    QCOMPARE(window.installState(), cancel);
    QTRY_COMPARE_WITH_TIMEOUT(window.createButton()->text(), QStringLiteral("取消安装"), 60000);
    QCOMPARE(window.cancelButton()->text(), QStringLiteral("关闭"));
    QCOMPARE(window.copiedCount(), 100);
    QCOMPARE(window.page()->labelProgressBarInstall->text(), QStringLiteral("取消安装"));
    // A cancelled installation writes no uninstall script.
    QVERIFY(!QFileInfo::exists(work.filePath("big/uninstall.sh")));
    // After a cancel the cancel button reads "close" and hides the window.
    window.onclickCancel();
    QVERIFY(!window.isVisible());
    QCOMPARE(window.installState(), cancel);
}

void TestVellocWindow::rootSwitchRefused()
{
    QTemporaryDir stubs;
    const QString log = stubs.filePath("pkexec.log");
    // The stub logs each argument on its own line, then "end". It sleeps briefly so the child is
    // still pending for the second click, then exits 1 to act as a refused request.
    VellocFixture::writeFile(stubs.filePath("pkexec"),
                             QStringLiteral("#!/bin/sh\nset -eu\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                                            "echo end >> '%1'\nsleep 0.3\nexit 1\n")
                                 .arg(log)
                                 .toUtf8());
    QFile::setPermissions(stubs.filePath("pkexec"), QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray savedPath = qgetenv("PATH");
    // The stub folder goes first on PATH so the switch finds the stub instead of any real pkexec.
    qputenv("PATH", QFile::encodeName(stubs.path()) + ":" + savedPath);
    qputenv("DISPLAY", ":77");
    // With XAUTHORITY unset, the switch passes it on as an empty assignment, as the expected log
    // shows.
    qunsetenv("XAUTHORITY");

    MainWindow window;
    window.init();
    window.show();
    // Minimised, so the refusal is seen to restore the window.
    window.showMinimized();
    window.page()->onclickChange2Root();
    const int child = DRootSwitch::pendingPid();
    QVERIFY(child > 0);
    // A second click while the child is pending starts no new child.
    window.page()->onclickChange2Root();
    QCOMPARE(DRootSwitch::pendingPid(), child);
    // pendingPid returns -1 once the child has ended and been reaped.
    QTRY_COMPARE_WITH_TIMEOUT(DRootSwitch::pendingPid(), -1, 60000);

    QVERIFY(!window.isMinimized());
    // The button works again once the refused child has ended.
    window.page()->onclickChange2Root();
    QVERIFY(DRootSwitch::pendingPid() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(DRootSwitch::pendingPid(), -1, 60000);
    qputenv("PATH", savedPath);
    const QStringList expected{"env",
                               "DISPLAY=:77",
                               "XAUTHORITY=",
                               QStringLiteral("SUDO_USERID=%1").arg(geteuid()),
                               "SUDO_USERNAME=" + DVellocUtil::getCurrentUser(),
                               QStringLiteral("FORKPID=%1").arg(QCoreApplication::applicationPid()),
                               appDir + "/my app.installer",
                               "end"};
    // The same argument list is logged twice, once per started child: env, the display values, the
    // user values, this process's id as FORKPID, then the installer path.
    QCOMPARE(QString::fromUtf8(readFile(log)).split('\n', Qt::SkipEmptyParts), expected + expected);
    // The child was reaped by the switch, and only that child.
    QCOMPARE(waitpid(child, nullptr, WNOHANG), -1);
    QVERIFY(!failureBoxes(window).isEmpty());
}

// Minimise and restore as a window manager does it, plus a plain hide and show.
static void minimiseAndRestore(MainWindow& window)
{
    window.showMinimized();
    QCoreApplication::processEvents();
    window.showNormal();
    QCoreApplication::processEvents();
    // A show event sent directly, as some window managers deliver on restore, without the widget's
    // own show logic.
    QShowEvent restored;
    QCoreApplication::sendEvent(&window, &restored);
    window.hide();
    window.show();
    QCoreApplication::processEvents();
}

static QStringList visibleBoxTexts(QWidget& window)
{
    QStringList texts;
    // Only visible boxes parented to the window are collected. Non-modal boxes are left open,
    // unlike MessageBoxCatcher, which closes modal ones.
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
        if (box->isVisible())
            texts << box->windowTitle() + "|" + box->text();
    }
    return texts;
}

void TestVellocWindow::restoreKeepsInstallButton_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("before an installation") << int(pending);
    QTest::newRow("installing") << int(installing);
    QTest::newRow("installed") << int(installed);
    QTest::newRow("failed") << int(failed);
    QTest::newRow("cancelled") << int(cancel);
}

void TestVellocWindow::restoreKeepsInstallButton()
{
    QFETCH(int, state);
    // The in-progress and cancel rows need the big image so the gate can hold the worker mid-copy.
    const bool big = state == installing || state == cancel;
    if (big)
        useBigAppDir();
    if (!mayRunWorker())
        QSKIP("as root the worker needs /usr/share/applications");
    QTemporaryDir work;
    const QString target = work.filePath("demo");
    if (state == failed) {
        // A link where the payload has a folder fails the installation.
        QVERIFY(QDir().mkpath(work.filePath("elsewhere")));
        QVERIFY(QDir().mkpath(target));
        // Payload files cannot be written through a link, so the installation fails at bin.
        QVERIFY(QFile::link(work.filePath("elsewhere"), target + "/bin"));
    }
    // Declared before the window so the window is destroyed first.
    DWorkerGate gate(100);
    MainWindow window;
    if (big)
        window.setWorkerGate(&gate);
    if (state == pending) {
        window.init();
        window.show();
        window.page()->editInstallDir->setText(target);
        // Before any installation, restoring leaves the button enabled.
        minimiseAndRestore(window);
        QVERIFY(window.createButton()->isEnabled());
        return;
    }
    startInstall(window, target);
    if (big)
        QTRY_VERIFY_WITH_TIMEOUT(gate.isHolding(), 20000);
    if (state == cancel)
        window.onclickCancel();
    // Finished states wait for the worker and refresh once, so the recorded text is final before
    // the restore.
    if (state != installing) {
        QTRY_VERIFY_WITH_TIMEOUT(window.isWorkerDone(), 20000);
        window.timerProcRefresh();
    }
    QCOMPARE(int(window.installState()), state);
    const QString text = window.createButton()->text();
    minimiseAndRestore(window);
    // After the restore the button stays disabled with the same text, and the folder controls stay
    // locked.
    QVERIFY(!window.createButton()->isEnabled());
    if (state == installing) {
        // The timer may have turned the first text into its own meanwhile.
        QVERIFY2(window.createButton()->text().startsWith(QStringLiteral("正在安装：")),
                 qPrintable(window.createButton()->text()));
    } else {
        QCOMPARE(window.createButton()->text(), text);
    }
    QVERIFY(window.page()->btnChange2Root->isHidden());
    QVERIFY(window.page()->btnSelInstallDir->isHidden());
    QVERIFY(!window.page()->editInstallDir->isEnabled());
    // The click changes no state once an installation has begun.
    window.onclickCreate();
    QCOMPARE(int(window.installState()), state);
    // Closing stops the worker that the gate still holds.
    if (state == installing)
        window.close();
}

void TestVellocWindow::cancelOrFailureTakesBackWhatItMade_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("folderExisted");
    QTest::newRow("cancel, new folder") << "cancel" << false;
    // The worker is held after the user's own files of the same names were
    // replaced, one of them deep inside the payload.
    QTest::newRow("cancel, existing folder with same-named files") << "cancel" << true;
    QTest::newRow("failure, link in an existing folder") << "link" << true;
    // The file size limit cuts the write of lib/libdemo.so (a copy of the
    // 5000-byte library it links to) short, as a full disk would, after
    // bin/tool was replaced.
    QTest::newRow("failure, write cut short in an existing folder") << "short write" << true;
}

void TestVellocWindow::cancelOrFailureTakesBackWhatItMade()
{
    QFETCH(QString, how);
    QFETCH(bool, folderExisted);
    const bool byCancel = how == "cancel";
    if (byCancel)
        useBigAppDir();
    if (!mayRunWorker())
        QSKIP("as root the worker needs /usr/share/applications");
    QTemporaryDir work;
    // Two missing parents: the install button makes them, the cleanup takes them back.
    const QString target = folderExisted ? work.filePath("shared") : work.filePath("a/b/demo");
    const QString outside = work.filePath("elsewhere");
    QVERIFY(QDir().mkpath(outside));
    if (folderExisted) {
        VellocFixture::writeFile(target + "/neighbour.txt", "mine");
        VellocFixture::writeFile(target + "/bin/own", "mine too");
        VellocFixture::writeFile(target + "/bin/tool", "my own tool");
        VellocFixture::writeFile(target + "/lib/libdemo.so", "my library");
        VellocFixture::writeFile(target + "/lib/libdemo.so.1", "my library, one");
        VellocFixture::writeFile(target + "/many/f1", "my f1");
        // The payload's share folder comes after bin, lib and readme.txt.
        if (how == "link")
            QVERIFY(QFile::link(outside, target + "/share"));
    }
    // Paths with contents, so restored user files are checked byte for byte.
    const QStringList before = TreeListing::withContents(work.path());

    std::unique_ptr<FileSizeLimit> limit;
    if (how == "short write") {
        limit = std::make_unique<FileSizeLimit>(3000);
        // isSet reports whether the limit took effect for this process.
        QVERIFY(limit->isSet());
    }
    DWorkerGate gate(100);
    MainWindow window;
    if (byCancel)
        window.setWorkerGate(&gate);
    startInstall(window, target);
    if (byCancel) {
        QTRY_VERIFY_WITH_TIMEOUT(gate.isHolding(), 20000);
        window.onclickCancel();
    }
    QTRY_VERIFY_WITH_TIMEOUT(window.isWorkerDone(), 20000);
    // The limit is lifted once the worker is done, so the test's own reads and the cleanup checks
    // are not cut short.
    limit.reset();
    QCOMPARE(window.installState(), byCancel ? cancel : failed);
    // Some files were copied, so the equal tree below shows the cleanup undid real work.
    QVERIFY(window.copiedCount() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(visibleBoxTexts(window).size(), 1, 60000);

    QCOMPARE(TreeListing::withContents(work.path()), before);
    // Nothing was written through the link into elsewhere.
    QCOMPARE(TreeListing::paths(outside), QStringList());
    const QString entry = DVellocGuiConfig::getInstance().getTargetDesktopFilePath();
    if (geteuid() != 0) {
        // A menu entry was written for a non-root user, and the cleanup removed it.
        QVERIFY(!entry.isEmpty());
        QVERIFY(!QFileInfo::exists(entry));
    }
    const QString cleaned = QStringLiteral("本次安装新建的菜单项、文件和文件夹已删除。");
    if (byCancel) {
        QCOMPARE(visibleBoxTexts(window).first(), "提示|已取消安装。\n" + cleaned);
        QCOMPARE(window.createButton()->text(), QStringLiteral("取消安装"));
    } else if (how == "link") {
        QCOMPARE(visibleBoxTexts(window).first(),
                 QStringLiteral("错误|安装失败：安装位置里的“%1/share”是一个符号链接，不会经过它写入文件\n").arg(target)
                     + cleaned);
        QCOMPARE(window.createButton()->text(), QStringLiteral("安装失败"));
    } else {
        QCOMPARE(visibleBoxTexts(window).first(),
                 QStringLiteral("错误|安装失败：无法复制文件：%1/soft/app/lib/libdemo.so\n").arg(appDir) + cleaned);
    }
    QCOMPARE(window.cancelButton()->text(), QStringLiteral("关闭"));
    window.onclickCancel();
    QVERIFY(!window.isVisible());
}

void TestVellocWindow::nothingToInstall_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("image without soft/app") << "no-app";
    QTest::newRow("soft/app is a file") << "app-file";
    // Started outside an installer: the manifest is read from the working folder.
    QTest::newRow("APPDIR unset, no soft/app in the working folder") << "no-appdir";
}

void TestVellocWindow::nothingToInstall()
{
    QFETCH(QString, layout);
    QTemporaryDir work;
    const QString image = work.filePath("image");
    VellocFixture::makeAppDir(image, QString::fromUtf8(kDesktopText));
    // The manifest still counts the payload, so the refusal comes from the absent or non-folder
    // soft/app, not from a zero count.
    QVERIFY(QDir(image + "/soft/app").removeRecursively());
    if (layout == "app-file")
        VellocFixture::writeFile(image + "/soft/app", "not a folder");
    const QString saved = QDir::currentPath();
    if (layout == "no-appdir") {
        QVERIFY(QDir::setCurrent(image));
        qunsetenv("APPDIR");
        // With APPDIR unset, init reads the manifest from the working folder set just above.
        DVellocGuiConfig::getInstance().init();
    } else {
        useAppDir(image);
    }
    QCOMPARE(DVellocGuiConfig::getInstance().getAppPackInfo()->install.filesTotalCount, VellocFixture::payloadCount);
    MainWindow window;
    window.init();
    window.show();
    const QString target = work.filePath("target");
    window.page()->editInstallDir->setText(target);
    MessageBoxCatcher catcher;
    window.onclickCreate();
    // Restored only after the click, because the click reads the image relative to the working
    // folder.
    QDir::setCurrent(saved);
    QCOMPARE(catcher.seen, QStringList{QStringLiteral("提示|安装包里没有需要安装的应用软件文件")});
    QCOMPARE(window.installState(), pending);
    // The refusal came before the target folder was made.
    QVERIFY(!QFileInfo::exists(target));
}

QList<QMessageBox*> TestVellocWindow::failureBoxes(QWidget& window)
{
    QList<QMessageBox*> boxes;
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
        // A box counts only if it is visible and carries the error title and the switch's failure
        // text.
        if (box->isVisible() && box->windowTitle() == QStringLiteral("错误") && box->text() == DRootSwitch::failureText())
            boxes << box;
    }
    return boxes;
}

void TestVellocWindow::rootSwitchNeverStartedTheInstaller_data()
{
    QTest::addColumn<QString>("installer");
    QTest::addColumn<bool>("childStarted");
    QTest::addColumn<bool>("installerRan");
    // childStarted says whether a child is expected right after the click. installerRan says
    // whether the installer script exists and writes its log.
    QTest::newRow("installer missing") << "gone.installer" << true << false;
    QTest::newRow("= in the path, installer missing") << "a=b/gone.installer" << false << false;
    // The installer runs but ends without taking over (it would end this instance).
    QTest::newRow("= in folder and name") << "a=b/PATH=x.installer" << true << true;
}

// The stub hands its arguments to the real env, as pkexec does; env would
// read a path holding "=" as an assignment, print its environment and exit 0.
void TestVellocWindow::rootSwitchNeverStartedTheInstaller()
{
    QFETCH(QString, installer);
    QFETCH(bool, childStarted);
    QFETCH(bool, installerRan);
    QTemporaryDir stubs;
    // The stub replaces itself with its arguments, so env runs for real.
    VellocFixture::writeFile(stubs.filePath("pkexec"), "#!/bin/sh\nexec \"$@\"\n");
    QFile::setPermissions(stubs.filePath("pkexec"), QFile::ReadOwner | QFile::ExeOwner);
    const QString installerPath = stubs.filePath(installer);
    const QString log = stubs.filePath("installer.log");
    QDir().mkpath(QFileInfo(installerPath).path());
    if (installerRan) {
        // The installer logs FORKPID and DISPLAY, then exits with status 3 without taking over.
        VellocFixture::writeFile(installerPath,
                                 QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"FORKPID=$FORKPID\" \"DISPLAY=$DISPLAY\" > '%1'\nexit 3\n")
                                     .arg(log)
                                     .toUtf8());
        QFile::setPermissions(installerPath, QFile::ReadOwner | QFile::ExeOwner);
    }
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(stubs.path()) + ":" + savedPath);
    qputenv("APPIMAGE", QFile::encodeName(installerPath));
    qputenv("DISPLAY", ":78");

    MainWindow window;
    window.init();
    window.show();
    window.page()->onclickChange2Root();
    // PATH is restored right after the click, since any child has already been started by then.
    qputenv("PATH", savedPath);
    QCOMPARE(DRootSwitch::pendingPid() > 0, childStarted);
    QTRY_COMPARE_WITH_TIMEOUT(DRootSwitch::pendingPid(), -1, 60000);
    // The window stays, says why, and the button works again.
    QVERIFY(window.isVisible());
    // Exactly one failure box is shown, whether or not a child ran.
    QTRY_COMPARE(failureBoxes(window).size(), 1);
    if (installerRan) {
        QCOMPARE(QString::fromUtf8(readFile(log)).split('\n', Qt::SkipEmptyParts),
                 QStringList({QStringLiteral("FORKPID=%1").arg(QCoreApplication::applicationPid()), "DISPLAY=:78"}));
    }
    // Accepting the box closes it.
    failureBoxes(window).first()->accept();
}

// QTEST_MAIN supplies main and the application object. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestVellocWindow)
#include "TestVellocWindow.moc"
