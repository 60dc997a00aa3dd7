#pragma once

#include "biz/ui/DPackMakerDlg.h"

class DRpmPackWidget;

// The .rpm maker's modal dialog (button "制作RPM包" of the main window).
class DRpmPackDlg : public DPackMakerDlg
{
    Q_OBJECT

public:
    explicit DRpmPackDlg(QWidget* parent);

    void initWidgets() override;

private:
    DRpmPackWidget* widgetRpmPack = nullptr;
};
