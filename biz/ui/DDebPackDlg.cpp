/*
 * Builds the .deb maker dialog by creating its form widget and handing it, with its title, to the
 * base dialog's hostWidget.
 */
#include "biz/ui/DDebPackDlg.h"

#include "biz/ui/DDebPackWidget.h"

DDebPackDlg::DDebPackDlg(QWidget* parent)
    : DPackMakerDlg(parent)
{
}

void DDebPackDlg::initWidgets()
{
    widgetDebPack = new DDebPackWidget(this);
    widgetDebPack->setObjectName(QStringLiteral("widgetDebPack"));
    hostWidget(QStringLiteral("deb包制作"), widgetDebPack);
}
