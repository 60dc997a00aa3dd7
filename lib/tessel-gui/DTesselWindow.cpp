/*
 * The window lists the packages found by DTesselRules and, for root, installs them strictly one
 * after another. A click makes a private log folder and emits a queued signal. slotInstallSoftware
 * then gives every row its own QProcess, and installInternal starts the script for row
 * counterOfFinished. Each process's end or failed start reaches finishPackage, which counts that
 * row once, updates the table and the bar, and starts the next row. A close during a run only sets
 * flagOfClosing; the running script ends, then the window closes. The destructor waits for running
 * processes, closes the logs and removes the log folder.
 */
#include "lib/tessel-gui/DTesselWindow.h"

#include "biz/model/DAppPackModel.h"
#include "biz/ui/DRemovalGuard.h"
#include "lib/tessel-gui/DTesselGuiConfig.h"
#include "lib/tessel-gui/DTesselRules.h"
#include "lib/velloc-gui/DRootSwitch.h"
#include "lib/velloc-gui/DRuntimeWidgets.h"
#include "lib/velloc-gui/DVellocUtil.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

// Property under which each QProcess keeps its row; senderRow reads it back to map a signal to its
// package.
const char* const DTesselWindow::PropProcessIndex = "processIndex";
// Template for mkdtemp, which replaces the trailing XXXXXX in place, so onclickInstall copies it
// into a writable buffer first.
const char* const DTesselWindow::TmpInstallDir = "/tmp/tessellog-XXXXXX";
// Default viewer; setLogViewer may replace it, and canShowLog offers logs only while it is an
// existing file.
const char* const DTesselWindow::LogViewerPath = "/usr/bin/pluma";


static void initTesselResources()
{
    // The resources sit in a static library: nothing else would pull them in.
    Q_INIT_RESOURCE(tessel_gui);
}

DTesselWindow::DTesselWindow(QWidget* parent)
    : QMainWindow(parent)
    , strLogViewer(QString::fromLatin1(LogViewerPath))
{
    // Must run before initWidgets, whose pixmaps come from the ":/tessel/..." resources.
    initTesselResources();
}

// The order matters: wait for every running process, then close the logs, then delete the folder
// holding them. The QProcess children are deleted only after this body, and the QProcess
// destructor kills a process that is still running.
DTesselWindow::~DTesselWindow()
{
    // Never cut dpkg off in the middle of an install, whatever ends the program.
    for (TSoftInfo& soft : itemsOfSoft) {
        // process stays null for rows when the window ends before slotInstallSoftware has run.
        if (soft.process && soft.process->state() != QProcess::NotRunning)
            soft.process->waitForFinished(-1);
    }
    for (int row = 0; row < itemsOfSoft.size(); ++row)
        closeLog(row);
    removeInstallLogDir();
}

// Widgets must exist before initConnect wires their signals, and before initBiz fills the labels
// and the table.
void DTesselWindow::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DTesselWindow::closeBiz()
{
}

