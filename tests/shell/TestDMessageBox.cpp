/*
 * Checks DMessageBox and DErrorBox in two ways. One catches a real modal box with ModalCatcher,
 * then inspects and answers it. The other queues answers with setNextAnswer, so boxes return at
 * once and are recorded for takeAnsweredBoxes. The cleanup slot empties both the answer queue and
 * the record after each case, so queued state cannot reach the next case.
 */
#include "biz/ui/DErrorBox.h"
#include "biz/ui/DMessageBox.h"
#include "tests/fixtures/ModalCatcher.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Runs handler on the next message box that opens for real; the box is
// closed and the test failed if the handler leaves it open.
std::unique_ptr<ModalCatcher> onNextBox(std::function<void(QMessageBox*)> handler)
{
    return std::make_unique<ModalCatcher>([handler](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // Any other kind of modal widget fails the case, with its class name as the message.
        QVERIFY2(box != nullptr, modal->metaObject()->className());
        handler(box);
    });
}

} // namespace

class TestDMessageBox : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void shownBoxIsPlainText_data();
    void shownBoxIsPlainText();
    void questionDefaultsToNo();
    void questionClosedCountsAsNo();
    void answersAreTakenInOrder();
    void errorBoxIsInformationTitledError();
};

void TestDMessageBox::cleanup()
{
    DMessageBox::clearNextAnswers();
    DMessageBox::takeAnsweredBoxes();
}

void TestDMessageBox::shownBoxIsPlainText_data()
{
    QTest::addColumn<QString>("text");
    // Each row holds text that rich-text display would alter. An unchanged text() together with
    // PlainText format shows that paths are displayed exactly as written.
    QTest::newRow("tag") << "文件 /opt/a<b>c/x 已存在";
    QTest::newRow("tag first") << "<b>/opt/x</b>";
    QTest::newRow("entity lt") << "/opt/x&lt;y";
    QTest::newRow("entity amp") << "/opt/x&amp;y";
}

void TestDMessageBox::shownBoxIsPlainText()
{
    QFETCH(QString, text);
    QString seen;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    const auto catcher = onNextBox([&](QMessageBox* box) {
        seen = box->text();
        format = box->textFormat();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    DMessageBox::warning(nullptr, QStringLiteral("提示"), text);
    QCOMPARE(seen, text);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(icon, QMessageBox::Warning);
}

void TestDMessageBox::questionDefaultsToNo()
{
    QMessageBox::StandardButtons buttons;
    QAbstractButton* defaultButton = nullptr;
    QMessageBox::StandardButton defaultKind = QMessageBox::NoButton;
    const auto catcher = onNextBox([&](QMessageBox* box) {
        buttons = box->standardButtons();
        defaultButton = box->defaultButton();
        // standardButton maps the default push button back to its enum, so the check does not
        // depend on the button's label.
        defaultKind = box->standardButton(defaultButton);
        box->button(QMessageBox::Yes)->click();
    });
    QVERIFY(DMessageBox::question(nullptr, QStringLiteral("提示"), QStringLiteral("覆盖吗？")));
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(defaultKind, QMessageBox::No);
}

void TestDMessageBox::questionClosedCountsAsNo()
{
    // Escape closes the box without clicking Yes, and question must report that as false.
    const auto catcher = onNextBox([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    QVERIFY(!DMessageBox::question(nullptr, QStringLiteral("提示"), QStringLiteral("覆盖吗？")));
}

void TestDMessageBox::answersAreTakenInOrder()
{
    DMessageBox::setNextAnswer(QMessageBox::Yes);
    DMessageBox::setNextAnswer(QMessageBox::No);
    // Queued answers are used one per box in queue order: Yes for the first question, No for the
    // second, and Ok for the information box.
    DMessageBox::setNextAnswer(QMessageBox::Ok);
    QVERIFY(DMessageBox::question(nullptr, QStringLiteral("提示"), QStringLiteral("一")));
    QVERIFY(!DMessageBox::question(nullptr, QStringLiteral("提示"), QStringLiteral("二")));
    DMessageBox::information(nullptr, QStringLiteral("错误"), QStringLiteral("三"));
    const QList<DMessageBox::TBoxInfo> boxes = DMessageBox::takeAnsweredBoxes();
    QCOMPARE(boxes.size(), 3);
    QCOMPARE(boxes[0].text, QStringLiteral("一"));
    QCOMPARE(boxes[0].icon, QMessageBox::Question);
    QCOMPARE(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(boxes[1].answer, QMessageBox::No);
    QCOMPARE(boxes[2].title, QStringLiteral("错误"));
    QCOMPARE(boxes[2].icon, QMessageBox::Information);
    QCOMPARE(boxes[2].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // takeAnsweredBoxes empties the record, so a second call returns an empty list.
    QVERIFY(DMessageBox::takeAnsweredBoxes().isEmpty());
}

void TestDMessageBox::errorBoxIsInformationTitledError()
{
    DMessageBox::setNextAnswer(QMessageBox::Ok);
    // The title is not passed in; DErrorBox supplies it and shows the text as an Information box.
    DErrorBox::show(nullptr, QStringLiteral("出错了"));
    const QList<DMessageBox::TBoxInfo> boxes = DMessageBox::takeAnsweredBoxes();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("错误"));
    QCOMPARE(boxes[0].text, QStringLiteral("出错了"));
    QCOMPARE(boxes[0].icon, QMessageBox::Information);
}

QTEST_MAIN(TestDMessageBox)
#include "TestDMessageBox.moc"
