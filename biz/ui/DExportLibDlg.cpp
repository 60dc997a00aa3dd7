#include "DExportLibDlg.h"

#include "DClearLibraryPath.h"
#include "DExportLibThread.h"
#include "biz/ui/DErrorBox.h"
#include "biz/util/DRootInputCheck.h"
#include "biz/util/DRootPathCheck.h"
#include "biz/util/DWorkerGate.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

QString timeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("MMdd-HHmmss"));
}

QString listFilePath(const QString& folder, const QString& stamp)
{
    return QStringLiteral("%1/libsinfo-%2.txt").arg(folder, stamp);
}

QString copyFolderPath(const QString& folder, const QString& stamp)
{
    return QStringLiteral("%1/libs-%2").arg(folder, stamp);
}

} // namespace

// Top-level whatever the caller passes, so it is never clipped to a tool area.
DExportLibDlg::DExportLibDlg(QWidget* /*parent*/) : QDialog(nullptr) {}

DExportLibDlg::~DExportLibDlg()
{
    stopAndWaitWorker();
}

void DExportLibDlg::setPathsOfLibs(QStringList* paths)
{
    pathsOfLibs = paths;
}

void DExportLibDlg::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DExportLibDlg::closeBiz() {}

void DExportLibDlg::initWidgets()
{
    setWindowTitle(QStringLiteral("导出选中的依赖库"));
    setMinimumSize(800, 640);

    auto* mainLayout = new QVBoxLayout(this);

    auto* headerRow = new QHBoxLayout;
    headerRow->addWidget(new QLabel(QStringLiteral("依赖库信息"), this));
    headerRow->addStretch();
    mainLayout->addLayout(headerRow);

    editLibsInfo = new QTextEdit(this);
    editLibsInfo->setReadOnly(true);
    mainLayout->addWidget(editLibsInfo, 1);

    auto* listRow = new QHBoxLayout;
    checkBoxExportInfo = new QCheckBox(QStringLiteral("导出依赖库列表到指定文件"), this);
    editExportInfoPath = new QLineEdit(this);
    btnSelExportInfoPath = new QPushButton(QStringLiteral("另存到..."), this);
    listRow->addWidget(checkBoxExportInfo);
    listRow->addWidget(editExportInfoPath, 1);
    listRow->addWidget(btnSelExportInfoPath);
    mainLayout->addLayout(listRow);

    auto* copyRow = new QHBoxLayout;
    checkBoxCopyLibs = new QCheckBox(QStringLiteral("复制依赖库文件到指定目录"), this);
    editCopyLibsToDirPath = new QLineEdit(this);
    btnSelCopyLibsToDirPath = new QPushButton(QStringLiteral("另存到..."), this);
    copyRow->addWidget(checkBoxCopyLibs);
    copyRow->addWidget(editCopyLibsToDirPath, 1);
    copyRow->addWidget(btnSelCopyLibsToDirPath);
    mainLayout->addLayout(copyRow);

    auto* progressRow = new QHBoxLayout;
    editProgress = new QLineEdit(this);
    editProgress->setReadOnly(true);
    progressRow->addWidget(new QLabel(QStringLiteral("处理进度"), this));
    progressRow->addWidget(editProgress, 1);
    mainLayout->addLayout(progressRow);

    mainLayout->addSpacing(20);

    auto* buttonRow = new QHBoxLayout;
    btnExport = new QPushButton(QStringLiteral("导出"), this);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    buttonRow->addStretch();
    buttonRow->addWidget(btnExport);
    buttonRow->addSpacing(20);
    buttonRow->addWidget(btnCancel);
    buttonRow->addSpacing(20);
    mainLayout->addLayout(buttonRow);

    checkBoxExportInfo->setChecked(false);
    checkBoxCopyLibs->setChecked(false);
}

void DExportLibDlg::initConnect()
{
    connect(btnSelExportInfoPath, &QPushButton::clicked, this, &DExportLibDlg::onclickSelExportInfoPath);
    connect(btnSelCopyLibsToDirPath, &QPushButton::clicked, this, &DExportLibDlg::onclickSelCopyLibsToDirPath);
    connect(btnExport, &QPushButton::clicked, this, &DExportLibDlg::onclickExport);
    connect(btnCancel, &QPushButton::clicked, this, &DExportLibDlg::onclickCancel);
}

void DExportLibDlg::initBiz()
{
    // Paths are shown as the text they are: append() would take "<b>" or
    // "&amp;" in a path for markup.
    if (pathsOfLibs)
        editLibsInfo->setPlainText(pathsOfLibs->join(QLatin1Char('\n')));
    const QString stamp = timeStamp();
    const QString home = QDir::homePath();
    editExportInfoPath->setText(listFilePath(home, stamp));
    editCopyLibsToDirPath->setText(copyFolderPath(home, stamp));
}

