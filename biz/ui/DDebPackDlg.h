#pragma once

#include "biz/ui/DPackMakerDlg.h"

class DDebPackWidget;

// The .deb maker's modal dialog (button "制作DEB包" of the main window).
class DDebPackDlg : public DPackMakerDlg
{
    Q_OBJECT

public:
    explicit DDebPackDlg(QWidget* parent);

    void initWidgets() override;

private:
    DDebPackWidget* widgetDebPack = nullptr;
};
