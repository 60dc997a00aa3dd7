/*
 * Page that collects .deb files in a one-column table and can reorder them by their dependencies.
 * Each row shows a file name, can be ticked for removal and keeps the file's path under
 * roleOfPath. record().packWizardInfo.mapFiles mirrors the rows by file name and is used to skip
 * repeated names. A sort runs the debinfo script once per row, one process at a time, and hands
 * each output to the sorter. It then rebuilds the table from the sorter's result and lists the
 * rows that dropped out, with their reasons. While a sort runs, the buttons are off and the wizard
 * cannot move on.
 */
#include "biz/ui/DPageSelectDebFiles.h"

#include "biz/ui/DClearLibraryPath.h"
#include "biz/ui/DDebSetPackWizard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

// The script is looked for next to the program's executable unless setDebInfoScriptPath replaces
// the path.
DPageSelectDebFiles::DPageSelectDebFiles(QWidget* parent)
    : DPageBaseInfo(parent)
    , sorter(std::make_unique<DDebFilesSortByDepends>())
    , strDebInfoScriptPath(QCoreApplication::applicationDirPath() + QStringLiteral("/debinfo.sh"))
{
}

DPageSelectDebFiles::~DPageSelectDebFiles()
{
    // A script still running is ended by the process object; the cursor guard
    // restores the cursor.
    if (debInfoProcess != nullptr) {
        // Cuts the process's signals to this page, so nothing reaches the sort slots while the
        // page is being torn down.
        debInfoProcess->disconnect(this);
    }
}

void DPageSelectDebFiles::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DPageSelectDebFiles::initWidgets()
{
    auto* layout = new QVBoxLayout(this);

    auto* topRow = new QHBoxLayout();
    btnRemove = new QPushButton(QStringLiteral("-删除勾选项"), this);
    btnAddFile = new QPushButton(QStringLiteral("+添加deb文件"), this);
    btnAddDir = new QPushButton(QStringLiteral("+添加deb目录"), this);
    btnRemove->setObjectName(QStringLiteral("btnRemove"));
    btnAddFile->setObjectName(QStringLiteral("btnAddFile"));
    btnAddDir->setObjectName(QStringLiteral("btnAddDir"));
    topRow->addWidget(btnRemove);
    topRow->addStretch(1);
    topRow->addWidget(btnAddFile);
    topRow->addWidget(btnAddDir);
    layout->addLayout(topRow);

    tableView = new QTableView(this);
    tableView->setObjectName(QStringLiteral("tableDebFiles"));
    itemModel = new QStandardItemModel(0, 1, tableView);
    itemModel->setHorizontalHeaderLabels({QStringLiteral("将要添加到安装包的DEB文件")});
    tableView->setModel(itemModel);
    tableView->horizontalHeader()->setStretchLastSection(true);
    // Rows cannot be edited; their checkboxes are the only way to mark rows for removal.
    tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(tableView, 1);

    labelSortMessages = new QLabel(this);
    labelSortMessages->setObjectName(QStringLiteral("labelSortMessages"));
    labelSortMessages->setWordWrap(true);
    // Plain text, so file names and script errors are shown exactly as written.
    labelSortMessages->setTextFormat(Qt::PlainText);
    labelSortMessages->setTextInteractionFlags(Qt::TextSelectableByMouse);
    labelSortMessages->hide();
    layout->addWidget(labelSortMessages);

    auto* bottomRow = new QHBoxLayout();
    btnSort = new QPushButton(QStringLiteral("计算上表文件间的依赖关系，并重新排序"), this);
    btnSort->setObjectName(QStringLiteral("btnSort"));
    bottomRow->addWidget(btnSort);
    bottomRow->addStretch(1);
    layout->addLayout(bottomRow);

    // The guard starts waiting when it is made; no wait cursor before a sort.
    waitCursor.cancel();
}

void DPageSelectDebFiles::initConnect()
{
    connect(btnAddFile, &QPushButton::clicked, this, &DPageSelectDebFiles::onclickAddDebFile);
    connect(btnAddDir, &QPushButton::clicked, this, &DPageSelectDebFiles::onclickAddDebDir);
    connect(btnRemove, &QPushButton::clicked, this, &DPageSelectDebFiles::onclickRemoveDebFile);
    connect(btnSort, &QPushButton::clicked, this, &DPageSelectDebFiles::onclickSortDebFiles);
    // Direct, so each emit runs the next sort step at once; onclickSortDebFiles and
    // finishedDebInfo drive the loop by emitting it.
    connect(this, &DPageSelectDebFiles::sigSortDebFiles, this, &DPageSelectDebFiles::sortDebFilesInternal,
            Qt::DirectConnection);
}

