/*
 * Draws each item's display text as HTML, while the current style still draws the background,
 * selection, check box, icon and focus. paint and sizeHint build the same margin-free document
 * from the display role, so what is drawn matches the size reported. Tooltips skip HTML entirely.
 */
#include "DHtmlStyleItemDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>
#include <QtMath>

namespace {

QStyle* styleOf(const QStyleOptionViewItem& option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

// One document setup for painting and sizing, so both agree on the layout.
void setUpDocument(QTextDocument& document, const QString& html)
{
    document.setHtml(html);
    document.setDocumentMargin(0);
}

}

DHtmlStyleItemDelegate::DHtmlStyleItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void DHtmlStyleItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    QStyleOptionViewItem itemOption = option;
    // Set before initStyleOption, so an alignment role on the item can still replace it.
    itemOption.displayAlignment = Qt::AlignVCenter;
    initStyleOption(&itemOption, index);

    const QString html = index.data(Qt::DisplayRole).toString();
    QStyle* style = styleOf(itemOption);
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &itemOption, itemOption.widget);
    const QRect focusRect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &itemOption, itemOption.widget);

    QTextDocument document;
    setUpDocument(document, html);

    // With the text cleared, the style draws everything but the text, and the text area is left
    // for the document.
    itemOption.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &itemOption, painter, itemOption.widget);

    painter->save();
    painter->translate(textRect.topLeft() - QPoint(0, 1));
    // The clip is in translated coordinates and has the focus rectangle's size, so markup wider
    // than the cell is cut there. ReplaceClip discards any earlier clip.
    painter->setClipRect(QRect(0, 0, focusRect.width(), focusRect.height()), Qt::ReplaceClip);
    document.drawContents(painter);
    painter->restore();
}

QSize DHtmlStyleItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem itemOption = option;
    initStyleOption(&itemOption, index);

    QTextDocument document;
    setUpDocument(document, index.data(Qt::DisplayRole).toString());

    // The style still accounts for icon, check box and text margins; the
    // document supplies the text's own extent.
    itemOption.text.clear();
    QSize size = styleOf(itemOption)->sizeFromContents(QStyle::CT_ItemViewItem, &itemOption, QSize(), itemOption.widget);
    // Example: a style extent of 40x20 with a document 85.3 wide and 22.1 tall gives 126x23.
    size.rwidth() += qCeil(document.idealWidth());
    size.setHeight(qMax(size.height(), qCeil(document.size().height())));
    return size;
}

bool DHtmlStyleItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                       const QModelIndex& index)
{
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QVariant tip = index.data(Qt::ToolTipRole);
    // Non-tooltip events, non-string tips and empty tips fall back to the base delegate.
    if (tip.userType() != QMetaType::QString || tip.toString().isEmpty())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // WhiteSpaceNoWrap keeps a long path on one line. The item's rect hides the tip once the
    // pointer leaves it.
    QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(tip.toString(), Qt::WhiteSpaceNoWrap),
                       view->viewport(), option.rect);
    return true;
}
