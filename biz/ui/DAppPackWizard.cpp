#include "DAppPackWizard.h"

#include "DAppPackChecks.h"
#include "DErrorBox.h"
#include "DAppPackStaging.h"
#include "DCreateAppEvent.h"
#include "DPageAppAppearance.h"
#include "DPageAppFiles.h"
#include "DPageAppInfo.h"
#include "DPageAppOtherInfo.h"
#include "DPageAppTargetInstallDir.h"
#include "DPageCreateAppPackage.h"
#include "DRemovalGuard.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <cstdio>
#include <system_error>

DAppPackWizard::DAppPackWizard(QWidget* parent)
    : QWizard(parent)
    , appPackInfo(new TAppPackInfo())
    , strTemplateRoot(DAppPackStaging::defaultTemplateRoot())
{
}

DAppPackWizard::~DAppPackWizard()
{
    stopBuildAndWait();
    delete appPackInfo;
    delete[] appImageRuntimeData;
}

void DAppPackWizard::init()
{
    initPageInfo();
    initWidgets();
    initConnect();
    initBiz();
}

void DAppPackWizard::initPageInfo()
{
    struct PageText {
        const char* title;
        const char* subtitle;
    };
    static const PageText texts[] = {
        {"应用软件信息", "请填写应用软件的软件名、版本号、发行商等信息"},
        {"应用软件在目标机上的文件夹", "请设置应用软件安装时的默认上级目录、自身所处的文件夹名称等信息"},
        {"应用软件包含的文件信息", "请配置应用软件包含的文件夹、可运行文件、可运行文件依赖库等信息"},
        {"应用软件外观", "请配置应用软件的图标、桌面图标（开始菜单）的文件信息"},
        {"其他", "请配置生成的应用软件安装包的保存目录等信息"},
        {"生成安装包", "根据前续的配置，生成安装包"},
    };
    pageCreateAppPackage = new DPageCreateAppPackage(this);
    DPageBaseInfo* const pages[] = {
        new DPageAppInfo(this),       new DPageAppTargetInstallDir(this), new DPageAppFiles(this),
        new DPageAppAppearance(this), new DPageAppOtherInfo(this),        pageCreateAppPackage,
    };
    for (int i = 0; i < 6; ++i) {
        TAppPackPageInfo entry;
        entry.sideMsg = QString::fromUtf8(texts[i].title);
        entry.title = QString::fromUtf8(texts[i].title);
        entry.subtitle = QString::fromUtf8(texts[i].subtitle);
        entry.pageObj = pages[i];
        itemsOfPage.append(entry);
    }
}

void DAppPackWizard::initWidgets()
{
    setWindowTitle(QStringLiteral("制作应用安装包 - 向导"));
    setMinimumSize(1024, 768);

    for (int i = 0; i < itemsOfPage.size(); ++i) {
        const TAppPackPageInfo& entry = itemsOfPage[i];
        entry.pageObj->setTitle(QStringLiteral("%1/%2 %3").arg(i + 1).arg(itemsOfPage.size()).arg(entry.title));
        entry.pageObj->setSubTitle(entry.subtitle);
        entry.pageObj->init();
        setPage(i, entry.pageObj);
    }

    setButtonText(QWizard::BackButton, QStringLiteral("上一步"));
    setButtonText(QWizard::NextButton, QStringLiteral("下一步"));
    setButtonText(QWizard::CancelButton, QStringLiteral("取消"));

    btnCreate = new QPushButton(QStringLiteral("生成"), this);
    setButton(QWizard::FinishButton, btnCreate);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    setButton(QWizard::CancelButton, btnCancel);

    setOption(QWizard::NoBackButtonOnStartPage, true);
}

void DAppPackWizard::initConnect()
{
    connect(btnCreate, &QPushButton::clicked, this, &DAppPackWizard::onclickCreate);
    connect(btnCancel, &QPushButton::clicked, this, &DAppPackWizard::onclickCancel);
    connect(&timerRefresh, &QTimer::timeout, this, &DAppPackWizard::timerProcRefresh);
}

