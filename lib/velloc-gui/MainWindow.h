#pragma once

#include "biz/model/TAppPackPageInfo.h"
#include "biz/util/DHeldFolder.h"

#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QWizard>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class DPageBaseInfo;
class DTreeCopy;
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
    // Whether the worker of the current installation has returned.
    bool isWorkerDone() const;

public slots:
    void onclickCreate();
    void onclickCancel();
    void timerProcRefresh();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void failInstall(const QString& reason);
    bool stillInstalling() const;
    void waitForWorker();
    // The installation folder held by the install button when it is the one
    // at path, else the folder at path opened now and held from then on.
    const DHeldFolder& installFolderAt(const QString& path);
    // Takes back what this installation created: the desktop entry, the
    // payload's new files and folders, and the folders made for the
    // installation folder. Returns false when any of them stays.
    bool removeWhatWasCreated();
    void showEndMessage(EInstallState state);

    QVector<TAppPackPageInfo> itemsOfPage;
    QPushButton* btnCreate = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer timerRefresh;
    std::atomic<EInstallState> flagOfInstallState{pending};
    std::atomic<int> copyFilesCounter{0};
    DPageBaseInfo* pageInfoSet = nullptr;

    std::thread workerThread;
    std::atomic<bool> flagOfWorkerDone{false};
    // Set by the worker, read by the GUI thread after flagOfWorkerDone.
    QStringList itemsOfInstalledFile;
    QStringList itemsOfCreatedFolder;
    QString strFailureReason;
    bool flagOfEntryWritten = false;
    bool flagOfUninstallWritten = false;
    bool flagOfCleanedUp = true;
    // Opened by the install button: the nearest folder that existed, then the
    // folders it made, the installation folder last. Everything the
    // installation writes into it, and takes back, goes through these
    // descriptors, never through the path again.
    std::vector<DHeldFolder> itemsOfInstallFolder;
    // The desktop entry's folder and the entry's name in it.
    DHeldFolder heldEntryFolder;
    QString strEntryName;
    // The payload copy, kept for its take-back.
    std::unique_ptr<DTreeCopy> payloadCopy;
};
