#pragma once

#include <string>

class QPushButton;
class DBizWidget;

// One tool registered in the tool area, with the button that shows it.
// Neither pointer is owned.
struct TMdiSubWin
{
    TMdiSubWin(const std::string& name, QPushButton* button, DBizWidget* widget)
        : subWinName(name), btnSwitch(button), bizWidget(widget)
    {
    }

    std::string subWinName;
    QPushButton* btnSwitch = nullptr;
    DBizWidget* bizWidget = nullptr;
};
