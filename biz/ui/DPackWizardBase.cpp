/*
 * Runs the frame shared by the installer wizards. init has the wizard list its pages, then numbers
 * and installs them, wires the buttons and the refresh timer, and loads the installer runtime from
 * the resources. onclickCreate checks problemBeforeCreate, makes the staging folder and starts
 * buildJob, whose worker runs threadProcHandleObj, posts its reports as events that event() shows
 * on the GUI thread, and leaves its outcome in resultOfHandling. A one-second timer animates the
 * button while the job runs and calls finishRun once it has stopped. Cancel and close stop the
 * worker and wait for it before the staging folder is removed.
 */
#include "biz/ui/DPackWizardBase.h"

#include "biz/ui/DBuildLog.h"
#include "biz/ui/DCreateAppEvent.h"
#include "biz/ui/DErrorBox.h"
#include "biz/ui/DPageCreatePackageBase.h"
#include "biz/util/DWorkerGate.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QPushButton>

#include <cstdio>

DPackWizardBase::DPackWizardBase(QWidget* parent, const QString& templateRoot)
    : QWizard(parent)
    , strTemplateRoot(templateRoot)
{
}

// Each wizard stops its run in its own destructor, where its staging folder can
// still be removed; this only makes sure no worker outlives the wizard.
DPackWizardBase::~DPackWizardBase()
{
    cancelAndWaitForWorker();
    timerRefresh.stop();
}

void DPackWizardBase::init()
{
    // initPageInfo must come first: initWidgets walks the page list it fills, and initConnect
    // needs the buttons that initWidgets creates.
    initPageInfo();
    initWidgets();
    initConnect();
    initBiz();
}

void DPackWizardBase::addPageInfo(const char* title, const char* subtitle, DPageBaseInfo* page)
{
    TAppPackPageInfo entry;
    entry.sideMsg = QString::fromUtf8(title);
    entry.title = QString::fromUtf8(title);
    entry.subtitle = QString::fromUtf8(subtitle);
    entry.pageObj = page;
    itemsOfPage.append(entry);
}

void DPackWizardBase::setLogPage(DPageCreatePackageBase* page)
{
    pageOfLog = page;
}

