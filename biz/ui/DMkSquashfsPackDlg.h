#pragma once

#include "DBizDialog.h"
#include "biz/ui/DSqfsBuildJob.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

class QCloseEvent;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The squashfs-file tool: packs a folder into a plain SquashFS image on one
// worker thread while a 100 ms timer shows the progress.
class DMkSquashfsPackDlg : public DBizDialog
{
    Q_OBJECT

public:
    explicit DMkSquashfsPackDlg(QWidget* parent);
    ~DMkSquashfsPackDlg() override;

    static const QString TargetFileSuffixSquashfs;

    // The result proposed for a source folder: its base name (up to the first
    // dot) with the suffix, in the canonical folder that holds it.
    static QString proposedTargetForSource(const QString& srcDir);
    // The result file name for an output folder: the source folder's base
    // name when srcText names a folder, else "a".
    static QString targetNameForSource(const QString& srcText);
    // The canonical result path for what the user typed; empty when the text
    // has no usable folder part (none, the root folder, or a missing folder).
    static QString resolveTargetPath(const QString& targetText);
    // The folder that "打开保存目录" shows for a result path; empty when none
    // is found within three steps up.
    static QString folderToOpen(const QString& targetText);
    // The message box text for a failed build of targetPath; builderError is
    // the builder's own reason (empty when it gave none).
    static QString buildFailureText(const QString& targetPath, const QString& builderError);

    void init() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;

    // The steps after the folder dialogs, for a folder already chosen.
    void applySourceFolder(const QString& chosen);
    void applyTargetFolder(const QString& chosen);

    bool isHandling() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Starts the build job; tests replace it to simulate a thread that cannot start.
    virtual bool startWorkerThread();

public slots:
    void reject() override;
    void onclickSelFile(bool checked = false);
    void onclickSelTargetDir(bool checked = false);
    void onclickOpenOutputDir(bool checked = false);
    void onclickHandle(bool checked = false);
    void timerProcRefresh();
    void onclickCancel(bool checked = false);

private:
    void updateProgress();
    // Cancels a running build and waits until its worker has returned.
    void stopHandleAndWait();
    // Joins the returned worker, destroys the context, goes back to idle.
    void finishHandle();

    QLineEdit* editSrcDir = nullptr;
    QPushButton* btnSelSrcDir = nullptr;
    QLineEdit* editTargetFile = nullptr;
    QPushButton* btnSelTarget = nullptr;
    QProgressBar* progressBarHandle = nullptr;
    QPushButton* btnHandle = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer timerRefresh;

    DSqfsBuildJob buildJob;
    bool flagOfThreadStarted = false;
    bool flagOfCancelled = false;
    // Written by the worker before the job's handling flag is cleared.
    int resultOfHandle = 0;
    // Taken on the GUI thread when a build starts; unchanged until it ends.
    QString srcOfHandle;

    QString targetFileName;
    QString targetFilePath;
    QString lastTargetDir;
};
