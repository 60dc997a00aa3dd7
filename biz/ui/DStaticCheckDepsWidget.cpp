#include "DStaticCheckDepsWidget.h"

#include "DClearLibraryPath.h"
#include "DDepsListUtil.h"
#include "DElfUtil.h"
#include "DHtmlStyleItemDelegate.h"
#include "DWaitCursor.h"
#include "DZemboUtil.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Where the libraries of the files in folder P are looked for besides the
// loader cache: lib and lib64 beside P, lib and lib64 inside it, P itself.
std::vector<std::string> searchFolders(const QString& canonicalFolder)
{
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
    initSplitterArea();
    layout->addWidget(splitterMain, 1);
}

void DStaticCheckDepsWidget::initSplitterArea()
{
    auto* panelFiles = new QWidget(this);
    auto* panelDepsTree = new QWidget(this);
    auto* panelDepsList = new QWidget(this);
    auto* panelFileInfo = new QWidget(this);

    splitterMain = new QSplitter(Qt::Horizontal, this);
    splitterRight = new QSplitter(Qt::Vertical, this);
    splitterRightTop = new QSplitter(Qt::Horizontal, this);

    splitterMain->addWidget(panelFiles);
    splitterMain->addWidget(splitterRight);
    splitterMain->setStretchFactor(0, 40);
    splitterMain->setStretchFactor(1, 60);

    splitterRight->addWidget(splitterRightTop);
    splitterRight->addWidget(panelFileInfo);
    splitterRight->setStretchFactor(0, 80);
    splitterRight->setStretchFactor(1, 20);

    splitterRightTop->addWidget(panelDepsTree);
    splitterRightTop->addWidget(panelDepsList);
    splitterRightTop->setStretchFactor(0, 40);
    splitterRightTop->setStretchFactor(1, 60);

    initPanelFilesTree(panelFiles);
    initPanelFilesDepsTree(panelDepsTree);
    initPanelFilesDepsList(panelDepsList);
    initPanelFileInfo(panelFileInfo);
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
    itemModelFiles = new QStandardItemModel(treeViewFiles);
    itemModelFiles->setHorizontalHeaderLabels({QStringLiteral("文件/文件夹")});
    treeViewFiles->setModel(itemModelFiles);
    treeViewFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeViewFiles->setItemDelegate(new DHtmlStyleItemDelegate(treeViewFiles));
    treeViewFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    treeViewFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    treeViewFiles->setColumnWidth(0, 320);
    treeViewFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(treeViewFiles, 1);
}

void DStaticCheckDepsWidget::initPanelFilesDepsTree(QWidget* parent)
{
    auto* layout = new QVBoxLayout(parent);
    treeViewFilesDeps = new QTreeView(parent);
    itemModelFilesDeps = new QStandardItemModel(treeViewFilesDeps);
    itemModelFilesDeps->setHorizontalHeaderLabels({QStringLiteral("文件依赖树")});
    treeViewFilesDeps->setModel(itemModelFilesDeps);
    treeViewFilesDeps->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeViewFilesDeps->setSelectionBehavior(QAbstractItemView::SelectRows);
    treeViewFilesDeps->setSelectionMode(QAbstractItemView::SingleSelection);
    treeViewFilesDeps->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(treeViewFilesDeps);
}

void DStaticCheckDepsWidget::initPanelFilesDepsList(QWidget* parent)
{
    auto* layout = new QVBoxLayout(parent);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("文件树的所有依赖"), parent));
    row->addStretch();
    btnExportDepsList = new QPushButton(QStringLiteral("导出选中..."), parent);
    row->addWidget(btnExportDepsList);
    layout->addLayout(row);

    tableviewDepsList = new QTableView(parent);
    itemModelDepsList = new QStandardItemModel(tableviewDepsList);
    itemModelDepsList->setHorizontalHeaderLabels({QStringLiteral("库名称"), QStringLiteral("全路径")});
    tableviewDepsList->setModel(itemModelDepsList);
    tableviewDepsList->horizontalHeader()->setStretchLastSection(true);
    tableviewDepsList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableviewDepsList->setSortingEnabled(true);
    tableviewDepsList->setColumnWidth(0, 320);
    layout->addWidget(tableviewDepsList);
}

