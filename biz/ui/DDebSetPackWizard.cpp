#include "biz/ui/DDebSetPackWizard.h"

#include "biz/ui/DBuildLog.h"
#include "biz/ui/DCreateAppEvent.h"
#include "biz/ui/DDebSetStaging.h"
#include "biz/ui/DErrorBox.h"
#include "biz/ui/DPageCreateDebSetPackage.h"
#include "biz/ui/DPageDebSetPackInfo.h"
#include "biz/ui/DPageSelectDebFiles.h"
#include "biz/ui/DRemovalGuard.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <cstdio>

DDebSetPackWizard::DDebSetPackWizard(QWidget* parent)
    : QWizard(parent)
    , appPackInfo(new TTesConfig())
    , strTemplateRoot(DDebSetStaging::defaultTemplateRoot())
{
}

DDebSetPackWizard::~DDebSetPackWizard()
{
    stopBuildAndWait();
    delete appPackInfo;
}

void DDebSetPackWizard::init()
{
    initPageInfo();
    initWidgets();
    initConnect();
    initBiz();
}

void DDebSetPackWizard::initPageInfo()
{
    struct PageText {
        const char* title;
        const char* subtitle;
    };
    static const PageText texts[] = {
        {"安装包信息", "填写需要制作的安装包包名、版本号、发行商等信息"},
        {"选择打包到安装包的deb文件", "在本地磁盘目录里，选择打包到安装包里的deb文件"},
        {"生成安装包", "根据前续的配置，生成deb集合安装包"},
    };
    pageSelectDebFiles = new DPageSelectDebFiles(this);
    pageCreateDebSetPackage = new DPageCreateDebSetPackage(this);
    DPageBaseInfo* const pages[] = {new DPageDebSetPackInfo(this), pageSelectDebFiles, pageCreateDebSetPackage};
    for (int i = 0; i < 3; ++i) {
        TAppPackPageInfo entry;
        entry.sideMsg = QString::fromUtf8(texts[i].title);
        entry.title = QString::fromUtf8(texts[i].title);
        entry.subtitle = QString::fromUtf8(texts[i].subtitle);
        entry.pageObj = pages[i];
        itemsOfPage.append(entry);
    }
}

