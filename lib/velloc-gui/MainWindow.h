#pragma once

#include "biz/model/TAppPackPageInfo.h"
#include "biz/util/DHeldFolder.h"
#include "biz/util/DMadePath.h"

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
class DWorkerGate;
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
    // The operations below that take a path open it, links followed, and
    // hand the folder on to their held-folder form, which the worker uses.
    bool copyDirectory(const QString& srcPath, const QString& dstPath, bool coverFileIfExist, std::atomic<int>& counter);
    bool copyDirectoryInto(const QString& srcPath, const DHeldFolder& dstFolder, bool coverFileIfExist,
                           std::atomic<int>& counter);
    bool copyDesktopFile(const QString& srcPath, const QString& dstPath);
    bool copyDesktopFileInto(const QString& srcPath, const DHeldFolder& folder, const QString& name);
    static int calcFieldCodesPos(const QString& execValue);
    void createUninstallFile();
    // Writes the uninstall script into folder unless one stands there; the
    // refusal of one that a user not trusted could have written, else empty.
    QString createUninstallFileIn(const DHeldFolder& folder);

    // Puts the state to installing for work run without the install button.
    void beginInstallState();
    // What the current installation put into an installation folder that
    // existed before: copied files and folders it created.
    QStringList installedFiles() const;
    QStringList createdFolders() const;
    // Whether the worker of the current installation has returned.
    bool isWorkerDone() const;
    // Tests hold the worker at a known point with a gate; see DWorkerGate.
    void setWorkerGate(DWorkerGate* gate);
    // A stop signal (DStopSignals): during an installation it acts as the
    // cancel button and the program ends by it once the worker has taken
    // back what it made; at any other time it ends the program at once.
    void stopBySignal(int signalNumber);

public slots:
    void onclickCreate();
    void onclickCancel();
    void timerProcRefresh();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    // The folder the desktop entry goes into: system-wide for root, the
    // user's own otherwise.
    static QString entryFolderPath();
    // The refusal of an uninstall script that stands in folder and that a
    // user not trusted could change; empty when there is none or it is
    // trusted (it is then kept, never replaced).
    static QString untrustedUninstallScript(const DHeldFolder& folder);
    void failInstall(const QString& reason);
    bool stillInstalling() const;
    void waitForWorker();
    // Asks a running worker to stop; true when it was running.
    bool requestStop();
    std::unique_ptr<DTreeCopy> makePayloadCopy(bool coverFileIfExist, std::atomic<int>& counter);
    bool endPayloadCopy(int result);
    // Takes back what this installation created: the uninstall script, the
    // desktop entry, the payload's new files and folders with the replaced
    // originals put back, and the folders made for the installation folder
    // and the entry. Returns false when any of them stays.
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
    // Opened, and made where missing, by the install button. Everything the
    // installation writes into it, and takes back, goes through its held
    // descriptors, never through the path again.
    DMadePath madeInstallFolder;
    // The desktop entry's folder as the worker made it, the folder the entry
    // was written into and the entry's name in it.
    DMadePath madeEntryFolder;
    // The entry's folder as the install button checked it: the deepest
    // folder there, held, and the names still to make below it.
    DHeldFolder checkedEntryFolder;
    QStringList itemsOfMissingEntryFolder;
    DHeldFolder heldEntryFolder;
    QString strEntryName;
    DWorkerGate* workerGate = nullptr;
    // The payload copy, kept for its take-back.
    std::unique_ptr<DTreeCopy> payloadCopy;
};
