/*
 * Packs a chosen folder into a SquashFS image, with the work done by the worker thread of buildJob
 * and a 100 ms timer showing its progress. Picking a source folder proposes a result path beside
 * it, and picking an output folder rebuilds that path. onclickHandle resolves the typed target and
 * refuses unsafe paths with DRootPathCheck and DRootInputCheck. It then removes a file already at
 * the target and starts the job. timerProcRefresh updates the bar, and once the job stops it calls
 * finishHandle and reports a failure unless the run was cancelled. Closing and destruction go
 * through stopHandleAndWait, which joins the worker before the dialog goes idle.
 */
#include "DMkSquashfsPackDlg.h"

#include "DClearLibraryPath.h"
#include "biz/ui/DMessageBox.h"
#include "biz/util/DRootInputCheck.h"
#include "biz/util/DRootPathCheck.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

// Appended to every result name this dialog proposes, whether beside the source or in a chosen
// output folder.
const QString DMkSquashfsPackDlg::TargetFileSuffixSquashfs = QStringLiteral(".squashfs");

namespace {

// Joins with exactly one slash and does no cleaning, so callers pass a folder already made
// canonical.
QString joinPath(const QString& folder, const QString& name)
{
    return QStringLiteral("%1/%2").arg(folder, name);
}

// Every error of this dialog is an information box under one fixed title, shown through
// DMessageBox as plain text.
void showErrorBox(QWidget* parent, const QString& text)
{
    DMessageBox::information(parent, QStringLiteral("错误"), text);
}

} // namespace

DMkSquashfsPackDlg::DMkSquashfsPackDlg(QWidget* parent)
    : DBizDialog(parent)
{
}

DMkSquashfsPackDlg::~DMkSquashfsPackDlg()
{
    stopHandleAndWait();
}

// QFileInfo::baseName stops at the first dot: "/home/u/my.app/" cleans to "/home/u/my.app", which
// gives "my" and then "/home/u/my.squashfs" in the canonical parent folder.
QString DMkSquashfsPackDlg::proposedTargetForSource(const QString& srcDir)
{
    const QFileInfo info(QDir::cleanPath(srcDir));
    const QString name = QStringLiteral("%1%2").arg(info.baseName(), TargetFileSuffixSquashfs);
    return joinPath(info.dir().canonicalPath(), name);
}

QString DMkSquashfsPackDlg::targetNameForSource(const QString& srcText)
{
    if (!srcText.isEmpty()) {
        const QFileInfo info(QDir::cleanPath(srcText));
        if (info.isDir())
            return QStringLiteral("%1%2").arg(info.baseName(), TargetFileSuffixSquashfs);
    }
    // QString::arg fills the lowest-numbered marker present, so "%2" takes the suffix and gives
    // "a.squashfs"; this name is used when the source field is empty or is not a folder.
    return QStringLiteral("a%2").arg(TargetFileSuffixSquashfs);
}

// Only the folder part is made canonical, so links in it are resolved while the file name stays as
// typed. "/tmp/out.squashfs" gives "/tmp" and "out.squashfs". "out.squashfs" (no slash),
// "/out.squashfs" (empty folder part) and "/tmp/" (empty name) all give an empty result.
QString DMkSquashfsPackDlg::resolveTargetPath(const QString& targetText)
{
    const int separator = targetText.lastIndexOf(QLatin1Char('/'));
    if (separator < 0)
        return QString();
    const QString folder = targetText.left(separator);
    const QString name = targetText.mid(separator + 1);
    // An empty name would make the folder itself the destination.
    if (folder.isEmpty() || name.isEmpty())
        return QString();
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isDir())
        return QString();
    return joinPath(folderInfo.canonicalFilePath(), name);
}

// Tries the text and then at most two parent folders. For "/a/b/c.squashfs" with no such file,
// "/a/b" is tried next and returned in canonical form if it is a folder. An existing file yields
// its folder, and running out of slashes yields empty.
QString DMkSquashfsPackDlg::folderToOpen(const QString& targetText)
{
    QString path = targetText;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (path.isEmpty())
            return QString();
        const QFileInfo info(path);
        if (info.isDir())
            return info.canonicalFilePath();
        if (info.exists())
            return info.dir().canonicalPath();
        const int separator = path.lastIndexOf(QLatin1Char('/'));
        if (separator < 0)
            return QString();
        path = path.left(separator);
    }
    return QString();
}

