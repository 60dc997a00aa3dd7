#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

class QWidget;

// Every message box of the three programs goes through here: an information
// or warning box with one OK button, or a question with Yes and No. The text
// is always shown as plain text, since it often holds a path, and a path may
// hold "<" or "&".
//
// Tests answer boxes without showing them: each setNextAnswer() answers one
// box, in order, and the boxes answered that way are kept for takeAnsweredBoxes().
class DMessageBox
{
public:
    struct TBoxInfo {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
    };

    // Information icon, one OK button, no default button.
    static void information(QWidget* parent, const QString& title, const QString& text);
    // Warning icon, one OK button.
    static void warning(QWidget* parent, const QString& title, const QString& text);
    // Question with Yes and No, No the default; true when Yes was chosen.
    static bool question(QWidget* parent, const QString& title, const QString& text);

    static QMessageBox::StandardButton show(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // The test hook. Boxes are shown normally once no answer is queued.
    static void setNextAnswer(QMessageBox::StandardButton answer);
    static void clearNextAnswers();
    static QList<TBoxInfo> takeAnsweredBoxes();
};
