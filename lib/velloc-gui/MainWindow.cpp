#include "MainWindow.h"

#include "biz/model/DAppPackModel.h"
#include "DInstallRules.h"
#include "DPageBaseInfo.h"
#include "biz/util/DRootSafePath.h"
#include "DStopSignals.h"
#include "DVellocGuiConfig.h"
#include "DVellocUtil.h"
#include "biz/ui/DMessageBox.h"
#include "biz/util/DTreeCopy.h"
#include "biz/util/DWorkerGate.h"
#include "lib/fdio/fdio.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void showMessage(QWidget* parent, const QString& title, const QString& text)
{
    DMessageBox::information(parent, title, text);
}

const QString kUninstallName = QStringLiteral("uninstall.sh");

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
    requestStop();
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
    if (btnCreate && !isInstallStarted())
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
    // Restoring a minimised window shows it again; the folder rule only
    // decides the install button before an installation has started.
    if (pageInfoSet && !isInstallStarted())
        pageInfoSet->updateCreateState();
}

void MainWindow::done(int)
{
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    requestStop();
    // The worker uses this window and the configuration until it returns.
    waitForWorker();
    event->accept();
}

bool MainWindow::requestStop()
{
    EInstallState expected = installing;
    const bool stopped = flagOfInstallState.compare_exchange_strong(expected, cancel);
    if (workerGate)
        workerGate->open();
    return stopped;
}

void MainWindow::waitForWorker()
{
    if (workerGate)
        workerGate->openTakeBack();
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
    // Without the payload folder (an image without soft/app, or no APPDIR)
    // there is nothing to install; never the working folder in its place.
    const QString payload = config.getSrcAppFilesDir();
    if (info.install.filesTotalCount < 1 || payload.isEmpty() || !QFileInfo(payload).isDir()) {
        showMessage(this, QStringLiteral("提示"), QStringLiteral("安装包里没有需要安装的应用软件文件"));
        return;
    }
    if (!DTreeCopy::isReadableFolder(payload)) {
        showMessage(this, QStringLiteral("错误"), QStringLiteral("无法读取安装包里的应用软件文件：%1").arg(payload));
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
    // Nothing is written where a user other than root (and, for an ordinary
    // user, that user) can change what a path leads to: not along the chosen
    // folder, not along the menu entry's folder, not in the folders the copy
    // enters in a folder that exists, and no uninstall script is kept that
    // such a user could have written. Each walk is checked from "/" through
    // held descriptors, and the installation makes its folders from the very
    // folders checked, so the paths mean the same until the uninstall; the
    // copy checks each folder again as it enters it. The folder and its
    // missing parents are made one inside the other and held from here on;
    // the folders made belong to this installation: a cancel or a failure
    // takes them back when nothing else was put into them.
    const uid_t user = geteuid();
    DRootSafePath::TWalk targetWalk;
    DRootSafePath::TWalk entryWalk;
    if (!targetDir.isEmpty()) {
        targetWalk = DRootSafePath::walk(targetDir, user, DChangeableEntry::EUse::writtenInto);
        entryWalk = DRootSafePath::walk(entryFolderPath(), user);
    }
    QString refusal = DRootSafePath::refusalNaming(targetWalk.changeable);
    if (refusal.isEmpty())
        refusal = DRootSafePath::entryFolderRefusal(entryWalk.changeable);
    const bool targetThere = targetWalk.missing.isEmpty() && targetWalk.deepest.isOpen();
    if (refusal.isEmpty() && targetThere) {
        refusal = DRootSafePath::refusalNaming(
            makePayloadCopy(true, copyFilesCounter)->findChangeableFolder(payload, targetWalk.deepest, user));
    }
    if (refusal.isEmpty() && targetThere)
        refusal = untrustedUninstallScript(targetWalk.deepest);
    if (!refusal.isEmpty()) {
        showMessage(this, QStringLiteral("错误"), refusal);
        return;
    }
    madeInstallFolder = targetDir.isEmpty()
                            ? DMadePath()
                            : DMadePath::makeInside(std::move(targetWalk.deepest), targetWalk.missing, user);
    if (!madeInstallFolder.changeableFolder().isEmpty()) {
        madeInstallFolder.takeBack();
        showMessage(this, QStringLiteral("错误"), DRootSafePath::refusalNaming(madeInstallFolder.changeableFolder()));
        return;
    }
    if (!madeInstallFolder.isOpen()) {
        madeInstallFolder.takeBack();
        showMessage(this, QStringLiteral("错误"),
                    QStringLiteral("无法在当前的“安装位置”上，创建安装目录。\n[选中的“安装位置”，可能没有写入权限]"));
        return;
    }
    config.setFlagOfOverrideTargetDir(!madeInstallFolder.madeAny());
    if (!madeInstallFolder.folder().isWritable()) {
        madeInstallFolder.takeBack();
        showMessage(this, QStringLiteral("错误"), QStringLiteral("无法在不可写的目录里，安装应用软件"));
        return;
    }

    pageInfoSet->lockInstallDir();
    beginInstallState();
    checkedEntryFolder = std::move(entryWalk.deepest);
    itemsOfMissingEntryFolder = entryWalk.missing;
    try {
        workerThread = std::thread(&MainWindow::threadProcHandle, this);
    } catch (...) {
        failInstall(QStringLiteral("无法启动安装线程"));
        flagOfCleanedUp = removeWhatWasCreated();
        flagOfWorkerDone = true;
    }
    setOption(QWizard::DisabledBackButtonOnLastPage, true);
    timerRefresh.start(500);
    pageInfoSet->updateInstallProgress(true, 1, QStringLiteral("正在安装"));
    btnCreate->setText(QStringLiteral("正在安装：1%"));
    btnCreate->setEnabled(false);
}

void MainWindow::onclickCancel()
{
    if (!requestStop())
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
        if (!flagOfWorkerDone.load())
            break;
        timerRefresh.stop();
        btnCreate->setText(QStringLiteral("安装完成"));
        btnCancel->setText(QStringLiteral("关闭"));
        pageInfoSet->updateInstallProgress(true, 100, QStringLiteral("安装完成"));
        break;
    case failed:
        btnCreate->setText(QStringLiteral("安装失败"));
        btnCancel->setText(QStringLiteral("关闭"));
        pageInfoSet->updateInstallProgress(true, percent, QStringLiteral("安装失败"));
        // The worker may still be taking back what it made; say so once it has.
        if (flagOfWorkerDone.load()) {
            timerRefresh.stop();
            showEndMessage(failed);
        }
        break;
    case cancel:
        btnCreate->setText(QStringLiteral("取消安装"));
        btnCancel->setText(QStringLiteral("关闭"));
        pageInfoSet->updateInstallProgress(true, percent, QStringLiteral("取消安装"));
        if (flagOfWorkerDone.load()) {
            timerRefresh.stop();
            showEndMessage(cancel);
        }
        break;
    case pending:
        break;
    }
}

