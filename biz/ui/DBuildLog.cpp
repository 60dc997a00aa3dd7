/*
 * Writes each build message to standard output with a millisecond timestamp, and to a text pane
 * where a new message can replace the last line instead of adding one.
 */
#include "biz/ui/DBuildLog.h"

#include <QDateTime>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

#include <cstdio>

void DBuildLog::printConsoleLine(const QString& message)
{
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    std::printf("[%s] %s\n", now.toUtf8().constData(), message.toUtf8().constData());
    // Redirected, standard output is fully buffered, and the last lines of a
    // build would otherwise wait for the next build or the program's end.
    std::fflush(stdout);
}

void DBuildLog::appendToPane(QTextEdit* pane, const QString& message, bool modifyLastLine)
{
    if (message.isEmpty()) {
        return;
    }
    if (modifyLastLine) {
        // Selects the last block's text and deletes it, then the paragraph break before it, so the
        // message takes that block's place; on a pane with one line, deletePreviousChar has
        // nothing to remove.
        QTextCursor cursor(pane->document());
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.deletePreviousChar();
    }
    appendPlainParagraph(pane, message);
    pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
}

void DBuildLog::appendPlainParagraph(QTextEdit* edit, const QString& text)
{
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one block; inserting another first would leave a blank first
    // line.
    if (!edit->document()->isEmpty()) {
        cursor.insertBlock();
    }
    cursor.insertText(text);
}