void DPackWizardBase::initWidgets()
{
    setMinimumSize(1024, 768);

    for (int i = 0; i < itemsOfPage.size(); ++i) {
        const TAppPackPageInfo& entry = itemsOfPage[i];
        // Page ids are list positions, and each title gets its place and the page count; the third
        // of five pages, titled X, reads "3/5 X".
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

void DPackWizardBase::initConnect()
{
    connect(btnCreate, &QPushButton::clicked, this, &DPackWizardBase::onclickCreate);
    connect(btnCancel, &QPushButton::clicked, this, &DPackWizardBase::onclickCancel);
    connect(&timerRefresh, &QTimer::timeout, this, &DPackWizardBase::timerProcRefresh);
}

// The runtime every installer starts with; left empty when it cannot be read whole.
void DPackWizardBase::initBiz()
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

void DPackWizardBase::closeBiz()
{
}

void DPackWizardBase::enableCreate(bool enable)
{
    btnCreate->setEnabled(enable);
}

void DPackWizardBase::setTemplateRoot(const QString& root)
{
    strTemplateRoot = root;
}

QString DPackWizardBase::getAppPkgPath() const
{
    return appPkgPath;
}

bool DPackWizardBase::isHandling() const
{
    return buildJob.isRunning();
}

void DPackWizardBase::setWorkerGate(DWorkerGate* gate, const QString& heldAfter)
{
    workerGate = gate;
    reportOfGate = heldAfter;
    buildJob.setProgressCallback(nullptr);
}

void DPackWizardBase::setBuildGate(DWorkerGate* gate)
{
    workerGate = gate;
    // An empty prefix turns off the hold in postReport, so only the builder's progress callback
    // passes the gate. The lambda keeps the gate pointer, so the gate must outlive any build that
    // may call it.
    reportOfGate.clear();
    if (gate)
        buildJob.setProgressCallback([gate](int current) { gate->passAt(current); });
    else
        buildJob.setProgressCallback(nullptr);
}

// A worker held at a test's gate sees the stop as soon as it is let go.
void DPackWizardBase::cancelAndWaitForWorker()
{
    // The stop is requested before the gate opens, so a worker that is let go finds it already
    // set; cancelAndWait then waits for the worker to end.
    buildJob.cancel();
    if (workerGate)
        workerGate->open();
    buildJob.cancelAndWait();
}

bool DPackWizardBase::event(QEvent* e)
{
    // Reports from the worker thread arrive here as posted events and are added as new lines;
    // accepting and returning true keeps them from QWizard.
    if (e->type() == DCreateAppEvent::typeOfReport) {
        updateHandleMessage(static_cast<DCreateAppEvent*>(e)->getMessage(), false);
        e->accept();
        return true;
    }
    return QWizard::event(e);
}

void DPackWizardBase::closeEvent(QCloseEvent* e)
{
    closeBiz();
    QWizard::closeEvent(e);
}

void DPackWizardBase::updateHandleMessage(const QString& message, bool modifyLastLine)
{
    // pageOfLog is used without a check, so setLogPage must have run before any message is shown.
    DBuildLog::printConsoleLine(message);
    pageOfLog->updateHandleMessage(message, modifyLastLine);
}

void DPackWizardBase::resetCreateButton()
{
    btnCreate->setText(QStringLiteral("生成"));
    btnCreate->setEnabled(true);
}

void DPackWizardBase::onclickCreate()
{
    if (buildJob.isRunning()) {
        return;
    }
    const QString problem = problemBeforeCreate();
    if (!problem.isEmpty()) {
        DErrorBox::show(this, problem);
        return;
    }

    setOption(QWizard::DisabledBackButtonOnLastPage, true);
    flagOfStarted = 1;
    counterOfDots = 0;
    btnCreate->setText(QStringLiteral("生成中"));
    btnCreate->setEnabled(false);
    // The last run's folder is gone by now; its name must not be reused.
    appPkgPath.clear();
    pageOfLog->clearHandleMessage();
    updateHandleMessage(QStringLiteral("开始打包"), false);
    updateHandleMessage(QStringLiteral("创建打包缓存文件夹"), false);

    const DAppPackStaging::CreateResult created = createStagingDir();
    if (created != DAppPackStaging::CreateResult::Created) {
        // Whatever part of the staging folder was made is removed before the error is shown; the
        // two failures get different messages.
        removeAppPkgPath();
        DErrorBox::show(this, created == DAppPackStaging::CreateResult::TempDirFailed
                                  ? QStringLiteral("创建打包缓存文件夹失败")
                                  : QStringLiteral("创建打包缓存文件夹中的安装模版文件夹失败"));
        resetCreateButton();
        return;
    }

    prepareBuild();
    // The outcome is reset after prepareBuild and before the worker starts, so a finished run's
    // result is never read for this one; the gate count restarts at zero for each run.
    resultOfHandling = int(HandleResult::Running);
    counterOfGateReports = 0;
    // The runtime bytes go to the job along with the worker, and the worker reaches the wizard
    // through threadProcHandle(this), not through the job argument.
    if (!buildJob.start([this](DSqfsBuildJob&) { threadProcHandle(this); }, appImageRuntimeData)) {
        removeAppPkgPath();
        if (buildJob.startError() == DSqfsBuildJob::StartError::NoThread) {
            DErrorBox::show(this, QStringLiteral("无法启动打包线程"));
        }
        resetCreateButton();
        return;
    }
    // The job gives no signal when it ends: this timer both animates the button and notices, once
    // the job no longer runs, that finishRun is due.
    timerRefresh.start(1000);
}

// The work of the build job's worker, which clears the handling flag after it
// as its last access: once the GUI thread sees it clear, the wizard may go away.
void DPackWizardBase::threadProcHandle(void* arg)
{
    static_cast<DPackWizardBase*>(arg)->threadProcHandleObj();
}

void DPackWizardBase::postReport(const QString& message)
{
    QCoreApplication::postEvent(this, new DCreateAppEvent(DCreateAppEvent::typeOfReport, message));
    // A test gate counts only reports that start with reportOfGate: with heldAfter set to a copy
    // line, the first such report passes at 1 and the next at 2, each after it was posted.
    if (workerGate && !reportOfGate.isEmpty() && message.startsWith(reportOfGate))
        workerGate->passAt(++counterOfGateReports);
}

bool DPackWizardBase::reportCopy(DAppPackStaging::CopyResult copied, int count, const QString& reason)
{
    if (copied == DAppPackStaging::CopyResult::Stopped) {
        resultOfHandling = int(HandleResult::Stopped);
        return false;
    }
    if (copied == DAppPackStaging::CopyResult::Failed) {
        postReport(QStringLiteral("复制应用软件包含的文件，失败"));
        postReport(QStringLiteral("失败原因：%1").arg(reason));
        resultOfHandling = int(HandleResult::CopyFailed);
        return false;
    }
    postReport(QStringLiteral("完成复制应用软件包含的文件，共%1个").arg(count));
    if (buildJob.isStopRequested()) {
        resultOfHandling = int(HandleResult::Stopped);
        return false;
    }
    return true;
}

bool DPackWizardBase::reportTemplate(bool templated, const QString& reason)
{
    if (!templated) {
        postReport(QStringLiteral("拷贝安装包模版文件，失败"));
        postReport(QStringLiteral("失败原因：%1").arg(reason));
        resultOfHandling = int(HandleResult::TemplateFailed);
    }
    return templated;
}

void DPackWizardBase::buildImage(const QString& staging, const QString& output)
{
    // Posted before the build, so the timer, which rewrites the last line, has a progress line to
    // rewrite.
    postReport(QStringLiteral("打包进度：%1%").arg(buildJob.percentage()));
    const int built = buildJob.buildImage(staging, output);
    // The stop is checked before the exit value, so a build ended by cancel counts as Stopped even
    // when the builder returned non-zero.
    if (buildJob.isStopRequested()) {
        resultOfHandling = int(HandleResult::Stopped);
        return;
    }
    if (built != 0) {
        QString reason = buildJob.builderError();
        if (reason.isEmpty()) {
            reason = QStringLiteral("无法写入安装包文件%1（详见标准错误输出）").arg(output);
        }
        postReport(QStringLiteral("生成安装包失败：%1").arg(reason));
        resultOfHandling = int(HandleResult::BuildFailed);
        return;
    }
    resultOfHandling = int(HandleResult::Succeeded);
}

void DPackWizardBase::timerProcRefresh()
{
    std::printf("[%s %d] %d\n", __FILE__, __LINE__, flagOfStarted);
    std::fflush(stdout);

    if (buildJob.isRunning()) {
        ++counterOfDots;
        // The dots cycle with counterOfDots: tick 1 is odd and shows one dot, tick 2 shows two,
        // and tick 3 is a multiple of three, shows three dots and resets the counter to 0, so the
        // next tick is 1 again.
        if (counterOfDots % 3 == 0) {
            btnCreate->setText(QStringLiteral("生成中..."));
            counterOfDots = 0;
        } else if (counterOfDots % 2 == 1) {
            btnCreate->setText(QStringLiteral("生成中."));
        } else {
            btnCreate->setText(QStringLiteral("生成中.."));
        }
        if (buildJob.isMakingImage()) {
            // The worker posted its progress line before the image build
            // began; it must be in the pane before that line is rewritten, or
            // the rewrite lands on an earlier report. Asked again after, since
            // a build that has just ended may have posted a report of its own.
            QCoreApplication::sendPostedEvents(this, DCreateAppEvent::typeOfReport);
            if (buildJob.isMakingImage()) {
                // true rewrites the progress line posted by buildImage in place instead of adding
                // one line per tick.
                updateHandleMessage(QStringLiteral("打包进度：%1%").arg(buildJob.percentage()), true);
            }
        }
        return;
    }
    // finishRun stops the timer, so this check runs it once per run, even if the slot is reached
    // again while the job is idle.
    if (timerRefresh.isActive()) {
        finishRun();
    }
}

void DPackWizardBase::finishRun()
{
    // Reports the worker posted last must be in the pane before the closing lines.
    QCoreApplication::sendPostedEvents(this, DCreateAppEvent::typeOfReport);
    // Read after the worker has ended; any value but Succeeded, Running included, leads to the
    // failure branch.
    const auto result = HandleResult(resultOfHandling.load());
    if (result == HandleResult::Succeeded) {
        updateHandleMessage(QStringLiteral("打包进度：%1%").arg(buildJob.percentage()), true);
    }
    buildJob.finish();
    timerRefresh.stop();
    setOption(QWizard::DisabledBackButtonOnLastPage, false);
    removeAppPkgPath();
    afterBuild();
    if (result == HandleResult::Succeeded) {
        // After a success the button stays disabled and shows 完成, so the same wizard does not
        // build again; a failure restores 生成 for another try.
        btnCreate->setText(QStringLiteral("完成"));
        btnCreate->setEnabled(false);
        updateHandleMessage(QStringLiteral("完成打包"), false);
    } else {
        resetCreateButton();
        updateHandleMessage(QStringLiteral("打包失败"), false);
    }
}

void DPackWizardBase::stopBuildAndWait()
{
    cancelAndWaitForWorker();
    timerRefresh.stop();
    // The staging folder is removed only after the worker has ended, so nothing is still being
    // written into it while it is deleted.
    removeAppPkgPath();
}

void DPackWizardBase::onclickCancel()
{
    // QWizard::reject runs only while the dialog is still shown, so a cancel that has already
    // closed it is not rejected a second time; the worker is stopped either way.
    if (isVisible()) {
        QWizard::reject();
    }
    stopBuildAndWait();
}

// Every way out (cancel button, Escape, close button) comes here. The dialog
// disappears first; exec() cannot return before the worker has ended, so the
// wizard never dies under it.
void DPackWizardBase::reject()
{
    QWizard::reject();
    stopBuildAndWait();
}