void DAppPackWizard::initBiz()
{
    appImageRuntimeSize = 0;
    QFile runtime(QStringLiteral(":/appimage/runtime-static"));
    if (!runtime.open(QIODevice::ReadOnly)) {
        return;
    }
    const qint64 size = runtime.size();
    appImageRuntimeData = new char[size > 0 ? size : 1];
    const qint64 count = runtime.read(appImageRuntimeData, size);
    if (count == size) {
        appImageRuntimeSize = count;
    }
    runtime.close();
}

void DAppPackWizard::closeBiz()
{
}

void DAppPackWizard::enableCreate(bool enable)
{
    btnCreate->setEnabled(enable);
}

TAppPackInfo* DAppPackWizard::getAppPackInfo() const
{
    return appPackInfo;
}

void DAppPackWizard::updateAppPackInfo()
{
    const auto text = [this](const char* name) { return field(QLatin1String(name)).toString().toStdString(); };
    const auto ticked = [this](const char* name) { return field(QLatin1String(name)).toBool() ? 1 : 0; };
    const auto fileName = [](const std::string& path) {
        return QFileInfo(QString::fromStdString(path)).fileName().toStdString();
    };

    TAppPackInfo& info = *appPackInfo;
    info.base.nameEng = text("appNameEng");
    info.base.nameChs = text("appNameChs");
    info.base.version = text("appVersion");
    info.base.publisher = text("appPublisher");
    info.base.website = text("appWebsite");
    info.base.author = text("appAuthor");
    info.base.email = text("appEmail");
    info.install.defaultParentDir = text("appInstallDefaultParentDir");
    info.install.dir = text("appInstallDir");
    info.files.localDir = text("appLocalFilesDir");
    info.files.mainExePath = text("appMainExePath");
    info.files.autoRun = ticked("appAutoRun");
    info.appearance.iconPath = text("appIconPath");
    info.appearance.desktopPath = text("appDesktopPath");
    info.appearance.shortcutOnDesktop = ticked("appCreateShortcutOnDesktop");
    info.appearance.shortcutOnStartMenu = ticked("appCreateShortcutOnStartMenu");
    info.other.installPkgPath = text("appInstallPackageFilePath");
    info.install.appIcon = fileName(info.appearance.iconPath);
    info.install.desktopFile = fileName(info.appearance.desktopPath);
}

void DAppPackWizard::setTemplateRoot(const QString& root)
{
    strTemplateRoot = root;
}

QString DAppPackWizard::getAppPkgPath() const
{
    return appPkgPath;
}

bool DAppPackWizard::isHandling() const
{
    return buildJob.isRunning();
}

bool DAppPackWizard::event(QEvent* e)
{
    if (e->type() == DCreateAppEvent::typeOfReport) {
        updateHandleMessage(static_cast<DCreateAppEvent*>(e)->getMessage(), false);
        e->accept();
        return true;
    }
    return QWizard::event(e);
}

void DAppPackWizard::closeEvent(QCloseEvent* e)
{
    closeBiz();
    QWizard::closeEvent(e);
}

void DAppPackWizard::updateHandleMessage(const QString& message, bool modifyLastLine)
{
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    std::printf("[%s] %s\n", now.toUtf8().constData(), message.toUtf8().constData());
    pageCreateAppPackage->updateHandleMessage(message, modifyLastLine);
}

QString DAppPackWizard::checkBeforeCreate(const TAppPackInfo& info)
{
    const QString localDir = QString::fromStdString(info.files.localDir);
    const QString mainExe = QString::fromStdString(info.files.mainExePath);
    if (!localDir.isEmpty() && !mainExe.isEmpty() && !DAppPackChecks::isInsideFolder(localDir, mainExe)) {
        return QStringLiteral("选择的主执行程序文件，应该位于配置的“应用软件目录”里");
    }
    if (!DAppPackChecks::isValidFileNameComponent(QString::fromStdString(info.base.nameEng))) {
        return QStringLiteral("应用软件名（英文）用作安装包的文件名，不能是“.”或“..”，也不能包含“/”或控制字符");
    }
    if (info.other.installPkgPath.empty()) {
        return QStringLiteral("请选择保存生成的应用软件安装包的目录");
    }
    return QString();
}

