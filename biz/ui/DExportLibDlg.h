#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QCloseEvent;
class QLineEdit;
class QPushButton;
class QTextEdit;
class DExportLibThread;
class DWorkerGate;

// Exports the chosen libraries as a list file and/or as copies in a folder.
// Always top-level; the caller keeps the list alive until exec() returns.
class DExportLibDlg : public QDialog
{
    Q_OBJECT
public:
    explicit DExportLibDlg(QWidget* parent = nullptr);
    ~DExportLibDlg() override;

    void setPathsOfLibs(QStringList* paths);

    virtual void init();
    virtual void closeBiz();
    virtual void initWidgets();
    virtual void initConnect();
    virtual void initBiz();

    // Stops a running export and waits for it; Escape ends here too.
    void reject() override;

    QTextEdit* editLibsInfo = nullptr;
    QCheckBox* checkBoxExportInfo = nullptr;
    QCheckBox* checkBoxCopyLibs = nullptr;
    QLineEdit* editExportInfoPath = nullptr;
    QLineEdit* editCopyLibsToDirPath = nullptr;
    QLineEdit* editProgress = nullptr;
    QPushButton* btnSelExportInfoPath = nullptr;
    QPushButton* btnSelCopyLibsToDirPath = nullptr;
    QPushButton* btnExport = nullptr;
    QPushButton* btnCancel = nullptr;

    bool isExporting() const { return exportLibThread != nullptr; }
    // Tests hold the next export's worker before it writes anything, once the
    // dialog's checks have passed; a stop opens the gate. See DWorkerGate.
    void setWorkerGate(DWorkerGate* gate);

public slots:
    virtual void onclickSelExportInfoPath();
    virtual void onclickSelCopyLibsToDirPath();
    virtual void onclickExport();
    virtual void onclickCancel();
    virtual void cbHandleProgress(const QString& msg);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void stopAndWaitWorker();

    QStringList* pathsOfLibs = nullptr;
    DExportLibThread* exportLibThread = nullptr;
    QString cacheLastOpenDir;
    DWorkerGate* workerGate = nullptr;
};
