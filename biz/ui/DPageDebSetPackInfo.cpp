/*
 * First page of the DEB-set wizard: the shared name grid, then an icon chooser with a 64×64
 * preview, the installer window's title and the mandatory output folder. The icon is the one value
 * this page writes straight into the wizard's record. updateAppIconPreview stores its file name
 * and canonical path there, or clears both, whenever the icon is chosen in the dialog or Enter is
 * pressed in its edit. The other values reach the wizard only as registered fields.
 */
#include "biz/ui/DPageDebSetPackInfo.h"

#include "biz/ui/DClearLibraryPath.h"
#include "biz/ui/DDebSetPackWizard.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

DPageDebSetPackInfo::DPageDebSetPackInfo(QWidget* parent)
    : DPageNameFields(parent)
{
}

void DPageDebSetPackInfo::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DPageDebSetPackInfo::initWidgets()
{
    static const TFieldText texts[fieldCount] = {
        {"* 安装包名（英文，用于安装包等）", "例如：MyDebSet"},
        {"* 安装包名（中文，用于安装显示等）", "例如：我的软件包集合"},
        {"安装包版本号（可选的）", "例如：1.0.0"},
        {"安装包发行商（可选的）", "例如：示例软件有限公司"},
        {"安装包网址（可选的）", "例如：https://www.example.com"},
        {"安装包作者（可选的）", "例如：norwen"},
        {"* E-mail", "例如：none@example.com"},
    };

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buildNameGrid(texts));

    layout->addSpacing(40);
    layout->addWidget(new QLabel(QStringLiteral("安装包界面显示的图标文件(jpg、png、svg）"), this));
    auto* iconRow = new QHBoxLayout();
    editIconPath = new QLineEdit(this);
    editIconPath->setObjectName(QStringLiteral("editIconPath"));
    editIconPath->setPlaceholderText(QStringLiteral("例如：/home/user/images/app.png"));
    // The two chooser buttons stay local; their object names let initConnect find each one with
    // findChild.
    auto* btnSelIcon = new QPushButton(QStringLiteral("选择..."), this);
    btnSelIcon->setObjectName(QStringLiteral("btnSelIcon"));
    iconRow->addWidget(editIconPath, 1);
    iconRow->addWidget(btnSelIcon);
    layout->addLayout(iconRow);
    auto* previewRow = new QHBoxLayout();
    labelIconPreview = new QLabel(this);
    labelIconPreview->setObjectName(QStringLiteral("labelIconPreview"));
    // Fixed size, and the picture is later scaled to fill it, so any icon shows as 64×64.
    labelIconPreview->setFixedSize(64, 64);
    previewRow->addWidget(labelIconPreview);
    previewRow->addStretch(1);
    layout->addLayout(previewRow);
    layout->addSpacing(30);

    auto* titleRow = new QHBoxLayout();
    titleRow->addWidget(new QLabel(QStringLiteral("安装包界面标题"), this));
    // Starts with a default title, so the field is empty only if the user clears it.
    editTitle = new QLineEdit(QStringLiteral("DEB包安装器"), this);
    titleRow->addWidget(editTitle, 1);
    layout->addLayout(titleRow);

    layout->addWidget(new QLabel(QStringLiteral("* 选择保存生成的安装包的目录"), this));
    auto* outputRow = new QHBoxLayout();
    editOutputDir = new QLineEdit(this);
    editOutputDir->setPlaceholderText(QStringLiteral("例如：/home/user/tmp"));
    auto* btnSelOutput = new QPushButton(QStringLiteral("选择..."), this);
    btnSelOutput->setObjectName(QStringLiteral("btnSelOutput"));
    outputRow->addWidget(editOutputDir, 1);
    outputRow->addWidget(btnSelOutput);
    layout->addLayout(outputRow);
    layout->addStretch(1);
}

