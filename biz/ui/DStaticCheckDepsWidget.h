#pragma once

#include "DBizWidget.h"
#include "TRtDepLibInfoStat.h"

#include <QString>
#include <QStringList>

#include <map>
#include <string>
#include <vector>

class QModelIndex;
class QPoint;
class QPushButton;
class QSplitter;
class QStandardItem;
class QStandardItemModel;
class QTableView;
class QTextEdit;
class QTreeView;

// Static dependency analysis: ELF files and folders are analysed from their
// dynamic sections; each analysis becomes a node of the dependency tree and
// every library found gets one row in the dependency list.
class DStaticCheckDepsWidget : public DBizWidget
{
    Q_OBJECT

public:
    // Item data roles.
    static constexpr int RolePath = Qt::UserRole + 3;
    static constexpr int RoleNodeKind = Qt::UserRole + 4;
    // The file tree draws its texts as HTML; the unescaped text stays here.
    static constexpr int RolePlainText = Qt::UserRole + 5;

    explicit DStaticCheckDepsWidget(QWidget* parent);

    void init() override;
    void closeBiz() override;
    void saveToConfig() override;
    void initFromConfig() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;
    void initTimer() override;

    virtual void initSplitterArea();
    virtual void initPanelFilesTree(QWidget* parent);
    virtual void initPanelFilesDepsTree(QWidget* parent);
    virtual void initPanelFilesDepsList(QWidget* parent);
    virtual void initPanelFileInfo(QWidget* parent);
    virtual void addLibInfoToDepsList(const QString& lib, TRtDepLibInfoStat& stat);
    virtual void removeLibInfoFromDepsList(const QString& lib, TRtDepLibInfoStat& stat);

    void analyzeDepsByFileItem(QStandardItem* item);

    // Appends one file-tree entry per readable regular file of paths; the
    // remembered start of the file dialog becomes the last path's canonical form.
    void appendFileEntries(const QStringList& paths);
    // Appends a file-tree entry for a readable folder.
    void appendDirEntry(const QString& dir);

public slots:
    void treeItemCheckChangedFiles(QStandardItem* item);
    void onclickExportDepsList();
    void clickedItemDepsTree(const QModelIndex& index);
    void onclickAddFile();
    void onclickAddDir();
    void onContextMenuTreeViewFiles(const QPoint& pos);
    void onclickAnalyzeDepsTreeViewFilesItem();
    void onclickDeleteTreeViewFilesItem();
    void onContextMenuTreeViewFilesDeps(const QPoint& pos);
    void onclickDeleteTreeViewFilesDepsItem();
    void onclickFileInfo();
    void onclickFileDepsItemFileInfo();

protected:
    void paintEvent(QPaintEvent* event) override;

    QSplitter* splitterMain;
    QSplitter* splitterRight;
    QSplitter* splitterRightTop;
    QTreeView* treeViewFiles;
    QStandardItemModel* itemModelFiles;
    QPushButton* btnAddFile;
    QPushButton* btnAddDir;
    QTreeView* treeViewFilesDeps;
    QStandardItemModel* itemModelFilesDeps;
    QPushButton* btnExportDepsList;
    QTableView* tableviewDepsList;
    QStandardItemModel* itemModelDepsList;
    QTextEdit* editFileInfo;
    // Keyed by the library string exactly as the dependency tree shows it.
    std::map<std::string, TRtDepLibInfoStat> mapLibInfoStat;
    QString cacheLastOpenFile;
    QString cacheLastOpenDir;

    // Adds the analysis node of an entry with one child per library string,
    // counting each reference in the dependency list.
    void appendAnalysis(const QStandardItem* entry, const std::vector<std::string>& libs);

private:
    void appendEntry(const QString& name, const QString& canonicalPath);
};
