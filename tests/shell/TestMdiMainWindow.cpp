/*
 * Checks MdiMainWindow after init: the order and spacing of the top dock's button row; the window
 * title, minimum size and dock placement; that the static analysis tool starts shown and that
 * buttons switch tools; the bottom status row with its help button and build information; the
 * build information text itself; and the help dialog's title, page headings and modal behaviour.
 * Tools are found by type and buttons by their visible text. Resources are loaded once, before any
 * case runs.
 */
#include <QtTest>

#include <QApplication>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>

#include <gnu/libc-version.h>

#include "resources/CorvaneResources.h"
#include "DHelpDlg.h"
#include "biz/ui/DRtCheckDepsWidget.h"
#include "biz/ui/DStaticCheckDepsWidget.h"
#include "MdiMainWindow.h"
#include "tests/fixtures/ModalCatcher.h"

namespace {
// Spacers between button groups must be 20 pixels wide, the negation of this value.
const int spacingMarker = -20;

QHBoxLayout* buttonRow(MdiMainWindow& window)
{
    // The row is the first item of the layout inside the dock named quorrelDockRoot. Any missing
    // step yields nullptr, so the caller's QVERIFY fails instead of crashing.
    auto* dock = window.findChild<QDockWidget*>(QStringLiteral("quorrelDockRoot"));
    if (!dock || !dock->widget() || !dock->widget()->layout())
        return nullptr;
    QLayoutItem* first = dock->widget()->layout()->itemAt(0);
    return first ? qobject_cast<QHBoxLayout*>(first->layout()) : nullptr;
}

QPushButton* buttonWithText(MdiMainWindow& window, const QString& text)
{
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// A tool counts as shown only when it is visible and its parent QMdiSubWindow is maximised.
bool isShownMaximised(QWidget* tool)
{
    auto* frame = qobject_cast<QMdiSubWindow*>(tool->parentWidget());
    return tool->isVisible() && frame && frame->isMaximized();
}
}

class TestMdiMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initCorvaneResources(); }

    void windowIconLoads()
    {
        // The .ico needs Qt's image-format plugin as well as the resource itself.
        const QImage icon(QStringLiteral(":/corvane-gui/images/rainbow.ico"));
        QVERIFY(!icon.isNull());
        QVERIFY(icon.width() >= 32);
    }

    void buttonBarInLayoutOrder()
    {
        MdiMainWindow window(nullptr);
        window.init();
        QHBoxLayout* row = buttonRow(window);
        QVERIFY(row);

        const QStringList expected{
            QStringLiteral("静态分析"), QStringLiteral("运行时分析"), QStringLiteral("RPATH设置"), QString(),
            QStringLiteral("制作应用安装包"), QStringLiteral("制作DEB包"), QStringLiteral("制作RPM包"), QString(),
            QStringLiteral("制作DEB集合安装包"), QStringLiteral("制作SQUASHFS文件")};
        // The ten expected entries plus one trailing expanding spacer; each empty string in the
        // list marks a fixed spacer between groups.
        QCOMPARE(row->count(), expected.size() + 1);
        for (int i = 0; i < expected.size(); ++i) {
            QLayoutItem* item = row->itemAt(i);
            if (expected[i].isEmpty()) {
                QSpacerItem* spacer = item->spacerItem();
                QVERIFY2(spacer, qPrintable(QStringLiteral("item %1 is not a spacing").arg(i)));
                QCOMPARE(spacer->sizeHint().width(), -spacingMarker);
                QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
            } else {
                auto* button = qobject_cast<QPushButton*>(item->widget());
                QVERIFY2(button, qPrintable(QStringLiteral("item %1 is not a button").arg(i)));
                QCOMPARE(button->text(), expected[i]);
                // Zero stretch on every button leaves all spare width to the trailing spacer.
                QCOMPARE(row->stretch(i), 0);
            }
        }
        QSpacerItem* tail = row->itemAt(expected.size())->spacerItem();
        QVERIFY(tail);
        QCOMPARE(tail->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    }

    void windowFrame()
    {
        MdiMainWindow window(nullptr);
        window.init();
        QCOMPARE(window.windowTitle(), QStringLiteral("Corvane"));
        QCOMPARE(window.minimumSize(), QSize(1024, 600));
        QVERIFY(qobject_cast<QMdiArea*>(window.centralWidget()));
        const QList<QDockWidget*> docks = window.findChildren<QDockWidget*>();
        QCOMPARE(docks.size(), 2);
        for (QDockWidget* dock : docks)
            QCOMPARE(dock->features(), QDockWidget::NoDockWidgetFeatures);
        // The case relies on the top dock being found first and the bottom dock second.
        QCOMPARE(window.dockWidgetArea(docks[0]), Qt::TopDockWidgetArea);
        QCOMPARE(window.dockWidgetArea(docks[1]), Qt::BottomDockWidgetArea);
    }

    void staticAnalysisFirstThenSwitch()
    {
        MdiMainWindow window(nullptr);
        window.init();
        window.show();
        auto* staticTool = window.findChild<DStaticCheckDepsWidget*>();
        auto* runtimeTool = window.findChild<DRtCheckDepsWidget*>();
        QVERIFY(staticTool && runtimeTool);

        QVERIFY(isShownMaximised(staticTool));
        QVERIFY(!runtimeTool->isVisible());

        buttonWithText(window, QStringLiteral("运行时分析"))->click();
        QVERIFY(isShownMaximised(runtimeTool));
        QVERIFY(!staticTool->isVisible());

        buttonWithText(window, QStringLiteral("静态分析"))->click();
        // Clicking the tool that is already shown must keep it shown rather than toggle it off.
        buttonWithText(window, QStringLiteral("静态分析"))->click();
        QVERIFY(isShownMaximised(staticTool));
        QVERIFY(!runtimeTool->isVisible());

        QVERIFY(window.close());
    }

    void statusRow()
    {
        MdiMainWindow window(nullptr);
        window.init();
        window.show();
        // The geometry checks below need the window laid out and exposed on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto* status = window.findChild<QStatusBar*>();
        QVERIFY(status);
        // The status bar sits inside a container widget in the second dock, not in the main
        // window's own status bar area.
        QCOMPARE(status->parentWidget()->parentWidget(), window.findChildren<QDockWidget*>().value(1));
        // Either the bar found is not the window's own status bar, or that one is hidden.
        QVERIFY(window.findChild<QStatusBar*>() != window.statusBar() || !window.statusBar()->isVisible());

        QPushButton* help = buttonWithText(window, QStringLiteral("  帮助...  "));
        QVERIFY(help);
        QVERIFY(help->isFlat());
        QVERIFY(help->font().bold());

        QLabel* info = nullptr;
        QLabel* filler = nullptr;
        for (QLabel* label : status->findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral("发布时间: ")))
                info = label;
            else if (label->text().isEmpty())
                filler = label;
        }
        QVERIFY(info && filler);
        const QDateTime built = MdiMainWindow::buildDateTime();
        QVERIFY(built.isValid());
        // The label starts with the build time to the second and ends with the glibc version
        // reported by the running system.
        QVERIFY(info->text().startsWith(QStringLiteral("发布时间: ") + built.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        QVERIFY(info->text().endsWith(QStringLiteral("  当前系统GLIBC版本: ") + QString::fromLatin1(gnu_get_libc_version())));

        // A stretching empty label pushes help and build information to the right end.
        QVERIFY(filler->geometry().right() < help->geometry().left());
        QVERIFY(help->geometry().right() < info->geometry().left());
        QVERIFY(info->geometry().right() > status->width() - 40);
        const int before = help->geometry().left();
        window.resize(window.width() + 300, window.height());
        // Widening by 300 pixels moves the help button right by exactly 300, which shows the
        // filler absorbs all the extra width; QTRY waits for the relayout.
        QTRY_COMPARE(help->geometry().left(), before + 300);
    }

    void buildInfoText_data()
    {
        QTest::addColumn<QDateTime>("built");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("expected");

        // Day 6 is zero-padded to 06, and the build glibc version is formed from the separate
        // major and minor numbers.
        QTest::newRow("single-digit day") << QDateTime(QDate(2023, 12, 6), QTime(13, 47, 12)) << 2 << 23 << "2.31"
                                          << "发布时间: 2023-12-06 13:47:12  GLIBC版本: 2.23  当前系统GLIBC版本: 2.31";
        QTest::newRow("three-part running version") << QDateTime(QDate(2026, 1, 31), QTime(0, 0, 5)) << 2 << 36 << "2.36.1"
                                                    << "发布时间: 2026-01-31 00:00:05  GLIBC版本: 2.36  当前系统GLIBC版本: 2.36.1";
        // An invalid build time leaves the time field empty while the surrounding separators stay.
        QTest::newRow("unparsed build time") << QDateTime() << 2 << 36 << "2.36"
                                             << "发布时间:   GLIBC版本: 2.36  当前系统GLIBC版本: 2.36";
    }

    void buildInfoText()
    {
        QFETCH(QDateTime, built);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(QString, running);
        QFETCH(QString, expected);
        QCOMPARE(MdiMainWindow::buildInfoText(built, major, minor, running), expected);
    }

    void helpDialogShowsThePage()
    {
        DHelpDlg dialog(nullptr);
        dialog.init();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("帮助 - Corvane"));
        QCOMPARE(dialog.minimumSize(), QSize(800, 600));
        auto* view = dialog.findChild<QTextEdit*>();
        QVERIFY(view);
        QVERIFY(view->isReadOnly());
        QCOMPARE(view->document()->metaInformation(QTextDocument::DocumentTitle), QStringLiteral("帮助 - Corvane"));

        const QString text = view->toPlainText();
        const QStringList headings{
            QStringLiteral("1、应用软件可执行文件的静态依赖库分析。"),
            QStringLiteral("2、应用软件可执行文件在运行时的依赖库分析。"),
            QStringLiteral("3、可执行文件rpath的修改。"),
            QStringLiteral("4、应用软件安装包制作。"),
            QStringLiteral("5、可视化的制作DEB包。"),
            QStringLiteral("6、可视化的制作RPM包。"),
            QStringLiteral("7、可视化的制作DEB集合安装包。"),
            QStringLiteral("8、可视化的制作SQUASHFS文件。"),
            QStringLiteral("参考：")};
        int previous = -1;
        for (const QString& heading : headings) {
            const int at = text.indexOf(heading);
            // Each heading must come after the previous one. indexOf gives -1 for a missing
            // heading, which can never exceed previous.
            QVERIFY2(at > previous, qPrintable(heading));
            previous = at;
        }
    }

    void helpButtonOpensAndClosesTheDialog()
    {
        MdiMainWindow window(nullptr);
        window.init();
        window.show();

        QString seenTitle;
        bool wasHelp = false;
        // Closes the help dialog as soon as it opens modally, so the click returns and the case
        // can continue.
        ModalCatcher catcher([&](QWidget* modal) {
            wasHelp = qobject_cast<DHelpDlg*>(modal) != nullptr;
            seenTitle = modal->windowTitle();
            modal->close();
        });
        buttonWithText(window, QStringLiteral("  帮助...  "))->click();

        QCOMPARE(catcher.seen(), 1);
        QVERIFY(wasHelp);
        QCOMPARE(seenTitle, QStringLiteral("帮助 - Corvane"));
        QVERIFY(!QApplication::activeModalWidget());
        // No DHelpDlg is left among the window's children once it closes, so the dialog does not
        // outlive the click.
        QVERIFY(window.findChildren<DHelpDlg*>().isEmpty());
    }
};

QTEST_MAIN(TestMdiMainWindow)
#include "TestMdiMainWindow.moc"
