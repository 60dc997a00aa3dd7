/*
 * Base of the last wizard page, holding a read-only overview pane and a read-only log pane. On
 * every show it asks the subclass to refill the overview, scrolls it to the top, empties the log
 * and lets the create button work again. On hide it empties the overview.
 */
#include "biz/ui/DPageCreatePackageBase.h"

#include "biz/ui/DBuildLog.h"

#include <QLabel>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

DPageCreatePackageBase::DPageCreatePackageBase(QWidget* parent)
    : DPageBaseInfo(parent)
{
}

void DPageCreatePackageBase::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DPageCreatePackageBase::initWidgets()
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("配置信息概览"), this));
    editOverview = new QTextEdit(this);
    editOverview->setObjectName(QStringLiteral("editOverview"));
    editOverview->setReadOnly(true);
    layout->addWidget(editOverview);
    layout->addWidget(new QLabel(QStringLiteral("处理过程"), this));
    editLog = new QTextEdit(this);
    editLog->setObjectName(QStringLiteral("editLog"));
    editLog->setReadOnly(true);
    layout->addWidget(editLog);
}

void DPageCreatePackageBase::initConnect()
{
}

void DPageCreatePackageBase::initBiz()
{
}

void DPageCreatePackageBase::updateHandleMessage(const QString& message, bool modifyLastLine)
{
    DBuildLog::appendToPane(editLog, message, modifyLastLine);
}

void DPageCreatePackageBase::clearHandleMessage()
{
    editLog->clear();
}

void DPageCreatePackageBase::setOverviewLines(const QStringList& lines)
{
    editOverview->clear();
    for (const QString& line : lines) {
        DBuildLog::appendPlainParagraph(editOverview, line);
    }
}

void DPageCreatePackageBase::setVisible(bool visible)
{
    DPageBaseInfo::setVisible(visible);
    if (visible) {
        // The overview is rewritten first, then the cursor and scroll bar go back to the top so
        // the first setting is in view.
        updateAppPackInfo();
        editOverview->moveCursor(QTextCursor::Start);
        editOverview->verticalScrollBar()->setValue(0);
        // The log of an earlier build is dropped, and enableCreate comes last so a build can start
        // only once the overview is current.
        clearHandleMessage();
        enableCreate();
    } else {
        editOverview->clear();
    }
}

bool DPageCreatePackageBase::validatePage()
{
    return false;
}
