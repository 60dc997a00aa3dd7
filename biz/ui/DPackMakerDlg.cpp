/*
 * Hosts one DPackMakerWidget as the whole content of a dialog. The hooks do no work, and
 * closeEvent leaves the event accepted, so closing is never held back.
 */
#include "biz/ui/DPackMakerDlg.h"

#include "biz/ui/DPackMakerWidget.h"

#include <QCloseEvent>
#include <QVBoxLayout>

DPackMakerDlg::DPackMakerDlg(QWidget* parent)
    : DBizDialog(parent)
{
}

void DPackMakerDlg::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DPackMakerDlg::closeBiz()
{
}

void DPackMakerDlg::initConnect()
{
}

void DPackMakerDlg::initBiz()
{
}

void DPackMakerDlg::closeEvent(QCloseEvent* /*event*/)
{
}

void DPackMakerDlg::hostWidget(const QString& title, DPackMakerWidget* widget)
{
    setWindowTitle(title);
    setMinimumSize(800, 600);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(widget, 1);
    // The maker builds its own widgets only after it has been placed in the layout.
    widget->init();
}
