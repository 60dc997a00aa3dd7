/*
 * Implements the static dependency view. The user adds files or folders to a checkable list, and
 * checking an entry analyses it with the ELF helpers. The result is appended as a new top node of
 * a dependency tree, and the libraries go into a shared library table. The panels, the library
 * nodes, the mapLibInfoStat bookkeeping and the table rows all go through DDepsListUtil, which is
 * handed callbacks to addLibInfoToDepsList and removeLibInfoFromDepsList. A folder is analysed
 * through the readable, non-link ELF files directly inside it, with libraries also looked for in
 * lib and lib64 folders beside and inside it.
 */
#include "DStaticCheckDepsWidget.h"

#include "DClearLibraryPath.h"
#include "DDepsListUtil.h"
#include "biz/util/DElfUtil.h"
#include "DHtmlStyleItemDelegate.h"
#include "DWaitCursor.h"
#include "biz/util/DZemboUtil.h"
#include "biz/ui/DMessageBox.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Uses the file-name encoding that QFile::encodeName applies, so non-ASCII paths reach the
// std::string APIs in the same form as Qt's own file calls.
std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Where the libraries of the files in folder P are looked for besides the
// loader cache: lib and lib64 beside P, lib and lib64 inside it, P itself.
std::vector<std::string> searchFolders(const QString& canonicalFolder)
{
    // For a canonical folder, canonicalPath gives its parent. With /opt/app/bin the list is
    // /opt/app/lib, /opt/app/lib64, /opt/app/bin/lib, /opt/app/bin/lib64, /opt/app/bin. For a
    // parent of "/", cleanPath turns "//lib" into "/lib".
    const QString parent = QFileInfo(canonicalFolder).canonicalPath();
    return {
        localPath(QDir::cleanPath(parent + QStringLiteral("/lib"))),
        localPath(QDir::cleanPath(parent + QStringLiteral("/lib64"))),
        localPath(QDir::cleanPath(canonicalFolder + QStringLiteral("/lib"))),
        localPath(QDir::cleanPath(canonicalFolder + QStringLiteral("/lib64"))),
        localPath(canonicalFolder),
    };
}

} // namespace

// Every widget pointer stays null until initWidgets() builds the panels.
DStaticCheckDepsWidget::DStaticCheckDepsWidget(QWidget* parent)
    : DBizWidget(parent)
    , splitterMain(nullptr)
    , splitterRight(nullptr)
    , splitterRightTop(nullptr)
    , treeViewFiles(nullptr)
    , itemModelFiles(nullptr)
    , btnAddFile(nullptr)
    , btnAddDir(nullptr)
    , treeViewFilesDeps(nullptr)
    , itemModelFilesDeps(nullptr)
    , btnExportDepsList(nullptr)
    , tableviewDepsList(nullptr)
    , itemModelDepsList(nullptr)
    , editFileInfo(nullptr)
{
}

void DStaticCheckDepsWidget::paintEvent(QPaintEvent* event)
{
    DBizWidget::paintEvent(event);
}

// The order matters: initConnect() uses the widget pointers that initWidgets() sets.
void DStaticCheckDepsWidget::init()
{
    initWidgets();
    initConnect();
    initBiz();
    initTimer();
}

void DStaticCheckDepsWidget::closeBiz() {}
void DStaticCheckDepsWidget::saveToConfig() {}
void DStaticCheckDepsWidget::initFromConfig() {}
void DStaticCheckDepsWidget::initBiz() {}
void DStaticCheckDepsWidget::initTimer() {}

void DStaticCheckDepsWidget::initWidgets()
{
    setWindowTitle(QStringLiteral("Corvane：依赖静态分析"));
    auto* layout = new QVBoxLayout(this);
    // This must run first, because splitterMain is null until the panels are arranged.
    initSplitterArea();
    layout->addWidget(splitterMain, 1);
}

void DStaticCheckDepsWidget::initSplitterArea()
{
    const QList<QWidget*> panels =
        DDepsListUtil::arrangePanels(this, splitterMain, splitterRight, splitterRightTop);
    // The four panel containers from arrangePanels are filled in the order list, dependency tree,
    // library table, file information.
    initPanelFilesTree(panels[0]);
    initPanelFilesDepsTree(panels[1]);
    initPanelFilesDepsList(panels[2]);
    initPanelFileInfo(panels[3]);
}

