/*
 * Checks DMdiSubWinManager, which places each registered tool widget in a frameless sub-window of
 * a QMdiArea and ties it to a button. Each Fixture registers N tools, each filled with its own
 * colour and given its own button. Clicks through the manager must leave exactly one tool visible,
 * maximised, focused and filling the area. Refused registrations, stray clicks and closeBiz are
 * checked against the area's sub-window list, the buttons' properties, and a log that each tool
 * writes when it is closed.
 */
#include <QtTest>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>

#include <memory>
#include <vector>

#include "biz/ui/DBizWidget.h"
#include "DMdiSubWinManager.h"

namespace {
// Appends its name to a shared log when closeBiz is called, so a case can check which tools were
// closed and in what order. Strong focus lets it become the area's focus widget.
class RecordingTool : public DBizWidget
{
public:
    RecordingTool(const QString& toolName, QStringList* closeLog)
        : DBizWidget(nullptr), name(toolName), log(closeLog)
    {
        setFocusPolicy(Qt::StrongFocus);
    }
    void closeBiz() override { log->append(name); }

private:
    QString name;
    QStringList* log;
};

QColor colorOf(int index)
{
    // Hue steps of 100 degrees give distinct colours: index 0 is hue 0, index 1 is hue 100 and
    // index 2 is hue 200. A grabbed pixel therefore identifies which tool is on screen.
    return QColor::fromHsv(index * 100, 255, 255);
}

// A tool area with N registered tools, each with its own button.
struct Fixture
{
    explicit Fixture(int count)
    {
        area.resize(800, 600);
        area.show();
        for (int i = 0; i < count; ++i) {
            buttons.push_back(std::make_unique<QPushButton>());
            tools.push_back(new RecordingTool(QString::number(i), &closeLog));
            tools.back()->setStyleSheet(QStringLiteral("background-color: %1;").arg(colorOf(i).name()));
            manager.addSubWin(std::string(), buttons.back().get(), tools.back());
        }
    }

    // Returns the single visible tool's index, -1 when none is visible and -2 when more than one
    // is, so one comparison checks that exactly one is shown.
    int shownIndex() const
    {
        int shown = -1;
        for (int i = 0; i < int(tools.size()); ++i) {
            if (tools[i]->isVisible())
                shown = shown == -1 ? i : -2;
        }
        return shown;
    }

    QMdiArea area;
    QStringList closeLog;
    // Declared after area and closeLog, so both exist when the manager is built and both outlive
    // it on destruction.
    DMdiSubWinManager manager{&area, nullptr};
    std::vector<std::unique_ptr<QPushButton>> buttons;
    std::vector<RecordingTool*> tools; // owned by the area
};
}

class TestDMdiSubWinManager : public QObject
{
    Q_OBJECT

private slots:
    void registrationMakesFramelessSubWindows()
    {
        Fixture fixture(2);
        const QList<QMdiSubWindow*> windows = fixture.area.subWindowList();
        QCOMPARE(windows.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(windows[i]->widget(), fixture.tools[i]);
            QVERIFY(windows[i]->windowFlags() & Qt::FramelessWindowHint);
            // The button holds the tool's address as a number in its subwinAddr property, which is
            // how a click is linked to its tool.
            QCOMPARE(fixture.buttons[i]->property("subwinAddr").toLongLong(),
                     reinterpret_cast<qlonglong>(fixture.tools[i]));
        }
    }

    void clicksShowExactlyOneMaximised_data()
    {
        QTest::addColumn<QList<int>>("clicks");
        QTest::newRow("first") << QList<int>{0};
        QTest::newRow("second") << QList<int>{1};
        QTest::newRow("switch") << QList<int>{0, 1};
        QTest::newRow("switch back") << QList<int>{0, 1, 0};
        QTest::newRow("same twice") << QList<int>{1, 1};
        QTest::newRow("third of three") << QList<int>{2, 0, 2};
    }

