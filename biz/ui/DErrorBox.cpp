#include "DErrorBox.h"

#include "biz/ui/DMessageBox.h"

void DErrorBox::show(QWidget* parent, const QString& text)
{
    DMessageBox::information(parent, QStringLiteral("错误"), text);
}
