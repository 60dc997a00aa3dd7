#include "DErrorBox.h"

#include "biz/ui/DMessageBox.h"

namespace {
std::function<bool(const QString&)>& askHook()
{
    static std::function<bool(const QString&)> hook;
    return hook;
}
} // namespace

void DErrorBox::show(QWidget* parent, const QString& text)
{
    DMessageBox::information(parent, QStringLiteral("错误"), text);
}

bool DErrorBox::ask(QWidget* parent, const QString& text)
{
    if (askHook())
        return askHook()(text);
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void DErrorBox::setAskHook(std::function<bool(const QString& text)> hook)
{
    askHook() = std::move(hook);
}
