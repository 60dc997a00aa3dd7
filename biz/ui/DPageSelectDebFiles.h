#pragma once

#include "biz/ui/DPageBaseInfo.h"
#include "biz/ui/DWaitCursor.h"
#include "biz/util/DDebFilesSortByDepends.h"

#include "biz/model/DAppPackModel.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;

// Page 2 of the DEB-set wizard: the list of .deb files, in install order. The
// sort runs "debinfo.sh" for one row at a time and orders the packages by their
// dependencies; files that leave the list are named under it with the reason.
class DPageSelectDebFiles : public DPageBaseInfo
{
    Q_OBJECT
public:
    static constexpr int roleOfPath = Qt::UserRole + 1;

    explicit DPageSelectDebFiles(QWidget* parent);
    ~DPageSelectDebFiles() override;

    void init() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;

    void setVisible(bool visible) override;
    bool isComplete() const override;

    // The work behind the buttons, without their dialogs.
    void addDebFiles(const QStringList& paths);
    void addDebDir(const QString& dir);
    void removeTickedRows();

    // "debinfo.sh" beside corvane-gui unless set otherwise.
    void setDebInfoScriptPath(const QString& path);
    QString getDebInfoScriptPath() const;
    // Why the script must not be run, or empty: it must be a regular file that
    // only root or the current user owns and can change.
    static QString checkDebInfoScript(const QString& path);

    bool isSorting() const;
    QStandardItemModel* getItemModel() const;
    // One line per file that the last sort took out of the list, with the reason;
    // or the reason why the sort could not start.
    QStringList getSortMessages() const;
    const DDebFilesSortByDepends& getSorter() const;

signals:
    void sigSortDebFiles();
    // The list has been refilled (or the sort could not start).
    void sigSortFinished();

public slots:
    void onclickAddDebFile();
    void onclickAddDebDir();
    void onclickRemoveDebFile();
    void onclickSortDebFiles();
    void readyReadStandardOutputDebInfo();
    void finishedDebInfo(int exitCode, QProcess::ExitStatus exitStatus);
    void sortDebFilesInternal();

private:
    void errorDebInfo(QProcess::ProcessError error);
    void finishSort();
    void setSorting(bool sorting);
    void showSortMessages();
    void appendRow(const QString& name, const QString& path);
    TTesConfig& record();

    QString cacheLastOpenDir;
    QPushButton* btnRemove = nullptr;
    QPushButton* btnAddFile = nullptr;
    QPushButton* btnAddDir = nullptr;
    QPushButton* btnSort = nullptr;
    QTableView* tableView = nullptr;
    QStandardItemModel* itemModel = nullptr;
    QLabel* labelSortMessages = nullptr;
    QProcess* debInfoProcess = nullptr;
    QString debInfoOutput;
    int sortIndex = 0;
    DWaitCursor waitCursor;
    std::unique_ptr<DDebFilesSortByDepends> sorter;

    QString strDebInfoScriptPath;
    bool flagOfSorting = false;
    // Why each row of the running sort gave no package record (empty: it did).
    QVector<QString> reasonsOfRows;
    QStringList sortMessages;
    // The record when the page stands outside a DEB-set wizard.
    TTesConfig ownRecord;
};
