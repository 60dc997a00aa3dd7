#pragma once

#include "biz/model/DAppPackModel.h"
#include "biz/model/TAppPackPageInfo.h"
#include "biz/ui/DSqfsBuildJob.h"

#include <QString>
#include <QTimer>
#include <QVector>
#include <QWizard>

#include <atomic>
#include <cstdint>

class QPushButton;
class DPageCreateAppPackage;

// The application-installer wizard: six pages describe the application, "生成"
// stages an installer directory and a worker turns it into "<folder>/<name>.installer".
class DAppPackWizard : public QWizard
{
    Q_OBJECT
public:
    explicit DAppPackWizard(QWidget* parent);
    ~DAppPackWizard() override;

    virtual void init();
    virtual void initBiz();
    virtual void closeBiz();
    virtual void enableCreate(bool enable);
    virtual void initPageInfo();
    virtual void initWidgets();
    virtual void initConnect();

    TAppPackInfo* getAppPackInfo() const;
    void updateAppPackInfo();

    // Folder (or resource folder) that holds the installer template; tests point
    // it at a template of their own.
    void setTemplateRoot(const QString& root);
    QString getAppPkgPath() const;
    bool isHandling() const;

    static void threadProcHandle(void* arg);
    void threadProcHandleObj();
    bool copyDirectory(const QString& srcPath, const QString& dstPath, bool coverFileIfExist, int& counter);
    void removeAppPkgPath();

    // The checks "生成" makes before it starts; an empty result means go ahead.
    static QString checkBeforeCreate(const TAppPackInfo& info);

public slots:
    virtual void updateHandleMessage(const QString& message, bool modifyLastLine);
    void onclickCreate();
    void onclickCancel();
    void timerProcRefresh();
    void reject() override;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    enum class HandleResult : int { Running, Succeeded, CopyFailed, TemplateFailed, BuildFailed, Stopped };

    void postReport(const QString& message);
    void stopBuildAndWait();
    void finishRun();
    void resetCreateButton();

    QVector<TAppPackPageInfo> itemsOfPage;
    QPushButton* btnCreate = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer timerRefresh;
    int flagOfStarted = 0;
    int counterOfDots = 0;
    TAppPackInfo* appPackInfo = nullptr;
    QString appPkgPath;
    char* appImageRuntimeData = nullptr;
    std::int64_t appImageRuntimeSize = 0;
    DPageCreateAppPackage* pageCreateAppPackage = nullptr;

    // The build: its context, worker, handling and making-image flags.
    DSqfsBuildJob buildJob;
    std::atomic<int> resultOfHandling{int(HandleResult::Running)};
    QString strTemplateRoot;
};