void DAppPackWizard::resetCreateButton()
{
    btnCreate->setText(QStringLiteral("生成"));
    btnCreate->setEnabled(true);
}

void DAppPackWizard::onclickCreate()
{
    if (buildJob.isRunning()) {
        return;
    }
    const QString problem = checkBeforeCreate(*appPackInfo);
    if (!problem.isEmpty()) {
        DErrorBox::show(this, problem);
        return;
    }

    setOption(QWizard::DisabledBackButtonOnLastPage, true);
    flagOfStarted = 1;
    counterOfDots = 0;
    btnCreate->setText(QStringLiteral("生成中"));
    btnCreate->setEnabled(false);
    appPkgPath.clear();
    pageCreateAppPackage->clearHandleMessage();
    updateHandleMessage(QStringLiteral("开始打包"), false);
    updateHandleMessage(QStringLiteral("创建打包缓存文件夹"), false);

    const DAppPackStaging::CreateResult created = DAppPackStaging::createStagingDir(appPkgPath);
    if (created != DAppPackStaging::CreateResult::Created) {
        removeAppPkgPath();
        DErrorBox::show(this, created == DAppPackStaging::CreateResult::TempDirFailed
                      ? QStringLiteral("创建打包缓存文件夹失败")
                      : QStringLiteral("创建打包缓存文件夹中的安装模版文件夹失败"));
        resetCreateButton();
        return;
    }

    resultOfHandling = int(HandleResult::Running);
    if (!buildJob.start([this](DSqfsBuildJob&) { threadProcHandle(this); },
                        QByteArray(appImageRuntimeData, int(appImageRuntimeSize)))) {
        removeAppPkgPath();
        if (buildJob.startError() == DSqfsBuildJob::StartError::NoThread) {
            DErrorBox::show(this, QStringLiteral("无法启动打包线程"));
        }
        resetCreateButton();
        return;
    }
    timerRefresh.start(1000);
}

// The work of the build job's worker, which clears the handling flag after it
// as its last access: once the GUI thread sees it clear, the wizard may go away.
void DAppPackWizard::threadProcHandle(void* arg)
{
    static_cast<DAppPackWizard*>(arg)->threadProcHandleObj();
}

void DAppPackWizard::postReport(const QString& message)
{
    QCoreApplication::postEvent(this, new DCreateAppEvent(DCreateAppEvent::typeOfReport, message));
}

void DAppPackWizard::threadProcHandleObj()
{
    const QString staging = appPkgPath;
    QString reason;

    postReport(QStringLiteral("开始复制应用软件包含的文件"));
    int counter = 0;
    const DAppPackStaging::CopyResult copied = DAppPackStaging::copyDirectory(
        QString::fromStdString(appPackInfo->files.localDir), QStringLiteral("%1/%2/%3").arg(staging, "soft", "app"),
        true, counter, buildJob.stopRequestFlag(), QFileInfo(staging).canonicalFilePath(), &reason);
    if (copied == DAppPackStaging::CopyResult::Stopped) {
        resultOfHandling = int(HandleResult::Stopped);
        return;
    }
    if (copied == DAppPackStaging::CopyResult::Failed) {
        postReport(QStringLiteral("复制应用软件包含的文件，失败"));
        postReport(QStringLiteral("失败原因：%1").arg(reason));
        resultOfHandling = int(HandleResult::CopyFailed);
        return;
    }
    postReport(QStringLiteral("完成复制应用软件包含的文件，共%1个").arg(counter));
    appPackInfo->install.filesTotalCount = counter;
    if (buildJob.isStopRequested()) {
        resultOfHandling = int(HandleResult::Stopped);
        return;
    }

    bool templated = DAppPackStaging::copyTemplateFiles(strTemplateRoot, staging, &reason)
                     && DAppPackStaging::copyAppearanceFiles(*appPackInfo, staging, &reason);
    if (templated && !DAppPackStaging::writeManifest(*appPackInfo, staging)) {
        reason = QStringLiteral("无法写入文件：%1").arg(DAppPackStaging::manifestPath(staging));
        templated = false;
    }
    if (!templated) {
        postReport(QStringLiteral("拷贝安装包模版文件，失败"));
        postReport(QStringLiteral("失败原因：%1").arg(reason));
        resultOfHandling = int(HandleResult::TemplateFailed);
        return;
    }

    const QString output = DAppPackStaging::installerPath(*appPackInfo);
    postReport(QStringLiteral("打包进度：%1%").arg(buildJob.percentage()));
    const int built = buildJob.buildImage(staging, output);
    if (buildJob.isStopRequested()) {
        resultOfHandling = int(HandleResult::Stopped);
        return;
    }
    if (built != 0) {
        reason = buildJob.builderError();
        if (reason.isEmpty()) {
            reason = QStringLiteral("无法写入安装包文件%1（详见标准错误输出）").arg(output);
        }
        postReport(QStringLiteral("生成安装包失败：%1").arg(reason));
        resultOfHandling = int(HandleResult::BuildFailed);
        return;
    }
    resultOfHandling = int(HandleResult::Succeeded);
}

