/*
 * Declares the runtime dependency view. It has a process tree model filled from TProcTreeItem
 * nodes and searchable by keyword, a tree of analysed processes with their libraries, a table of
 * all libraries with per-library statistics, and a file-information text panel, all laid out by
 * three splitters. The two std::string maps and mapLibInfoStat hold the lookup state that the
 * analysis and removal slots share.
 */
#pragma once

#include "DBizWidget.h"
#include "biz/util/TProcTreeItem.h"
#include "TRtDepLibInfoStat.h"

#include <QList>
#include <QString>

#include <map>
#include <memory>
#include <string>

class QLineEdit;
class QModelIndex;
class QPoint;
class QPushButton;
class QSplitter;
class QStandardItem;
class QStandardItemModel;
class QTableView;
class QTextEdit;
class QTreeView;

// Runtime dependency analysis: the tree of running processes, searchable by
// keyword, and for each analysed process the shared objects it has mapped.
class DRtCheckDepsWidget : public DBizWidget
{
    Q_OBJECT

public:
    // Item data roles.
    static constexpr int RolePid = Qt::UserRole + 1;
    // Each role sits at its own consecutive offset above Qt::UserRole, so none of them collides
    // with Qt's built-in roles or with another role.
    static constexpr int RoleShortName = Qt::UserRole + 2;
    static constexpr int RoleNodeKind = Qt::UserRole + 3;
    static constexpr int RoleExePath = Qt::UserRole + 4;

    explicit DRtCheckDepsWidget(QWidget* parent);

    void init() override;
    void closeBiz() override;
    void saveToConfig() override;
    void initFromConfig() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;
    void initTimer() override;

    virtual void initSplitterArea();
    virtual void initPanelPsTree(QWidget* parent);
    virtual void initPanelPsDepsTree(QWidget* parent);
    virtual void initPanelPsDepsList(QWidget* parent);
    virtual void initPanelFileInfo(QWidget* parent);
    virtual void refreshModelDataProcessTree();
    virtual void refreshModelDataProcessDepsTree();
    // Virtual, unlike fillItemByProcessesData, and it also takes the search key.
    virtual void fillItemByProcessesDataAndStrongByKey(const QString& key,
                                                       std::shared_ptr<TProcTreeItem> proc,
                                                       QStandardItem* parent);
    // Turns the plain text into HTML with every match of key (ASCII case
    // ignored, overlapping and adjacent matches merged) highlighted.
    virtual void strongBySearchKey(const QString& key, QString& text);
    // The pair receives a library name and its statistics entry. Both are virtual, so a subclass
    // can change how the library table gains or loses a row.
    virtual void addLibInfoToDepsList(const QString& lib, TRtDepLibInfoStat& stat);
    virtual void removeLibInfoFromDepsList(const QString& lib, TRtDepLibInfoStat& stat);

    void fillItemByProcessesData(std::shared_ptr<TProcTreeItem> proc, QStandardItem* parent);
    // Non-virtual entry point that analyses the process held by one item of the process tree.
    void analyzeDepsByProcessItem(QStandardItem* item);

public slots:
    void onclickRefreshProcess();
    void onclickSearchProcessByKeyword();
    void treeItemCheckChangedProcess(QStandardItem* item);
    void onclickExportDepsList();
    void clickedItemDepsTree(const QModelIndex& index);
    void onContextMenuTreeViewProcess(const QPoint& pos);
    void onclickAnalyzeDepsTreeViewProcessItem();
    void onContextMenuTreeViewProcessDeps(const QPoint& pos);
    void onclickDeleteTreeViewProcessDepsItem();
    void onclickOpenProcAbsPath();
    void onclickProcFileInfo();
    void onclickProcessDepsItemFileInfo();

protected:
    // Overridden with the other Qt event handlers. It is the only protected method.
    void paintEvent(QPaintEvent* event) override;

    QSplitter* splitterMain;
    QSplitter* splitterRight;
    QSplitter* splitterRightTop;
    QPushButton* btnRefreshProcess;
    QLineEdit* editKeyword;
    QPushButton* btnSearchProcess;
    QTreeView* treeViewProcess;
    QStandardItemModel* itemModelProcess;
    QTreeView* treeViewProcessDeps;
    QStandardItemModel* itemModelProcessDeps;
    QPushButton* btnExportDepsList;
    QTableView* tableviewDepsList;
    QStandardItemModel* itemModelDepsList;
    QTextEdit* editFileInfo;
    // There is one entry per distinct key. std::map keeps the keys unique and sorted.
    std::map<std::string, TRtDepLibInfoStat> mapLibInfoStat;
    // Paired with the map below, which runs the other way. A lookup in either direction is a
    // std::map find, and the two maps must be changed together to stay consistent.
    std::map<std::string, std::string> mapSoNameToPath;
    std::map<std::string, std::string> mapRealPathToSoName;
    // Kept as members so that the later menu slots, such as opening the path or showing file
    // information, can read them.
    QString procAbsDir;
    QString procAbsPath;

private:
    // One row of the process tree; with a key, a matched process gets its
    // name and path highlighted, otherwise both are only escaped.
    QList<QStandardItem*> makeProcessRow(const TProcTreeItem& proc, const QString& key);
};
