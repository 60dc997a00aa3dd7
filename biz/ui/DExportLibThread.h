#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class DExportLibDlg;
class DWorkerGate;

// Writes the list file and copies the libraries of one export; the dialog
// copies the job in before start() and reads progress through queued signals.
class DExportLibThread : public QThread
{
    Q_OBJECT
public:
    explicit DExportLibThread(QObject* parent = nullptr);

    void run() override;
    virtual void stop();
    virtual bool isWorking();

    void setExportLibDlg(DExportLibDlg* dlg);
    // Held before anything is written, for tests; see DWorkerGate.
    void setWorkerGate(DWorkerGate* gate);
    void setJob(bool exportInfo, const QString& exportInfoPath, const QString& libsInfo,
                bool copyLibs, const QString& copyLibsToDirPath, const QStringList& libs);

signals:
    void sigHandleProgress(const QString& msg);
    void sigFinished();

private:
    DExportLibDlg* exportLibDlg = nullptr;
    std::atomic<bool> bStop{false};
    DWorkerGate* workerGate = nullptr;

    bool bExportInfo = false;
    QString strExportInfoPath;
    QString strLibsInfo;
    bool bCopyLibs = false;
    QString strCopyLibsToDirPath;
    QStringList libsToCopy;
};
