/*
 * Shows modal message boxes, with a hook for tests. Answers queued by setNextAnswer are used first
 * in, first out, in place of showing a box, and each box answered this way is recorded for
 * takeAnsweredBoxes. Every helper goes through show, so a queued answer covers information,
 * warning and question alike.
 */
#include "biz/ui/DMessageBox.h"

namespace {

// Touched on the GUI thread only, as the boxes themselves are.
QList<QMessageBox::StandardButton>& queuedAnswers()
{
    static QList<QMessageBox::StandardButton> answers;
    return answers;
}

QList<DMessageBox::TBoxInfo>& answeredBoxes()
{
    static QList<DMessageBox::TBoxInfo> boxes;
    return boxes;
}

} // namespace

void DMessageBox::information(QWidget* parent, const QString& title, const QString& text)
{
    show(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}

void DMessageBox::warning(QWidget* parent, const QString& title, const QString& text)
{
    show(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
}

bool DMessageBox::question(QWidget* parent, const QString& title, const QString& text)
{
    return show(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

QMessageBox::StandardButton DMessageBox::show(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton)
{
    // When an answer is queued, no box appears and defaultButton is ignored. The queued button is
    // returned even if it is not among buttons.
    if (!queuedAnswers().isEmpty()) {
        TBoxInfo info;
        info.icon = icon;
        info.title = title;
        info.text = text;
        info.buttons = buttons;
        info.answer = queuedAnswers().takeFirst();
        answeredBoxes().append(info);
        return info.answer;
    }
    QMessageBox box(icon, title, text, buttons, parent);
    // Plain text, so characters in a path that look like markup show as written.
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    box.exec();
    const QMessageBox::StandardButton chosen = box.standardButton(box.clickedButton());
    // A box closed without a button: a question counts as answered No.
    if (chosen == QMessageBox::NoButton)
        return buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok;
    return chosen;
}

void DMessageBox::setNextAnswer(QMessageBox::StandardButton answer)
{
    queuedAnswers().append(answer);
}

void DMessageBox::clearNextAnswers()
{
    // Drops only the pending answers. Boxes already recorded stay until takeAnsweredBoxes.
    queuedAnswers().clear();
}

QList<DMessageBox::TBoxInfo> DMessageBox::takeAnsweredBoxes()
{
    QList<TBoxInfo> boxes;
    // The swap returns the record and leaves it empty, so each call returns only the boxes
    // answered since the previous call.
    boxes.swap(answeredBoxes());
    return boxes;
}
