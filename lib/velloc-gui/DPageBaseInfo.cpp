/*
 * Builds and drives the installer's only wizard page. init runs initWidgets, initConnect and
 * initBiz in that order, so the slots are wired to widgets that already exist and the texts are
 * filled in last from the app pack info held by DVellocGuiConfig. The folder field starts at the
 * default installation folder; the folder dialog and applyChosenFolder replace it with the chosen
 * parent joined with the install folder name. updateCreateState runs whenever the page is shown or
 * a folder is applied: it asks DInstallRules whether the folder is usable, enables the
 * MainWindow's install button to match and shows the offer to switch to root when it is not.
 */
#include "DPageBaseInfo.h"

#include "biz/model/DAppPackModel.h"
#include "biz/ui/DClearLibraryPath.h"
#include "biz/ui/DMessageBox.h"
#include "DInstallRules.h"
#include "biz/util/DRootSafePath.h"
#include "DRootSwitch.h"
#include "DVellocGuiConfig.h"
#include "MainWindow.h"
#include "lib/velloc-gui/DRuntimeWidgets.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

DPageBaseInfo::DPageBaseInfo(QWidget* parent)
    : QWizardPage(parent)
{
}

void DPageBaseInfo::init()
{
    // Order matters: initConnect needs the widgets made by initWidgets, and initBiz fills those
    // same widgets.
    initWidgets();
    initConnect();
    initBiz();
}

void DPageBaseInfo::closeBiz()
{
}

void DPageBaseInfo::initWidgets()
{
    labelAppIcon = new QLabel(this);
    labelAppIcon->setFixedSize(128, 128);
    labelAppNameChs = DRuntimeWidgets::plainLabel(this);
    labelAppNameEng = DRuntimeWidgets::plainLabel(this);
    labelAppVersion = DRuntimeWidgets::plainLabel(this);
    labelAppPublisher = DRuntimeWidgets::plainLabel(this);
    labelAppWebsite = DRuntimeWidgets::plainLabel(this);
    labelAppAuthor = DRuntimeWidgets::plainLabel(this);
    labelAppEmail = DRuntimeWidgets::plainLabel(this);
    editInstallDir = new QLineEdit(this);
    btnSelInstallDir = new QPushButton(QStringLiteral("选择其他位置..."), this);
    labelProgressBarInstall = DRuntimeWidgets::plainLabel(this, QStringLiteral("等待安装"));
    progressBarInstall = new QProgressBar(this);
    progressBarInstall->setRange(0, 100);
    labelChange2RootTip01 = DRuntimeWidgets::plainLabel(this, QStringLiteral("选择的“安装位置”当前用户不可写，点击"));
    btnChange2Root = new QPushButton(QStringLiteral("切换为root用户"), this);
    labelChange2RootTip02 = DRuntimeWidgets::plainLabel(this, QStringLiteral("，可进行root用户切换。"));
    labelChange2RootTip01->setStyleSheet(QStringLiteral("QLabel{color:red;}"));
    labelChange2RootTip02->setStyleSheet(QStringLiteral("QLabel{color:red;}"));

    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addLayout(DRuntimeWidgets::centredRow(labelAppIcon));
    layout->addLayout(DRuntimeWidgets::centredRow(labelAppNameChs));
    layout->addLayout(DRuntimeWidgets::centredRow(labelAppNameEng, labelAppVersion));
    layout->addLayout(DRuntimeWidgets::centredRow(labelAppPublisher, labelAppWebsite));
    layout->addLayout(DRuntimeWidgets::centredRow(labelAppAuthor, labelAppEmail));
    layout->addStretch();

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(DRuntimeWidgets::plainLabel(this, QStringLiteral("安装位置")));
    folderRow->addWidget(editInstallDir, 1);
    folderRow->addWidget(btnSelInstallDir);
    layout->addLayout(folderRow);
    layout->addSpacing(20);

    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(labelProgressBarInstall);
    progressRow->addWidget(progressBarInstall, 1);
    layout->addLayout(progressRow);
    layout->addSpacing(20);

    auto* rootRow = new QHBoxLayout;
    rootRow->addWidget(labelChange2RootTip01);
    rootRow->addWidget(btnChange2Root);
    rootRow->addWidget(labelChange2RootTip02);
    rootRow->addStretch();
    layout->addLayout(rootRow);

    // The progress row starts hidden; only a later call with bShow true shows it again.
    updateInstallProgress(false, 0, QString());
}

void DPageBaseInfo::initConnect()
{
    connect(btnSelInstallDir, &QPushButton::clicked, this, &DPageBaseInfo::onclickSelInstallDir);
    connect(editInstallDir, &QLineEdit::selectionChanged, this, &DPageBaseInfo::slotDeselectEditInstallDir);
    connect(btnChange2Root, &QPushButton::clicked, this, &DPageBaseInfo::onclickChange2Root);
}

