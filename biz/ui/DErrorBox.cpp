#include "DErrorBox.h"

#include <QMessageBox>

void DErrorBox::show(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("错误"), text, QMessageBox::Ok, parent);
    box.exec();
}