void DPageSelectDebFiles::initBiz()
{
    debInfoProcess = new QProcess(this);
    // Merged channels put the script's error output into the same text the sorter reads.
    debInfoProcess->setProcessChannelMode(QProcess::MergedChannels);
    connect(debInfoProcess, &QProcess::readyReadStandardOutput, this,
            &DPageSelectDebFiles::readyReadStandardOutputDebInfo);
    connect(debInfoProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &DPageSelectDebFiles::finishedDebInfo);
    connect(debInfoProcess, &QProcess::errorOccurred, this, &DPageSelectDebFiles::errorDebInfo);
}

TTesConfig& DPageSelectDebFiles::record()
{
    // Outside a DDebSetPackWizard the page works on its own record, so the list still behaves the
    // same.
    if (auto* packWizard = qobject_cast<DDebSetPackWizard*>(wizard())) {
        return *packWizard->getAppPackInfo();
    }
    return ownRecord;
}

void DPageSelectDebFiles::setVisible(bool visible)
{
    // Published on every show and hide, so DPageCreateDebSetPackage can read the rows through the
    // record.
    record().packWizardInfo.itemModeFile = itemModel;
    DPageBaseInfo::setVisible(visible);
}

bool DPageSelectDebFiles::isComplete() const
{
    // Blocks Next during a sort; setSorting emits completeChanged so the wizard asks again.
    return !flagOfSorting && DPageBaseInfo::isComplete();
}

void DPageSelectDebFiles::appendRow(const QString& name, const QString& path)
{
    auto* item = new QStandardItem(name);
    item->setCheckable(true);
    item->setCheckState(Qt::Unchecked);
    item->setEditable(false);
    item->setData(path, roleOfPath);
    item->setToolTip(path);
    itemModel->appendRow(item);
    // Keyed by file name; a later row with the same name replaces the stored path.
    record().packWizardInfo.mapFiles[name.toStdString()] = path.toStdString();
}

void DPageSelectDebFiles::addDebFiles(const QStringList& paths)
{
    if (flagOfSorting) {
        return;
    }
    auto& mapFiles = record().packWizardInfo.mapFiles;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // Remembered before the checks, so even a refused file sets where the next dialog opens.
        cacheLastOpenDir = info.canonicalFilePath();
        // Files that are missing or cannot be read are skipped without a message.
        if (!info.isFile() || !info.isReadable()) {
            continue;
        }
        if (mapFiles.count(info.fileName().toStdString()) != 0) {
            return;
        }
        appendRow(info.fileName(), info.canonicalFilePath());
    }
}

void DPageSelectDebFiles::addDebDir(const QString& dir)
{
    if (flagOfSorting) {
        return;
    }
    const QFileInfo info(dir);
    if (!info.isDir() || !info.isReadable()) {
        return;
    }
    const QString folder = info.canonicalFilePath();
    cacheLastOpenDir = folder;
    auto& mapFiles = record().packWizardInfo.mapFiles;
    // Only readable *.deb files directly in the folder, in name order; subfolders are not
    // searched.
    const QFileInfoList entries = QDir(folder).entryInfoList({QStringLiteral("*.deb")},
                                                             QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // A name already listed keeps its existing row and path.
        if (mapFiles.count(entry.fileName().toStdString()) != 0) {
            continue;
        }
        // The path is built on the canonical folder, so rows from one folder share its resolved
        // form.
        appendRow(entry.fileName(), folder + QLatin1Char('/') + entry.fileName());
    }
}

void DPageSelectDebFiles::removeTickedRows()
{
    if (flagOfSorting) {
        return;
    }
    auto& mapFiles = record().packWizardInfo.mapFiles;
    // Bottom-up, so removing a row never shifts a row not yet visited; with rows 1 and 3 of 0 to 3
    // ticked, row 3 goes first, then row 1.
    for (int row = itemModel->rowCount() - 1; row >= 0; --row) {
        QStandardItem* item = itemModel->item(row);
        if (item->checkState() == Qt::Checked) {
            mapFiles.erase(item->text().toStdString());
            itemModel->removeRow(row);
        }
    }
}

void DPageSelectDebFiles::onclickAddDebFile()
{
    DClearLibraryPath guard;
    const QString start = cacheLastOpenDir.isEmpty() ? QDir::homePath() : cacheLastOpenDir;
    const QStringList chosen = QFileDialog::getOpenFileNames(this, QStringLiteral("选择DEB文件"), start,
                                                             QStringLiteral("deb文件 (%1)").arg(QStringLiteral("*.deb")));
    if (!chosen.isEmpty()) {
        addDebFiles(chosen);
    }
}

