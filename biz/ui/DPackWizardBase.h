#pragma once

#include "DAppPackStaging.h"
#include "biz/model/TAppPackPageInfo.h"
#include "biz/ui/DSqfsBuildJob.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWizard>

#include <atomic>

class QPushButton;
class DPageCreatePackageBase;
class DWorkerGate;

// The frame both installer wizards share: numbered pages, the "生成"/"取消"
// buttons, the runtime the installer starts with, and one build run on a
// DSqfsBuildJob with its progress shown on the last page. Each wizard supplies
// its pages, its checks, its staging folder and the worker's body.
class DPackWizardBase : public QWizard
{
    Q_OBJECT
public:
    explicit DPackWizardBase(QWidget* parent, const QString& templateRoot);
    ~DPackWizardBase() override;

    virtual void init();
    virtual void initBiz();
    virtual void closeBiz();
    virtual void enableCreate(bool enable);
    virtual void initPageInfo() = 0;
    virtual void initWidgets();
    virtual void initConnect();

    // Removes the staging folder of the last run, each wizard in its own way.
    virtual void removeAppPkgPath() = 0;

    // Folder (or resource folder) that holds the installer template; tests point
    // it at a template of their own.
    void setTemplateRoot(const QString& root);
    QString getAppPkgPath() const;
    bool isHandling() const;
    // Tests hold the worker with a gate right after it has posted a report
    // that begins with heldAfter, counting such reports; see DWorkerGate.
    void setWorkerGate(DWorkerGate* gate, const QString& heldAfter);
    // Or inside the image build, at the builder's progress reports, counting
    // the blocks processed, so that a stop meets a running builder. Either
    // call replaces the gate set before; nullptr leaves none.
    void setBuildGate(DWorkerGate* gate);

    static void threadProcHandle(void* arg);
    // The worker's body, on the build job's thread.
    virtual void threadProcHandleObj() = 0;

public slots:
    virtual void updateHandleMessage(const QString& message, bool modifyLastLine);
    void onclickCreate();
    void onclickCancel();
    void timerProcRefresh();
    void reject() override;

protected:
    enum class HandleResult : int { Running, Succeeded, CopyFailed, TemplateFailed, BuildFailed, Stopped };

    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

    // One entry of the page list; the page that shows the build's log is kept.
    void addPageInfo(const char* title, const char* subtitle, DPageBaseInfo* page);
    void setLogPage(DPageCreatePackageBase* page);

    // What "生成" refuses to start with; an empty result means go ahead. It may
    // ready the wizard's record for the build.
    virtual QString problemBeforeCreate() = 0;
    virtual DAppPackStaging::CreateResult createStagingDir() = 0;
    // Copies what the worker needs before it starts.
    virtual void prepareBuild() {}
    // Called once the worker has ended, before the closing lines are shown.
    virtual void afterBuild() {}

    // Steps of the worker: each returns false once the run has ended.
    void postReport(const QString& message);
    bool reportCopy(DAppPackStaging::CopyResult copied, int count, const QString& reason);
    bool reportTemplate(bool templated, const QString& reason);
    void buildImage(const QString& staging, const QString& output);

    void stopBuildAndWait();

    QString appPkgPath;
    QString strTemplateRoot;
    QByteArray appImageRuntimeData;
    DSqfsBuildJob buildJob;
    std::atomic<int> resultOfHandling{int(HandleResult::Running)};

private:
    void cancelAndWaitForWorker();
    void finishRun();
    void resetCreateButton();

    QVector<TAppPackPageInfo> itemsOfPage;
    QPushButton* btnCreate = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer timerRefresh;
    int flagOfStarted = 0;
    int counterOfDots = 0;
    DPageCreatePackageBase* pageOfLog = nullptr;
    DWorkerGate* workerGate = nullptr;
    QString reportOfGate;
    // The worker's own count of the reports it was held after.
    int counterOfGateReports = 0;
};
