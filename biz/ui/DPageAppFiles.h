#pragma once

#include "DPageBaseInfo.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

// Page 3: the application folder and its main executable.
class DPageAppFiles : public DPageBaseInfo
{
    Q_OBJECT
public:
    explicit DPageAppFiles(QWidget* parent);

    void init() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;

public slots:
    void onclickSelAppFilesDir();
    void onclickSelMainExePath();

public:
    // A folder the dialog returned: a readable folder goes into the edit in
    // canonical form, the form in which the main executable is stored too.
    // False when it was refused.
    bool applyAppFilesDir(const QString& chosen);

private:
    QLineEdit* editFilesDir = nullptr;
    QPushButton* btnSelFilesDir = nullptr;
    QLineEdit* editMainExePath = nullptr;
    QPushButton* btnSelMainExePath = nullptr;
    QCheckBox* checkAutoRun = nullptr;
    QString strLastDir;
};
