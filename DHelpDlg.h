/*
 * Declares the help dialog on top of DBizDialog's init hooks; editHelp is null until initWidgets
 * runs, and is then owned by the dialog as its Qt child.
 */
#pragma once

#include "biz/ui/DBizDialog.h"

class QCloseEvent;
class QTextEdit;

// Shows corvane-gui's help page, read from the program's resources.
class DHelpDlg : public DBizDialog
{
    Q_OBJECT

public:
    explicit DHelpDlg(QWidget* parent);

    void init() override;
    void closeBiz() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QTextEdit* editHelp = nullptr;
};
