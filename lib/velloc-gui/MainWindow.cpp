#include "MainWindow.h"

#include "DAppPackModel.h"
#include "DInstallRules.h"
#include "DPageBaseInfo.h"
#include "DVellocGuiConfig.h"
#include "DVellocUtil.h"
#include "biz/ui/DMessageBox.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool entryExists(const QString& path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Creates a new file without following a symlink at its place; -1 when
// anything stands there already.
int createNewFile(const QString& path)
{
    return open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

void showMessage(QWidget* parent, const QString& title, const QString& text)
{
    DMessageBox::information(parent, title, text);
}

} // namespace

// The page's fallback icon lives in this library's resources, which a static
// link would otherwise drop.
static void initVellocResources()
{
    static bool registered = false;
    if (!registered) {
        Q_INIT_RESOURCE(velloc_gui);
        registered = true;
    }
}

MainWindow::MainWindow(QWidget* parent)
    : QWizard(parent)
{
    initVellocResources();
}

MainWindow::~MainWindow()
{
    EInstallState expected = installing;
    flagOfInstallState.compare_exchange_strong(expected, cancel);
    waitForWorker();
}

void MainWindow::init()
{
    initPageInfo();
    initWidgets();
    initConnect();
    initBiz();
}

void MainWindow::initPageInfo()
{
    TAppPackPageInfo entry;
    pageInfoSet = new DPageBaseInfo(this);
    entry.pageObj = pageInfoSet;
    itemsOfPage.append(entry);
}

void MainWindow::initWidgets()
{
    setMinimumSize(800, 720);
    for (int i = 0; i < itemsOfPage.size(); ++i) {
        itemsOfPage[i].pageObj->init();
        setPage(i, itemsOfPage[i].pageObj);
    }
    setButtonText(QWizard::BackButton, QStringLiteral("上一步"));
    setButtonText(QWizard::NextButton, QStringLiteral("下一步"));
    setButtonText(QWizard::CancelButton, QStringLiteral("取消"));
    btnCreate = new QPushButton(QStringLiteral("安装"), this);
    setButton(QWizard::FinishButton, btnCreate);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    setButton(QWizard::CancelButton, btnCancel);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    btnCreate->setEnabled(true);
}

void MainWindow::initConnect()
{
    connect(btnCreate, &QPushButton::clicked, this, &MainWindow::onclickCreate);
    connect(btnCancel, &QPushButton::clicked, this, &MainWindow::onclickCancel);
    connect(&timerRefresh, &QTimer::timeout, this, &MainWindow::timerProcRefresh);
}

void MainWindow::initBiz()
{
    const TAppPackInfo& info = *DVellocGuiConfig::getInstance().getAppPackInfo();
    setWindowTitle(QStringLiteral("安装向导 - %1").arg(QString::fromStdString(info.base.nameEng)));
}

void MainWindow::closeBiz()
{
}

void MainWindow::updateInstallConfig()
{
    DVellocGuiConfig::getInstance().setTargetInstallDir(pageInfoSet->installDirText());
}

void MainWindow::enableCreate(bool bFlag)
{
    if (btnCreate)
        btnCreate->setEnabled(bFlag);
}

bool MainWindow::isInstallStarted() const
{
    return flagOfInstallState.load() != pending;
}

EInstallState MainWindow::installState() const
{
    return flagOfInstallState.load();
}

int MainWindow::copiedCount() const
{
    return copyFilesCounter.load();
}

DPageBaseInfo* MainWindow::page() const
{
    return pageInfoSet;
}

QPushButton* MainWindow::createButton() const
{
    return btnCreate;
}

QPushButton* MainWindow::cancelButton() const
{
    return btnCancel;
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWizard::showEvent(event);
    if (pageInfoSet)
        pageInfoSet->updateCreateState();
}

void MainWindow::done(int)
{
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    EInstallState expected = installing;
    flagOfInstallState.compare_exchange_strong(expected, cancel);
    // The worker uses this window and the configuration until it returns.
    waitForWorker();
    event->accept();
}

void MainWindow::waitForWorker()
{
    if (workerThread.joinable())
        workerThread.join();
}

