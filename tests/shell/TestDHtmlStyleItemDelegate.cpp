/*
 * Checks that DHtmlStyleItemDelegate draws an item's text as rich text. Markup must be rendered
 * rather than shown, bold, colour and highlight must change the pixels, and coloured text must
 * stay coloured on a selected row. Drawing must stay inside the item rectangle, and size hints
 * must follow the laid-out document. Each case paints one model item into a white 400x40 image
 * through the delegate, then compares whole images or counts pixels that match a predicate.
 */
#include <QtTest>

#include <QApplication>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include "biz/ui/DHtmlStyleItemDelegate.h"

namespace {
const QSize canvasSize(400, 40);
const QColor canvasColor(Qt::white);

// Builds the option a view would pass, using the application's palette and font so that renders
// from different cases are comparable; selected adds State_Selected.
QStyleOptionViewItem optionFor(const QRect& rect, bool selected)
{
    QStyleOptionViewItem option;
    option.rect = rect;
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    if (selected)
        option.state |= QStyle::State_Selected;
    option.palette = QApplication::palette();
    option.font = QApplication::font();
    option.fontMetrics = QFontMetrics(option.font);
    option.decorationSize = QSize(16, 16);
    return option;
}

// The item rectangle defaults to the whole canvas; a narrower one lets a case check clipping,
// since the canvas itself stays 400 pixels wide.
QImage render(const QString& text, const QRect& rect = QRect(QPoint(0, 0), canvasSize),
              bool selected = false)
{
    QStandardItemModel model;
    model.appendRow(new QStandardItem(text));
    DHtmlStyleItemDelegate delegate(nullptr);

    QImage image(canvasSize, QImage::Format_ARGB32);
    image.fill(canvasColor);
    QPainter painter(&image);
    delegate.paint(&painter, optionFor(rect, selected), model.index(0, 0));
    painter.end();
    return image;
}

// Counting starts at column fromX. With fromX 130, only ink right of a 120-wide item plus a
// 10-pixel margin is counted.
int countPixels(const QImage& image, const std::function<bool(const QColor&)>& match,
                int fromX = 0)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = fromX; x < image.width(); ++x)
            if (match(image.pixelColor(x, y)))
                ++count;
    return count;
}

bool isStrongRed(const QColor& c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; }
// Any pixel that differs from the white fill counts as drawn, including antialiased edges.
bool isInk(const QColor& c) { return c != canvasColor; }

QSize hintFor(const QAbstractItemDelegate& delegate, const QString& text, bool withIcon = false)
{
    QStandardItemModel model;
    auto* item = new QStandardItem(text);
    if (withIcon) {
        QPixmap icon(16, 16);
        icon.fill(Qt::blue);
        item->setIcon(QIcon(icon));
    }
    model.appendRow(item);
    return delegate.sizeHint(optionFor(QRect(0, 0, 100, 20), false), model.index(0, 0));
}
}

class TestDHtmlStyleItemDelegate : public QObject
{
    Q_OBJECT

private slots:
    void plainTextIsDrawn()
    {
        QVERIFY(countPixels(render(QStringLiteral("libc.so.6")), isInk) > 0);
    }

    void markupIsRenderedNotShown_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("plain");
        QTest::newRow("span") << "<span>libz.so.1</span>" << "libz.so.1";
        QTest::newRow("entity") << "a &amp; b" << "a &amp; b";
        // A font tag with no attributes must leave the output pixel-identical to the bare text.
        QTest::newRow("empty font") << "<font>库文件</font>" << "库文件";
    }

    void markupIsRenderedNotShown()
    {
        QFETCH(QString, html);
        QFETCH(QString, plain);
        QCOMPARE(render(html), render(plain));
    }

    void boldAndColourChangePixels_data()
    {
        QTest::addColumn<QString>("html");
        QTest::newRow("bold") << "<b>libssl.so.3</b>";
        QTest::newRow("colour") << "<span style=\"color:#ff0000\">libssl.so.3</span>";
        QTest::newRow("highlight") << "lib<span style=\"background-color:#ffff00\">ssl</span>.so.3";
    }

    void boldAndColourChangePixels()
    {
        QFETCH(QString, html);
        QVERIFY(render(html) != render(QStringLiteral("libssl.so.3")));
    }

    void colouredTextKeepsItsColourWhenSelected()
    {
        const QString html = QStringLiteral("<font color=\"#ff0000\">缺失 libfoo.so</font>");
        // The plain string gives a baseline of no strong red, so any red in the marked render
        // comes from the markup.
        QCOMPARE(countPixels(render(QStringLiteral("缺失 libfoo.so")), isStrongRed), 0);
        QVERIFY(countPixels(render(html), isStrongRed) > 0);

        const QImage selected = render(html, QRect(QPoint(0, 0), canvasSize), true);
        const QColor highlight = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
        // Highlight pixels show that the selection background was painted. Red pixels show that
        // the text colour was not replaced by the selected-text colour.
        QVERIFY(countPixels(selected, [&](const QColor& c) { return c == highlight; }) > 0);
        QVERIFY(countPixels(selected, isStrongRed) > 0);
    }

    void wideTextIsClippedToTheItem()
    {
        const QString wide = QString(QStringLiteral("/usr/lib/aarch64-linux-gnu/")).repeated(6);
        const int itemWidth = 120;
        const int beyond = itemWidth + 10;
        QVERIFY(countPixels(render(wide), isInk, beyond) > 0);
        // The wide text reaches past column 130 on the full canvas, so a zero count on the narrow
        // render shows clipping rather than short text.
        QCOMPARE(countPixels(render(wide, QRect(0, 0, itemWidth, canvasSize.height())), isInk, beyond), 0);
    }

    void sizeHintFollowsTheDocument()
    {
        DHtmlStyleItemDelegate delegate(nullptr);
        const QString plain = QStringLiteral("libm.so.6");
        const QString marked = QStringLiteral("<span style=\"color:#ff0000\">libm.so.6</span>");

        // Equal hints for marked and plain text show that the hint comes from the laid-out
        // document, not from the raw string length.
        QCOMPARE(hintFor(delegate, marked), hintFor(delegate, plain));
        // The base delegate would size the item by the markup's raw characters.
        QStyledItemDelegate rawDelegate;
        QVERIFY(hintFor(rawDelegate, marked).width() > hintFor(delegate, marked).width());

        QVERIFY(hintFor(delegate, QStringLiteral("<b>") + plain + QStringLiteral("</b>")).width()
                >= hintFor(delegate, plain).width());
        QVERIFY(hintFor(delegate, plain + plain).width() > hintFor(delegate, plain).width());
        QVERIFY(hintFor(delegate, QStringLiteral("one<br>two")).height()
                > hintFor(delegate, QStringLiteral("one")).height());
        // The icon adds decoration width to the hint, so the hint grows wider for the same text.
        QVERIFY(hintFor(delegate, plain, true).width() > hintFor(delegate, plain).width());
    }
};

QTEST_MAIN(TestDHtmlStyleItemDelegate)
#include "TestDHtmlStyleItemDelegate.moc"
