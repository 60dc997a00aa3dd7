#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <string>

class QModelIndex;
class QPoint;
class QPushButton;
class QSplitter;
class QStandardItem;
class QStandardItemModel;
class QTableView;
class QTextEdit;
class QTreeView;
class QWidget;
struct TRtDepLibInfoStat;

// What the static and the runtime analysis windows share: their splitter
// layout and right-hand panels, the rules of the dependency list (one row per
// library while it is referenced), the file information panel and the
// hand-over to the library export.
class DDepsListUtil
{
public:
    static constexpr int NodeKindFile = 0x1001;
    static constexpr int NodeKindProcess = 0x1002;
    static constexpr int NodeKindLibrary = 0x1003;

    using LibInfoStatMap = std::map<std::string, TRtDepLibInfoStat>;
    // A window's own handling of one library reference (its virtual add or remove).
    using LibInfoHandler = std::function<void(const QString& lib, TRtDepLibInfoStat& stat)>;

    // Left panel beside an upper right part (dependency tree, dependency list)
    // over the file information panel. Returns the four panels in that order.
    static QList<QWidget*> arrangePanels(QWidget* window, QSplitter*& splitterMain, QSplitter*& splitterRight,
                                         QSplitter*& splitterRightTop);
    static QStandardItemModel* buildDepsTree(QWidget* panel, const QString& header, QTreeView*& view);
    static QStandardItemModel* buildDepsList(QWidget* panel, const QString& label, const QStringList& headers,
                                             QPushButton*& btnExport, QTableView*& view);
    static QTextEdit* buildFileInfoPanel(QWidget* panel);

    // The part after the last "/", the whole string when there is none.
    static QString libraryFileName(const QString& lib);

    // Appends the row of lib (column 0 its file name, checked unless it is one
    // of the C library's own files; column 1 lib) on the first reference only.
    // Returns the new column-0 item, or null when no row was made.
    static QStandardItem* appendLibraryRow(QStandardItemModel* list, const QString& lib,
                                           TRtDepLibInfoStat& stat);
    // Removes the library's row, wherever sorting has put it, once nothing refers to it.
    static void removeLibraryRow(QStandardItemModel* list, TRtDepLibInfoStat& stat);

    // One child node per library under an analysis node, each counted as a
    // reference. Records are keyed by the text the node shows, so deleting the
    // node finds the same record.
    static void appendLibraryNodes(QStandardItem* top, const QStringList& libs, int kindRole,
                                   LibInfoStatMap& stats, const LibInfoHandler& addToList);
    // Deletes the analysis node at current, giving back the references of its
    // libraries. A library node is never deleted alone.
    static void deleteAnalysis(QStandardItemModel* tree, const QModelIndex& current, LibInfoStatMap& stats,
                               const LibInfoHandler& removeFromList);

    // The dependency tree's context menu: "删除" on an analysis node,
    // "查看文件信息" on a library node, nothing elsewhere.
    static void execDepsTreeMenu(QTreeView* view, const QPoint& pos, int kindRole, int analysisKind,
                                 const std::function<void()>& deleteAnalysis,
                                 const std::function<void()>& showFileInfo);

    // Paths of the checked rows in their current order: column 1, then column 2
    // when it holds a different, non-empty path.
    static QStringList checkedLibraryPaths(const QStandardItemModel* list);

    // "添加时间：<now>\n<label><text>" for the tooltip of a new node.
    static QString addedTooltip(const QString& label, const QString& text);

    // Clears the panel and shows what the file command says about path.
    static void showFileInfo(QTextEdit* edit, const QString& path);

    // Runs the export dialog modally over paths; does nothing for an empty list.
    static void execExportDialog(QStringList& paths);
};