bool DAppPackWizard::copyDirectory(const QString& srcPath, const QString& dstPath, bool coverFileIfExist,
                                   int& counter)
{
    return DAppPackStaging::copyDirectory(srcPath, dstPath, coverFileIfExist, counter, buildJob.stopRequestFlag())
           == DAppPackStaging::CopyResult::Copied;
}

void DAppPackWizard::timerProcRefresh()
{
    std::printf("[%s %d] %d\n", __FILE__, __LINE__, flagOfStarted);
    std::fflush(stdout);

    if (buildJob.isRunning()) {
        ++counterOfDots;
        if (counterOfDots % 3 == 0) {
            btnCreate->setText(QStringLiteral("生成中..."));
            counterOfDots = 0;
        } else if (counterOfDots % 2 == 1) {
            btnCreate->setText(QStringLiteral("生成中."));
        } else {
            btnCreate->setText(QStringLiteral("生成中.."));
        }
        if (buildJob.isMakingImage()) {
            updateHandleMessage(QStringLiteral("打包进度：%1%").arg(buildJob.percentage()), true);
        }
        return;
    }
    if (timerRefresh.isActive()) {
        finishRun();
    }
}

void DAppPackWizard::finishRun()
{
    // Reports the worker posted last must be in the pane before the closing lines.
    QCoreApplication::sendPostedEvents(this, DCreateAppEvent::typeOfReport);
    const auto result = HandleResult(resultOfHandling.load());
    if (result == HandleResult::Succeeded) {
        updateHandleMessage(QStringLiteral("打包进度：%1%").arg(buildJob.percentage()), true);
    }
    buildJob.finish();
    timerRefresh.stop();
    setOption(QWizard::DisabledBackButtonOnLastPage, false);
    removeAppPkgPath();
    if (result == HandleResult::Succeeded) {
        btnCreate->setText(QStringLiteral("完成"));
        btnCreate->setEnabled(false);
        updateHandleMessage(QStringLiteral("完成打包"), false);
    } else {
        resetCreateButton();
        updateHandleMessage(QStringLiteral("打包失败"), false);
    }
}

void DAppPackWizard::stopBuildAndWait()
{
    buildJob.cancelAndWait();
    timerRefresh.stop();
    removeAppPkgPath();
}

void DAppPackWizard::onclickCancel()
{
    if (isVisible()) {
        QWizard::reject();
    }
    stopBuildAndWait();
}

// Every way out (cancel button, Escape, close button) comes here. The dialog
// disappears first; exec() cannot return before the worker has ended, so the
// wizard never dies under it.
void DAppPackWizard::reject()
{
    QWizard::reject();
    stopBuildAndWait();
}

void DAppPackWizard::removeAppPkgPath()
{
    // A staging folder left behind costs disk space in /tmp: say so rather than
    // leave it unnoticed.
    if (!appPkgPath.isEmpty() && QFileInfo::exists(appPkgPath)
        && !DRemovalGuard::removeDirectory(appPkgPath))
        std::fprintf(stderr, "could not remove the staging folder %s\n", appPkgPath.toLocal8Bit().constData());
}
