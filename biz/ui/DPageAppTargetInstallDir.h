#pragma once

#include "DPageBaseInfo.h"

class QLineEdit;

// Page 2: where the application goes on the end user's machine.
class DPageAppTargetInstallDir : public DPageBaseInfo
{
    Q_OBJECT
public:
    explicit DPageAppTargetInstallDir(QWidget* parent);

    void init() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;
    // Refuses what velloc-gui would refuse in the installer it is built into.
    bool validatePage() override;

private:
    QLineEdit* editDefaultParentDir = nullptr;
    QLineEdit* editInstallDir = nullptr;
};