void DPageBaseInfo::initBiz()
{
    DVellocGuiConfig& config = DVellocGuiConfig::getInstance();
    const TAppPackInfo& info = *config.getAppPackInfo();

    const QString iconName = QString::fromStdString(info.install.appIcon);
    // Example: with an app dir of /opt/x and appIcon "app.png" the path is
    // /opt/x/soft/images/app.png.
    const QString iconPath = QStringLiteral("%1/%2/%3/%4")
                                 .arg(config.getEnvAppDir(), QStringLiteral("soft"), QStringLiteral("images"), iconName);
    const QString fallbackIcon = QStringLiteral(":/velloc/images/none_app_icon.png");
    // A name that is not plain could point anywhere: the fallback is shown then.
    labelAppIcon->setScaledContents(true);
    labelAppIcon->setPixmap(
        DRuntimeWidgets::loadIcon(DInstallRules::isPlainName(iconName) ? iconPath : QString(), fallbackIcon));

    labelAppNameChs->setText(QString::fromStdString(info.base.nameChs));
    labelAppNameEng->setText(QString::fromStdString(info.base.nameEng));
    // Empty manifest fields show these fixed placeholders instead of a blank label.
    labelAppVersion->setText(DRuntimeWidgets::textOr(info.base.version, QStringLiteral("1.0.0")));
    labelAppPublisher->setText(DRuntimeWidgets::textOr(info.base.publisher, QStringLiteral("发行商：未知")));
    labelAppWebsite->setText(DRuntimeWidgets::textOr(info.base.website, QStringLiteral("网址：未知")));
    labelAppAuthor->setText(DRuntimeWidgets::textOr(info.base.author, QStringLiteral("开发者：未知")));
    labelAppEmail->setText(DRuntimeWidgets::textOr(info.base.email, QStringLiteral("E-mail：未知")));

    // Nothing checks the default folder here; updateCreateState does that when the page is shown.
    editInstallDir->setText(DInstallRules::defaultInstallDir(info));
}

void DPageBaseInfo::updateInstallProgress(bool bShow, int value, const QString& text)
{
    // Label and bar are shown or hidden together; text and value change only when shown, so hiding
    // keeps the last ones.
    labelProgressBarInstall->setVisible(bShow);
    progressBarInstall->setVisible(bShow);
    if (bShow) {
        labelProgressBarInstall->setText(text);
        progressBarInstall->setValue(value);
    }
}

void DPageBaseInfo::updateCreateState()
{
    // When wizard() is not a MainWindow this is null: the rule then still drives the root tip, but
    // no button is touched.
    auto* window = qobject_cast<MainWindow*>(wizard());
    // The rule is for choosing a folder; once an installation has started the
    // window alone decides the install button (showing the window again after
    // a minimise must not offer a second installation).
    if (window && window->isInstallStarted())
        return;
    // A folder whose nearest existing parent is not writable gives false, which disables
    // installation and shows the root offer.
    const bool enabled = DInstallRules::isInstallDirUsable(editInstallDir->text());
    if (window)
        window->enableCreate(enabled);
    updateChange2RootTip(!enabled);
}

void DPageBaseInfo::updateChange2RootTip(bool bShow)
{
    DRuntimeWidgets::showRootTip(bShow, labelChange2RootTip01, btnChange2Root, labelChange2RootTip02);
}

void DPageBaseInfo::setVisible(bool visible)
{
    QWizardPage::setVisible(visible);
    // Checked again each time the page appears, because the folder's writability may have changed
    // while it was hidden.
    if (visible)
        updateCreateState();
}

QString DPageBaseInfo::installDirText() const
{
    return editInstallDir->text();
}

void DPageBaseInfo::lockInstallDir()
{
    // Both ways of changing the folder go away and the root offer is hidden, so the folder in use
    // cannot change during the installation.
    btnSelInstallDir->hide();
    editInstallDir->setEnabled(false);
    updateChange2RootTip(false);
}

void DPageBaseInfo::onclickSelInstallDir()
{
    // The first dialog opens at the typed folder; later ones open at the last folder applied.
    if (cacheLastOpenDir.isEmpty())
        cacheLastOpenDir = editInstallDir->text();
    // A scoped object, held only while the dialog call below runs.
    DClearLibraryPath clearLibraryPath;
    // DontResolveSymlinks keeps the answer as the user picked it; applyChosenFolder does the
    // resolving after its own check.
    const QString chosen = QFileDialog::getExistingDirectory(
        this, QStringLiteral("选择安装文件夹"), cacheLastOpenDir,
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    applyChosenFolder(chosen);
}

void DPageBaseInfo::applyChosenFolder(const QString& folder)
{
    // A cancelled dialog gives an empty string and changes nothing; so does a path that is not an
    // existing folder.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    // The chosen folder is resolved to its canonical path below, which
    // follows only links and folders that no untrusted user can change.
    const QString refusal = DRootSafePath::refusal(folder);
    // A non-empty refusal text is shown and the field keeps its old value.
    if (!refusal.isEmpty()) {
        DMessageBox::information(this, QStringLiteral("错误"), refusal);
        return;
    }
    cacheLastOpenDir = QFileInfo(folder).canonicalFilePath();
    const TAppPackInfo& info = *DVellocGuiConfig::getInstance().getAppPackInfo();
    // Example: choosing /opt with install folder name MyApp gives /opt/MyApp; the chosen folder is
    // the parent, never the target itself.
    editInstallDir->setText(DInstallRules::joinInstallDir(cacheLastOpenDir, DInstallRules::installFolderName(info)));
    updateCreateState();
}

void DPageBaseInfo::slotDeselectEditInstallDir()
{
    // Only the first selection is undone: the slot disconnects itself, so selections the user
    // makes later stay.
    editInstallDir->deselect();
    disconnect(editInstallDir, &QLineEdit::selectionChanged, this, &DPageBaseInfo::slotDeselectEditInstallDir);
}

void DPageBaseInfo::onclickChange2Root()
{
    auto* window = qobject_cast<MainWindow*>(wizard());
    // No switch without a MainWindow to bring back, and none once an installation has started.
    if (!window || window->isInstallStarted())
        return;
    DRootSwitch::start(window);
}
