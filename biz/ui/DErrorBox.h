#pragma once

#include <QString>

#include <functional>

class QWidget;

// The information box titled "错误" with one OK button and no default button;
// a short form of DMessageBox::information.
class DErrorBox
{
public:
    static void show(QWidget* parent, const QString& text);

    // The question before overwriting a file: an information box titled "提示"
    // with Yes and No, No the default. True when the answer is Yes.
    static bool ask(QWidget* parent, const QString& text);
    // Tests answer questions without a window: while a hook is set, ask()
    // passes it the question's text and returns its answer.
    static void setAskHook(std::function<bool(const QString& text)> hook);
};