void MainWindow::beginInstallState()
{
    itemsOfInstalledFile.clear();
    itemsOfCreatedFolder.clear();
    payloadCopy.reset();
    madeEntryFolder = DMadePath();
    checkedEntryFolder = DHeldFolder();
    itemsOfMissingEntryFolder.clear();
    heldEntryFolder = DHeldFolder();
    strEntryName.clear();
    strFailureReason.clear();
    flagOfEntryWritten = false;
    flagOfUninstallWritten = false;
    flagOfCleanedUp = true;
    flagOfWorkerDone = false;
    copyFilesCounter = 0;
    flagOfInstallState = installing;
}

bool MainWindow::isWorkerDone() const
{
    return flagOfWorkerDone.load();
}

void MainWindow::setWorkerGate(DWorkerGate* gate)
{
    workerGate = gate;
}

void MainWindow::stopBySignal(int signalNumber)
{
    requestStop();
    // A worker that failed or was cancelled may still be taking back.
    waitForWorker();
    DStopSignals::endBy(signalNumber);
}

void MainWindow::showEndMessage(EInstallState state)
{
    const QString cleanup = flagOfCleanedUp
                                ? QStringLiteral("本次安装新建的菜单项、文件和文件夹已删除。")
                                : QStringLiteral("本次安装新建的菜单项、文件和文件夹未能全部删除。");
    QString title = QStringLiteral("提示");
    QString text = QStringLiteral("已取消安装。\n%1").arg(cleanup);
    if (state == failed) {
        title = QStringLiteral("错误");
        text = strFailureReason.isEmpty() ? QStringLiteral("安装失败。\n%1").arg(cleanup)
                                          : QStringLiteral("安装失败：%1\n%2").arg(strFailureReason, cleanup);
    }
    // Not exec(): the window stays responsive and "关闭" works at once.
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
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

    // Made inside the folder the install button checked, never looked up by
    // path again.
    const QString entryFolder = entryFolderPath();
    madeEntryFolder = DMadePath::makeInside(std::move(checkedEntryFolder), itemsOfMissingEntryFolder, geteuid(),
                                            DChangeableEntry::EUse::passedThrough);
    bool ok = madeEntryFolder.isOpen();
    if (!madeEntryFolder.changeableFolder().isEmpty())
        failInstall(DRootSafePath::entryFolderRefusal(madeEntryFolder.changeableFolder()));
    else if (!ok)
        failInstall(QStringLiteral("无法创建菜单项所在的文件夹：%1").arg(entryFolder));
    const QString desktopFile = QString::fromStdString(info.install.desktopFile);
    if (ok && !desktopFile.isEmpty()) {
        ok = copyDesktopFileInto(config.getSrcAppDesktopDir(), madeEntryFolder.folder(), desktopFile);
        if (!ok)
            failInstall(QStringLiteral("无法写入菜单项：%1").arg(QStringLiteral("%1/%2").arg(entryFolder, desktopFile)));
    }
    if (ok)
        ok = copyDirectoryInto(config.getSrcAppFilesDir(), madeInstallFolder.folder(), true, copyFilesCounter);
    if (ok) {
        // Looked at again where it is used: another user may have put one
        // into a sticky installation folder meanwhile.
        const QString refusal = createUninstallFileIn(madeInstallFolder.folder());
        ok = refusal.isEmpty();
        if (!ok)
            failInstall(refusal);
    }

    EInstallState expected = installing;
    flagOfInstallState.compare_exchange_strong(expected, ok ? installed : failed);
    // A cancelled or failed installation leaves nothing of its own behind: no
    // menu entry pointing at a partial folder, no replaced file. A finished
    // one no longer needs the replaced originals.
    if (flagOfInstallState.load() != installed) {
        if (workerGate)
            workerGate->passTakeBack();
        flagOfCleanedUp = removeWhatWasCreated();
    }
    else if (payloadCopy)
        payloadCopy->removeKeptOriginals();
    flagOfWorkerDone = true;
}