namespace {

// The chosen folder when the user picked one that can be written to, else empty.
QString chooseWritableFolder(QWidget* parent, const QString& title, const QString& startDir)
{
    QString folder;
    {
        DClearLibraryPath guard;
        folder = QFileDialog::getExistingDirectory(
            parent, title, startDir.isEmpty() ? QDir::homePath() : startDir,
            QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    }
    if (folder.isEmpty())
        return QString();
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isWritable())
        return QString();
    return folder;
}

} // namespace

void DExportLibDlg::onclickSelExportInfoPath()
{
    const QString folder = chooseWritableFolder(this, QStringLiteral("选择另存入的文件夹"), cacheLastOpenDir);
    if (folder.isEmpty())
        return;
    cacheLastOpenDir = QFileInfo(folder).canonicalFilePath();
    editExportInfoPath->setText(listFilePath(folder, timeStamp()));
}

void DExportLibDlg::onclickSelCopyLibsToDirPath()
{
    const QString folder = chooseWritableFolder(this, QStringLiteral("选择导出的目标文件夹"), cacheLastOpenDir);
    if (folder.isEmpty())
        return;
    cacheLastOpenDir = QFileInfo(folder).canonicalFilePath();
    editCopyLibsToDirPath->setText(copyFolderPath(folder, timeStamp()));
}

void DExportLibDlg::onclickExport()
{
    if (!pathsOfLibs || exportLibThread)
        return;
    // As root, nothing on the way may be another user's to change. The
    // worker writes the list under a name of its own and renames it, so the
    // list's folder may be open to all with the sticky bit; the copies go in
    // under the libraries' names, so an existing copies folder may not be.
    // The worker holds to the same rules when it writes, whatever another
    // user has put at the names after this check.
    // Their folders must be there already, or be made where no other user
    // could make them first; the copies folder itself the worker makes.
    QStringList written;
    if (checkBoxExportInfo->isChecked())
        written.append(QFileInfo(editExportInfoPath->text()).path());
    if (checkBoxCopyLibs->isChecked())
        written.append(QFileInfo(editCopyLibsToDirPath->text()).path());
    QString refused = DRootPathCheck::refusal(written);
    if (refused.isEmpty() && checkBoxCopyLibs->isChecked())
        refused = DRootPathCheck::writtenIntoRefusal({editCopyLibsToDirPath->text()});
    // The copies read each library by path, through its links.
    if (refused.isEmpty() && checkBoxCopyLibs->isChecked())
        refused = DRootInputCheck::refusal({}, DRootInputCheck::ELinks::kept, *pathsOfLibs);
    if (!refused.isEmpty()) {
        DErrorBox::show(this, refused);
        return;
    }

    auto* worker = new DExportLibThread;
    exportLibThread = worker;
    worker->setExportLibDlg(this);
    worker->setWorkerGate(workerGate);
    worker->setJob(checkBoxExportInfo->isChecked(), editExportInfoPath->text(),
                   pathsOfLibs->join(QLatin1Char('\n')), checkBoxCopyLibs->isChecked(),
                   editCopyLibsToDirPath->text(), *pathsOfLibs);

    connect(worker, &DExportLibThread::sigHandleProgress, this, &DExportLibDlg::cbHandleProgress,
            Qt::QueuedConnection);
    connect(worker, &DExportLibThread::sigFinished, this, [this, worker]() {
        if (exportLibThread == worker)
            exportLibThread = nullptr;
    }, Qt::QueuedConnection);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);

    worker->start(QThread::currentThread()->priority());
}

void DExportLibDlg::onclickCancel()
{
    if (!exportLibThread)
        return;
    exportLibThread->stop();
    if (workerGate)
        workerGate->open();
}

void DExportLibDlg::setWorkerGate(DWorkerGate* gate)
{
    workerGate = gate;
}

void DExportLibDlg::cbHandleProgress(const QString& msg)
{
    editProgress->setText(msg);
}

void DExportLibDlg::reject()
{
    stopAndWaitWorker();
    QDialog::reject();
}

void DExportLibDlg::closeEvent(QCloseEvent* event)
{
    stopAndWaitWorker();
    QDialog::closeEvent(event);
}

void DExportLibDlg::stopAndWaitWorker()
{
    if (!exportLibThread)
        return;
    DExportLibThread* worker = exportLibThread;
    exportLibThread = nullptr;
    worker->stop();
    if (workerGate)
        workerGate->open();
    worker->wait();
}
