#include "DStaticCheckDepsWidget.h"

DStaticCheckDepsWidget::DStaticCheckDepsWidget(QWidget* parent)
    : DBizWidget(parent)
{
}