QString MainWindow::entryFolderPath()
{
    if (DVellocUtil::getCurrentUser() == QLatin1String("root"))
        return QStringLiteral("%1/share/applications").arg(QStringLiteral("/usr"));
    return QStringLiteral("%1/share/applications").arg(QStringLiteral("%1/.local").arg(QDir::homePath()));
}

QString MainWindow::untrustedUninstallScript(const DHeldFolder& folder)
{
    if (!folder.hasEntry(kUninstallName) || folder.isTrustedFile(kUninstallName, geteuid()))
        return QString();
    return QStringLiteral("安装位置里已有的卸载脚本不是可信用户的普通文件，或者其他用户可以修改：%1")
        .arg(folder.filePath(kUninstallName));
}

void MainWindow::failInstall(const QString& reason)
{
    EInstallState expected = installing;
    if (flagOfInstallState.compare_exchange_strong(expected, failed))
        strFailureReason = reason;
}

bool MainWindow::removeWhatWasCreated()
{
    bool ok = true;
    if (flagOfUninstallWritten)
        ok = madeInstallFolder.folder().removeFile(kUninstallName) && ok;
    if (flagOfEntryWritten)
        ok = heldEntryFolder.removeFile(strEntryName) && ok;
    if (payloadCopy)
        ok = payloadCopy->takeBack() && ok;
    heldEntryFolder = DHeldFolder();
    // Deepest first; only a folder that nothing else was put into goes.
    ok = madeEntryFolder.takeBack() && ok;
    ok = madeInstallFolder.takeBack() && ok;
    return ok;
}

bool MainWindow::stillInstalling() const
{
    return flagOfInstallState.load() == installing;
}

std::unique_ptr<DTreeCopy> MainWindow::makePayloadCopy(bool coverFileIfExist, std::atomic<int>& counter)
{
    DTreeCopy::TOptions options;
    options.coverFileIfExist = coverFileIfExist;
    // Replaced files come back after a cancel or a failure.
    options.keepReplacedOriginals = true;
    options.stopRequested = [this] {
        if (workerGate)
            workerGate->passAt(copyFilesCounter.load());
        return !stillInstalling();
    };
    // A link of the payload that leads out of it is installed as a link.
    options.keepOuterFolderLinks = true;
    options.pauseAfterFile = true;
    options.counter = &counter;
    options.refuseChangeableFolders = true;
    options.installingUser = geteuid();
    // Nobody else may change what is installed: root installs for every
    // user, and an ordinary user's program is run by that user.
    options.trustedAloneWrite = true;
    return std::make_unique<DTreeCopy>(options);
}

bool MainWindow::endPayloadCopy(int result)
{
    itemsOfInstalledFile += payloadCopy->writtenFiles();
    itemsOfCreatedFolder += payloadCopy->createdFolders();
    if (result == int(DTreeCopy::EResult::failed)) {
        const QString changeable = payloadCopy->changeableFolder();
        failInstall(changeable.isEmpty() ? payloadCopy->reason() : DRootSafePath::refusalNaming(changeable));
    }
    return result == int(DTreeCopy::EResult::copied);
}

