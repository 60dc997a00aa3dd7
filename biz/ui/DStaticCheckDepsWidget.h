#pragma once

#include "DBizWidget.h"

class DStaticCheckDepsWidget : public DBizWidget
{
    Q_OBJECT

public:
    explicit DStaticCheckDepsWidget(QWidget* parent);
};