void DTesselWindow::initWidgets()
{
    // Dereferences the config, so DTesselGuiConfig must already be initialised; main does this
    // before building the window.
    const TTesConfig& config = *DTesselGuiConfig::getInstance().getConfig();
    const QString title = QString::fromStdString(config.base.title);
    setWindowTitle(title.isEmpty() ? QStringLiteral("文件安装器") : title);
    // Config sizes only raise the floor; for example, a width of 600 with a height of 700 gives a
    // minimum of 800x700.
    setMinimumSize(qMax(config.base.width, 800), qMax(config.base.height, 480));

    auto* central = new QWidget(this);
    setCentralWidget(central);

    labelAppIcon = new QLabel(central);
    labelAppIcon->setFixedSize(64, 64);
    labelAppIcon->setScaledContents(true);
    // Placeholder until initAppInfo loads the package's own icon.
    labelAppIcon->setPixmap(QPixmap(QStringLiteral(":/tessel/images/none_app_icon.png")));
    labelAppNameChs = DRuntimeWidgets::plainLabel(central);
    labelAppNameEng = DRuntimeWidgets::plainLabel(central);
    labelAppVersion = DRuntimeWidgets::plainLabel(central);
    labelAppPublisher = DRuntimeWidgets::plainLabel(central);
    labelAppWebsite = DRuntimeWidgets::plainLabel(central);
    labelAppAuthor = DRuntimeWidgets::plainLabel(central);
    labelAppEmail = DRuntimeWidgets::plainLabel(central);

    tableviewPackage = new QTableView(central);
    // The model is parented to the view, so it is deleted with it.
    itemModelPackage = new QStandardItemModel(0, 2, tableviewPackage);
    itemModelPackage->setHorizontalHeaderLabels({QStringLiteral("状态"), QStringLiteral("文件信息")});
    tableviewPackage->setModel(itemModelPackage);
    tableviewPackage->horizontalHeader()->setStretchLastSection(true);
    tableviewPackage->setColumnWidth(0, 240);
    tableviewPackage->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableviewPackage->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableviewPackage->setSelectionMode(QAbstractItemView::SingleSelection);
    // Row numbers double as indexes into itemsOfSoft, so the rows must never be reordered.
    tableviewPackage->setSortingEnabled(false);
    // Needed for customContextMenuRequested, which opens the log menu.
    tableviewPackage->setContextMenuPolicy(Qt::CustomContextMenu);

    btnInstall = new QPushButton(QStringLiteral("安装"), central);
    labelChange2RootTip01 = DRuntimeWidgets::plainLabel(central, QStringLiteral("当前打开安装包的为非root用户，点击"));
    btnChange2Root = new QPushButton(QStringLiteral("切换为root用户"), central);
    labelChange2RootTip02 = DRuntimeWidgets::plainLabel(central, QStringLiteral("，可进行root用户切换。"));
    labelChange2RootTip01->setStyleSheet(QStringLiteral("QLabel{color:red;}"));
    labelChange2RootTip02->setStyleSheet(QStringLiteral("QLabel{color:red;}"));
    labelProgressBarInstall = DRuntimeWidgets::plainLabel(central, QStringLiteral("安装进度"));
    progressBarInstall = new QProgressBar(central);
    // Range 0–100 matches DTesselRules::percentOf.
    progressBarInstall->setRange(0, 100);
    progressBarInstall->setValue(0);
    progressBarInstall->setTextVisible(true);

    auto* layout = new QVBoxLayout(central);
    layout->addStretch();
    layout->addSpacing(20);
    layout->addLayout(DRuntimeWidgets::centredRow(labelAppIcon));
    layout->addLayout(DRuntimeWidgets::centredRow(labelAppNameChs));
    layout->addLayout(DRuntimeWidgets::centredRow(labelAppNameEng, labelAppVersion));
    layout->addLayout(DRuntimeWidgets::centredRow(labelAppPublisher, labelAppWebsite));
    layout->addLayout(DRuntimeWidgets::centredRow(labelAppAuthor, labelAppEmail));
    layout->addSpacing(20);
    auto* overviewRow = new QHBoxLayout;
    overviewRow->addWidget(DRuntimeWidgets::plainLabel(central, QStringLiteral("安装信息概览")));
    overviewRow->addStretch();
    layout->addLayout(overviewRow);
    layout->addWidget(tableviewPackage, 1);
    layout->addSpacing(20);
    auto* rootRow = new QHBoxLayout;
    rootRow->addWidget(labelChange2RootTip01);
    rootRow->addWidget(btnChange2Root);
    rootRow->addWidget(labelChange2RootTip02);
    rootRow->addStretch();
    layout->addLayout(rootRow);
    layout->addSpacing(20);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(btnInstall);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    layout->addSpacing(20);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(labelProgressBarInstall);
    progressRow->addWidget(progressBarInstall, 1);
    layout->addLayout(progressRow);
    layout->addSpacing(20);
    layout->addSpacing(20);

    // Centres the window on the primary screen using the larger of its minimum size and its size
    // hint; without a primary screen it stays where it is.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize size = minimumSize().expandedTo(sizeHint());
        const QRect desktop = screen->availableGeometry();
        move(desktop.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    // Non-root users get a disabled Install button and the switch-to-root tip.
    updateCreateState();
}

void DTesselWindow::initConnect()
{
    connect(btnInstall, &QPushButton::clicked, this, &DTesselWindow::onclickInstall);
    // Queued, so the processes are created from the event loop after onclickInstall has returned
    // and the button shows its new text.
    connect(this, &DTesselWindow::sigInstallSoftware, this, &DTesselWindow::slotInstallSoftware,
            Qt::QueuedConnection);
    connect(btnChange2Root, &QPushButton::clicked, this, &DTesselWindow::onclickChange2Root);
    connect(tableviewPackage, &QWidget::customContextMenuRequested, this,
            &DTesselWindow::onContextMenuTreeViewPackage);
}

void DTesselWindow::initBiz()
{
    // Reset here so the Install button does not act as Close until a run has finished.
    flagOfFinished = false;
    initAppInfo();
    initSoftList();
}

void DTesselWindow::initAppInfo()
{
    const DTesselGuiConfig& config = DTesselGuiConfig::getInstance();
    const TTesBiz& biz = DTesselGuiConfig::getInstance().getConfig()->biz;

    const QString iconName = QString::fromStdString(biz.appIcon);
    const QString iconPath =
        QStringLiteral("%1/%2/%3/%4").arg(config.getEnvAppDir(), QStringLiteral("soft"), QStringLiteral("images"), iconName);
    // The icon is taken only from soft/images under the environment app folder. A name that is not
    // plain, such as "../x.png", falls back to the built-in icon.
    labelAppIcon->setPixmap(DRuntimeWidgets::loadIcon(DTesselRules::isPlainName(iconName) ? iconPath : QString(),
                                                      QStringLiteral(":/tessel/images/none_app_icon.png")));

    // Each label shows its biz field or, through textOr, the fallback text given here.
    labelAppNameChs->setText(DRuntimeWidgets::textOr(biz.appNameChs, QStringLiteral("未知软件")));
    labelAppNameEng->setText(DRuntimeWidgets::textOr(biz.appNameEng, QStringLiteral("unknown")));
    labelAppVersion->setText(DRuntimeWidgets::textOr(biz.appVersion, QStringLiteral("1.0.0")));
    labelAppPublisher->setText(DRuntimeWidgets::textOr(biz.appPublisher, QStringLiteral("发行商：未知")));
    labelAppWebsite->setText(DRuntimeWidgets::textOr(biz.appWebsite, QStringLiteral("网址：未知")));
    labelAppAuthor->setText(DRuntimeWidgets::textOr(biz.appAuthor, QStringLiteral("开发者：未知")));
    labelAppEmail->setText(DRuntimeWidgets::textOr(biz.appEmail, QStringLiteral("E-mail：未知")));
}

// Table rows and itemsOfSoft are appended together, in findPackages order, so row N of the table
// is itemsOfSoft[N].
void DTesselWindow::initSoftList()
{
    const DTesselGuiConfig& config = DTesselGuiConfig::getInstance();
    const QVector<DTesselRules::TPackageFile> packages =
        DTesselRules::findPackages(*DTesselGuiConfig::getInstance().getConfig(), config.getAppFolder());
    for (const DTesselRules::TPackageFile& package : packages) {
        const QFileInfo file(package.path);
        TSoftInfo soft;
        soft.filename = package.name;
        // filepath is the canonical folder. realinstallfilepath, the path handed to the script, is
        // the file's own canonical path with links resolved.
        soft.filepath = QFileInfo(file.absolutePath()).canonicalFilePath();
        soft.realinstallfilepath = file.canonicalFilePath();
        soft.status = TSoftInfo::ePending;
        // The model takes ownership of the items; TSoftInfo keeps the pointers only to update the
        // status text.
        soft.tableItemStatus = new QStandardItem(QStringLiteral("-"));
        soft.tableItemFile = new QStandardItem(package.name);
        itemModelPackage->appendRow({soft.tableItemStatus, soft.tableItemFile});
        itemsOfSoft.append(soft);
    }
}

void DTesselWindow::printHasTime(const QString& info)
{
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // Flushed every time, so lines appear at once even when stdout is a pipe or a file.
    std::printf("[%s] %s\n", now.toLocal8Bit().constData(), info.toLocal8Bit().constData());
    std::fflush(stdout);
}

void DTesselWindow::updateInstallProgress(bool bShow, int value, const QString& text)
{
    // Hiding affects both the label and the bar; value and text are ignored then.
    labelProgressBarInstall->setVisible(bShow);
    progressBarInstall->setVisible(bShow);
    if (!bShow)
        return;
    // Format first: whoever watches the value sees the matching text.
    progressBarInstall->setFormat(text.isEmpty() ? QStringLiteral("%p%") : QStringLiteral("%p%  (%1)").arg(text));
    progressBarInstall->setValue(value);
}

void DTesselWindow::updateCreateState()
{
    // Only root may install; the tip offers the switch for anyone else.
    const bool root = DVellocUtil::getCurrentUser() == QLatin1String("root");
    btnInstall->setEnabled(root);
    updateChange2RootTip(!root);
}

void DTesselWindow::updateChange2RootTip(bool bShow)
{
    DRuntimeWidgets::showRootTip(bShow, labelChange2RootTip01, btnChange2Root, labelChange2RootTip02);
}

void DTesselWindow::onclickInstall()
{
    // Checks run in this order: an empty list does nothing, a finished run makes the button act as
    // Close, and a second click during a run is ignored.
    if (itemsOfSoft.isEmpty())
        return;
    if (flagOfFinished) {
        close();
        return;
    }
    if (flagOfRunning)
        return;
    btnInstall->setEnabled(false);
    btnInstall->setText(QStringLiteral("安装中..."));
    counterOfFinished = 0;
    counterOfSuccess = 0;
    flagOfFinished = false;
    strProgressText.clear();
    // mkdtemp creates the folder with owner-only permissions. On failure strLogDir stays empty:
    // the run still goes ahead, but with no logs.
    QByteArray logDir(TmpInstallDir);
    if (mkdtemp(logDir.data()))
        strLogDir = QFile::decodeName(logDir);
    // Set before the queued signal, so clicks and the root switch are refused in the gap before
    // the processes exist.
    flagOfRunning = true;
    emit sigInstallSoftware();
}

void DTesselWindow::slotInstallSoftware()
{
    // All processes are created up front, parented to the window, each tagged with its row; only
    // installInternal starts them.
    for (int row = 0; row < itemsOfSoft.size(); ++row) {
        auto* process = new QProcess(this);
        process->setProperty(PropProcessIndex, row);
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                &DTesselWindow::finishedInstallProcess);
        connect(process, &QProcess::readyReadStandardError, this,
                &DTesselWindow::onReadyReadStandardErrorInstallProcess);
        connect(process, &QProcess::readyReadStandardOutput, this,
                &DTesselWindow::onReadyReadStandardOutputInstallProcess);
        // A start failure brings no finished signal; it is handled after
        // start() has returned.
        connect(process, &QProcess::errorOccurred, this, &DTesselWindow::onErrorInstallProcess,
                Qt::QueuedConnection);
        itemsOfSoft[row].process = process;
    }
    // Starts row 0; every later row is started from finishPackage.
    installInternal();
}