void DStaticCheckDepsWidget::initPanelFilesTree(QWidget* parent)
{
    auto* layout = new QVBoxLayout(parent);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("文件/文件夹"), parent));
    row->addStretch();
    btnAddFile = new QPushButton(QStringLiteral("添加文件"), parent);
    btnAddDir = new QPushButton(QStringLiteral("添加文件夹"), parent);
    row->addWidget(btnAddFile);
    row->addWidget(btnAddDir);
    layout->addLayout(row);

    treeViewFiles = new QTreeView(parent);
    // Parented to the view, so the model is deleted with it.
    itemModelFiles = new QStandardItemModel(treeViewFiles);
    itemModelFiles->setHorizontalHeaderLabels({QStringLiteral("文件/文件夹")});
    treeViewFiles->setModel(itemModelFiles);
    treeViewFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The item texts are HTML-escaped, as in appendEntry, so this delegate renders them as HTML.
    treeViewFiles->setItemDelegate(new DHtmlStyleItemDelegate(treeViewFiles));
    treeViewFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    treeViewFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    treeViewFiles->setColumnWidth(0, 320);
    treeViewFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(treeViewFiles, 1);
}

void DStaticCheckDepsWidget::initPanelFilesDepsTree(QWidget* parent)
{
    // treeViewFilesDeps is set through the last argument. initConnect() relies on that pointer.
    itemModelFilesDeps =
        DDepsListUtil::buildDepsTree(parent, QStringLiteral("文件依赖树"), treeViewFilesDeps);
}

void DStaticCheckDepsWidget::initPanelFilesDepsList(QWidget* parent)
{
    itemModelDepsList = DDepsListUtil::buildDepsList(parent, QStringLiteral("文件树的所有依赖"),
                                                     {QStringLiteral("库名称"), QStringLiteral("全路径")},
                                                     btnExportDepsList, tableviewDepsList);
    // The column width is set after buildDepsList has created tableviewDepsList, since it is null
    // before that call.
    tableviewDepsList->setColumnWidth(0, 320);
}

void DStaticCheckDepsWidget::initPanelFileInfo(QWidget* parent)
{
    editFileInfo = DDepsListUtil::buildFileInfoPanel(parent);
}

void DStaticCheckDepsWidget::initConnect()
{
    connect(itemModelFiles, &QStandardItemModel::itemChanged, this,
            &DStaticCheckDepsWidget::treeItemCheckChangedFiles);
    connect(btnExportDepsList, &QPushButton::clicked, this,
            &DStaticCheckDepsWidget::onclickExportDepsList);
    connect(treeViewFilesDeps, &QTreeView::clicked, this,
            &DStaticCheckDepsWidget::clickedItemDepsTree);
    connect(btnAddFile, &QPushButton::clicked, this, &DStaticCheckDepsWidget::onclickAddFile);
    connect(btnAddDir, &QPushButton::clicked, this, &DStaticCheckDepsWidget::onclickAddDir);
    connect(treeViewFiles, &QTreeView::customContextMenuRequested, this,
            &DStaticCheckDepsWidget::onContextMenuTreeViewFiles);
    connect(treeViewFilesDeps, &QTreeView::customContextMenuRequested, this,
            &DStaticCheckDepsWidget::onContextMenuTreeViewFilesDeps);
}

void DStaticCheckDepsWidget::appendEntry(const QString& name, const QString& canonicalPath)
{
    // For example, "libfoo.so(/opt/app/lib/libfoo.so)".
    const QString text = QStringLiteral("%1(%2)").arg(name, canonicalPath);
    // The display text is escaped for the HTML delegate. The raw text is kept in RolePlainText for
    // the top node that appendAnalysis builds.
    auto* item = new QStandardItem(text.toHtmlEscaped());
    item->setData(text, RolePlainText);
    item->setData(canonicalPath, RolePath);
    item->setToolTip(DDepsListUtil::addedTooltip(QStringLiteral("路径："), text));
    item->setCheckable(true);
    // Set before appendRow, while the item is not yet in the model, so no itemChanged fires. Only
    // a later check by the user starts the analysis.
    item->setCheckState(Qt::Unchecked);
    itemModelFiles->appendRow(item);
}

void DStaticCheckDepsWidget::appendFileEntries(const QStringList& paths)
{
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // Updated for every chosen path, including skipped ones, so the last path becomes the next
        // start of the dialog.
        cacheLastOpenFile = info.canonicalFilePath();
        // Entries that are not readable regular files are skipped without any message.
        if (info.isFile() && info.isReadable())
            appendEntry(info.fileName(), info.canonicalFilePath());
    }
}

void DStaticCheckDepsWidget::appendDirEntry(const QString& dir)
{
    const QFileInfo info(dir);
    cacheLastOpenDir = info.canonicalFilePath();
    if (info.isDir() && info.isReadable())
        appendEntry(info.baseName(), info.canonicalFilePath());
}

void DStaticCheckDepsWidget::onclickAddFile()
{
    DClearLibraryPath clearLibraryPath;
    const QString start = cacheLastOpenFile.isEmpty() ? QDir::homePath() : cacheLastOpenFile;
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, QStringLiteral("选择文件"), start, QStringLiteral("all files (*);;so files (*.so*)"));
    if (paths.isEmpty())
        return;
    appendFileEntries(paths);
}

