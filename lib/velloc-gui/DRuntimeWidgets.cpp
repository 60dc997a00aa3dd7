/*
 * Small builders for the description block: labels that show text as it is, centred rows, fallback
 * texts, icon loading with a fallback, and the root offer's visibility.
 */
#include "lib/velloc-gui/DRuntimeWidgets.h"

#include "lib/velloc-gui/DVellocUtil.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>

QLabel* DRuntimeWidgets::plainLabel(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QHBoxLayout* DRuntimeWidgets::centredRow(QWidget* first, QWidget* second)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(first);
    if (second) {
        row->addSpacing(20);
        row->addWidget(second);
    }
    row->addStretch();
    return row;
}

QString DRuntimeWidgets::textOr(const std::string& value, const QString& fallback)
{
    return value.empty() ? fallback : QString::fromStdString(value);
}

QPixmap DRuntimeWidgets::loadIcon(const QString& path, const QString& fallback)
{
    QPixmap pixmap;
    const QFileInfo file(path);
    // An empty path or one that is not a regular file goes straight to the fallback, as does a
    // file that fails to load.
    if (!path.isEmpty() && file.isFile())
        pixmap.load(file.canonicalFilePath());
    if (pixmap.isNull())
        pixmap.load(fallback);
    return pixmap;
}

void DRuntimeWidgets::showRootTip(bool show, QWidget* tipBefore, QWidget* button, QWidget* tipAfter)
{
    // Whatever show says, a process running as root hides all three widgets.
    if (DVellocUtil::getCurrentUser() == QLatin1String("root"))
        show = false;
    tipBefore->setVisible(show);
    button->setVisible(show);
    tipAfter->setVisible(show);
}
