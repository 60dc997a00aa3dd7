/*
 * Builds the page for the application's folder and main executable, plus a hidden auto-run
 * checkbox, and registers all three as wizard fields, with the folder field mandatory. The folder
 * edit is read-only and is filled through applyAppFilesDir with a canonical path. The executable
 * dialog opens in that folder, and its choice is written only when DAppPackChecks::checkMainExe
 * accepts it, as the canonical path that call returns.
 */
#include "DPageAppFiles.h"

#include "DAppPackChecks.h"
#include "DErrorBox.h"
#include "DClearLibraryPath.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

DPageAppFiles::DPageAppFiles(QWidget* parent)
    : DPageBaseInfo(parent)
{
}

void DPageAppFiles::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DPageAppFiles::initWidgets()
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("*配置应用软件目录"), this));
    auto* folderRow = new QHBoxLayout();
    editFilesDir = new QLineEdit(this);
    // Read-only, so the user cannot type into it; it gets its text from applyAppFilesDir.
    editFilesDir->setReadOnly(true);
    editFilesDir->setPlaceholderText(QStringLiteral("在本地磁盘选择应用软件所在的文件夹（例如：/home/user/myapp）"));
    btnSelFilesDir = new QPushButton(QStringLiteral("选择..."), this);
    btnSelFilesDir->setToolTip(QStringLiteral("添加应用软件所处的目录"));
    folderRow->addWidget(editFilesDir);
    folderRow->addWidget(btnSelFilesDir);
    layout->addLayout(folderRow);

    layout->addSpacing(10);
    layout->addWidget(new QLabel(QStringLiteral("选择主运行文件"), this));
    auto* exeRow = new QHBoxLayout();
    editMainExePath = new QLineEdit(this);
    editMainExePath->setPlaceholderText(
        QStringLiteral("安装完、勾选“打开软件”选项后，对应运行的文件（例如：/home/user/myapp/app.run）"));
    btnSelMainExePath = new QPushButton(QStringLiteral("选择..."), this);
    exeRow->addWidget(editMainExePath);
    exeRow->addWidget(btnSelMainExePath);
    layout->addLayout(exeRow);

    checkAutoRun =
        new QCheckBox(QStringLiteral("在安装向导页安装完成后，可选择是否运行应用软件（即如上设置的主运行文件）"), this);
    checkAutoRun->setVisible(false);
    layout->addWidget(checkAutoRun);
    layout->addStretch(1);
}

void DPageAppFiles::initConnect()
{
    connect(btnSelFilesDir, &QPushButton::clicked, this, &DPageAppFiles::onclickSelAppFilesDir);
    connect(btnSelMainExePath, &QPushButton::clicked, this, &DPageAppFiles::onclickSelMainExePath);
}

void DPageAppFiles::initBiz()
{
    // The name becomes "appLocalFilesDir*"; the trailing "*" makes the field mandatory, so Next
    // stays disabled while no folder is set.
    registerField(QStringLiteral("%1%2").arg(QStringLiteral("appLocalFilesDir"), "*"), editFilesDir);
    registerField(QStringLiteral("appMainExePath"), editMainExePath);
    registerField(QStringLiteral("appAutoRun"), checkAutoRun);
}

void DPageAppFiles::onclickSelAppFilesDir()
{
    DClearLibraryPath guard;
    const QString start = strLastDir.isEmpty() ? QDir::homePath() : strLastDir;
    // DontResolveSymlinks returns the path as chosen; applyAppFilesDir makes it canonical.
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选择应用软件文件夹"), start,
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled dialog gives an empty string, which applyAppFilesDir turns down without changing
    // anything.
    applyAppFilesDir(chosen);
}

bool DPageAppFiles::applyAppFilesDir(const QString& chosen)
{
    if (chosen.isEmpty()) {
        return false;
    }
    const QFileInfo info(chosen);
    // A path that is not a readable folder is refused without a message, and the previous folder
    // stays in place.
    if (!info.isDir() || !info.isReadable()) {
        return false;
    }
    // A folder reached through a symbolic link keeps its link-free path, so
    // the main executable's path (canonical as well) always begins with it.
    strLastDir = info.canonicalFilePath();
    editFilesDir->setText(strLastDir);
    return true;
}

void DPageAppFiles::onclickSelMainExePath()
{
    DClearLibraryPath guard;
    const QString folder = editFilesDir->text();
    // An empty edit means no folder has been chosen yet, so the dialog is not opened.
    if (folder.isEmpty()) {
        DErrorBox::show(this, QStringLiteral("请先设置“配置应用软件目录”"));
        return;
    }
    // The dialog only starts in the folder; whether the file lies inside it is checked afterwards.
    const QString chosen =
        QFileDialog::getOpenFileName(this, QStringLiteral("选择应用主运行文件"), folder, QStringLiteral("所有文件 (*)"));
    if (chosen.isEmpty()) {
        return;
    }
    QString canonical;
    // canonical is written only on Accepted. NoFolder repeats the empty-folder message, and a file
    // that is not a regular file is dropped without a message.
    switch (DAppPackChecks::checkMainExe(folder, chosen, canonical)) {
    case DAppPackChecks::MainExeResult::Accepted:
        editMainExePath->setText(canonical);
        break;
    case DAppPackChecks::MainExeResult::NoFolder:
        DErrorBox::show(this, QStringLiteral("请先设置“配置应用软件目录”"));
        break;
    case DAppPackChecks::MainExeResult::OutsideFolder:
        DErrorBox::show(this, QStringLiteral("选择的文件，应该位于上面配置的“应用软件目录”里"));
        break;
    case DAppPackChecks::MainExeResult::NotRegularFile:
        break;
    case DAppPackChecks::MainExeResult::NotExecutable:
        DErrorBox::show(this, QStringLiteral("选中的文件不是一个可执行文件"));
        break;
    }
}
