/*
 * Page that asks for the folder that receives the built installer. Each time it is shown it
 * refreshes the wizard's record and, when an application folder is known, fills the edit with the
 * folder proposed for it, replacing what the edit held. The chooser button lets the user pick
 * another writable folder instead. The field is mandatory, so the wizard cannot go on while it is
 * empty.
 */
#include "DPageAppOtherInfo.h"

#include "DAppPackWizard.h"
#include "DClearLibraryPath.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

DPageAppOtherInfo::DPageAppOtherInfo(QWidget* parent)
    : DPageBaseInfo(parent)
{
}

void DPageAppOtherInfo::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DPageAppOtherInfo::initWidgets()
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("* 选择保存生成的应用软件安装包的目录"), this));
    auto* row = new QHBoxLayout();
    editPackagePath = new QLineEdit(this);
    editPackagePath->setPlaceholderText(QStringLiteral("例如：/home/user/tmp"));
    btnSelPackagePath = new QPushButton(QStringLiteral("选择..."), this);
    row->addWidget(editPackagePath);
    row->addWidget(btnSelPackagePath);
    layout->addLayout(row);
    layout->addStretch(1);
}

void DPageAppOtherInfo::initConnect()
{
    connect(btnSelPackagePath, &QPushButton::clicked, this, &DPageAppOtherInfo::onclickSelAppInstallPackagePath);
}

void DPageAppOtherInfo::initBiz()
{
    // The label marks the folder as required, so the field is mandatory too.
    registerField(QStringLiteral("%1%2").arg(QStringLiteral("appInstallPackageFilePath"), "*"), editPackagePath);
}

QString DPageAppOtherInfo::proposedOutputDir(const QString& localDir)
{
    // canonicalFilePath is empty for a path that does not exist, which sends the proposal to the
    // home fallback; for example, localDir "/home/u/app" gives "/home/u" when that folder is
    // writable, otherwise "<home>/tmp".
    const QString canonical = QFileInfo(localDir).canonicalFilePath();
    if (!canonical.isEmpty()) {
        const QFileInfo parent(QFileInfo(canonical).absolutePath());
        if (parent.isDir() && parent.isWritable()) {
            return parent.canonicalFilePath();
        }
    }
    return QDir::homePath() + QStringLiteral("/tmp");
}

void DPageAppOtherInfo::setVisible(bool visible)
{
    DPageBaseInfo::setVisible(visible);
    if (!visible) {
        return;
    }
    auto* packWizard = qobject_cast<DAppPackWizard*>(wizard());
    if (packWizard == nullptr) {
        return;
    }
    packWizard->updateAppPackInfo();
    // Read only after updateAppPackInfo, so the folder reflects what page 3 holds now.
    const QString localDir = QString::fromStdString(packWizard->getAppPackInfo()->files.localDir);
    if (!localDir.isEmpty()) {
        editPackagePath->setText(proposedOutputDir(localDir));
    }
}

void DPageAppOtherInfo::onclickSelAppInstallPackagePath()
{
    DClearLibraryPath guard;
    const QString start = strLastDir.isEmpty() ? QDir::homePath() : strLastDir;
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选择安装包的保存位置"), start,
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (chosen.isEmpty()) {
        return;
    }
    const QFileInfo info(chosen);
    // Remembered even when the folder is refused below, so the next dialog opens there.
    strLastDir = info.canonicalFilePath();
    if (info.isDir() && info.isWritable()) {
        editPackagePath->setText(chosen);
    }
}
