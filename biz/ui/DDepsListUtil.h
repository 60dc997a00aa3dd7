#pragma once

#include <QString>
#include <QStringList>

class QStandardItem;
class QStandardItemModel;
class QTextEdit;
struct TRtDepLibInfoStat;

// What the static and the runtime analysis windows share: the rules of the
// dependency list (one row per library while it is referenced), the file
// information panel and the hand-over to the library export.
class DDepsListUtil
{
public:
    static constexpr int NodeKindFile = 0x1001;
    static constexpr int NodeKindProcess = 0x1002;
    static constexpr int NodeKindLibrary = 0x1003;

    // The part after the last "/", the whole string when there is none.
    static QString libraryFileName(const QString& lib);

    // Appends the row of lib (column 0 its file name, checked unless it is one
    // of the C library's own files; column 1 lib) on the first reference only.
    // Returns the new column-0 item, or null when no row was made.
    static QStandardItem* appendLibraryRow(QStandardItemModel* list, const QString& lib,
                                           TRtDepLibInfoStat& stat);
    // Removes the library's row, wherever sorting has put it, once nothing refers to it.
    static void removeLibraryRow(QStandardItemModel* list, TRtDepLibInfoStat& stat);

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