void DTesselWindow::installInternal()
{
    // The row to start is always the number of rows finished so far.
    const int idx = counterOfFinished;
    if (idx >= itemsOfSoft.size())
        return;
    // A close came during the run: stop here, and queue the close so that closeEvent, now seeing
    // no run, accepts it after this slot returns.
    if (flagOfClosing) {
        flagOfRunning = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    TSoftInfo& soft = itemsOfSoft[idx];
    tableviewPackage->scrollTo(itemModelPackage->index(idx, 0));

    if (!strLogDir.isEmpty()) {
        // newLogPath picks a file name that does not exist yet, so two packages with the same name
        // get separate logs.
        soft.logfilepath = DTesselRules::newLogPath(strLogDir, soft.filename);
        auto* log = new QFile(soft.logfilepath);
        // NewOnly: never write through a file or link that was there before.
        if (log->open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
            soft.logfileObj = log;
            printHasTime(QStringLiteral("log file[%1] open succeeded").arg(soft.logfilepath));
        } else {
            delete log;
            printHasTime(QStringLiteral("log file[%1] open failed").arg(soft.logfilepath));
        }
    }

    soft.tableItemStatus->setText(QStringLiteral("正在安装..."));
    printHasTime(QStringLiteral("进程启动前 index : %1, file : %2").arg(idx).arg(soft.filename));

    const TTesBase& base = DTesselGuiConfig::getInstance().getConfig()->base;
    const QString bizScript = QString::fromStdString(base.bizScript);
    // scriptPath only names the script in the error message. script is the checked canonical path,
    // or empty when the script may not be run.
    const QString scriptPath = QStringLiteral("%1/%2").arg(DTesselGuiConfig::getInstance().getAppFolder(), bizScript);
    const QString script = DTesselRules::usableScript(DTesselGuiConfig::getInstance().getAppFolder(), bizScript);
    // dpkg must never wait for an answer nobody can give.
    soft.process->setStandardInputFile(QProcess::nullDevice());
    if (script.isEmpty()) {
        if (soft.logfileObj) {
            const QString text = QStringLiteral("处理程序[%1]不可执行\r\n").arg(QFileInfo(scriptPath).fileName());
            printHasTime(text);
            appendToLog(idx, text.toUtf8());
        }
        // Without a usable script a bash "exit 1" is started instead. The row then fails through
        // the usual finished path, so all counting stays in finishPackage.
        soft.process->start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("exit 1")});
    } else {
        printHasTime(QStringLiteral("tesCmd : %1").arg(script));
        if (soft.logfileObj) {
            const QString text = QStringLiteral("处理程序[%1]，当前文件%2\r\n")
                                     .arg(QFileInfo(script).fileName(), soft.realinstallfilepath);
            printHasTime(text);
            appendToLog(idx, text.toUtf8());
        }
        // Started directly, without a shell; the package's canonical path is the only argument.
        soft.process->start(script, {soft.realinstallfilepath});
    }
    printHasTime(QStringLiteral("进程启动后 index : %1, file : %2").arg(idx).arg(soft.filename));
}

