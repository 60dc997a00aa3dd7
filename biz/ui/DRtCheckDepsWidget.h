#pragma once

#include "DBizWidget.h"

class DRtCheckDepsWidget : public DBizWidget
{
    Q_OBJECT

public:
    explicit DRtCheckDepsWidget(QWidget* parent);
};
