#include "DRtCheckDepsWidget.h"

DRtCheckDepsWidget::DRtCheckDepsWidget(QWidget* parent)
    : DBizWidget(parent)
{
}
