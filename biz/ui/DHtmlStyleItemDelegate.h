#pragma once

#include <QStyledItemDelegate>

// Draws an item as the style would, but with its display text rendered as HTML.
class DHtmlStyleItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit DHtmlStyleItemDelegate(QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // Sized from the laid-out document, not from the markup's raw characters,
    // so columns fit the text the user actually sees.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Only the display text is HTML: a tooltip, a path as a rule, is shown as
    // the plain text it is.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};
