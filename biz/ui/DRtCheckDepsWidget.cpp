/*
 * Shows a runtime view of shared-library use in four panels: a process tree rooted at pid 1 with
 * keyword search and highlighting, a tree of analysed processes with their libraries, a flat list
 * of those libraries, and a file-information pane. Checking a process row, directly or through its
 * context menu, runs analyzeDepsByProcessItem. That call adds a top node for the pid, and
 * appendLibraryNodes attaches its libraries while sharing per-library state in mapLibInfoStat. The
 * add and remove callbacks keep the flat list in step, and addLibInfoToDepsList fills its third
 * column from the two maps initBiz prepares.
 */
#include "DRtCheckDepsWidget.h"

#include "DClearLibraryPath.h"
#include "DDepsListUtil.h"
#include "biz/util/DElfUtil.h"
#include "DHtmlStyleItemDelegate.h"
#include "DWaitCursor.h"
#include "biz/util/DZemboUtil.h"

#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <cstring>
#include <set>
#include <vector>

namespace {

QString shortName(const TProcTreeItem& proc)
{
    // cmd is a fixed-size array; strnlen stops at its size, so a name that fills the array without
    // a zero byte is still read only within it.
    return QString::fromUtf8(proc.procInfo.cmd, static_cast<int>(strnlen(proc.procInfo.cmd,
                                                                       sizeof proc.procInfo.cmd)));
}

} // namespace

DRtCheckDepsWidget::DRtCheckDepsWidget(QWidget* parent)
    : DBizWidget(parent)
    , splitterMain(nullptr)
    , splitterRight(nullptr)
    , splitterRightTop(nullptr)
    , btnRefreshProcess(nullptr)
    , editKeyword(nullptr)
    , btnSearchProcess(nullptr)
    , treeViewProcess(nullptr)
    , itemModelProcess(nullptr)
    , treeViewProcessDeps(nullptr)
    , itemModelProcessDeps(nullptr)
    , btnExportDepsList(nullptr)
    , tableviewDepsList(nullptr)
    , itemModelDepsList(nullptr)
    , editFileInfo(nullptr)
{
}

void DRtCheckDepsWidget::paintEvent(QPaintEvent* event)
{
    DBizWidget::paintEvent(event);
}

void DRtCheckDepsWidget::init()
{
    // initConnect needs the widgets and models that initWidgets creates, so that call must come
    // first.
    initWidgets();
    initConnect();
    initBiz();
    initTimer();
}

void DRtCheckDepsWidget::closeBiz() {}
void DRtCheckDepsWidget::saveToConfig() {}
void DRtCheckDepsWidget::initFromConfig() {}
void DRtCheckDepsWidget::initTimer() {}

void DRtCheckDepsWidget::initBiz()
{
    // Both maps are handed to DElfUtil::print_cache with the system cache file;
    // addLibInfoToDepsList later reads them to fill the ld.so.cache column.
    DElfUtil::print_cache("/etc/ld.so.cache", mapSoNameToPath, true, mapRealPathToSoName);
}

void DRtCheckDepsWidget::initWidgets()
{
    setWindowTitle(QStringLiteral("Corvane：依赖运行时分析"));
    auto* layout = new QVBoxLayout(this);
    initSplitterArea();
    layout->addWidget(splitterMain, 1);
}

void DRtCheckDepsWidget::initSplitterArea()
{
    const QList<QWidget*> panels =
        DDepsListUtil::arrangePanels(this, splitterMain, splitterRight, splitterRightTop);
    initPanelPsTree(panels[0]);
    initPanelPsDepsTree(panels[1]);
    initPanelPsDepsList(panels[2]);
    initPanelFileInfo(panels[3]);
}

