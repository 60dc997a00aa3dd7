/*
 * Empty defaults for the tool hooks, so a subclass overrides only what it needs, plus a paint step
 * that lets style sheets draw the widget's background.
 */
#include "DBizWidget.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

DBizWidget::DBizWidget(QWidget* parent)
    : QWidget(parent)
{
}

void DBizWidget::init() {}
void DBizWidget::closeBiz() {}
void DBizWidget::saveToConfig() {}
void DBizWidget::initFromConfig() {}
void DBizWidget::initWidgets() {}
void DBizWidget::initConnect() {}
void DBizWidget::initBiz() {}
void DBizWidget::initTimer() {}

void DBizWidget::paintEvent(QPaintEvent* /*event*/)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
