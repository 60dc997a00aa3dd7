#pragma once

#include "biz/ui/DBizDialog.h"

class DPackMakerWidget;
class QCloseEvent;

// The modal host of a package maker. It closes at any time, also during a
// build: the widget's destruction then ends the child.
class DPackMakerDlg : public DBizDialog
{
    Q_OBJECT

public:
    explicit DPackMakerDlg(QWidget* parent);

    void init() override;
    void closeBiz() override;
    void initConnect() override;
    void initBiz() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Titles the dialog and fills it with the maker, then initialises the maker.
    void hostWidget(const QString& title, DPackMakerWidget* widget);
};