void DStaticCheckDepsWidget::onclickAddDir()
{
    DClearLibraryPath clearLibraryPath;
    const QString start = cacheLastOpenDir.isEmpty() ? QDir::homePath() : cacheLastOpenDir;
    const QString dir = QFileDialog::getExistingDirectory(
        this, QStringLiteral("选择文件夹"), start,
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (dir.isEmpty())
        return;
    appendDirEntry(dir);
}

void DStaticCheckDepsWidget::treeItemCheckChangedFiles(QStandardItem* item)
{
    // Only checking an item starts an analysis. Unchecking it leaves its earlier analysis in the
    // dependency tree.
    if (item && item->checkState() == Qt::Checked)
        analyzeDepsByFileItem(item);
}

void DStaticCheckDepsWidget::analyzeDepsByFileItem(QStandardItem* item)
{
    // Created before the null check, so the busy cursor covers the whole analysis. cancel() is
    // called before each message box so the box does not show it.
    DWaitCursor waitCursor;
    if (!item)
        return;

    const QFileInfo info(item->data(RolePath).toString());
    std::vector<std::string> libs;
    if (info.isFile()) {
        const QString filePath = info.canonicalFilePath();
        // Only ELF files of dynamic or executable type are analysed. Anything else gets an error
        // box.
        if (!DZemboUtil::isDynOrExecElfFile(localPath(info.absoluteFilePath()))) {
            waitCursor.cancel();
            DMessageBox::information(this, QStringLiteral("错误"),
                                     QStringLiteral("当前选中的文件：\n") + filePath
                                         + QStringLiteral("\n不是一个有效的ELF格式文件"));
            return;
        }
        DElfUtil::getElfFileDepsInfo(QFile::encodeName(filePath).constData(), libs,
                                     searchFolders(info.canonicalPath()));
        // A valid ELF file with no dependencies gets an informational message instead of an empty
        // tree node.
        if (libs.empty()) {
            waitCursor.cancel();
            DMessageBox::information(this, QStringLiteral("提示"),
                                     QStringLiteral("当前选中的文件：\n") + filePath
                                         + QStringLiteral("\n没有依赖项（它有可能是个静态库/文件）"));
            return;
        }
    } else if (info.isDir()) {
        const QDir dir(info.absoluteFilePath());
        std::vector<std::string> files;
        // Only readable regular files directly in the folder are taken, and links are skipped.
        // Subfolders are not searched. The unsorted order is fine because all the files are
        // analysed as one group.
        const QStringList names = dir.entryList(
            QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Readable, QDir::Unsorted);
        for (const QString& name : names) {
            const std::string file = localPath(QStringLiteral("%1/%2").arg(dir.absolutePath(), name));
            if (DZemboUtil::isDynOrExecElfFile(file))
                files.push_back(file);
        }
        DElfUtil::getElfFileDepsInfo(files, libs, searchFolders(info.canonicalFilePath()));
        // Unlike the single-file case, a folder with no libraries returns without any message.
        if (libs.empty())
            return;
    } else {
        // A path that no longer exists, or is neither a file nor a folder, is ignored.
        return;
    }

    appendAnalysis(item, libs);
}

void DStaticCheckDepsWidget::appendAnalysis(const QStandardItem* entry,
                                            const std::vector<std::string>& libs)
{
    // The top node uses the plain text. Each analysis appends another top node, even for an entry
    // that was already analysed.
    const QString text = entry->data(RolePlainText).toString();
    auto* top = new QStandardItem(text);
    top->setData(entry->data(RolePath), RolePath);
    // NodeKindFile marks the node as a top node. execDepsTreeMenu is given the same value to tell
    // these nodes apart.
    top->setData(DDepsListUtil::NodeKindFile, RoleNodeKind);
    top->setToolTip(DDepsListUtil::addedTooltip(QStringLiteral("路径："), text));
    itemModelFilesDeps->appendRow(top);

    QStringList shown;
    // fromStdString reads each name as UTF-8.
    for (const std::string& lib : libs)
        shown << QString::fromStdString(lib);
    DDepsListUtil::appendLibraryNodes(top, shown, RoleNodeKind, mapLibInfoStat,
                                      [this](const QString& lib, TRtDepLibInfoStat& stat) {
                                          addLibInfoToDepsList(lib, stat);
                                      });
}

void DStaticCheckDepsWidget::addLibInfoToDepsList(const QString& lib, TRtDepLibInfoStat& stat)
{
    DDepsListUtil::appendLibraryRow(itemModelDepsList, lib, stat);
}

// Only stat is used. The table row is found from the statistics entry, not from the name.
void DStaticCheckDepsWidget::removeLibInfoFromDepsList(const QString&, TRtDepLibInfoStat& stat)
{
    DDepsListUtil::removeLibraryRow(itemModelDepsList, stat);
}

void DStaticCheckDepsWidget::onclickDeleteTreeViewFilesDepsItem()
{
    DWaitCursor waitCursor;
    // deleteAnalysis acts on the current index of the dependency tree, which
    // onContextMenuTreeViewFilesDeps is expected to have set.
    DDepsListUtil::deleteAnalysis(itemModelFilesDeps, treeViewFilesDeps->currentIndex(), mapLibInfoStat,
                                  [this](const QString& lib, TRtDepLibInfoStat& stat) {
                                      removeLibInfoFromDepsList(lib, stat);
                                  });
}

void DStaticCheckDepsWidget::onclickDeleteTreeViewFilesItem()
{
    const QModelIndex index = treeViewFiles->currentIndex();
    // Removes only the list entry. Its earlier analysis stays in the dependency tree and in the
    // library table.
    if (index.isValid())
        itemModelFiles->removeRow(index.row(), index.parent());
}

void DStaticCheckDepsWidget::onclickAnalyzeDepsTreeViewFilesItem()
{
    const QModelIndex index = treeViewFiles->currentIndex();
    if (!index.isValid())
        return;
    // The check state lives on the column-0 item, whichever column was clicked.
    QStandardItem* item = itemModelFiles->itemFromIndex(index.siblingAtColumn(0));
    // When the item is already checked, setting the state again would change nothing and emit no
    // itemChanged, so the analysis runs directly. Otherwise the new check state fires itemChanged,
    // and treeItemCheckChangedFiles runs the analysis.
    if (item->checkState() == Qt::Checked)
        analyzeDepsByFileItem(item);
    else
        item->setCheckState(Qt::Checked);
}

// Clicks on the dependency tree do nothing.
void DStaticCheckDepsWidget::clickedItemDepsTree(const QModelIndex&) {}

void DStaticCheckDepsWidget::onContextMenuTreeViewFiles(const QPoint& pos)
{
    const QModelIndex index = treeViewFiles->indexAt(pos);
    if (!index.isValid())
        return;
    // The menu actions read currentIndex, so the right-clicked row is made current first.
    treeViewFiles->setCurrentIndex(index);

    QMenu menu;
    menu.addAction(style()->standardIcon(QStyle::SP_MediaPlay), QStringLiteral("分析依赖库"), this,
                   &DStaticCheckDepsWidget::onclickAnalyzeDepsTreeViewFilesItem);
    menu.addSeparator();
    menu.addAction(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("查看文件信息"),
                   this, &DStaticCheckDepsWidget::onclickFileInfo);
    menu.addSeparator();
    menu.addAction(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("删除"), this,
                   &DStaticCheckDepsWidget::onclickDeleteTreeViewFilesItem);
    menu.addSeparator();
    // exec blocks until the menu closes. The menu opens at the current cursor position rather than
    // at pos mapped from the view.
    menu.exec(QCursor::pos());
}

void DStaticCheckDepsWidget::onContextMenuTreeViewFilesDeps(const QPoint& pos)
{
    // Menu handling is shared with the other dependency views. The two lambdas supply this view's
    // delete and file-information actions.
    DDepsListUtil::execDepsTreeMenu(treeViewFilesDeps, pos, RoleNodeKind, DDepsListUtil::NodeKindFile,
                                    [this] { onclickDeleteTreeViewFilesDepsItem(); },
                                    [this] { onclickFileDepsItemFileInfo(); });
}

void DStaticCheckDepsWidget::onclickFileInfo()
{
    const QModelIndex index = treeViewFiles->currentIndex();
    if (!index.isValid())
        return;
    // RolePath holds the canonical path saved when the entry was added.
    const QString path = index.siblingAtColumn(0).data(RolePath).toString();
    DWaitCursor waitCursor;
    DDepsListUtil::showFileInfo(editFileInfo, path);
}

void DStaticCheckDepsWidget::onclickFileDepsItemFileInfo()
{
    DWaitCursor waitCursor;
    const QModelIndex index = treeViewFilesDeps->currentIndex();
    if (!index.isValid())
        return;
    // Passes the display text of the column-0 item to showFileInfo as the path.
    DDepsListUtil::showFileInfo(editFileInfo, index.siblingAtColumn(0).data().toString());
}

void DStaticCheckDepsWidget::onclickExportDepsList()
{
    // Only the checked rows of the library table are exported.
    QStringList paths = DDepsListUtil::checkedLibraryPaths(itemModelDepsList);
    DDepsListUtil::execExportDialog(paths);
}
