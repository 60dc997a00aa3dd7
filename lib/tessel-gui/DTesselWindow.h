#pragma once

#include "lib/tessel-gui/TSoftInfo.h"

#include <QMainWindow>
#include <QProcess>
#include <QVector>

class QLabel;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTableView;

// tessel-gui's only window: the package set's description and list, and, for
// root, the installation of the packages one after another through the
// configured install script, each with its own log.
class DTesselWindow : public QMainWindow
{
    Q_OBJECT
public:
    static const char* const PropProcessIndex;
    static const char* const TmpInstallDir;
    static const char* const LogViewerPath;

    explicit DTesselWindow(QWidget* parent = nullptr);
    ~DTesselWindow() override;

    virtual void init();
    virtual void closeBiz();
    virtual void initWidgets();
    virtual void initConnect();
    virtual void initBiz();
    virtual void initAppInfo();
    virtual void initSoftList();
    virtual void printHasTime(const QString& info);
    virtual void installInternal();
    virtual void updateInstallProgress(bool bShow, int value, const QString& text);
    virtual void updateCreateState();
    virtual void updateChange2RootTip(bool bShow);

    void removeInstallLogDir();

    // Whether the row's log may be shown: the row has run, its log exists and
    // the log viewer is installed.
    bool canShowLog(int row) const;
    // A script is running or about to be started.
    bool isRunning() const;
    // The viewer started for logs; tests put a stand-in here.
    void setLogViewer(const QString& path);

signals:
    void sigInstallSoftware();

public slots:
    virtual void onclickInstall();
    virtual void finishedInstallProcess(int exitCode, QProcess::ExitStatus exitStatus);
    virtual void slotInstallSoftware();
    virtual void onclickChange2Root();
    virtual void onReadyReadStandardErrorInstallProcess();
    virtual void onReadyReadStandardOutputInstallProcess();
    virtual void onContextMenuTreeViewPackage(const QPoint& pos);
    virtual void onactionTreeViewPackageItemShowLog();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The row of the process that sent the current signal, -1 when none.
    int senderRow() const;
    void onErrorInstallProcess(QProcess::ProcessError error);
    // Records the end of row's script once, then starts the next package
    // unless the window is closing.
    void finishPackage(int row, bool succeeded);
    void appendToLog(int row, const QByteArray& bytes);
    void closeLog(int row);

public:
    QLabel* labelAppIcon = nullptr;
    QLabel* labelAppNameChs = nullptr;
    QLabel* labelAppNameEng = nullptr;
    QLabel* labelAppVersion = nullptr;
    QLabel* labelAppPublisher = nullptr;
    QLabel* labelAppWebsite = nullptr;
    QLabel* labelAppAuthor = nullptr;
    QLabel* labelAppEmail = nullptr;
    QTableView* tableviewPackage = nullptr;
    QStandardItemModel* itemModelPackage = nullptr;
    QPushButton* btnInstall = nullptr;
    QVector<TSoftInfo> itemsOfSoft;
    bool flagOfFinished = false;
    int counterOfFinished = 0;
    int counterOfSuccess = 0;
    QLabel* labelProgressBarInstall = nullptr;
    QProgressBar* progressBarInstall = nullptr;
    QString strProgressText;
    QLabel* labelChange2RootTip01 = nullptr;
    QPushButton* btnChange2Root = nullptr;
    QLabel* labelChange2RootTip02 = nullptr;
    QString strLogDir;

private:
    // From the click until the last script has ended (or the run stopped
    // for a close).
    bool flagOfRunning = false;
    // A close came during the run: finish the running script, start no more.
    bool flagOfClosing = false;
    QString strLogViewer;
};
