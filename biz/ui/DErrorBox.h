#pragma once

#include <QString>

class QWidget;

// The information box titled "错误" with one OK button and no default button;
// a short form of DMessageBox::information.
class DErrorBox
{
public:
    static void show(QWidget* parent, const QString& text);

    // The question before overwriting a file: an information box titled "提示"
    // with Yes and No, No the default. True when the answer is Yes. It goes
    // through DMessageBox, so tests answer it with DMessageBox::setNextAnswer.
    static bool ask(QWidget* parent, const QString& text);
};
