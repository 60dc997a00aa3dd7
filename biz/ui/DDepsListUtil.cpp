/*
 * Builds and serves the panels of a dependency-list window: a splitter layout of four panels, a
 * tree of analyses with their libraries, a checkable list of libraries and a file information
 * pane. The tree and the list are tied together through a map of TRtDepLibInfoStat keyed by
 * library path. appendLibraryNodes counts one reference per tree node and calls a handler, such as
 * appendLibraryRow, to add a list row. deleteAnalysis drops the references of one top-level entry
 * and calls a handler, such as removeLibraryRow, to remove rows that nothing references any more.
 * Each stat keeps the item of its list row, so the row can be found again later.
 */
#include "DDepsListUtil.h"

#include "DExportLibDlg.h"
#include "biz/util/DGlibcSo.h"
#include "biz/util/DZemboUtil.h"
#include "TRtDepLibInfoStat.h"

#include <QCursor>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

QList<QWidget*> DDepsListUtil::arrangePanels(QWidget* window, QSplitter*& splitterMain,
                                             QSplitter*& splitterRight, QSplitter*& splitterRightTop)
{
    // The panels sit with 0 on the left, 1 and 2 on the top right, and 3 on the bottom right.
    const QList<QWidget*> panels{new QWidget(window), new QWidget(window), new QWidget(window),
                                 new QWidget(window)};

    splitterMain = new QSplitter(Qt::Horizontal, window);
    splitterRight = new QSplitter(Qt::Vertical, window);
    splitterRightTop = new QSplitter(Qt::Horizontal, window);

    splitterMain->addWidget(panels[0]);
    splitterMain->addWidget(splitterRight);
    // Stretch factors share space in proportion: left 40 to right 60, top 80 to bottom 20, and 40
    // to 60 across the top right.
    splitterMain->setStretchFactor(0, 40);
    splitterMain->setStretchFactor(1, 60);

    splitterRight->addWidget(splitterRightTop);
    splitterRight->addWidget(panels[3]);
    splitterRight->setStretchFactor(0, 80);
    splitterRight->setStretchFactor(1, 20);

    splitterRightTop->addWidget(panels[1]);
    splitterRightTop->addWidget(panels[2]);
    splitterRightTop->setStretchFactor(0, 40);
    splitterRightTop->setStretchFactor(1, 60);
    return panels;
}

QStandardItemModel* DDepsListUtil::buildDepsTree(QWidget* panel, const QString& header, QTreeView*& view)
{
    auto* layout = new QVBoxLayout(panel);
    view = new QTreeView(panel);
    // The model is a child of the view, so it is deleted along with the view.
    auto* model = new QStandardItemModel(view);
    model->setHorizontalHeaderLabels({header});
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    // CustomContextMenu makes the view emit customContextMenuRequested, which a caller can handle,
    // for example with execDepsTreeMenu.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(view);
    return model;
}

QStandardItemModel* DDepsListUtil::buildDepsList(QWidget* panel, const QString& label, const QStringList& headers,
                                                 QPushButton*& btnExport, QTableView*& view)
{
    auto* layout = new QVBoxLayout(panel);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(label, panel));
    row->addStretch();
    btnExport = new QPushButton(QStringLiteral("导出选中..."), panel);
    row->addWidget(btnExport);
    layout->addLayout(row);

    view = new QTableView(panel);
    auto* model = new QStandardItemModel(view);
    model->setHorizontalHeaderLabels(headers);
    view->setModel(model);
    view->horizontalHeader()->setStretchLastSection(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSortingEnabled(true);
    // Rows stay in the order they were found until the user sorts them.
    view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    layout->addWidget(view);
    return model;
}

QTextEdit* DDepsListUtil::buildFileInfoPanel(QWidget* panel)
{
    auto* layout = new QVBoxLayout(panel);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("文件信息"), panel));
    row->addStretch();
    layout->addLayout(row);
    auto* edit = new QTextEdit(panel);
    // A stretch of 1 lets the text take all the height left below the label row.
    layout->addWidget(edit, 1);
    return edit;
}

QString DDepsListUtil::libraryFileName(const QString& lib)
{
    // Example: "/usr/lib/libz.so.1" gives "libz.so.1". With no slash, lastIndexOf returns -1, so
    // the whole string is kept.
    return lib.mid(lib.lastIndexOf(QLatin1Char('/')) + 1);
}

QStandardItem* DDepsListUtil::appendLibraryRow(QStandardItemModel* list, const QString& lib,
                                               TRtDepLibInfoStat& stat)
{
    // appendLibraryNodes raises ref before calling here, so a ref of 2 or more means another
    // analysis already listed the library. The method returns the new name item, or null when
    // nothing was added.
    if (stat.ref >= 2 || stat.depsListItem)
        return nullptr;

    const QString name = libraryFileName(lib);
    auto* nameItem = new QStandardItem(name);
    nameItem->setCheckable(true);
    // glibc libraries start unchecked, which leaves them out of an export by default; all other
    // libraries start checked.
    nameItem->setCheckState(DGlibcSo::getInstance().isGlibcSo(name) ? Qt::Unchecked : Qt::Checked);
    auto* pathItem = new QStandardItem(lib);
    list->appendRow({nameItem, pathItem});
    // The stat keeps the name item so that removeLibraryRow can find its row later.
    stat.depsListItem = nameItem;
    return nameItem;
}