void DRtCheckDepsWidget::initPanelPsTree(QWidget* parent)
{
    auto* layout = new QVBoxLayout(parent);
    auto* titleRow = new QHBoxLayout();
    titleRow->addWidget(new QLabel(QStringLiteral("进程树"), parent));
    btnRefreshProcess = new QPushButton(QStringLiteral("刷新"), parent);
    titleRow->addWidget(btnRefreshProcess, 0, Qt::AlignRight);
    titleRow->addStretch();
    layout->addLayout(titleRow);

    auto* searchRow = new QHBoxLayout();
    editKeyword = new QLineEdit(parent);
    btnSearchProcess = new QPushButton(QStringLiteral("搜索"), parent);
    searchRow->addWidget(editKeyword, 1);
    searchRow->addWidget(btnSearchProcess);
    layout->addLayout(searchRow);

    treeViewProcess = new QTreeView(parent);
    itemModelProcess = new QStandardItemModel(treeViewProcess);
    itemModelProcess->setHorizontalHeaderLabels({QStringLiteral("进程ID/短名称"), QStringLiteral("进程路径")});
    treeViewProcess->setModel(itemModelProcess);
    treeViewProcess->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The delegate draws the item text, which makeProcessRow always builds as escaped or
    // highlighted markup.
    treeViewProcess->setItemDelegate(new DHtmlStyleItemDelegate(treeViewProcess));
    treeViewProcess->setSelectionBehavior(QAbstractItemView::SelectRows);
    treeViewProcess->setSelectionMode(QAbstractItemView::ContiguousSelection);
    treeViewProcess->setContextMenuPolicy(Qt::CustomContextMenu);
    treeViewProcess->setColumnWidth(0, 320);
    layout->addWidget(treeViewProcess, 1);

    // Fills the tree at start-up. The keyword is empty, so this is a full refresh; it runs before
    // initConnect, so no itemChanged reaches the check handler yet.
    onclickSearchProcessByKeyword();
}

void DRtCheckDepsWidget::initPanelPsDepsTree(QWidget* parent)
{
    itemModelProcessDeps =
        DDepsListUtil::buildDepsTree(parent, QStringLiteral("进程依赖树"), treeViewProcessDeps);
}

void DRtCheckDepsWidget::initPanelPsDepsList(QWidget* parent)
{
    itemModelDepsList = DDepsListUtil::buildDepsList(
        parent, QStringLiteral("进程项的所有依赖"),
        {QStringLiteral("库名称"), QStringLiteral("全路径"), QStringLiteral("ld.so.cache中的路径")},
        btnExportDepsList, tableviewDepsList);
    tableviewDepsList->setColumnWidth(0, 300);
    tableviewDepsList->setColumnWidth(1, 600);
}

void DRtCheckDepsWidget::initPanelFileInfo(QWidget* parent)
{
    editFileInfo = DDepsListUtil::buildFileInfoPanel(parent);
}

void DRtCheckDepsWidget::initConnect()
{
    connect(btnRefreshProcess, &QPushButton::clicked, this, &DRtCheckDepsWidget::onclickRefreshProcess);
    connect(btnSearchProcess, &QPushButton::clicked, this,
            &DRtCheckDepsWidget::onclickSearchProcessByKeyword);
    connect(editKeyword, &QLineEdit::returnPressed, this,
            &DRtCheckDepsWidget::onclickSearchProcessByKeyword, Qt::QueuedConnection);
    connect(itemModelProcess, &QStandardItemModel::itemChanged, this,
            &DRtCheckDepsWidget::treeItemCheckChangedProcess);
    connect(btnExportDepsList, &QPushButton::clicked, this, &DRtCheckDepsWidget::onclickExportDepsList);
    connect(treeViewProcessDeps, &QTreeView::clicked, this, &DRtCheckDepsWidget::clickedItemDepsTree);
    connect(treeViewProcess, &QTreeView::customContextMenuRequested, this,
            &DRtCheckDepsWidget::onContextMenuTreeViewProcess);
    connect(treeViewProcessDeps, &QTreeView::customContextMenuRequested, this,
            &DRtCheckDepsWidget::onContextMenuTreeViewProcessDeps);
}

// Builds a two-column row. Role data keeps the raw pid, name and path, while the displayed text is
// markup. The stored pid is the tgid, but the text shows the tid.
QList<QStandardItem*> DRtCheckDepsWidget::makeProcessRow(const TProcTreeItem& proc, const QString& key)
{
    QString name = shortName(proc);
    QString path = QString::fromStdString(proc.exeAbsPath);
    auto* nameItem = new QStandardItem();
    nameItem->setCheckable(true);
    // The check state is set before the item joins a model, so no itemChanged is emitted for it.
    nameItem->setCheckState(Qt::Unchecked);
    nameItem->setData(proc.procInfo.tgid, RolePid);
    nameItem->setData(name, RoleShortName);
    nameItem->setData(path, RoleExePath);

    // With an empty key, as in a full refresh, every row takes the escaped branch and nothing is
    // highlighted.
    if (!key.isEmpty() && proc.bMatched) {
        strongBySearchKey(key, name);
        strongBySearchKey(key, path);
    } else {
        name = name.toHtmlEscaped();
        path = path.toHtmlEscaped();
    }
    // For example, tid 1234 named bash shows as "[1234]bash".
    nameItem->setText(QStringLiteral("[%1]%2").arg(QString::number(proc.procInfo.tid), name));
    return {nameItem, new QStandardItem(path)};
}