void DDebSetPackWizard::initWidgets()
{
    setWindowTitle(QStringLiteral("制作DEB集合安装包 - 打包向导"));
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

void DDebSetPackWizard::initConnect()
{
    connect(btnCreate, &QPushButton::clicked, this, &DDebSetPackWizard::onclickCreate);
    connect(btnCancel, &QPushButton::clicked, this, &DDebSetPackWizard::onclickCancel);
    connect(&timerRefresh, &QTimer::timeout, this, &DDebSetPackWizard::timerProcRefresh);
}

void DDebSetPackWizard::initBiz()
{
    appImageRuntimeData.clear();
    QFile runtime(QStringLiteral(":/appimage/runtime-static"));
    if (!runtime.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = runtime.readAll();
    if (bytes.size() == runtime.size()) {
        appImageRuntimeData = bytes;
    }
}

void DDebSetPackWizard::closeBiz()
{
}

void DDebSetPackWizard::enableCreate(bool enable)
{
    btnCreate->setEnabled(enable);
}

TTesConfig* DDebSetPackWizard::getAppPackInfo() const
{
    return appPackInfo;
}

void DDebSetPackWizard::updateAppPackInfo()
{
    const auto text = [this](const char* name) { return field(QLatin1String(name)).toString().toStdString(); };
    TTesConfig& config = *appPackInfo;
    config.biz.appNameEng = text("appNameEng");
    config.biz.appNameChs = text("appNameChs");
    config.biz.appVersion = text("appVersion");
    config.biz.appPublisher = text("appPublisher");
    config.biz.appWebsite = text("appWebsite");
    config.biz.appAuthor = text("appAuthor");
    config.biz.appEmail = text("appEmail");
    const QString iconPath = field(QStringLiteral("appIconPath")).toString();
    config.packWizardInfo.localIconPath = iconPath.toStdString();
    config.packWizardInfo.localIconFileName =
        iconPath.isEmpty() ? std::string() : QFileInfo(iconPath).fileName().toStdString();
    config.packWizardInfo.installPkgPath = text("appInstallPackageFilePath");
    config.base.title = text("appInstallPackageTitle");
}

void DDebSetPackWizard::setTemplateRoot(const QString& root)
{
    strTemplateRoot = root;
}

QString DDebSetPackWizard::getAppPkgPath() const
{
    return appPkgPath;
}

DPageSelectDebFiles* DDebSetPackWizard::getPageSelectDebFiles() const
{
    return pageSelectDebFiles;
}

bool DDebSetPackWizard::event(QEvent* e)
{
    if (e->type() == DCreateAppEvent::typeOfReport) {
        updateHandleMessage(static_cast<DCreateAppEvent*>(e)->getMessage(), false);
        e->accept();
        return true;
    }
    return QWizard::event(e);
}

void DDebSetPackWizard::closeEvent(QCloseEvent* e)
{
    closeBiz();
    QWizard::closeEvent(e);
}

void DDebSetPackWizard::updateHandleMessage(const QString& message, bool modifyLastLine)
{
    DBuildLog::printConsoleLine(message);
    pageCreateDebSetPackage->updateHandleMessage(message, modifyLastLine);
}

void DDebSetPackWizard::resetCreateButton()
{
    btnCreate->setText(QStringLiteral("生成"));
    btnCreate->setEnabled(true);
}

bool DDebSetPackWizard::isHandling() const
{
    return buildJob.isRunning();
}

void DDebSetPackWizard::onclickCreate()
{
    if (buildJob.isRunning()) {
        return;
    }
    QString problem = DDebSetStaging::checkBeforeCreate(*appPackInfo);
    if (problem.isEmpty() && pageSelectDebFiles->isSorting()) {
        problem = QStringLiteral("DEB文件列表正在排序，请等排序结束后再生成");
    }
    if (problem.isEmpty() && appImageRuntimeData.isEmpty()) {
        problem = QStringLiteral("读取安装器运行时失败，无法生成安装包");
    }
    if (!problem.isEmpty()) {
        DErrorBox::show(this, problem);
        return;
    }

    setOption(QWizard::DisabledBackButtonOnLastPage, true);
    flagOfStarted = 1;
    counterOfDots = 0;
    btnCreate->setText(QStringLiteral("生成中"));
    btnCreate->setEnabled(false);
    removeAppPkgPath();
    pageCreateDebSetPackage->clearHandleMessage();
    updateHandleMessage(QStringLiteral("开始打包"), false);
    updateHandleMessage(QStringLiteral("创建打包缓存文件夹"), false);

    const DAppPackStaging::CreateResult created = DAppPackStaging::createStagingDir(
        appPkgPath, DDebSetStaging::stagingTemplate(), DDebSetStaging::stagingRootMode);
    if (created != DAppPackStaging::CreateResult::Created) {
        removeAppPkgPath();
        DErrorBox::show(this, created == DAppPackStaging::CreateResult::TempDirFailed
                                  ? QStringLiteral("创建打包缓存文件夹失败")
                                  : QStringLiteral("创建打包缓存文件夹中的安装模版文件夹失败"));
        resetCreateButton();
        return;
    }

    configOfBuild = *appPackInfo;
    configOfBuild.packWizardInfo.itemModeFile = nullptr;
    strStagingOfBuild = appPkgPath;
    strTemplateOfBuild = strTemplateRoot;
    resultOfHandling = int(HandleResult::Running);
    if (!buildJob.start([this](DSqfsBuildJob&) { threadProcHandleObj(); }, appImageRuntimeData)) {
        removeAppPkgPath();
        if (buildJob.startError() == DSqfsBuildJob::StartError::NoThread) {
            DErrorBox::show(this, QStringLiteral("无法启动打包线程"));
        }
        resetCreateButton();
        return;
    }
    timerRefresh.start(1000);
}

void DDebSetPackWizard::postReport(const QString& message)
{
    QCoreApplication::postEvent(this, new DCreateAppEvent(DCreateAppEvent::typeOfReport, message));
}

// Runs on the build job's thread; it reads and writes only the copies made
// when the build started, and reports by posting events.
void DDebSetPackWizard::threadProcHandleObj()
{
    const QString& staging = strStagingOfBuild;
    QString reason;

    postReport(QStringLiteral("开始复制应用软件包含的文件"));
    int count = 0;
    const DAppPackStaging::CopyResult copied =
        DDebSetStaging::copyDebFiles(configOfBuild, staging, count, buildJob.stopRequestFlag(), &reason);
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
    postReport(QStringLiteral("完成复制应用软件包含的文件，共%1个").arg(count));
    if (buildJob.isStopRequested()) {
        resultOfHandling = int(HandleResult::Stopped);
        return;
    }

    DDebSetStaging::applyBuildValues(configOfBuild, count);
    bool templated = DDebSetStaging::copyTemplateFiles(strTemplateOfBuild, staging, &reason)
                     && DDebSetStaging::copyIcon(configOfBuild, staging, &reason);
    if (templated && !DDebSetStaging::writeConfig(configOfBuild, staging)) {
        reason = QStringLiteral("无法写入文件：%1").arg(DDebSetStaging::configPath(staging));
        templated = false;
    }
    if (!templated) {
        postReport(QStringLiteral("拷贝安装包模版文件，失败"));
        postReport(QStringLiteral("失败原因：%1").arg(reason));
        resultOfHandling = int(HandleResult::TemplateFailed);
        return;
    }

    const QString output = DDebSetStaging::installerPath(configOfBuild);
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

void DDebSetPackWizard::timerProcRefresh()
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

void DDebSetPackWizard::finishRun()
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
    // The record keeps the values of its last build.
    appPackInfo->base = configOfBuild.base;
    appPackInfo->biz.appIcon = configOfBuild.biz.appIcon;
    appPackInfo->packWizardInfo.filesTotalCount = configOfBuild.packWizardInfo.filesTotalCount;
    if (result == HandleResult::Succeeded) {
        btnCreate->setText(QStringLiteral("完成"));
        btnCreate->setEnabled(false);
        updateHandleMessage(QStringLiteral("完成打包"), false);
    } else {
        resetCreateButton();
        updateHandleMessage(QStringLiteral("打包失败"), false);
    }
}

void DDebSetPackWizard::stopBuildAndWait()
{
    buildJob.cancelAndWait();
    timerRefresh.stop();
    removeAppPkgPath();
}

void DDebSetPackWizard::onclickCancel()
{
    if (isVisible()) {
        QWizard::reject();
    }
    stopBuildAndWait();
}

// Every way out (cancel button, Escape, close button) comes here. The dialog
// disappears first; exec() cannot return before the worker has ended.
void DDebSetPackWizard::reject()
{
    QWizard::reject();
    stopBuildAndWait();
}

// The name is forgotten once removed, so a later call can never remove a folder
// that someone else has made under the same name since.
void DDebSetPackWizard::removeAppPkgPath()
{
    if (appPkgPath.isEmpty()) {
        return;
    }
    if (QFileInfo::exists(appPkgPath) && !DRemovalGuard::removeOwnDirectory(appPkgPath)) {
        std::fprintf(stderr, "could not remove the staging folder %s\n", appPkgPath.toLocal8Bit().constData());
    }
    appPkgPath.clear();
}
