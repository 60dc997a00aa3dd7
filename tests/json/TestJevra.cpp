/*
 * Unit tests for the jevra helpers that move values between QJsonValue and C++ types. Readers are
 * checked for their fallbacks: a value of the wrong kind or out of range reads as zero or empty
 * instead of failing, and array and object readers skip members of other kinds. Writers are
 * checked by round trip, including 64-bit integers that travel as decimal strings and the
 * date-time text with milliseconds. jsonValue turns literal JSON text into the value under test.
 */
#include "biz/util/json/jevralib.h"

#include <QtTest>

#include <climits>

namespace {

// Qt 5 parses only arrays and objects, so single values are written in brackets.
QJsonValue jsonValue(const char* text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    Q_ASSERT(doc.isArray());
    // The single element inside the added brackets is the value that was written.
    return doc.array().at(0);
}

} // namespace

class TestJevra : public QObject {
    Q_OBJECT

private slots:
    void jsonval2int_data();
    void jsonval2int();
    void narrowUnsigned();
    void jsonval2str();
    void jsonval2stringvector_data();
    void jsonval2stringvector();
    void jsonval2ll_data();
    void jsonval2ll();
    void longLongTravelsAsString();
    void unsignedLongLongTravelsAsString();
    void str2jsonvalStopsAtNul();
    void vectorsKeepOrderAndSkipOtherKinds();
    void stringKeyedMapsRoundTrip();
    void integerKeyedMapsKeepLastOfEqualKeys();
    void datetimeRoundTrip();
    void datetimeInOtherFormIsInvalid_data();
    void datetimeInOtherFormIsInvalid();
};

void TestJevra::jsonval2int_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("expected");
    QTest::newRow("whole number") << QByteArray("3") << 3;
    QTest::newRow("negative") << QByteArray("-17") << -17;
    // A double with no fraction counts as an integer; 2.5, strings, booleans, null and arrays all
    // give 0.
    QTest::newRow("whole double") << QByteArray("4.0") << 4;
    QTest::newRow("fraction") << QByteArray("2.5") << 0;
    QTest::newRow("string of a digit") << QByteArray("\"7\"") << 0;
    QTest::newRow("true") << QByteArray("true") << 0;
    QTest::newRow("null") << QByteArray("null") << 0;
    QTest::newRow("array") << QByteArray("[1]") << 0;
    QTest::newRow("int max") << QByteArray("2147483647") << INT_MAX;
    // One past INT_MAX or below INT_MIN reads as 0, not as a clamped or wrapped value.
    QTest::newRow("above int range") << QByteArray("2147483648") << 0;
    QTest::newRow("below int range") << QByteArray("-2147483649") << 0;
}

void TestJevra::jsonval2int()
{
    QFETCH(QByteArray, json);
    QFETCH(int, expected);
    QCOMPARE(jevra::jsonval2int(jsonValue(json.constData())), expected);
}

void TestJevra::narrowUnsigned()
{
    // The unsigned readers keep only the low bits: 0x1ff gives 0xff, 0x12345 gives 0x2345 and -1
    // gives UINT_MAX; a string still reads as 0.
    QCOMPARE(jevra::jsonval2uc(QJsonValue(0x1ff)), static_cast<unsigned char>(0xff));
    QCOMPARE(jevra::jsonval2us(QJsonValue(0x12345)), static_cast<unsigned short>(0x2345));
    QCOMPARE(jevra::jsonval2ui(QJsonValue(-1)), UINT_MAX);
    QCOMPARE(jevra::jsonval2uc(QJsonValue(QStringLiteral("9"))), static_cast<unsigned char>(0));
}

void TestJevra::jsonval2str()
{
    // Anything that is not a string gives an empty string.
    QCOMPARE(jevra::jsonval2str(QJsonValue(12)), std::string());
    QCOMPARE(jevra::jsonval2str(QJsonValue(QJsonValue::Null)), std::string());
    QCOMPARE(jevra::jsonval2str(QJsonValue(QString::fromUtf8("安装 ä"))), std::string("安装 ä"));
}