// The folder is made here when it is missing (its parent must be there),
// counted, and held as the installation folder, so that the take-back of a
// failed installation removes it; the copy into it is the worker's own.
bool MainWindow::copyDirectory(const QString& srcPath, const QString& dstPath, bool coverFileIfExist,
                               std::atomic<int>& counter)
{
    const QFileInfo target(QFileInfo(dstPath).absoluteFilePath());
    madeInstallFolder = target.isDir() || QFileInfo(target.path()).isDir()
                            ? DMadePath::openFollowingLinksOrMake(target.filePath())
                            : DMadePath();
    if (!madeInstallFolder.isOpen()) {
        failInstall((madeInstallFolder.madeAny() ? QStringLiteral("无法打开目录：%1") : QStringLiteral("无法创建目录：%1"))
                        .arg(dstPath));
        return false;
    }
    if (madeInstallFolder.madeAny())
        ++counter;
    return copyDirectoryInto(srcPath, madeInstallFolder.folder(), coverFileIfExist, counter);
}

bool MainWindow::copyDirectoryInto(const QString& srcPath, const DHeldFolder& dstFolder, bool coverFileIfExist,
                                   std::atomic<int>& counter)
{
    payloadCopy = makePayloadCopy(coverFileIfExist, counter);
    return endPayloadCopy(int(payloadCopy->copyInto(srcPath, dstFolder)));
}

int MainWindow::calcFieldCodesPos(const QString& execValue)
{
    return DInstallRules::calcFieldCodesPos(execValue);
}

bool MainWindow::copyDesktopFile(const QString& srcPath, const QString& dstPath)
{
    const QFileInfo requested(dstPath);
    return copyDesktopFileInto(srcPath, DHeldFolder::openFollowingLinks(requested.absolutePath()), requested.fileName());
}

bool MainWindow::copyDesktopFileInto(const QString& srcPath, const DHeldFolder& folder, const QString& entryName)
{
    DVellocGuiConfig& config = DVellocGuiConfig::getInstance();
    const TAppPackInfo& info = *config.getAppPackInfo();
    const QString installDir = config.getTargetInstallDir();
    if (DInstallRules::hasControlCharacter(installDir))
        return false;

    // The entry is looked for, written and taken back inside the held folder.
    heldEntryFolder = folder.openRelative(QString());
    QString name = entryName;
    QString destination = folder.filePath(name);
    bool movedToNewName = false;
    if (heldEntryFolder.hasEntry(name)) {
        if (config.getFlagOfOverrideTargetDir())
            return true;
        const QString canonicalFolder = QFileInfo(folder.path()).canonicalFilePath();
        name = QStringLiteral("%1-%2.desktop")
                   .arg(QFileInfo(entryName).completeBaseName(),
                        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
        destination = QStringLiteral("%1/%2").arg(canonicalFolder, name);
        if (heldEntryFolder.hasEntry(name))
            return false;
        movedToNewName = true;
    }
    config.setTargetDesktopFilePath(destination);
    strEntryName = name;

    QFile source(srcPath);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Text))
        return true;
    const int fd = heldEntryFolder.createFile(name, O_RDWR, 0644);
    if (fd < 0)
        return false;
    flagOfEntryWritten = true;
    // Readable for every user whatever the umask; root's carries no ACL
    // entry for another user.
    if (!DHeldFolder::setOwnMode(fd, 0644, geteuid() == 0)) {
        ::close(fd);
        return false;
    }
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
    createUninstallFileIn(DHeldFolder::openFollowingLinks(DVellocGuiConfig::getInstance().getTargetInstallDir()));
}

QString MainWindow::createUninstallFileIn(const DHeldFolder& folder)
{
    DVellocGuiConfig& config = DVellocGuiConfig::getInstance();
    const QString installDir = config.getTargetInstallDir();
    if (!folder.isOpen())
        return QString();
    const int fd = folder.createFile(kUninstallName, O_RDWR, 0644);
    // One that stands there is kept, never replaced, when only trusted users
    // could have written it.
    if (fd < 0)
        return errno == EEXIST ? untrustedUninstallScript(folder) : QString();
    flagOfUninstallWritten = true;
    const QString desktopEntry = config.getTargetDesktopFilePath();
    struct stat entryStat;
    const bool entryThere = !desktopEntry.isEmpty() && heldEntryFolder.statEntry(strEntryName, entryStat)
                            && S_ISREG(entryStat.st_mode);
    const QByteArray script =
        DInstallRules::uninstallScript(installDir, !config.getFlagOfOverrideTargetDir(), itemsOfInstalledFile,
                                       itemsOfCreatedFolder, entryThere ? desktopEntry : QString());
    const bool whole =
        fdioWriteFull(fd, script.constData(), static_cast<size_t>(script.size())) == static_cast<size_t>(script.size());
    if (whole)
        DHeldFolder::setOwnMode(fd, 0755, geteuid() == 0);
    ::close(fd);
    // A script cut short (a full disk) would remove only part of what it
    // names; no script is better than that one.
    if (!whole && folder.removeFile(kUninstallName))
        flagOfUninstallWritten = false;
    return QString();
}