void DDepsListUtil::removeLibraryRow(QStandardItemModel* list, TRtDepLibInfoStat& stat)
{
    // A row is removed only once the last reference has gone (ref below 1) and a row exists;
    // deleteAnalysis lowers ref before calling here.
    if (stat.ref >= 1 || !stat.depsListItem)
        return;
    // The row number is read from the item at removal time, because sorting or earlier removals
    // may have moved it.
    list->removeRow(stat.depsListItem->row());
    stat.depsListItem = nullptr;
}

void DDepsListUtil::appendLibraryNodes(QStandardItem* top, const QStringList& libs, int kindRole,
                                       LibInfoStatMap& stats, const LibInfoHandler& addToList)
{
    for (const QString& lib : libs) {
        auto* node = new QStandardItem(lib);
        // The kind role marks each child as a library, and execDepsTreeMenu reads it to choose the
        // menu.
        node->setData(NodeKindLibrary, kindRole);
        top->appendRow(node);
        // operator[] creates a stat for a library seen for the first time. The count is raised
        // before the handler runs, so the handler can tell a first reference from a later one.
        TRtDepLibInfoStat& stat = stats[lib.toStdString()];
        stat.incrementRef();
        addToList(lib, stat);
    }
}

void DDepsListUtil::deleteAnalysis(QStandardItemModel* tree, const QModelIndex& current, LibInfoStatMap& stats,
                                   const LibInfoHandler& removeFromList)
{
    // Only a top-level row, which is an analysis, can be deleted; a library child or an invalid
    // index is ignored.
    if (!current.isValid() || current.parent().isValid())
        return;
    const QStandardItem* top = tree->item(current.row(), 0);
    for (int row = 0; row < top->rowCount(); ++row) {
        const QString lib = top->child(row, 0)->text();
        TRtDepLibInfoStat& stat = stats[lib.toStdString()];
        // Each child lowers its library's count once, so a library listed by two analyses keeps
        // its row until both analyses are deleted.
        stat.decrementRef();
        removeFromList(lib, stat);
    }
    // The tree row is removed last, after its children have been read.
    tree->removeRow(current.row());
}

void DDepsListUtil::execDepsTreeMenu(QTreeView* view, const QPoint& pos, int kindRole, int analysisKind,
                                     const std::function<void()>& deleteAnalysis,
                                     const std::function<void()>& showFileInfo)
{
    const QModelIndex index = view->indexAt(pos);
    if (!index.isValid())
        return;
    // Selecting the clicked row first means callbacks that read the current index, as
    // deleteAnalysis does, act on that row.
    view->setCurrentIndex(index);

    QMenu menu;
    const int kind = index.data(kindRole).toInt();
    // An analysis gets a delete action and a library gets a file-info action; any other kind shows
    // no menu.
    if (kind == analysisKind)
        menu.addAction(view->style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("删除"),
                       deleteAnalysis);
    else if (kind == NodeKindLibrary)
        menu.addAction(QStringLiteral("查看文件信息"), showFileInfo);
    else
        return;
    menu.addSeparator();
    // exec blocks until the menu closes, and the menu opens at the cursor rather than at pos.
    menu.exec(QCursor::pos());
}

QStringList DDepsListUtil::checkedLibraryPaths(const QStandardItemModel* list)
{
    QStringList paths;
    for (int row = 0; row < list->rowCount(); ++row) {
        const QStandardItem* nameItem = list->item(row, 0);
        // Only checked rows are collected, and column 1 holds the path. A column 2 that is
        // non-empty and differs from the path adds a second path: /a/libx.so with /cache/libx.so
        // yields both, but identical values yield one.
        if (!nameItem || nameItem->checkState() != Qt::Checked)
            continue;
        const QStandardItem* pathItem = list->item(row, 1);
        const QString path = pathItem ? pathItem->text() : QString();
        if (!path.isEmpty())
            paths << path;
        const QStandardItem* cacheItem = list->item(row, 2);
        if (cacheItem && !cacheItem->text().isEmpty() && cacheItem->text() != path)
            paths << cacheItem->text();
    }
    return paths;
}

QString DDepsListUtil::addedTooltip(const QString& label, const QString& text)
{
    // The first line of the tooltip is the current local time, and the second line is label
    // followed by text.
    return QStringLiteral("添加时间：")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral("\n") + label + text;
}

void DDepsListUtil::showFileInfo(QTextEdit* edit, const QString& path)
{
    edit->clear();
    // The path is passed in local file-system bytes, and an empty result shows a stock message
    // instead.
    const std::string info = DZemboUtil::getFileInfo(QFile::encodeName(path).constData());
    // Plain text: a file name must never be taken for markup.
    edit->setPlainText(info.empty() ? QStringLiteral("未获取到文件信息")
                                    : QString::fromStdString(info));
}

void DDepsListUtil::execExportDialog(QStringList& paths)
{
    // With nothing to export, no dialog opens.
    if (paths.isEmpty())
        return;
    DExportLibDlg dialog(nullptr);
    // The dialog holds a pointer to paths, which stays valid because exec blocks until the dialog
    // closes; the paths are set before init runs.
    dialog.setPathsOfLibs(&paths);
    dialog.init();
    dialog.setModal(true);
    dialog.exec();
}