QString DMkSquashfsPackDlg::buildFailureText(const QString& targetPath, const QString& builderError)
{
    // An empty builder reason is replaced by a fixed hint that points to standard error output.
    const QString reason = builderError.isEmpty() ? QStringLiteral("详细原因请查看标准错误输出。") : builderError;
    return QStringLiteral("压缩失败，没有生成文件%1。\n%2").arg(targetPath, reason);
}

void DMkSquashfsPackDlg::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DMkSquashfsPackDlg::initWidgets()
{
    setWindowTitle(QStringLiteral("制作Squashfs文件(ghost)"));
    setMinimumSize(800, 320);

    editSrcDir = new QLineEdit(this);
    editSrcDir->setObjectName(QStringLiteral("editSrcDir"));
    btnSelSrcDir = new QPushButton(QStringLiteral("1、选择..."), this);
    btnSelSrcDir->setObjectName(QStringLiteral("btnSelSrcDir"));
    editTargetFile = new QLineEdit(this);
    editTargetFile->setObjectName(QStringLiteral("editTargetFile"));
    btnSelTarget = new QPushButton(QStringLiteral("2、选择..."), this);
    btnSelTarget->setObjectName(QStringLiteral("btnSelTarget"));
    progressBarHandle = new QProgressBar(this);
    progressBarHandle->setObjectName(QStringLiteral("progressBarHandle"));
    progressBarHandle->setRange(0, 100);
    progressBarHandle->setTextVisible(true);
    btnHandle = new QPushButton(QStringLiteral("3、压缩"), this);
    btnHandle->setObjectName(QStringLiteral("btnHandle"));
    btnCancel = new QPushButton(QStringLiteral("4、取消(停止生成文件)"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

    auto* menu = new QMenu(btnSelTarget);
    QAction* actionSelDir = menu->addAction(QStringLiteral("选择保存目录..."));
    menu->addSeparator();
    QAction* actionOpenDir = menu->addAction(QStringLiteral("打开保存目录"));
    connect(actionSelDir, &QAction::triggered, this, &DMkSquashfsPackDlg::onclickSelTargetDir);
    connect(actionOpenDir, &QAction::triggered, this, &DMkSquashfsPackDlg::onclickOpenOutputDir);
    btnSelTarget->setMenu(menu);

    auto* rowSrc = new QHBoxLayout;
    rowSrc->addWidget(new QLabel(QStringLiteral("源文件夹"), this));
    rowSrc->addWidget(editSrcDir, 1);
    rowSrc->addWidget(btnSelSrcDir);

    auto* rowTarget = new QHBoxLayout;
    rowTarget->addWidget(new QLabel(QStringLiteral("结果文件"), this));
    rowTarget->addWidget(editTargetFile, 1);
    rowTarget->addWidget(btnSelTarget);

    auto* rowProgress = new QHBoxLayout;
    rowProgress->addWidget(new QLabel(QStringLiteral("压缩进度"), this));
    rowProgress->addWidget(progressBarHandle, 1);

    auto* rowButtons = new QHBoxLayout;
    rowButtons->addStretch();
    rowButtons->addWidget(btnHandle);
    rowButtons->addSpacing(40);
    rowButtons->addWidget(btnCancel);
    rowButtons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(rowSrc);
    layout->addSpacing(20);
    layout->addLayout(rowTarget);
    layout->addLayout(rowProgress);
    layout->addSpacing(20);
    layout->addLayout(rowButtons);
    layout->addSpacing(30);
}

void DMkSquashfsPackDlg::initConnect()
{
    connect(btnSelSrcDir, &QPushButton::clicked, this, &DMkSquashfsPackDlg::onclickSelFile);
    connect(btnSelTarget, &QPushButton::clicked, this, &DMkSquashfsPackDlg::onclickSelTargetDir);
    connect(btnHandle, &QPushButton::clicked, this, &DMkSquashfsPackDlg::onclickHandle);
    connect(btnCancel, &QPushButton::clicked, this, &DMkSquashfsPackDlg::onclickCancel);
    // The timer is only connected here; onclickHandle starts it and finishHandle stops it.
    connect(&timerRefresh, &QTimer::timeout, this, &DMkSquashfsPackDlg::timerProcRefresh);
}

void DMkSquashfsPackDlg::initBiz()
{
}

void DMkSquashfsPackDlg::applySourceFolder(const QString& chosen)
{
    // A missing or unreadable folder is ignored without a message. A result path is proposed only
    // into an empty target field, so a target typed or chosen earlier is kept.
    const QFileInfo info(chosen);
    if (!info.isDir() || !info.isReadable())
        return;
    editSrcDir->setText(chosen);
    if (!editTargetFile->text().isEmpty())
        return;
    targetFilePath = proposedTargetForSource(chosen);
    targetFileName = QFileInfo(targetFilePath).fileName();
    editTargetFile->setText(targetFilePath);
}

void DMkSquashfsPackDlg::applyTargetFolder(const QString& chosen)
{
    // The output folder must be writable. The file name is rebuilt from the current source text,
    // so any name typed before is replaced.
    const QFileInfo info(chosen);
    if (!info.isDir() || !info.isWritable())
        return;
    lastTargetDir = info.canonicalFilePath();
    targetFileName = targetNameForSource(editSrcDir->text());
    targetFilePath = joinPath(lastTargetDir, targetFileName);
    editTargetFile->setText(targetFilePath);
}

bool DMkSquashfsPackDlg::isHandling() const
{
    return buildJob.isRunning();
}

void DMkSquashfsPackDlg::reject()
{
    // Esc and the other reject paths go through close(), so closeEvent stops a running build
    // before the dialog ends.
    close();
}

void DMkSquashfsPackDlg::closeEvent(QCloseEvent* event)
{
    // Stopping first joins the worker before the base reject() lets exec() return.
    stopHandleAndWait();
    // The base reject() ends exec(); calling ours again would only re-enter close().
    DBizDialog::reject();
    event->accept();
}

void DMkSquashfsPackDlg::onclickSelFile(bool)
{
    QString chosen;
    {
        // The guard lives only in this inner block around the folder dialog, and it ends before
        // the chosen folder is applied.
        DClearLibraryPath guard;
        chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选择源文件夹"), QStringLiteral("~"),
                                                   QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    }
    if (chosen.isEmpty())
        return;
    applySourceFolder(chosen);
}

void DMkSquashfsPackDlg::onclickSelTargetDir(bool)
{
    // While the job runs, targetFilePath must keep naming the file being written, because the
    // failure message built in timerProcRefresh uses it.
    if (buildJob.isRunning()) {
        DMessageBox::warning(this, QStringLiteral("提示"),
                             QStringLiteral("“压缩”工作过程中，不可以选择新的保存目录的。\n"
                                            "可以等待压缩完成后，或者取消压缩后，再选择新的保存目录"));
        return;
    }
    QString chosen;
    {
        DClearLibraryPath guard;
        const QString start = lastTargetDir.isEmpty() ? QDir::homePath() : lastTargetDir;
        chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选择保存目录"), start,
                                                   QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    }
    if (chosen.isEmpty())
        return;
    applyTargetFolder(chosen);
}

void DMkSquashfsPackDlg::onclickOpenOutputDir(bool)
{
    const QString folder = folderToOpen(editTargetFile->text());
    if (folder.isEmpty())
        return;
    DClearLibraryPath guard;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void DMkSquashfsPackDlg::onclickHandle(bool)
{
    if (buildJob.isRunning())
        return;
    const QString typedTarget = editTargetFile->text();
    // An unusable target, as described at resolveTargetPath, ends the click without a message.
    const QString resolved = resolveTargetPath(typedTarget);
    if (resolved.isEmpty())
        return;
    targetFilePath = resolved;
    targetFileName = targetFilePath.mid(targetFilePath.lastIndexOf(QLatin1Char('/')) + 1);
    // The field is rewritten with the resolved path, so the user sees the path the job will write.
    editTargetFile->setText(targetFilePath);

    // The builder reads the source and writes the image by path; the output
    // folder as typed counts too, as a link on the way is another user's
    // choice of folder.
    QString refused = DRootPathCheck::refusal(
        {editSrcDir->text(), QFileInfo(typedTarget).path(), QFileInfo(targetFilePath).path()});
    // The image keeps the source's links as links.
    if (refused.isEmpty())
        refused = DRootInputCheck::refusal({editSrcDir->text()}, DRootInputCheck::ELinks::kept, {});
    if (!refused.isEmpty()) {
        showErrorBox(this, refused);
        return;
    }

    // A symbolic link at the target is removed whatever it points to, as is any other non-folder.
    // A real folder of that name is left in place, and a failed removal stops the build.
    const QFileInfo existing(targetFilePath);
    if (existing.isSymLink() || (existing.exists() && !existing.isDir())) {
        if (!QFile::remove(targetFilePath)) {
            DMessageBox::warning(this, QStringLiteral("错误"),
                                 QStringLiteral("目标文件%1已经存在，但是删除失败了。\n可以试试请手动删除")
                                     .arg(targetFilePath));
            return;
        }
    }

    // These are reset before the start, so a result or cancel flag from an earlier run cannot be
    // read for this one.
    progressBarHandle->setValue(0);
    srcOfHandle = editSrcDir->text();
    resultOfHandle = 0;
    flagOfCancelled = false;
    if (!startWorkerThread()) {
        // StartError::NoContext gets its own out-of-memory message; any other start failure names
        // the file that was not made.
        showErrorBox(this, buildJob.startError() == DSqfsBuildJob::StartError::NoContext
                               ? QStringLiteral("内存不足，无法开始压缩。")
                               : QStringLiteral("无法启动压缩线程，没有生成文件%1。").arg(targetFilePath));
        return;
    }
    // Set only after a successful start: updateProgress and stopHandleAndWait do nothing while it
    // is false.
    flagOfThreadStarted = true;
    timerRefresh.start(100);
    // The target stays read-only while the job writes it.
    editTargetFile->setReadOnly(true);
}

bool DMkSquashfsPackDlg::startWorkerThread()
{
    // The lambda captures copies of both paths, so the worker never reads members that the GUI
    // thread may change; only resultOfHandle is written back through this.
    const QString src = srcOfHandle;
    const QString dst = targetFilePath;
    return buildJob.start([this, src, dst](DSqfsBuildJob& job) { resultOfHandle = job.buildImage(src, dst); });
}

void DMkSquashfsPackDlg::updateProgress()
{
    if (!flagOfThreadStarted)
        return;
    // The format shows percent and counts, for example "40% (400/1000)" when 400 of 1000 are done.
    progressBarHandle->setValue(static_cast<int>(buildJob.percentage()));
    progressBarHandle->setFormat(
        QStringLiteral("%p% (%1/%2)").arg(buildJob.progressCurrent()).arg(buildJob.progressTotal()));
}

void DMkSquashfsPackDlg::timerProcRefresh()
{
    // The running state is read before the bar is updated, so a job that has stopped still gets
    // its final numbers drawn before finishHandle clears flagOfThreadStarted.
    const bool stillHandling = buildJob.isRunning();
    updateProgress();
    if (stillHandling)
        return;
    // Computed before finishHandle, which clears flagOfThreadStarted. A cancelled run or one with
    // result 0 shows no box.
    const bool failed = flagOfThreadStarted && resultOfHandle != 0 && !flagOfCancelled;
    finishHandle();
    if (failed)
        showErrorBox(this, buildFailureText(targetFilePath, buildJob.builderError()));
}

void DMkSquashfsPackDlg::onclickCancel(bool)
{
    if (buildJob.isRunning()) {
        // Set before cancel() so that, when the timer sees the job stop, its nonzero result is not
        // reported as a failure. cancel() does not wait; the next timer tick ends the run.
        flagOfCancelled = true;
        buildJob.cancel();
    }
    editTargetFile->setReadOnly(false);
}

void DMkSquashfsPackDlg::stopHandleAndWait()
{
    if (buildJob.isRunning())
        flagOfCancelled = true;
    // Returns when no job was started, which also makes a second call, from the destructor after
    // closeEvent, do nothing.
    if (!flagOfThreadStarted)
        return;
    buildJob.cancelAndWait();
    finishHandle();
}

// The shared end of every started run, reached from the timer and from stopHandleAndWait: it tears
// down the job, stops polling and makes the target editable again.
void DMkSquashfsPackDlg::finishHandle()
{
    buildJob.finish();
    flagOfThreadStarted = false;
    timerRefresh.stop();
    if (editTargetFile != nullptr)
        editTargetFile->setReadOnly(false);
}