void TestJevra::jsonval2stringvector_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("expected");
    // Non-string elements are skipped, not turned into empty strings; a value that is not an array
    // gives an empty list.
    QTest::newRow("strings, a number and null") << QByteArray("[\"b\",3,null,\"a\"]") << QStringList{"b", "a"};
    QTest::newRow("plain string") << QByteArray("\"a\"") << QStringList{};
    QTest::newRow("object") << QByteArray("{\"a\":\"b\"}") << QStringList{};
    QTest::newRow("nested array skipped") << QByteArray("[[\"x\"],\"中\"]") << QStringList{QString::fromUtf8("中")};
}

void TestJevra::jsonval2stringvector()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, expected);
    const std::vector<std::string> got = jevra::jsonval2stringvector(jsonValue(json.constData()));
    QStringList gotList;
    for (const std::string& s : got)
        gotList << QString::fromStdString(s);
    QCOMPARE(gotList, expected);
}

void TestJevra::jsonval2ll_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("expected");
    // 64-bit values are read only from decimal strings; a JSON number, trailing letters or 2^63
    // (one past the maximum) all give 0.
    QTest::newRow("19 digits") << QByteArray("\"9223372036854775806\"") << qint64(9223372036854775806LL);
    QTest::newRow("minimum") << QByteArray("\"-9223372036854775808\"") << qint64(LLONG_MIN);
    QTest::newRow("number") << QByteArray("5") << qint64(0);
    QTest::newRow("letters") << QByteArray("\"12ab\"") << qint64(0);
    QTest::newRow("overflow") << QByteArray("\"9223372036854775808\"") << qint64(0);
}

void TestJevra::jsonval2ll()
{
    QFETCH(QByteArray, json);
    QFETCH(qint64, expected);
    QCOMPARE(static_cast<qint64>(jevra::jsonval2ll(jsonValue(json.constData()))), expected);
}

void TestJevra::longLongTravelsAsString()
{
    // A double holds integers exactly only up to 2^53, so long long values are written as strings.
    const QJsonValue value(jevra::num2jsonval(-5LL));
    QVERIFY(value.isString());
    QCOMPARE(value.toString(), QStringLiteral("-5"));
    QCOMPARE(jevra::jsonval2ll(value), -5LL);
}

void TestJevra::unsignedLongLongTravelsAsString()
{
    const QJsonValue value(jevra::num2jsonval(ULLONG_MAX));
    QCOMPARE(value.toString(), QStringLiteral("18446744073709551615"));
    QCOMPARE(jevra::jsonval2ull(value), ULLONG_MAX);
}

void TestJevra::str2jsonvalStopsAtNul()
{
    const std::string withNul("ab\0cd", 5);
    // Conversion of a single string stops at the embedded NUL, leaving "ab".
    QCOMPARE(jevra::str2jsonval(withNul), QStringLiteral("ab"));
    const QJsonArray array = jevra::stringvec2jsonarray({withNul, "中文"});
    QCOMPARE(array.size(), 2);
    // The array writer keeps all five characters, NUL included, unlike str2jsonval.
    QCOMPARE(array.at(0).toString().size(), 5);
    QCOMPARE(array.at(1).toString(), QString::fromUtf8("中文"));
}

void TestJevra::vectorsKeepOrderAndSkipOtherKinds()
{
    const QJsonValue mixed = jsonValue("[3, \"x\", 1.5, true, null, -2, false]");
    // The int reader keeps every number, turning 1.5 into 0 in its place, and skips the string,
    // the booleans and null; the double and bool readers keep only their own kinds.
    QCOMPARE(jevra::jsonval2intvector(mixed), (std::vector<int>{3, 0, -2}));
    QCOMPARE(jevra::jsonval2doublevector(mixed), (std::vector<double>{3, 1.5, -2}));
    QCOMPARE(jevra::jsonval2boolvector(mixed), (std::vector<bool>{true, false}));

    QCOMPARE(jevra::jsonval2intvector(QJsonValue(jevra::intvec2jsonarray({4, -1, 9}))), (std::vector<int>{4, -1, 9}));
    QCOMPARE(jevra::jsonval2doublevector(QJsonValue(jevra::doublevec2jsonarray({0.25, 1e300}))),
             (std::vector<double>{0.25, 1e300}));
    QCOMPARE(jevra::jsonval2boolvector(QJsonValue(jevra::boolvec2jsonarray({false, true}))),
             (std::vector<bool>{false, true}));
}

