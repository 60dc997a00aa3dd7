#pragma once

#include <QString>

class QWidget;

// The information box titled "错误" with one OK button and no default button;
// a short form of DMessageBox::information.
class DErrorBox
{
public:
    static void show(QWidget* parent, const QString& text);
};
