/*
 * Checks that DBizWidget paints a background only when a style sheet asks for one, and that the
 * base init of DBizWidget and DBizDialog adds nothing. Each widget is rendered off screen into a
 * 60x40 image, and the pixel at its centre is read.
 */
#include <QtTest>

#include "biz/ui/DBizDialog.h"
#include "biz/ui/DBizWidget.h"

namespace {
QImage renderWidget(QWidget& widget)
{
    widget.resize(60, 40);
    QImage image(widget.size(), QImage::Format_ARGB32);
    // Starting transparent means an unpainted background reads back as alpha 0, so the
    // no-style-sheet case can tell painting from its absence.
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}
}

class TestDBizWidget : public QObject
{
    Q_OBJECT

private slots:
    void styleSheetBackgroundIsPainted()
    {
        DBizWidget widget(nullptr);
        widget.setStyleSheet(QStringLiteral("background-color: rgb(255, 0, 0);"));
        QCOMPARE(renderWidget(widget).pixelColor(30, 20), QColor(255, 0, 0));
    }

    void noStyleSheetPaintsNoBackground()
    {
        DBizWidget widget(nullptr);
        QCOMPARE(renderWidget(widget).pixelColor(30, 20).alpha(), 0);
    }

    void baseInitBuildsNothing()
    {
        DBizWidget widget(nullptr);
        widget.init();
        QVERIFY(widget.children().isEmpty());

        DBizDialog dialog(nullptr);
        const int before = dialog.children().size();
        dialog.init();
        QCOMPARE(dialog.children().size(), before);
        QVERIFY(!dialog.layout());
    }
};

QTEST_MAIN(TestDBizWidget)
#include "TestDBizWidget.moc"
