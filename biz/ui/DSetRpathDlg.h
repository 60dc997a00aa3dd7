#pragma once

#include "biz/ui/DBizDialog.h"

class QCloseEvent;
class DSetRpathWidget;

// The modal host of the RPATH tool.
class DSetRpathDlg : public DBizDialog
{
    Q_OBJECT

public:
    explicit DSetRpathDlg(QWidget* parent);

    void init() override;
    void closeBiz() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;

protected:
    // Empty: the event stays accepted, so the dialog always closes.
    void closeEvent(QCloseEvent* event) override;

    DSetRpathWidget* widgetSetRpath = nullptr;
};