void DPageSelectDebFiles::onclickAddDebDir()
{
    DClearLibraryPath guard;
    const QString start = cacheLastOpenDir.isEmpty() ? QDir::homePath() : cacheLastOpenDir;
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选择包含DEB文件的文件夹"), start,
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (!chosen.isEmpty()) {
        addDebDir(chosen);
    }
}

void DPageSelectDebFiles::onclickRemoveDebFile()
{
    removeTickedRows();
}

void DPageSelectDebFiles::setDebInfoScriptPath(const QString& path)
{
    strDebInfoScriptPath = path;
}

QString DPageSelectDebFiles::getDebInfoScriptPath() const
{
    return strDebInfoScriptPath;
}

QString DPageSelectDebFiles::checkDebInfoScript(const QString& path)
{
    struct stat status {};
    // stat follows links, so the checks apply to the file a link points to; the first problem
    // found is returned as a message, and an empty string means every check passed.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return QStringLiteral("找不到依赖分析脚本：%1").arg(path);
    }
    // Any group or other write bit refuses the script; mode 0775 fails here, while 0755 passes.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return QStringLiteral("依赖分析脚本可被其他用户修改，拒绝运行：%1").arg(path);
    }
    // The owner must be root or the effective user running this program.
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        return QStringLiteral("依赖分析脚本的所有者不是root或当前用户，拒绝运行：%1").arg(path);
    }
    return QString();
}

bool DPageSelectDebFiles::isSorting() const
{
    return flagOfSorting;
}

QStandardItemModel* DPageSelectDebFiles::getItemModel() const
{
    return itemModel;
}

QStringList DPageSelectDebFiles::getSortMessages() const
{
    return sortMessages;
}

const DDebFilesSortByDepends& DPageSelectDebFiles::getSorter() const
{
    return *sorter;
}

void DPageSelectDebFiles::setSorting(bool sorting)
{
    flagOfSorting = sorting;
    // Every button that changes the list is off while sorting, matching the guards in the add and
    // remove methods.
    btnSort->setEnabled(!sorting);
    btnAddFile->setEnabled(!sorting);
    btnAddDir->setEnabled(!sorting);
    btnRemove->setEnabled(!sorting);
    emit completeChanged();
}

void DPageSelectDebFiles::showSortMessages()
{
    labelSortMessages->setText(sortMessages.join(QLatin1Char('\n')));
    // The label hides when there is nothing to report.
    labelSortMessages->setVisible(!sortMessages.isEmpty());
}

void DPageSelectDebFiles::onclickSortDebFiles()
{
    // Ignored during a sort, while the process still runs, or when the list is empty.
    if (flagOfSorting || debInfoProcess->state() != QProcess::NotRunning || itemModel->rowCount() == 0) {
        return;
    }
    sortMessages.clear();
    const QString problem = checkDebInfoScript(strDebInfoScriptPath);
    if (!problem.isEmpty()) {
        // The list stays as it is: no file may leave it for a script we refuse.
        sortMessages.append(problem);
        // sigSortFinished still fires, so listeners learn that the sort ended without a change.
        showSortMessages();
        emit sigSortFinished();
        return;
    }
    waitCursor.startWait();
    debInfoOutput.clear();
    sortIndex = 0;
    sorter->clear();
    // One reason slot per row, indexed like sortIndex; an empty slot means the row was accepted.
    reasonsOfRows = QVector<QString>(itemModel->rowCount());
    // Sorting is flagged before the first step, because that step runs inside this emit.
    setSorting(true);
    showSortMessages();
    emit sigSortDebFiles();
}

void DPageSelectDebFiles::sortDebFilesInternal()
{
    if (sortIndex < itemModel->rowCount()) {
        const QString path = itemModel->item(sortIndex)->data(roleOfPath).toString();
        // The row's path is the script's only argument; the result arrives in finishedDebInfo, or
        // in errorDebInfo if the start fails.
        debInfoProcess->start(strDebInfoScriptPath, {path}, QIODevice::ReadOnly);
        return;
    }
    // sortIndex equals the row count once every row has had its turn.
    finishSort();
}

void DPageSelectDebFiles::readyReadStandardOutputDebInfo()
{
    debInfoOutput += QString::fromUtf8(debInfoProcess->readAllStandardOutput());
}