void DRtCheckDepsWidget::refreshModelDataProcessTree()
{
    std::vector<std::shared_ptr<TProcTreeItem>> all;
    std::map<int, std::shared_ptr<TProcTreeItem>> byPid;
    DZemboUtil::getProcessesInfo(all, byPid);
    // The old rows go first. If pid 1 is missing from byPid, the tree stays empty.
    itemModelProcess->removeRows(0, itemModelProcess->rowCount());

    const auto init = byPid.find(1);
    if (init == byPid.end() || !init->second)
        return;
    QList<QStandardItem*> row = makeProcessRow(*init->second, QString());
    // Only the root row gets a tooltip, holding its raw executable path.
    row.first()->setToolTip(QString::fromStdString(init->second->exeAbsPath));
    itemModelProcess->appendRow(row);
    fillItemByProcessesData(init->second, row.first());
}

void DRtCheckDepsWidget::refreshModelDataProcessDepsTree() {}

void DRtCheckDepsWidget::fillItemByProcessesData(std::shared_ptr<TProcTreeItem> proc, QStandardItem* parent)
{
    for (const auto& child : proc->children) {
        if (!child)
            continue;
        const QList<QStandardItem*> row = makeProcessRow(*child, QString());
        parent->appendRow(row);
        // Recurses once per tree level, so the call depth equals the depth of the process tree.
        fillItemByProcessesData(child, row.first());
    }
}

void DRtCheckDepsWidget::fillItemByProcessesDataAndStrongByKey(const QString& key,
                                                              std::shared_ptr<TProcTreeItem> proc,
                                                              QStandardItem* parent)
{
    for (const auto& child : proc->children) {
        // Skipping a child with bVisible unset also drops its whole subtree from the view.
        if (!child || !child->bVisible)
            continue;
        const QList<QStandardItem*> row = makeProcessRow(*child, key);
        parent->appendRow(row);
        fillItemByProcessesDataAndStrongByKey(key, child, row.first());
    }
}

void DRtCheckDepsWidget::onclickRefreshProcess()
{
    refreshModelDataProcessTree();
    treeViewProcess->expandAll();
}

void DRtCheckDepsWidget::onclickSearchProcessByKeyword()
{
    const QString key = editKeyword->text();
    if (key.isEmpty()) {
        onclickRefreshProcess();
        return;
    }

    itemModelProcess->removeRows(0, itemModelProcess->rowCount());
    std::vector<std::shared_ptr<TProcTreeItem>> all;
    std::map<int, std::shared_ptr<TProcTreeItem>> byPid;
    DZemboUtil::getProcessesInfo(all, byPid);
    // Runs over every process before the walk from pid 1; the walk then keeps rows whose bVisible
    // is set and highlights those with bMatched.
    DZemboUtil::updateProcessesInfoByKeyword(key.toStdString(), all);

    const auto init = byPid.find(1);
    // If the root itself is not visible, the search shows an empty tree.
    if (init == byPid.end() || !init->second || !init->second->bVisible)
        return;
    const QList<QStandardItem*> row = makeProcessRow(*init->second, key);
    itemModelProcess->appendRow(row);
    fillItemByProcessesDataAndStrongByKey(key, init->second, row.first());
    treeViewProcess->expandAll();
}