int DTesselWindow::senderRow() const
{
    // A direct call has no sender and gets -1.
    const QObject* process = sender();
    if (!process)
        return -1;
    bool ok = false;
    const int row = process->property(PropProcessIndex).toInt(&ok);
    // Besides the property range check, the sender must still be that row's process. A signal from
    // any other object yields -1.
    if (!ok || row < 0 || row >= itemsOfSoft.size() || itemsOfSoft[row].process != process)
        return -1;
    return row;
}

void DTesselWindow::finishedInstallProcess(int exitCode, QProcess::ExitStatus exitStatus)
{
    const int row = senderRow();
    if (row < 0)
        return;
    // Success needs both a normal exit and code 0; a crash counts as a failure.
    finishPackage(row, exitStatus == QProcess::NormalExit && exitCode == 0);
}

void DTesselWindow::onErrorInstallProcess(QProcess::ProcessError error)
{
    // A crash also brings finished(); only a failed start needs counting here.
    if (error != QProcess::FailedToStart)
        return;
    const int row = senderRow();
    if (row < 0)
        return;
    printHasTime(QStringLiteral("进程启动失败 index : %1, file : %2").arg(row).arg(itemsOfSoft[row].filename));
    // Reached only after start() has returned, because the connection is queued; the row then
    // fails like any other.
    finishPackage(row, false);
}

