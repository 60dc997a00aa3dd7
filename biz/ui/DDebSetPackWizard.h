#pragma once

#include "biz/model/DAppPackModel.h"
#include "biz/model/TAppPackPageInfo.h"
#include "biz/ui/DSqfsBuildJob.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWizard>

#include <atomic>

class QPushButton;
class DPageCreateDebSetPackage;
class DPageSelectDebFiles;

// The DEB-set installer wizard: three pages describe the set and order its .deb
// files; "生成" stages the tessel-gui installer directory and a build job turns
// it into "<folder>/<name>.installer".
class DDebSetPackWizard : public QWizard
{
    Q_OBJECT
public:
    explicit DDebSetPackWizard(QWidget* parent);
    ~DDebSetPackWizard() override;

    virtual void init();
    virtual void initBiz();
    virtual void closeBiz();
    virtual void enableCreate(bool enable);
    virtual void initPageInfo();
    virtual void initWidgets();
    virtual void initConnect();

    TTesConfig* getAppPackInfo() const;
    void updateAppPackInfo();
    void removeAppPkgPath();

    // Folder (or resource folder) that holds the installer template; tests point
    // it at a template of their own.
    void setTemplateRoot(const QString& root);
    QString getAppPkgPath() const;
    DPageSelectDebFiles* getPageSelectDebFiles() const;
    bool isHandling() const;

    // The worker's body, on the build job's thread.
    void threadProcHandleObj();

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
    TTesConfig* appPackInfo = nullptr;
    QString appPkgPath;
    QByteArray appImageRuntimeData;
    DPageSelectDebFiles* pageSelectDebFiles = nullptr;
    DPageCreateDebSetPackage* pageCreateDebSetPackage = nullptr;

    QString strTemplateRoot;
    // What the worker reads and writes, copied from the wizard when the build
    // starts, so nothing the GUI thread does later can change it under the worker.
    TTesConfig configOfBuild;
    QString strStagingOfBuild;
    QString strTemplateOfBuild;
    std::atomic<int> resultOfHandling{int(HandleResult::Running)};
    DSqfsBuildJob buildJob;
};
