#pragma once

#include "TAppPackPageInfo.h"

#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QWizard>

#include <atomic>
#include <thread>

class DPageBaseInfo;
class QPushButton;

enum EInstallState {
    pending = 0,
    installing = 1,
    installed = 2,
    failed = 3,
    cancel = 4,
};

// velloc-gui's window: a one-page wizard whose install button starts one
// worker that writes the desktop entry, copies the payload and writes the
// uninstall script, while a 500 ms timer shows the progress.
class MainWindow : public QWizard
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    virtual void init();
    virtual void initBiz();
    virtual void closeBiz();
    virtual void updateInstallConfig();
    virtual void initPageInfo();
    virtual void initWidgets();
    virtual void initConnect();

    void enableCreate(bool bFlag);
    bool isInstallStarted() const;
    EInstallState installState() const;
    int copiedCount() const;
    DPageBaseInfo* page() const;
    QPushButton* createButton() const;
    QPushButton* cancelButton() const;

    static void threadProcHandle(void* window);
    void threadProcHandleObj();
    bool copyDirectory(const QString& srcPath, const QString& dstPath, bool coverFileIfExist, std::atomic<int>& counter);
    bool copyDesktopFile(const QString& srcPath, const QString& dstPath);
    static int calcFieldCodesPos(const QString& execValue);
    void createUninstallFile();

    // Puts the state to installing for work run without the install button.
    void beginInstallState();
    // What the current installation put into an installation folder that
    // existed before: copied files and folders it created.
    QStringList installedFiles() const;
    QStringList createdFolders() const;

public slots:
    void onclickCreate();
    void onclickCancel();
    void timerProcRefresh();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    bool copyTree(const QString& srcPath, const QString& dstPath, bool coverFileIfExist, std::atomic<int>& counter,
                  const QString& rootPath, QStringList& ancestors);
    bool copyEntryAsLink(const QString& srcPath, const QString& dstPath, bool coverFileIfExist,
                         std::atomic<int>& counter);
    void failInstall();
    bool stillInstalling() const;
    void waitForWorker();

    QVector<TAppPackPageInfo> itemsOfPage;
    QPushButton* btnCreate = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer timerRefresh;
    std::atomic<EInstallState> flagOfInstallState{pending};
    std::atomic<int> copyFilesCounter{0};
    DPageBaseInfo* pageInfoSet = nullptr;

    std::thread workerThread;
    QStringList itemsOfInstalledFile;
    QStringList itemsOfCreatedFolder;
};