void MainWindow::onclickCreate()
{
    if (isInstallStarted())
        return;
    updateInstallConfig();
    DVellocGuiConfig& config = DVellocGuiConfig::getInstance();
    const TAppPackInfo& info = *config.getAppPackInfo();
    if (info.install.filesTotalCount < 1) {
        showMessage(this, QStringLiteral("提示"), QStringLiteral("安装包里没有需要安装的应用软件文件"));
        return;
    }
    const QString problem = DInstallRules::checkManifest(info, config.getTargetInstallDir());
    if (!problem.isEmpty()) {
        showMessage(this, QStringLiteral("错误"), problem);
        return;
    }
    QString targetDir = config.getTargetInstallDir();
    if (DInstallRules::hasControlCharacter(targetDir)) {
        showMessage(this, QStringLiteral("错误"), QStringLiteral("“安装位置”不能包含换行符等控制字符"));
        return;
    }
    // The uninstall script and the desktop entry need a path that means the
    // same from any working folder.
    if (!targetDir.isEmpty()) {
        targetDir = QDir::cleanPath(QFileInfo(targetDir).absoluteFilePath());
        config.setTargetInstallDir(targetDir);
    }
    config.setFlagOfOverrideTargetDir(QFileInfo(targetDir).isDir());
    if (targetDir.isEmpty() || !QDir().mkpath(targetDir)) {
        showMessage(this, QStringLiteral("错误"),
                    QStringLiteral("无法在当前的“安装位置”上，创建安装目录。\n[选中的“安装位置”，可能没有写入权限]"));
        return;
    }
    if (!DInstallRules::isWritableFolder(targetDir)) {
        showMessage(this, QStringLiteral("错误"), QStringLiteral("无法在不可写的目录里，安装应用软件"));
        return;
    }

    pageInfoSet->lockInstallDir();
    itemsOfInstalledFile.clear();
    itemsOfCreatedFolder.clear();
    copyFilesCounter = 0;
    flagOfInstallState = installing;
    try {
        workerThread = std::thread(&MainWindow::threadProcHandle, this);
    } catch (...) {
        flagOfInstallState = failed;
    }
    setOption(QWizard::DisabledBackButtonOnLastPage, true);
    timerRefresh.start(500);
    pageInfoSet->updateInstallProgress(true, 1, QStringLiteral("正在安装"));
    btnCreate->setText(QStringLiteral("正在安装：1%"));
    btnCreate->setEnabled(false);
}

void MainWindow::onclickCancel()
{
    EInstallState expected = installing;
    if (flagOfInstallState.compare_exchange_strong(expected, cancel))
        return;
    if (expected != installing)
        close();
}

void MainWindow::timerProcRefresh()
{
    const int total = DVellocGuiConfig::getInstance().getAppPackInfo()->install.filesTotalCount;
    const int percent = total > 0 ? static_cast<int>(static_cast<double>(copyFilesCounter.load()) / total * 100) : 0;
    switch (flagOfInstallState.load()) {
    case installing:
        btnCreate->setText(QStringLiteral("正在安装： %1%").arg(percent));
        pageInfoSet->updateInstallProgress(true, percent, QStringLiteral("正在安装"));
        break;
    case installed:
        timerRefresh.stop();
        btnCreate->setText(QStringLiteral("安装完成"));
        btnCancel->setText(QStringLiteral("关闭"));
        pageInfoSet->updateInstallProgress(true, 100, QStringLiteral("安装完成"));
        break;
    case failed:
        timerRefresh.stop();
        btnCreate->setText(QStringLiteral("安装失败"));
        btnCancel->setText(QStringLiteral("关闭"));
        pageInfoSet->updateInstallProgress(true, percent, QStringLiteral("安装失败"));
        break;
    case cancel:
        timerRefresh.stop();
        btnCreate->setText(QStringLiteral("取消安装"));
        btnCancel->setText(QStringLiteral("关闭"));
        pageInfoSet->updateInstallProgress(true, percent, QStringLiteral("取消安装"));
        break;
    case pending:
        break;
    }
}