void DStaticCheckDepsWidget::initPanelFileInfo(QWidget* parent)
{
    auto* layout = new QVBoxLayout(parent);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("文件信息"), parent));
    row->addStretch();
    layout->addLayout(row);
    editFileInfo = new QTextEdit(parent);
    layout->addWidget(editFileInfo, 1);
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
    const QString text = QStringLiteral("%1(%2)").arg(name, canonicalPath);
    auto* item = new QStandardItem(text.toHtmlEscaped());
    item->setData(text, RolePlainText);
    item->setData(canonicalPath, RolePath);
    item->setToolTip(DDepsListUtil::addedTooltip(QStringLiteral("路径："), text));
    item->setCheckable(true);
    item->setCheckState(Qt::Unchecked);
    itemModelFiles->appendRow(item);
}

void DStaticCheckDepsWidget::appendFileEntries(const QStringList& paths)
{
    for (const QString& path : paths) {
        const QFileInfo info(path);
        cacheLastOpenFile = info.canonicalFilePath();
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
    if (item && item->checkState() == Qt::Checked)
        analyzeDepsByFileItem(item);
}

void DStaticCheckDepsWidget::analyzeDepsByFileItem(QStandardItem* item)
{
    DWaitCursor waitCursor;
    if (!item)
        return;

    const QFileInfo info(item->data(RolePath).toString());
    std::vector<std::string> libs;
    if (info.isFile()) {
        const QString filePath = info.canonicalFilePath();
        if (!DZemboUtil::isDynOrExecElfFile(localPath(info.absoluteFilePath()))) {
            waitCursor.cancel();
            QMessageBox::information(this, QStringLiteral("错误"),
                                     QStringLiteral("当前选中的文件：\n") + filePath
                                         + QStringLiteral("\n不是一个有效的ELF格式文件"),
                                     QMessageBox::Ok);
            return;
        }
        DElfUtil::getElfFileDepsInfo(QFile::encodeName(filePath).constData(), libs,
                                     searchFolders(info.canonicalPath()));
        if (libs.empty()) {
            waitCursor.cancel();
            QMessageBox::information(this, QStringLiteral("提示"),
                                     QStringLiteral("当前选中的文件：\n") + filePath
                                         + QStringLiteral("\n没有依赖项（它有可能是个静态库/文件）"),
                                     QMessageBox::Ok);
            return;
        }
    } else if (info.isDir()) {
        const QDir dir(info.absoluteFilePath());
        std::vector<std::string> files;
        const QStringList names = dir.entryList(
            QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Readable, QDir::Unsorted);
        for (const QString& name : names) {
            const std::string file = localPath(QStringLiteral("%1/%2").arg(dir.absolutePath(), name));
            if (DZemboUtil::isDynOrExecElfFile(file))
                files.push_back(file);
        }
        DElfUtil::getElfFileDepsInfo(files, libs, searchFolders(info.canonicalFilePath()));
        if (libs.empty())
            return;
    } else {
        return;
    }

    appendAnalysis(item, libs);
}

void DStaticCheckDepsWidget::appendAnalysis(const QStandardItem* entry,
                                            const std::vector<std::string>& libs)
{
    const QString text = entry->data(RolePlainText).toString();
    auto* top = new QStandardItem(text);
    top->setData(entry->data(RolePath), RolePath);
    top->setData(DDepsListUtil::NodeKindFile, RoleNodeKind);
    top->setToolTip(DDepsListUtil::addedTooltip(QStringLiteral("路径："), text));
    itemModelFilesDeps->appendRow(top);

    for (const std::string& lib : libs) {
        const QString shown = QString::fromStdString(lib);
        auto* node = new QStandardItem(shown);
        node->setData(DDepsListUtil::NodeKindLibrary, RoleNodeKind);
        top->appendRow(node);
        // The key is the text as shown, so deleting the node finds the same record.
        TRtDepLibInfoStat& stat = mapLibInfoStat[shown.toStdString()];
        stat.incrementRef();
        addLibInfoToDepsList(shown, stat);
    }
}

void DStaticCheckDepsWidget::addLibInfoToDepsList(const QString& lib, TRtDepLibInfoStat& stat)
{
    DDepsListUtil::appendLibraryRow(itemModelDepsList, lib, stat);
}

void DStaticCheckDepsWidget::removeLibInfoFromDepsList(const QString&, TRtDepLibInfoStat& stat)
{
    DDepsListUtil::removeLibraryRow(itemModelDepsList, stat);
}

void DStaticCheckDepsWidget::onclickDeleteTreeViewFilesDepsItem()
{
    DWaitCursor waitCursor;
    const QModelIndex index = treeViewFilesDeps->currentIndex();
    // Only an analysis node is deleted whole; its library nodes give back their references.
    if (!index.isValid() || index.parent().isValid())
        return;
    QStandardItem* top = itemModelFilesDeps->item(index.row(), 0);
    for (int row = 0; row < top->rowCount(); ++row) {
        const QString lib = top->child(row, 0)->text();
        TRtDepLibInfoStat& stat = mapLibInfoStat[lib.toStdString()];
        stat.decrementRef();
        removeLibInfoFromDepsList(lib, stat);
    }
    itemModelFilesDeps->removeRow(index.row());
}

void DStaticCheckDepsWidget::onclickDeleteTreeViewFilesItem()
{
    const QModelIndex index = treeViewFiles->currentIndex();
    if (index.isValid())
        itemModelFiles->removeRow(index.row(), index.parent());
}

void DStaticCheckDepsWidget::onclickAnalyzeDepsTreeViewFilesItem()
{
    const QModelIndex index = treeViewFiles->currentIndex();
    if (!index.isValid())
        return;
    QStandardItem* item = itemModelFiles->itemFromIndex(index.siblingAtColumn(0));
    if (item->checkState() == Qt::Checked)
        analyzeDepsByFileItem(item);
    else
        item->setCheckState(Qt::Checked);
}

void DStaticCheckDepsWidget::clickedItemDepsTree(const QModelIndex&) {}

void DStaticCheckDepsWidget::onContextMenuTreeViewFiles(const QPoint& pos)
{
    const QModelIndex index = treeViewFiles->indexAt(pos);
    if (!index.isValid())
        return;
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
    menu.exec(QCursor::pos());
}

void DStaticCheckDepsWidget::onContextMenuTreeViewFilesDeps(const QPoint& pos)
{
    const QModelIndex index = treeViewFilesDeps->indexAt(pos);
    if (!index.isValid())
        return;
    treeViewFilesDeps->setCurrentIndex(index);

    QMenu menu;
    switch (index.data(RoleNodeKind).toInt()) {
    case DDepsListUtil::NodeKindFile:
        menu.addAction(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("删除"), this,
                       &DStaticCheckDepsWidget::onclickDeleteTreeViewFilesDepsItem);
        break;
    case DDepsListUtil::NodeKindLibrary:
        menu.addAction(QStringLiteral("查看文件信息"), this,
                       &DStaticCheckDepsWidget::onclickFileDepsItemFileInfo);
        break;
    default:
        return;
    }
    menu.addSeparator();
    menu.exec(QCursor::pos());
}

void DStaticCheckDepsWidget::onclickFileInfo()
{
    const QModelIndex index = treeViewFiles->currentIndex();
    if (!index.isValid())
        return;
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
    DDepsListUtil::showFileInfo(editFileInfo, index.siblingAtColumn(0).data().toString());
}

void DStaticCheckDepsWidget::onclickExportDepsList()
{
    QStringList paths = DDepsListUtil::checkedLibraryPaths(itemModelDepsList);
    DDepsListUtil::execExportDialog(paths);
}
