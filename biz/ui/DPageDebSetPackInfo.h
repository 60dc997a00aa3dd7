#pragma once

#include "biz/ui/DPageNameFields.h"

#include <QString>

class QLabel;
class QLineEdit;

// Page 1 of the DEB-set wizard: the installer's names and contact data, its
// icon, tessel-gui's window title and the output folder.
class DPageDebSetPackInfo : public DPageNameFields
{
    Q_OBJECT
public:
    explicit DPageDebSetPackInfo(QWidget* parent);

    void init() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;

public slots:
    virtual void updateAppIconPreview();
    void onclickSelAppIcon();
    void onclickSelAppInstallPackagePath();

private:
    QString cacheLastIconDir;
    QLineEdit* editIconPath = nullptr;
    QLineEdit* editTitle = nullptr;
    QLineEdit* editOutputDir = nullptr;
    QLabel* labelIconPreview = nullptr;
};
