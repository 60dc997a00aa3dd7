/*
 * Page that takes the default parent folder and the install folder name used on the target machine
 * and registers both as optional wizard fields. Leaving the page runs them, together with the
 * English name from page 1, through DManifestRules::findProblem and shows the problem it reports.
 */
#include "DPageAppTargetInstallDir.h"

#include "DAppPackChecks.h"
#include "biz/model/DAppPackModel.h"
#include "DErrorBox.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

DPageAppTargetInstallDir::DPageAppTargetInstallDir(QWidget* parent)
    : DPageBaseInfo(parent)
{
}

void DPageAppTargetInstallDir::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DPageAppTargetInstallDir::initWidgets()
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("安装时的默认上级目录（目标机上安装时，应用软件文件夹默认所处的上级目录）"), this));
    editDefaultParentDir = new QLineEdit(this);
    editDefaultParentDir->setPlaceholderText(QStringLiteral("例如：/opt"));
    layout->addWidget(editDefaultParentDir);
    layout->addSpacing(20);
    layout->addWidget(
        new QLabel(QStringLiteral("安装文件夹名称（目标机上安装时，为应用软件文件建立的文件夹名称）"), this));
    editInstallDir = new QLineEdit(this);
    editInstallDir->setPlaceholderText(QStringLiteral("例如：myapp"));
    layout->addWidget(editInstallDir);
    layout->addStretch(1);
}

void DPageAppTargetInstallDir::initConnect()
{
}

void DPageAppTargetInstallDir::initBiz()
{
    registerField(QStringLiteral("appInstallDefaultParentDir"), editDefaultParentDir);
    registerField(QStringLiteral("appInstallDir"), editInstallDir);
}

bool DPageAppTargetInstallDir::validatePage()
{
    // A scratch record holding only the values the check needs; the English name comes from the
    // "appNameEng" field registered on page 1, since QWizard drops the '*' from mandatory field
    // names.
    TAppPackInfo info;
    info.base.nameEng = field(QStringLiteral("appNameEng")).toString().toStdString();
    info.install.dir = editInstallDir->text().toStdString();
    info.install.defaultParentDir = editDefaultParentDir->text().toStdString();
    const DManifestRules::EProblem problem = DManifestRules::findProblem(info);
    if (problem == DManifestRules::EProblem::None)
        return true;
    DErrorBox::show(this, DAppPackChecks::manifestProblemText(problem));
    return false;
}