void DPageDebSetPackInfo::initConnect()
{
    connect(findChild<QPushButton*>(QStringLiteral("btnSelIcon")), &QPushButton::clicked, this,
            &DPageDebSetPackInfo::onclickSelAppIcon);
    // Typing a path alone changes nothing in the record; Enter runs the preview and the record
    // update.
    connect(editIconPath, &QLineEdit::returnPressed, this, &DPageDebSetPackInfo::updateAppIconPreview);
    connect(findChild<QPushButton*>(QStringLiteral("btnSelOutput")), &QPushButton::clicked, this,
            &DPageDebSetPackInfo::onclickSelAppInstallPackagePath);
}

void DPageDebSetPackInfo::initBiz()
{
    registerNameFields();
    registerField(QStringLiteral("appIconPath"), editIconPath);
    // The '*' makes the output folder mandatory; the icon and title stay optional.
    registerField(QStringLiteral("appInstallPackageFilePath*"), editOutputDir);
    registerField(QStringLiteral("appInstallPackageTitle"), editTitle);
}

void DPageDebSetPackInfo::updateAppIconPreview()
{
    auto* packWizard = qobject_cast<DDebSetPackWizard*>(wizard());
    // Without a DDebSetPackWizard only the preview changes.
    TTesConfig* config = packWizard != nullptr ? packWizard->getAppPackInfo() : nullptr;
    const QFileInfo info(editIconPath->text());
    const QString invalid = QStringLiteral("选择的图片文件无效");
    // A path naming an existing file is stored even if it is no image; then the preview stays
    // empty and its tool tip says the file is invalid.
    if (!editIconPath->text().isEmpty() && info.isFile()) {
        const QString canonical = info.canonicalFilePath();
        if (config != nullptr) {
            config->packWizardInfo.localIconFileName = info.fileName().toStdString();
            config->packWizardInfo.localIconPath = canonical.toStdString();
        }
        const QPixmap picture(canonical);
        labelIconPreview->setToolTip(picture.isNull() ? invalid : canonical);
        labelIconPreview->setScaledContents(true);
        labelIconPreview->setPixmap(picture);
        return;
    }
    // An empty or missing path clears the record's icon, so it holds nothing left over from an
    // earlier choice.
    if (config != nullptr) {
        config->packWizardInfo.localIconFileName.clear();
        config->packWizardInfo.localIconPath.clear();
    }
    labelIconPreview->setPixmap(QPixmap());
    labelIconPreview->setText(QStringLiteral("图片\n无效"));
    labelIconPreview->setToolTip(invalid);
}

void DPageDebSetPackInfo::onclickSelAppIcon()
{
    DClearLibraryPath guard;
    const QString start = cacheLastIconDir.isEmpty() ? QDir::homePath() : cacheLastIconDir;
    const QString chosen =
        QFileDialog::getOpenFileName(this, QStringLiteral("选择安装器界面显示的图标文件"), start,
                                     QStringLiteral("图标文件 (*.png *.bmp *.jpg *.jpeg *.gif *.svg);;所有文件 (*)"));
    if (chosen.isEmpty()) {
        return;
    }
    const QFileInfo info(chosen);
    // Remembers the chosen file's folder, so the next dialog opens there.
    cacheLastIconDir = QFileInfo(info.absolutePath()).canonicalFilePath();
    // The preview runs only when the path really changes; choosing the same file again does
    // nothing.
    if (info.isFile() && info.isReadable() && editIconPath->text() != info.canonicalFilePath()) {
        editIconPath->setText(info.canonicalFilePath());
        updateAppIconPreview();
    }
}

void DPageDebSetPackInfo::onclickSelAppInstallPackagePath()
{
    DClearLibraryPath guard;
    // Starts from, and below updates, the same remembered folder as the icon dialog.
    const QString start = cacheLastIconDir.isEmpty() ? QDir::homePath() : cacheLastIconDir;
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选择安装包的保存位置"), start,
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (chosen.isEmpty()) {
        return;
    }
    const QFileInfo info(chosen);
    // Kept even when the folder is refused because it cannot be written; the edit then keeps its
    // old text.
    cacheLastIconDir = info.canonicalFilePath();
    if (info.isDir() && info.isWritable()) {
        editOutputDir->setText(chosen);
    }
}