// Wraps every case-insensitive occurrence of key in a red-on-yellow bold tag and escapes the rest.
// Example: text "abab", key "ab" gives the ranges [0,2] and [2,4], which merge into one tag around
// "abab".
void DRtCheckDepsWidget::strongBySearchKey(const QString& key, QString& text)
{
    struct TRange
    {
        int start;
        int end;
    };
    std::vector<TRange> ranges;
    if (!key.isEmpty()) {
        for (int from = 0;;) {
            const int found = text.indexOf(key, from, Qt::CaseInsensitive);
            if (found < 0)
                break;
            // Overlapping or touching hits join one range. In "aaa" with key "aa", the hits at 0
            // and 1 give the single range [0,3].
            if (!ranges.empty() && ranges.back().end >= found)
                ranges.back().end = found + key.size();
            else
                ranges.push_back({found, found + key.size()});
            // Advancing by one, not by key.size(), finds overlapping occurrences.
            from = found + 1;
        }
    }

    QString html;
    int done = 0;
    for (const TRange& range : ranges) {
        // Each slice is escaped on its own, so the inserted tags stay markup while any "<" or "&"
        // in the text does not.
        html += text.mid(done, range.start - done).toHtmlEscaped();
        html += QStringLiteral("<b style=\"color:red;background-color:yellow;\">");
        html += text.mid(range.start, range.end - range.start).toHtmlEscaped();
        html += QStringLiteral("</b>");
        done = range.end;
    }
    html += text.mid(done).toHtmlEscaped();
    text = html;
}

void DRtCheckDepsWidget::treeItemCheckChangedProcess(QStandardItem* item)
{
    // Unchecking a row removes nothing from the analysis panels.
    if (item && item->checkState() == Qt::Checked)
        analyzeDepsByProcessItem(item);
}

void DRtCheckDepsWidget::analyzeDepsByProcessItem(QStandardItem* item)
{
    // The wait cursor is taken before the null check, so it shows even when nothing is done.
    DWaitCursor waitCursor;
    if (!item)
        return;
    const int pid = item->data(RolePid).toInt();
    const QString name = item->data(RoleShortName).toString();
    const QString text = QStringLiteral("[%1]%2(%3)").arg(
        QString::number(pid), name, QString::fromStdString(DZemboUtil::getAbsolutePathForPid(pid)));

    // Each call adds a new top node, even for a process that is already analysed.
    auto* top = new QStandardItem(text);
    top->setData(pid, RolePid);
    top->setData(DDepsListUtil::NodeKindProcess, RoleNodeKind);
    top->setToolTip(DDepsListUtil::addedTooltip(QStringLiteral("信息："), text));
    itemModelProcessDeps->appendRow(top);

    // std::set hands the libraries over sorted and without duplicates.
    std::set<std::string> libs;
    DZemboUtil::getOneProcPmapDynDeps(pid, libs);
    QStringList shown;
    for (const std::string& lib : libs)
        shown << QString::fromStdString(lib);
    // The callback puts each library the node builder reports into the flat list as well.
    DDepsListUtil::appendLibraryNodes(top, shown, RoleNodeKind, mapLibInfoStat,
                                      [this](const QString& lib, TRtDepLibInfoStat& stat) {
                                          addLibInfoToDepsList(lib, stat);
                                      });
    // Clears any file information from an earlier selection.
    editFileInfo->clear();
}

void DRtCheckDepsWidget::addLibInfoToDepsList(const QString& lib, TRtDepLibInfoStat& stat)
{
    QStandardItem* nameItem = DDepsListUtil::appendLibraryRow(itemModelDepsList, lib, stat);
    // When appendLibraryRow gives no item, no cache path is looked up.
    if (!nameItem)
        return;
    // Two lookups: real path to soname, then soname to its path in ld.so.cache. Any miss leaves
    // the third column empty.
    const auto soName = mapRealPathToSoName.find(lib.toStdString());
    if (soName == mapRealPathToSoName.end())
        return;
    const auto cachePath = mapSoNameToPath.find(soName->second);
    if (cachePath == mapSoNameToPath.end())
        return;
    itemModelDepsList->setItem(nameItem->row(), 2, new QStandardItem(QString::fromStdString(cachePath->second)));
}

void DRtCheckDepsWidget::removeLibInfoFromDepsList(const QString&, TRtDepLibInfoStat& stat)
{
    DDepsListUtil::removeLibraryRow(itemModelDepsList, stat);
}

void DRtCheckDepsWidget::onclickDeleteTreeViewProcessDepsItem()
{
    DWaitCursor waitCursor;
    // deleteAnalysis removes the node under the current index and calls back for each library row
    // that the flat list must drop.
    DDepsListUtil::deleteAnalysis(itemModelProcessDeps, treeViewProcessDeps->currentIndex(), mapLibInfoStat,
                                  [this](const QString& lib, TRtDepLibInfoStat& stat) {
                                      removeLibInfoFromDepsList(lib, stat);
                                  });
}

