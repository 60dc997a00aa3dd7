/*
 * Switches between tools kept in a QMdiArea. Each registered tool is added as a frameless
 * subwindow, and its button carries the tool's address as a property. A click reads that address
 * back from the clicked button, maximises the matching tool and hides every other one. closeBiz
 * passes the shutdown on to each recorded tool.
 */
#include "DMdiSubWinManager.h"

#include <QMdiArea>
#include <QPushButton>
#include <QVariant>

#include "biz/ui/DBizWidget.h"

namespace {
// The only link from a button back to the tool it shows.
const char* const subWinAddressProperty = "subwinAddr";
}

DMdiSubWinManager::DMdiSubWinManager(QMdiArea* area, QObject* parent)
    : QObject(parent), mdiArea(area)
{
}

void DMdiSubWinManager::addSubWin(const std::string& name, QPushButton* button, DBizWidget* widget)
{
    addSubWin(TMdiSubWin(name, button, widget));
}

void DMdiSubWinManager::addSubWin(const TMdiSubWin& item)
{
    // An item with a null button or widget, or a manager without an area, is dropped without being
    // recorded.
    if (!item.btnSwitch || !item.bizWidget || !mdiArea)
        return;

    itemsOfSubWin.push_back(item);

    Qt::WindowFlags flags = Qt::FramelessWindowHint;
    flags &= ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    mdiArea->addSubWindow(item.bizWidget, flags);

    item.btnSwitch->setProperty(subWinAddressProperty,
                                QVariant::fromValue(reinterpret_cast<qlonglong>(item.bizWidget)));
    connect(item.btnSwitch, &QPushButton::clicked, this, &DMdiSubWinManager::onclickShiftSubWin);
}

void DMdiSubWinManager::clickSubWin(QPushButton* button)
{
    if (button)
        button->click();
}

void DMdiSubWinManager::onclickShiftSubWin(bool /*bChecked*/)
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button || !mdiArea)
        return;

    // A button without the property yields 0 from toLongLong, so an unregistered sender stops
    // here.
    const qlonglong address = button->property(subWinAddressProperty).toLongLong();
    if (address == 0)
        return;

    for (const TMdiSubWin& item : itemsOfSubWin) {
        if (reinterpret_cast<qlonglong>(item.bizWidget) == address) {
            item.bizWidget->showMaximized();
            item.bizWidget->setFocus();
        } else {
            item.bizWidget->hide();
        }
    }
}

void DMdiSubWinManager::closeBiz()
{
    for (const TMdiSubWin& item : itemsOfSubWin) {
        if (item.bizWidget)
            item.bizWidget->closeBiz();
    }
}
