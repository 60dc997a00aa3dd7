/*
 * Builds the rpm maker dialog by creating a DRpmPackWidget and handing it, with its caption, to
 * the base's hostWidget.
 */
#include "biz/ui/DRpmPackDlg.h"

#include "biz/ui/DRpmPackWidget.h"

DRpmPackDlg::DRpmPackDlg(QWidget* parent)
    : DPackMakerDlg(parent)
{
}

void DRpmPackDlg::initWidgets()
{
    widgetRpmPack = new DRpmPackWidget(this);
    widgetRpmPack->setObjectName(QStringLiteral("widgetRpmPack"));
    hostWidget(QStringLiteral("RPM包制作"), widgetRpmPack);
}
