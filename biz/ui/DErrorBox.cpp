/*
 * Thin wrappers that send the error notice and the overwrite question through DMessageBox, so
 * answers queued by tests reach both.
 */
#include "DErrorBox.h"

#include "biz/ui/DMessageBox.h"

void DErrorBox::show(QWidget* parent, const QString& text)
{
    DMessageBox::information(parent, QStringLiteral("错误"), text);
}

bool DErrorBox::ask(QWidget* parent, const QString& text)
{
    return DMessageBox::show(parent, QMessageBox::Information, QStringLiteral("提示"), text,
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}
