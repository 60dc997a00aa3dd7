/*
 * Empty defaults for the init hooks, so a dialog overrides only the steps it needs.
 */
#include "DBizDialog.h"

DBizDialog::DBizDialog(QWidget* parent)
    : QDialog(parent)
{
}

void DBizDialog::init() {}
void DBizDialog::closeBiz() {}
void DBizDialog::saveToConfig() {}
void DBizDialog::initFromConfig() {}
void DBizDialog::initWidgets() {}
void DBizDialog::initConnect() {}
void DBizDialog::initBiz() {}
void DBizDialog::initTimer() {}
