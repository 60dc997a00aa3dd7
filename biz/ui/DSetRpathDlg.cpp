/*
 * Hosts the RPATH tool in a dialog whose vertical layout holds one DSetRpathWidget, which
 * stretches to fill it. The dialog's connect, business and close steps do nothing.
 */
#include "biz/ui/DSetRpathDlg.h"

#include "biz/ui/DSetRpathWidget.h"

#include <QCloseEvent>
#include <QVBoxLayout>

DSetRpathDlg::DSetRpathDlg(QWidget* parent)
    : DBizDialog(parent)
{
}

void DSetRpathDlg::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DSetRpathDlg::closeBiz() {}
void DSetRpathDlg::initConnect() {}
void DSetRpathDlg::initBiz() {}
void DSetRpathDlg::closeEvent(QCloseEvent* /*event*/) {}

void DSetRpathDlg::initWidgets()
{
    setWindowTitle(QStringLiteral("rpath设置"));
    setMinimumSize(720, 200);
    auto* layout = new QVBoxLayout(this);
    widgetSetRpath = new DSetRpathWidget(this);
    widgetSetRpath->setObjectName(QStringLiteral("widgetSetRpath"));
    layout->addWidget(widgetSetRpath, 1);
    // init() builds the child's fields and connects its buttons. Without this call the dialog
    // would show an empty widget.
    widgetSetRpath->init();
}