void MainWindow::beginInstallState()
{
    itemsOfInstalledFile.clear();
    itemsOfCreatedFolder.clear();
    copyFilesCounter = 0;
    flagOfInstallState = installing;
}

QStringList MainWindow::installedFiles() const
{
    return itemsOfInstalledFile;
}

QStringList MainWindow::createdFolders() const
{
    return itemsOfCreatedFolder;
}

void MainWindow::threadProcHandle(void* window)
{
    static_cast<MainWindow*>(window)->threadProcHandleObj();
}

void MainWindow::threadProcHandleObj()
{
    DVellocGuiConfig& config = DVellocGuiConfig::getInstance();
    const TAppPackInfo& info = *config.getAppPackInfo();

    QString entryFolder;
    if (DVellocUtil::getCurrentUser() == QLatin1String("root"))
        entryFolder = QStringLiteral("%1/share/applications").arg(QStringLiteral("/usr"));
    else
        entryFolder = QStringLiteral("%1/share/applications").arg(QStringLiteral("%1/.local").arg(QDir::homePath()));

    bool ok = QDir().mkpath(entryFolder);
    const QString desktopFile = QString::fromStdString(info.install.desktopFile);
    if (ok && !desktopFile.isEmpty())
        ok = copyDesktopFile(config.getSrcAppDesktopDir(), QStringLiteral("%1/%2").arg(entryFolder, desktopFile));
    if (ok)
        ok = copyDirectory(config.getSrcAppFilesDir(), config.getTargetInstallDir(), true, copyFilesCounter);
    if (ok)
        createUninstallFile();

    EInstallState expected = installing;
    flagOfInstallState.compare_exchange_strong(expected, ok ? installed : failed);
}

void MainWindow::failInstall()
{
    EInstallState expected = installing;
    flagOfInstallState.compare_exchange_strong(expected, failed);
}

bool MainWindow::stillInstalling() const
{
    return flagOfInstallState.load() == installing;
}

bool MainWindow::copyDirectory(const QString& srcPath, const QString& dstPath, bool coverFileIfExist,
                               std::atomic<int>& counter)
{
    const QString rootPath = QFileInfo(srcPath).canonicalFilePath();
    QStringList ancestors{rootPath};
    return copyTree(srcPath, dstPath, coverFileIfExist, counter, rootPath, ancestors);
}

bool MainWindow::copyTree(const QString& srcPath, const QString& dstPath, bool coverFileIfExist,
                          std::atomic<int>& counter, const QString& rootPath, QStringList& ancestors)
{
    if (!QFileInfo(dstPath).isDir()) {
        if (!QDir().mkdir(dstPath)) {
            failInstall();
            return false;
        }
        itemsOfCreatedFolder.append(dstPath);
        if (!stillInstalling())
            return false;
        ++counter;
    } else if (!stillInstalling()) {
        return false;
    }

    const QFileInfoList entries = QDir(srcPath).entryInfoList();
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        if (!stillInstalling())
            return false;
        const QString srcChild = entry.filePath();
        const QString dstChild = QStringLiteral("%1/%2").arg(dstPath, name);
        if (entry.isDir()) {
            const QString canonical = entry.canonicalFilePath();
            const bool inside = canonical == rootPath || canonical.startsWith(rootPath + QLatin1Char('/'));
            // A linked folder is followed only inside the application and
            // never back into a folder being copied; otherwise the link
            // itself is installed.
            if (entry.isSymLink() && (!inside || ancestors.contains(canonical))) {
                if (!copyEntryAsLink(srcChild, dstChild, coverFileIfExist, counter)) {
                    failInstall();
                    return false;
                }
                continue;
            }
            ancestors.append(canonical);
            const bool ok = copyTree(srcChild, dstChild, coverFileIfExist, counter, rootPath, ancestors);
            ancestors.removeLast();
            if (!ok) {
                failInstall();
                return false;
            }
            continue;
        }
        if (coverFileIfExist && entryExists(dstChild) && !QFile::remove(dstChild)) {
            failInstall();
            return false;
        }
        if (!QFile::copy(srcChild, dstChild)) {
            failInstall();
            return false;
        }
        itemsOfInstalledFile.append(dstChild);
        ++counter;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::yield();
    }
    return true;
}