void DRtCheckDepsWidget::onclickAnalyzeDepsTreeViewProcessItem()
{
    const QModelIndex index = treeViewProcess->currentIndex();
    if (!index.isValid())
        return;
    QStandardItem* item = itemModelProcess->itemFromIndex(index.siblingAtColumn(0));
    // Setting Checked on an already checked item changes nothing and emits no itemChanged, so that
    // case calls the analysis directly. Otherwise the new state triggers it through
    // treeItemCheckChangedProcess.
    if (item->checkState() == Qt::Checked)
        analyzeDepsByProcessItem(item);
    else
        item->setCheckState(Qt::Checked);
}

void DRtCheckDepsWidget::clickedItemDepsTree(const QModelIndex&) {}

void DRtCheckDepsWidget::onContextMenuTreeViewProcess(const QPoint& pos)
{
    const QModelIndex index = treeViewProcess->indexAt(pos);
    if (!index.isValid())
        return;
    // The analyse action reads currentIndex, so the row under the cursor must become current
    // first.
    treeViewProcess->setCurrentIndex(index);

    QMenu menu;
    menu.addAction(style()->standardIcon(QStyle::SP_MediaPlay), QStringLiteral("分析依赖库"), this,
                   &DRtCheckDepsWidget::onclickAnalyzeDepsTreeViewProcessItem);
    // Read from column 0, so a right-click on the path column finds the same data.
    const QString exePath = index.siblingAtColumn(0).data(RoleExePath).toString();
    const QFileInfo exe(exePath);
    if (!exePath.isEmpty() && exe.isFile()) {
        // The canonical forms resolve links and are kept for the open-folder and file-information
        // actions that run after the menu closes.
        procAbsDir = exe.canonicalPath();
        procAbsPath = exe.canonicalFilePath();
        menu.addSeparator();
        menu.addAction(QStringLiteral("打开所在文件夹"), this, &DRtCheckDepsWidget::onclickOpenProcAbsPath);
        menu.addSeparator();
        menu.addAction(QStringLiteral("查看文件信息"), this, &DRtCheckDepsWidget::onclickProcFileInfo);
        menu.addSeparator();
    }
    // exec blocks until an action is chosen or the menu closes.
    menu.exec(QCursor::pos());
}

void DRtCheckDepsWidget::onContextMenuTreeViewProcessDeps(const QPoint& pos)
{
    // NodeKindProcess tells the shared menu which nodes are analysis roots, and the two callbacks
    // serve its delete and file-information entries.
    DDepsListUtil::execDepsTreeMenu(treeViewProcessDeps, pos, RoleNodeKind, DDepsListUtil::NodeKindProcess,
                                    [this] { onclickDeleteTreeViewProcessDepsItem(); },
                                    [this] { onclickProcessDepsItemFileInfo(); });
}

void DRtCheckDepsWidget::onclickOpenProcAbsPath()
{
    // Kept alive until the function returns, so it covers the openUrl call.
    DClearLibraryPath clearLibraryPath;
    // From the local path, so that "#", "?" and "%" in a folder name stay part of it.
    QDesktopServices::openUrl(QUrl::fromLocalFile(procAbsDir));
}

void DRtCheckDepsWidget::onclickProcFileInfo()
{
    DWaitCursor waitCursor;
    DDepsListUtil::showFileInfo(editFileInfo, procAbsPath);
}

void DRtCheckDepsWidget::onclickProcessDepsItemFileInfo()
{
    DWaitCursor waitCursor;
    const QModelIndex index = treeViewProcessDeps->currentIndex();
    if (!index.isValid())
        return;
    // The display text of column 0 is passed as the file path.
    DDepsListUtil::showFileInfo(editFileInfo, index.siblingAtColumn(0).data().toString());
}

void DRtCheckDepsWidget::onclickExportDepsList()
{
    // Only the checked rows of the flat list are offered for export.
    QStringList paths = DDepsListUtil::checkedLibraryPaths(itemModelDepsList);
    DDepsListUtil::execExportDialog(paths);
}