void TestJevra::stringKeyedMapsRoundTrip()
{
    const std::map<std::string, std::string> strings{{"名", "值"}, {"a", ""}};
    QCOMPARE(jevra::jsonval2sstringmap(QJsonValue(jevra::sstringmap2jsonobj(strings))), strings);
    const std::map<std::string, int> ints{{"x", -3}, {"y", 7}};
    QCOMPARE(jevra::jsonval2sintmap(QJsonValue(jevra::sintmap2jsonobj(ints))), ints);
    const std::map<std::string, double> doubles{{"pi", 3.25}};
    QCOMPARE(jevra::jsonval2sdoublemap(QJsonValue(jevra::sdoublemap2jsonobj(doubles))), doubles);
    const std::map<std::string, bool> bools{{"on", true}, {"off", false}};
    QCOMPARE(jevra::jsonval2sboolmap(QJsonValue(jevra::sboolmap2jsonobj(bools))), bools);

    const QJsonValue mixed = jsonValue("{\"s\":\"t\",\"n\":1,\"b\":true,\"z\":null}");
    // Each map reader keeps only the members of its own kind; null matches none of them.
    QCOMPARE(jevra::jsonval2sstringmap(mixed), (std::map<std::string, std::string>{{"s", "t"}}));
    QCOMPARE(jevra::jsonval2sintmap(mixed), (std::map<std::string, int>{{"n", 1}}));
    QCOMPARE(jevra::jsonval2sboolmap(mixed), (std::map<std::string, bool>{{"b", true}}));
}

void TestJevra::integerKeyedMapsKeepLastOfEqualKeys()
{
    const std::map<long long, std::string> written{{-4, "neg"}, {9007199254740993LL, "big"}};
    const QJsonObject obj = jevra::llstringmap2jsonobj(written);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the key text must stay exact.
    QVERIFY(obj.contains(QStringLiteral("9007199254740993")));
    QCOMPARE(jevra::jsonval2llstringmap(QJsonValue(obj)), written);
    QCOMPARE(jevra::jsonval2llintmap(QJsonValue(jevra::llintmap2jsonobj({{1, 2}}))),
             (std::map<long long, int>{{1, 2}}));
    QCOMPARE(jevra::jsonval2lldoublemap(QJsonValue(jevra::lldoublemap2jsonobj({{1, 0.5}}))),
             (std::map<long long, double>{{1, 0.5}}));
    QCOMPARE(jevra::jsonval2llboolmap(QJsonValue(jevra::llboolmap2jsonobj({{1, true}}))),
             (std::map<long long, bool>{{1, true}}));

    // Keys in ascending order: "01", "1", "x", "y"; "x" and "y" both become 0.
    const QJsonValue clashing = jsonValue("{\"y\":\"fromY\",\"x\":\"fromX\",\"1\":\"one\",\"01\":\"zero-one\",\"2\":5}");
    const std::map<long long, std::string> expected{{0, "fromY"}, {1, "one"}};
    QCOMPARE(jevra::jsonval2llstringmap(clashing), expected);
}

void TestJevra::datetimeRoundTrip()
{
    const QDateTime when(QDate(2024, 2, 29), QTime(23, 59, 58, 7));
    const QString text = jevra::datetimeZzzObj2jsonobj(when);
    // The format is date, space, time with three-digit milliseconds; 7 ms is written as ".007".
    QCOMPARE(text, QStringLiteral("2024-02-29 23:59:58.007"));
    QCOMPARE(jevra::jsonval2DatetimeZzzObj(QJsonValue(text)), when);
}

void TestJevra::datetimeInOtherFormIsInvalid_data()
{
    QTest::addColumn<QByteArray>("json");
    // Only the exact form with milliseconds is accepted; anything else yields an invalid
    // QDateTime.
    QTest::newRow("iso form") << QByteArray("\"2024-02-29T23:59:58\"");
    QTest::newRow("no milliseconds") << QByteArray("\"2024-02-29 23:59:58\"");
    QTest::newRow("number") << QByteArray("1700000000");
    QTest::newRow("empty") << QByteArray("\"\"");
}

void TestJevra::datetimeInOtherFormIsInvalid()
{
    QFETCH(QByteArray, json);
    QVERIFY(!jevra::jsonval2DatetimeZzzObj(jsonValue(json.constData())).isValid());
}

QTEST_APPLESS_MAIN(TestJevra)
#include "TestJevra.moc"
