/*
 * A read-only help dialog: init creates a text view that fills the dialog with stretch 1, then
 * loads an HTML page from the Qt resource system into it, decoded as UTF-8.
 */
#include "DHelpDlg.h"

#include <QCloseEvent>
#include <QFile>
#include <QTextEdit>
#include <QVBoxLayout>

DHelpDlg::DHelpDlg(QWidget* parent)
    : DBizDialog(parent)
{
}

// initBiz writes to editHelp, which stays null until initWidgets creates it, so this order must
// hold.
void DHelpDlg::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DHelpDlg::closeBiz()
{
}

void DHelpDlg::initWidgets()
{
    setWindowTitle(QStringLiteral("帮助 - Corvane"));
    setMinimumSize(800, 600);
    auto* layout = new QVBoxLayout(this);
    editHelp = new QTextEdit(this);
    editHelp->setReadOnly(true);
    layout->addWidget(editHelp, 1);
}

void DHelpDlg::initConnect()
{
}

void DHelpDlg::initBiz()
{
    // A missing page leaves the view empty; there is nothing useful to report.
    QFile page(QStringLiteral(":/corvane-gui/data/help.html"));
    if (!page.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = page.readAll();
    page.close();
    editHelp->setHtml(QString::fromUtf8(bytes));
}

void DHelpDlg::closeEvent(QCloseEvent* /*event*/)
{
}