    void clicksShowExactlyOneMaximised()
    {
        QFETCH(QList<int>, clicks);
        Fixture fixture(3);
        for (int index : clicks)
            fixture.manager.clickSubWin(fixture.buttons[index].get());

        // Only the last click decides what is shown. Clicking the same button twice, as in the
        // same twice row, must not hide the tool.
        const int expected = clicks.last();
        QCOMPARE(fixture.shownIndex(), expected);
        QWidget* shown = fixture.tools[expected];
        auto* frame = qobject_cast<QMdiSubWindow*>(shown->parentWidget());
        QVERIFY(frame);
        QVERIFY(frame->isVisible());
        QVERIFY(frame->isMaximized());
        QCOMPARE(frame->size(), fixture.area.viewport()->size());
        QCOMPARE(fixture.area.focusWidget(), shown);
        // What the user sees is the chosen tool, across the whole tool area.
        const QImage seen = fixture.area.grab().toImage();
        const QPoint centre = fixture.area.rect().center();
        QCOMPARE(seen.pixel(centre), colorOf(expected).rgb());
        // Sampling near the viewport's bottom-right corner as well as the centre shows that the
        // maximised frame covers the whole area.
        QCOMPARE(seen.pixel(fixture.area.viewport()->geometry().bottomRight() - QPoint(2, 2)), colorOf(expected).rgb());
    }

    void refusedRegistrations()
    {
        Fixture fixture(1);
        fixture.manager.clickSubWin(fixture.buttons[0].get());

        QPushButton lonelyButton;
        fixture.manager.addSubWin(std::string("no widget"), &lonelyButton, nullptr);
        auto* orphan = new RecordingTool(QStringLiteral("orphan"), &fixture.closeLog);
        fixture.manager.addSubWin(std::string("no button"), nullptr, orphan);

        QMdiArea* noArea = nullptr;
        DMdiSubWinManager arealess(noArea, nullptr);
        QPushButton areaButton;
        RecordingTool unplaced(QStringLiteral("unplaced"), &fixture.closeLog);
        arealess.addSubWin(std::string(), &areaButton, &unplaced);

        QCOMPARE(fixture.area.subWindowList().size(), 1);
        QVERIFY(!lonelyButton.property("subwinAddr").isValid());
        QVERIFY(!areaButton.property("subwinAddr").isValid());
        QCOMPARE(unplaced.parentWidget(), nullptr);

        lonelyButton.click();
        // The button refused for lacking a widget was never linked, so clicking it leaves tool 0
        // shown.
        QCOMPARE(fixture.shownIndex(), 0);

        fixture.manager.closeBiz();
        arealess.closeBiz();
        // Only tool 0 is logged: the orphan and unplaced tools were never registered, so neither
        // manager's closeBiz reaches them.
        QCOMPARE(fixture.closeLog, QStringList{QStringLiteral("0")});
        // orphan was refused and never parented to the area, so the case deletes it itself.
        delete orphan;
    }

    void strayClicksChangeNothing()
    {
        Fixture fixture(2);
        fixture.manager.clickSubWin(fixture.buttons[1].get());

        fixture.manager.clickSubWin(nullptr);
        QCOMPARE(fixture.shownIndex(), 1);

        // Invoking the slot directly gives it no sender, and the shown tool must stay as it was.
        QMetaObject::invokeMethod(&fixture.manager, "onclickShiftSubWin", Q_ARG(bool, false));
        QCOMPARE(fixture.shownIndex(), 1);

        QPushButton unknown;
        QObject::connect(&unknown, &QPushButton::clicked, &fixture.manager, &DMdiSubWinManager::onclickShiftSubWin);
        // A sender that lacks the subwinAddr property must also leave the shown tool alone.
        unknown.click();
        QCOMPARE(fixture.shownIndex(), 1);
    }

    void closeBizOncePerToolInOrder()
    {
        Fixture fixture(3);
        // Tool 2 is the one shown, yet the log follows registration order, with each tool closed
        // once.
        fixture.manager.clickSubWin(fixture.buttons[2].get());
        fixture.manager.closeBiz();
        QCOMPARE(fixture.closeLog, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
    }
};

QTEST_MAIN(TestDMdiSubWinManager)
#include "TestDMdiSubWinManager.moc"
