/*
 * Declares the page for the desktop file and the icon, whose two select slots share selectFile.
 */
#pragma once

#include "DPageBaseInfo.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

// Page 4: the application's desktop file and icon.
class DPageAppAppearance : public DPageBaseInfo
{
    Q_OBJECT
public:
    explicit DPageAppAppearance(QWidget* parent);

    void init() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;

public slots:
    void onclickSelAppIcon();
    void onclickSelAppDesktopFile();

private:
    // lastDir is updated in place and must be the member for edit's row, so each row remembers its
    // own folder.
    void selectFile(const QString& title, const QString& filter, QString& lastDir, QLineEdit* edit);

    QCheckBox* checkShortcutOnStartMenu = nullptr;
    QCheckBox* checkShortcutOnDesktop = nullptr;
    QLineEdit* editDesktopPath = nullptr;
    QPushButton* btnSelDesktopPath = nullptr;
    QLineEdit* editIconPath = nullptr;
    QPushButton* btnSelIconPath = nullptr;
    QString strLastIconDir;
    QString strLastDesktopDir;
};
