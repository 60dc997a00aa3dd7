#pragma once

#include "DPageBaseInfo.h"

class QLineEdit;
class QPushButton;

// Page 5: the folder that receives the installer.
class DPageAppOtherInfo : public DPageBaseInfo
{
    Q_OBJECT
public:
    explicit DPageAppOtherInfo(QWidget* parent);

    void init() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;
    void setVisible(bool visible) override;

    // The output folder proposed for an application folder: its parent when that
    // can be written, else "<home>/tmp".
    static QString proposedOutputDir(const QString& localDir);

public slots:
    void onclickSelAppInstallPackagePath();

private:
    QLineEdit* editPackagePath = nullptr;
    QPushButton* btnSelPackagePath = nullptr;
    QString strLastDir;
};