void DTesselWindow::finishPackage(int row, bool succeeded)
{
    TSoftInfo& soft = itemsOfSoft[row];
    // Each package is counted once, and only the one that runs.
    if (row != counterOfFinished || soft.status != TSoftInfo::ePending)
        return;
    // Output still buffered in the process is drained into the log before it is closed.
    appendToLog(row, soft.process->readAllStandardOutput());
    appendToLog(row, soft.process->readAllStandardError());
    closeLog(row);

    const int total = itemsOfSoft.size();
    counterOfFinished += 1;
    if (succeeded) {
        soft.status = TSoftInfo::eFinished;
        soft.tableItemStatus->setText(QStringLiteral("安装完成"));
        counterOfSuccess += 1;
    } else {
        soft.status = TSoftInfo::eFailed;
        soft.tableItemStatus->setText(QStringLiteral("安装失败"));
        // After a failure the text is recomputed at once, so the bar shows it while the run goes
        // on.
        strProgressText = DTesselRules::progressText(counterOfFinished, counterOfSuccess, total);
    }
    if (counterOfFinished == total) {
        btnInstall->setText(QStringLiteral("关闭"));
        flagOfFinished = true;
        flagOfRunning = false;
        btnInstall->setEnabled(true);
        // At the end the text is recomputed from the final counts.
        strProgressText = DTesselRules::progressText(counterOfFinished, counterOfSuccess, total);
    }
    // For example, 1 of 3 finished gives 33.
    updateInstallProgress(true, DTesselRules::percentOf(counterOfFinished, total), strProgressText);
    printHasTime(QStringLiteral("进程结束 index : %1, file : %2").arg(row).arg(soft.filename));

    // Starting the next row only from here keeps the packages strictly sequential. If the window
    // is closing, installInternal stops the run instead.
    if (counterOfFinished < total)
        installInternal();
    else if (flagOfClosing)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void DTesselWindow::appendToLog(int row, const QByteArray& bytes)
{
    QFile* log = itemsOfSoft[row].logfileObj;
    // Does nothing when the row has no open log or there are no bytes.
    if (log && !bytes.isEmpty())
        log->write(bytes);
}

void DTesselWindow::closeLog(int row)
{
    TSoftInfo& soft = itemsOfSoft[row];
    // Returns early without an open log, so repeated calls do nothing.
    if (!soft.logfileObj)
        return;
    soft.logfileObj->close();
    delete soft.logfileObj;
    soft.logfileObj = nullptr;
}

void DTesselWindow::onReadyReadStandardErrorInstallProcess()
{
    const int row = senderRow();
    if (row >= 0)
        appendToLog(row, itemsOfSoft[row].process->readAllStandardError());
}

void DTesselWindow::onReadyReadStandardOutputInstallProcess()
{
    const int row = senderRow();
    if (row >= 0)
        appendToLog(row, itemsOfSoft[row].process->readAllStandardOutput());
}

void DTesselWindow::onclickChange2Root()
{
    // The root switch is refused while scripts may still be running.
    if (flagOfRunning)
        return;
    DRootSwitch::start(this, false);
}

bool DTesselWindow::canShowLog(int row) const
{
    if (row < 0 || row >= itemsOfSoft.size())
        return false;
    const TSoftInfo& soft = itemsOfSoft[row];
    // Only a row that has run, whose log file exists, and only while the viewer exists.
    return soft.status != TSoftInfo::ePending && !soft.logfilepath.isEmpty() && QFileInfo(soft.logfilepath).isFile()
        && QFileInfo(strLogViewer).isFile();
}

void DTesselWindow::onContextMenuTreeViewPackage(const QPoint& pos)
{
    const QModelIndex index = tableviewPackage->indexAt(pos);
    if (!index.isValid() || !canShowLog(index.row()))
        return;
    // Selecting the row lets the menu action find it through currentIndex.
    tableviewPackage->setCurrentIndex(index);
    QMenu menu(this);
    QAction* action = menu.addAction(style()->standardIcon(QStyle::SP_MediaPlay), QStringLiteral("查看处理日志"));
    menu.addSeparator();
    connect(action, &QAction::triggered, this, &DTesselWindow::onactionTreeViewPackageItemShowLog);
    // exec blocks until the menu closes; the action fires during it, and the menu goes at scope
    // end.
    menu.exec(QCursor::pos());
}

void DTesselWindow::onactionTreeViewPackageItemShowLog()
{
    const int row = tableviewPackage->currentIndex().row();
    // Checked again because the file or the viewer may have changed since the menu opened.
    if (!canShowLog(row))
        return;
    DTesselRules::startLogViewer(strLogViewer, itemsOfSoft[row].logfilepath);
}

bool DTesselWindow::isRunning() const
{
    return flagOfRunning;
}

void DTesselWindow::setLogViewer(const QString& path)
{
    strLogViewer = path;
}

void DTesselWindow::closeEvent(QCloseEvent* event)
{
    // During a run the close is refused and only recorded; installInternal or finishPackage closes
    // the window after the current script.
    if (flagOfRunning) {
        // The running script (dpkg) finishes its package; no further one starts.
        flagOfClosing = true;
        btnInstall->setEnabled(false);
        updateInstallProgress(true, DTesselRules::percentOf(counterOfFinished, itemsOfSoft.size()),
                              QStringLiteral("正在完成当前软件包的安装，完成后关闭窗口"));
        event->ignore();
        return;
    }
    event->accept();
}

void DTesselWindow::removeInstallLogDir()
{
    if (strLogDir.isEmpty())
        return;
    // Runs only when mkdtemp had made a folder.
    DRemovalGuard::removeDirectory(strLogDir);
}