bool MainWindow::copyEntryAsLink(const QString& srcPath, const QString& dstPath, bool coverFileIfExist,
                                 std::atomic<int>& counter)
{
    QByteArray target(4096, '\0');
    const ssize_t length = readlink(QFile::encodeName(srcPath).constData(), target.data(), target.size());
    if (length < 0 || length >= target.size())
        return false;
    target.truncate(static_cast<int>(length));
    if (coverFileIfExist && entryExists(dstPath) && !QFile::remove(dstPath))
        return false;
    if (symlink(target.constData(), QFile::encodeName(dstPath).constData()) != 0)
        return false;
    itemsOfInstalledFile.append(dstPath);
    ++counter;
    return true;
}

int MainWindow::calcFieldCodesPos(const QString& execValue)
{
    return DInstallRules::calcFieldCodesPos(execValue);
}

bool MainWindow::copyDesktopFile(const QString& srcPath, const QString& dstPath)
{
    DVellocGuiConfig& config = DVellocGuiConfig::getInstance();
    const TAppPackInfo& info = *config.getAppPackInfo();
    const QString installDir = config.getTargetInstallDir();
    if (DInstallRules::hasControlCharacter(installDir))
        return false;

    QString destination = dstPath;
    bool movedToNewName = false;
    if (entryExists(dstPath)) {
        if (config.getFlagOfOverrideTargetDir())
            return true;
        const QFileInfo existing(dstPath);
        const QString folder = QFileInfo(existing.absolutePath()).canonicalFilePath();
        destination = QStringLiteral("%1/%2-%3.desktop")
                          .arg(folder, existing.completeBaseName(),
                               QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
        if (entryExists(destination))
            return false;
        movedToNewName = true;
    }
    config.setTargetDesktopFilePath(destination);

    QFile source(srcPath);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Text))
        return true;
    const int fd = createNewFile(destination);
    if (fd < 0)
        return false;
    QFile target;
    if (!target.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }

    const QString mainExePath = QString::fromStdString(info.files.mainExePath);
    const QString mainExeRelative =
        mainExePath.isEmpty() ? QString() : mainExePath.mid(QString::fromStdString(info.files.localDir).size());
    bool written = true;
    while (!source.atEnd()) {
        QString line = QString::fromUtf8(source.readLine()).trimmed();
        if (line.startsWith(QLatin1String("Exec="))) {
            const QString value = line.mid(5).trimmed();
            line = QStringLiteral("Exec=") + DInstallRules::rewriteExecValue(value, installDir, mainExeRelative);
        } else if (movedToNewName && line.startsWith(QLatin1String("Name"))) {
            line = QStringLiteral("%1(%2)").arg(line, DInstallRules::escapeDesktopString(installDir));
        }
        const QByteArray bytes = line.toLocal8Bit() + '\n';
        written = written && target.write(bytes) == bytes.size();
    }
    written = target.flush() && written;
    target.close();
    return written;
}

void MainWindow::createUninstallFile()
{
    DVellocGuiConfig& config = DVellocGuiConfig::getInstance();
    const QString installDir = config.getTargetInstallDir();
    const QString path = QStringLiteral("%1/%2").arg(installDir, QStringLiteral("uninstall.sh"));
    if (entryExists(path))
        return;
    const int fd = createNewFile(path);
    if (fd < 0)
        return;
    const QString desktopEntry = config.getTargetDesktopFilePath();
    const QByteArray script = DInstallRules::uninstallScript(
        installDir, !config.getFlagOfOverrideTargetDir(), itemsOfInstalledFile, itemsOfCreatedFolder,
        !desktopEntry.isEmpty() && QFileInfo(desktopEntry).isFile() ? desktopEntry : QString());
    qint64 done = 0;
    while (done < script.size()) {
        const ssize_t n = write(fd, script.constData() + done, static_cast<size_t>(script.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    struct stat st;
    if (fstat(fd, &st) == 0)
        fchmod(fd, (st.st_mode & 07777) | S_IXUSR);
    ::close(fd);
}
