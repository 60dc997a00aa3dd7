/*
 * Builds the page for the desktop file and the icon: two hidden shortcut checkboxes and two rows,
 * each a path edit with a "选择..." button, all registered as wizard fields that later steps read by
 * name. Both buttons go through selectFile. It opens a dialog at the row's last folder, or at the
 * home folder the first time, and fills the row's edit only with the canonical path of a readable
 * regular file.
 */
#include "DPageAppAppearance.h"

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

DPageAppAppearance::DPageAppAppearance(QWidget* parent)
    : DPageBaseInfo(parent)
{
}

void DPageAppAppearance::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DPageAppAppearance::initWidgets()
{
    auto* layout = new QVBoxLayout(this);
    checkShortcutOnStartMenu = new QCheckBox(QStringLiteral("在开始菜单上创建快捷方式"), this);
    checkShortcutOnDesktop = new QCheckBox(QStringLiteral("在桌面上创建快捷方式"), this);
    // They are hidden but still registered below, so their fields stay unchecked unless set from
    // code.
    checkShortcutOnStartMenu->setVisible(false);
    checkShortcutOnDesktop->setVisible(false);
    layout->addWidget(checkShortcutOnStartMenu);
    layout->addWidget(checkShortcutOnDesktop);

    // edit and button are references to the member pointers, so each call fills the members of its
    // own row.
    const auto addFileRow = [this, layout](const QString& label, const QString& placeholder, QLineEdit*& edit,
                                           QPushButton*& button) {
        layout->addSpacing(20);
        layout->addWidget(new QLabel(label, this));
        auto* row = new QHBoxLayout();
        edit = new QLineEdit(this);
        edit->setPlaceholderText(placeholder);
        button = new QPushButton(QStringLiteral("选择..."), this);
        row->addWidget(edit);
        row->addWidget(button);
        layout->addLayout(row);
    };
    addFileRow(QStringLiteral("应用软件桌面文件(.desktop文件)"), QStringLiteral("例如：/home/user/myapp/myapp.desktop"),
               editDesktopPath, btnSelDesktopPath);
    addFileRow(QStringLiteral("应用软件图标文件(jpg、png、svg）"), QStringLiteral("例如：/home/user/myapp/app.png"),
               editIconPath, btnSelIconPath);
    layout->addSpacing(20);
    layout->addStretch(1);
}

void DPageAppAppearance::initConnect()
{
    connect(btnSelIconPath, &QPushButton::clicked, this, &DPageAppAppearance::onclickSelAppIcon);
    connect(btnSelDesktopPath, &QPushButton::clicked, this, &DPageAppAppearance::onclickSelAppDesktopFile);
}

void DPageAppAppearance::initBiz()
{
    // No name ends in "*", so none of these fields is mandatory and an empty path does not hold
    // back Next.
    registerField(QStringLiteral("appIconPath"), editIconPath);
    registerField(QStringLiteral("appDesktopPath"), editDesktopPath);
    registerField(QStringLiteral("appCreateShortcutOnDesktop"), checkShortcutOnDesktop);
    registerField(QStringLiteral("appCreateShortcutOnStartMenu"), checkShortcutOnStartMenu);
}

void DPageAppAppearance::onclickSelAppIcon()
{
    selectFile(QStringLiteral("选择应用图标文件"),
               QStringLiteral("图标文件 (*.png *.bmp *.jpg *.jpeg *.gif *.svg);;所有文件 (*)"), strLastIconDir,
               editIconPath);
}

void DPageAppAppearance::onclickSelAppDesktopFile()
{
    selectFile(QStringLiteral("选择应用.desktop文件"), QStringLiteral("桌面desktop文件 (*.desktop );;所有文件 (*)"),
               strLastDesktopDir, editDesktopPath);
}

void DPageAppAppearance::selectFile(const QString& title, const QString& filter, QString& lastDir, QLineEdit* edit)
{
    DClearLibraryPath guard;
    const QString start = lastDir.isEmpty() ? QDir::homePath() : lastDir;
    const QString chosen = QFileDialog::getOpenFileName(this, title, start, filter);
    if (chosen.isEmpty()) {
        return;
    }
    const QFileInfo info(chosen);
    // The last folder is kept even when the file is then refused, so the next dialog opens there.
    lastDir = QFileInfo(info.absolutePath()).canonicalFilePath();
    // Anything else, such as a folder or an unreadable file, leaves the edit unchanged and shows
    // no message.
    if (info.isFile() && info.isReadable()) {
        edit->setText(info.canonicalFilePath());
    }
}