void DPageSelectDebFiles::finishedDebInfo(int exitCode, QProcess::ExitStatus exitStatus)
{
    // Collects output that readyReadStandardOutputDebInfo has not read yet, then closes the
    // process so it can start for the next row.
    debInfoOutput += QString::fromUtf8(debInfoProcess->readAllStandardOutput());
    debInfoProcess->close();
    if (sortIndex < itemModel->rowCount()) {
        const QStandardItem* item = itemModel->item(sortIndex);
        QString& reason = reasonsOfRows[sortIndex];
        if (exitStatus != QProcess::NormalExit) {
            // A crash or a non-zero exit code marks the row without calling the sorter; exit code
            // 2 gives "依赖分析脚本失败（退出码2）".
            reason = QStringLiteral("依赖分析脚本异常结束");
        } else if (exitCode != 0) {
            reason = QStringLiteral("依赖分析脚本失败（退出码%1）").arg(exitCode);
        } else {
            std::string packageName;
            const auto added = sorter->addDebFileInfo(item->text().toStdString(),
                                                      item->data(roleOfPath).toString().toStdString(),
                                                      debInfoOutput.toStdString(), &packageName);
            const QString name = QString::fromStdString(packageName);
            switch (added) {
            case DDebFilesSortByDepends::AddResult::Added:
                break;
            case DDebFilesSortByDepends::AddResult::EmptyInput:
            case DDebFilesSortByDepends::AddResult::NoPackageName:
                reason = QStringLiteral("读不到软件包名");
                break;
            case DDebFilesSortByDepends::AddResult::IsLibc6:
                reason = QStringLiteral("软件包libc6不打包到安装包里");
                break;
            // The file the sorter already holds under that package name keeps it, and this row is
            // reported as dropped.
            case DDebFilesSortByDepends::AddResult::DuplicatePackage: {
                const TDebPkgInfo* kept = sorter->findPackage(packageName);
                reason = QStringLiteral("与%1同属软件包%2，只保留前者")
                             .arg(kept != nullptr ? QString::fromStdString(kept->pkgFileName) : QString(), name);
                break;
            }
            }
        }
    }
    // Advance and emit whatever the outcome, so one failed row never stops the sort.
    ++sortIndex;
    debInfoOutput.clear();
    emit sigSortDebFiles();
}

// A script that cannot be started gives no finished signal: its row fails here
// and the sort goes on, from the event loop rather than inside start().
void DPageSelectDebFiles::errorDebInfo(QProcess::ProcessError error)
{
    // Only a failed start is handled here; a crash still ends in finishedDebInfo with a crash exit
    // status.
    if (error != QProcess::FailedToStart || !flagOfSorting) {
        return;
    }
    if (sortIndex < reasonsOfRows.size()) {
        reasonsOfRows[sortIndex] = QStringLiteral("无法运行依赖分析脚本：%1").arg(debInfoProcess->errorString());
    }
    ++sortIndex;
    debInfoOutput.clear();
    QMetaObject::invokeMethod(this, &DPageSelectDebFiles::sigSortDebFiles, Qt::QueuedConnection);
}

void DPageSelectDebFiles::finishSort()
{
    sorter->toposort();

    // Reasons are read before the rows are cleared, since each message needs its row's file name.
    for (int row = 0; row < itemModel->rowCount() && row < reasonsOfRows.size(); ++row) {
        if (!reasonsOfRows[row].isEmpty()) {
            sortMessages.append(QStringLiteral("%1：%2").arg(itemModel->item(row)->text(), reasonsOfRows[row]));
        }
    }
    reasonsOfRows.clear();

    // The table and the name map are rebuilt entirely from the sorter's order; a file name met
    // twice keeps its first row.
    itemModel->removeRows(0, itemModel->rowCount());
    auto& mapFiles = record().packWizardInfo.mapFiles;
    mapFiles.clear();
    for (const TDebPkgInfo* package : sorter->getResultDebInfos()) {
        if (mapFiles.count(package->pkgFileName) != 0) {
            continue;
        }
        appendRow(QString::fromStdString(package->pkgFileName), QString::fromStdString(package->pkgFilePath));
    }
    if (!sortMessages.isEmpty()) {
        // The heading goes in only when some row has a reason, so a sort that drops no row leaves
        // the label hidden.
        sortMessages.prepend(QStringLiteral("以下文件已从列表中移除，不会打包到安装包里："));
    }
    // The buttons come back and the cursor is restored before listeners hear that the sort ended.
    setSorting(false);
    showSortMessages();
    waitCursor.cancel();
    emit sigSortFinished();
}
