#pragma once

#include <QObject>

#include <string>
#include <vector>

#include "TMdiSubWin.h"

class QMdiArea;

// Keeps the tools that live permanently in the tool area: each is shown,
// maximised, by its own button, with the others hidden.
class DMdiSubWinManager : public QObject
{
    Q_OBJECT

public:
    DMdiSubWinManager(QMdiArea* area, QObject* parent);

    void addSubWin(const std::string& name, QPushButton* button, DBizWidget* widget);
    void addSubWin(const TMdiSubWin& item);
    void clickSubWin(QPushButton* button);
    void closeBiz();

public slots:
    void onclickShiftSubWin(bool bChecked);

private:
    std::vector<TMdiSubWin> itemsOfSubWin;
    QMdiArea* mdiArea = nullptr;
};
