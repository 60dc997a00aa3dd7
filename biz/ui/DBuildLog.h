#pragma once

#include <QString>

class QTextEdit;

// The two outputs of a wizard's build report: the console line on standard
// output and the line in the log pane of the wizard's last page.
class DBuildLog
{
public:
    // "[time] message\n" on standard output, flushed at once.
    static void printConsoleLine(const QString& message);

    // The log pane rule: an empty message changes nothing; with modifyLastLine
    // the pane's last line is replaced; the message is added as plain text.
    static void appendToPane(QTextEdit* pane, const QString& message, bool modifyLastLine);

    // One paragraph of plain text: names and paths typed by the user must never
    // be read as markup.
    static void appendPlainParagraph(QTextEdit* edit, const QString& text);
};
