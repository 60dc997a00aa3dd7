/*
 * Tests the JSON form of the application manifest (TAppPackInfo) and of the DEB-set configuration
 * (TTesConfig), plus copies of TAppPackPageInfo. Golden texts pin the default output byte for
 * byte, and round trips check that written text reads back the same. checkRead reads each row's
 * input into a filled record, then compares the whole result with the start record's JSON in which
 * only the member at the row's path is replaced by the expected text; an empty path means the
 * expected text is the whole record. The read rows pin the rules: keys match regardless of case, a
 * section present in the input resets its other fields to their defaults, and a value of the wrong
 * kind gives zero or empty.
 */
#include "biz/model/DAppPackModel.h"
#include "biz/model/TAppPackPageInfo.h"

#include <QtTest>

#include <memory>

// Each program brings its own page class; this one stands in for them.
class DPageBaseInfo : public QObject {
};

namespace {

// Compact output with keys in ascending order at both levels; the sections hold 4 + 7 + 3 + 5 + 2
// = 21 fields, as counted in defaultManifestText.
const char* const kDefaultManifest =
    "{\"appearance\":{\"desktopPath\":\"\",\"iconPath\":\"\",\"shortcutOnDesktop\":0,\"shortcutOnStartMenu\":0},"
    "\"base\":{\"author\":\"\",\"email\":\"\",\"nameChs\":\"\",\"nameEng\":\"\",\"publisher\":\"\",\"version\":\"\","
    "\"website\":\"\"},"
    "\"files\":{\"autoRun\":0,\"localDir\":\"\",\"mainExePath\":\"\"},"
    "\"install\":{\"appIcon\":\"\",\"defaultParentDir\":\"\",\"desktopFile\":\"\",\"dir\":\"\",\"filesTotalCount\":0},"
    "\"other\":{\"installPkgName\":\"\",\"installPkgPath\":\"\"}}";

// Unlike the manifest, several configuration fields have non-empty defaults, which the read rows
// rely on when a section is reset.
const char* const kDefaultConfig =
    "{\"base\":{\"bizScript\":\"runbiz.sh\",\"filesdir\":[],\"filessuffix\":[],\"height\":480,"
    "\"title\":\"文件安装器\",\"useroot\":1,\"width\":800},"
    "\"biz\":{\"appAuthor\":\"none\",\"appEmail\":\"none@example.com\",\"appIcon\":\"\",\"appNameChs\":\"\","
    "\"appNameEng\":\"\",\"appPublisher\":\"none\",\"appVersion\":\"1.0.0\","
    "\"appWebsite\":\"https://www.example.com\",\"files\":[]}}";

// A manifest whose every field differs from its default, so that a read
// which wrongly keeps or wrongly resets a field shows.
TAppPackInfo filledManifest()
{
    TAppPackInfo info;
    info.base.nameEng = "Demo";
    info.base.nameChs = "演示程序";
    info.base.version = "2.3.4";
    info.base.publisher = "出版者";
    info.base.website = "https://www.example.org/a?b=c&d=\"e\"";
    info.base.author = "作者 \\ back";
    info.base.email = "a@example.org";
    info.install.defaultParentDir = "/opt";
    info.install.dir = "demo";
    info.install.appIcon = "demo.png";
    info.install.filesTotalCount = 42;
    info.install.desktopFile = "demo.desktop";
    info.files.localDir = "/home/u/demo";
    info.files.mainExePath = "/home/u/demo/bin/demo";
    info.files.autoRun = 1;
    info.appearance.iconPath = "/home/u/demo.png";
    info.appearance.desktopPath = "/home/u/demo.desktop";
    info.appearance.shortcutOnDesktop = 1;
    // A negative value checks that the integer fields stay signed through a round trip.
    info.appearance.shortcutOnStartMenu = -3;
    info.other.installPkgPath = "/home/u/out";
    info.other.installPkgName = "demo.installer";
    return info;
}

TTesConfig filledConfig()
{
    TTesConfig config;
    config.base.title = "标题";
    config.base.width = 1024;
    config.base.height = 768;
    // Neither list is sorted, so a round trip that reorders entries would show.
    config.base.filesdir = {"$ORIGIN/../../soft/app", "/b", "/a"};
    config.base.filessuffix = {"*.deb", "*.udeb"};
    config.base.bizScript = "bizInstallDeb.sh";
    config.base.useroot = 0;
    config.biz.appNameChs = "软件集";
    config.biz.appNameEng = "Set";
    config.biz.appVersion = "9";
    config.biz.appPublisher = "p";
    config.biz.appWebsite = "w";
    config.biz.appAuthor = "au";
    config.biz.appEmail = "e";
    config.biz.appIcon = "set.png";
    // z.deb comes before a.deb so that file order must be kept, not sorted.
    config.biz.files = {TTesFileInfo("z.deb", "/p/z.deb"), TTesFileInfo("a.deb", "/p/a.deb")};
    return config;
}

QJsonValue jsonValue(const QByteArray& text)
{
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]");
    Q_ASSERT(doc.isArray());
    return doc.array().at(0);
}

// Replaces the member at a path such as "biz/appVersion" ("" for the whole).
QJsonObject withMember(QJsonObject obj, const QString& path, const QJsonValue& value)
{
    if (path.isEmpty())
        return value.toObject();
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() == 1) {
        obj[parts[0]] = value;
        return obj;
    }
    QJsonObject inner = obj[parts[0]].toObject();
    inner[parts[1]] = value;
    obj[parts[0]] = inner;
    return obj;
}

QString toText(const QJsonObject& obj)
{
    // Compact text makes the comparison exact, and QJsonObject's key order makes it independent of
    // the order in which members were set.
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

void addReadColumns()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("expected");
}

// Reads `input` into a filled record and checks that exactly the member at
// `path` became `expected`; everything else is as it was.
template <typename Record>
void checkRead(const Record& start)
{
    QFETCH(QByteArray, input);
    QFETCH(QString, path);
    QFETCH(QByteArray, expected);
    Record record = start;
    record.fromJsonString(QString::fromUtf8(input));
    // Both sides go through toJsonObject, so the check covers every field of the record and not
    // just the member that was read.
    const QJsonObject want = withMember(start.toJsonObject(), path, jsonValue(expected));
    QCOMPARE(toText(record.toJsonObject()), toText(want));
}

} // namespace

class TestJsonRecords : public QObject {
    Q_OBJECT

private slots:
    void defaultManifestText();
    void defaultConfigText();
    void manifestRoundTrip_data();
    void manifestRoundTrip();
    void configRoundTripKeepsOrderAndSkipsWizardState();
    void awkwardTextIsEscapedOnlyWhereJsonNeeds();
    void manifestRead_data();
    void manifestRead();
    void configRead_data();
    void configRead();
    void keysDifferingOnlyInCaseLastSortedWins();
    void setValueFromJsonValMatchesOneField();
    void pageEntryDefaults();
    void pageEntryCopySharesPage();
};

void TestJsonRecords::defaultManifestText()
{
    const QString text = TAppPackInfo().toJsonString();
    QCOMPARE(text.toUtf8(), QByteArray(kDefaultManifest));
    int leaves = 0;
    const QJsonObject top = QJsonDocument::fromJson(text.toUtf8()).object();
    for (const QJsonValue& part : top)
        leaves += part.toObject().size();
    // All leaves of the default manifest sit one level down, in the five sections.
    QCOMPARE(leaves, 21);
}

void TestJsonRecords::defaultConfigText()
{
    QCOMPARE(TTesConfig().toJsonString().toUtf8(), QByteArray(kDefaultConfig));
}

void TestJsonRecords::manifestRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("chinese") << QString::fromUtf8("中文名称：安装器（测试）");
    QTest::newRow("quotes") << QStringLiteral("say \"hi\" and 'bye'");
    QTest::newRow("backslashes") << QStringLiteral("C:\\path\\\\to\\\"x");
    // Control characters, including BEL, ESC and DEL, must come back unchanged after escaping.
    QTest::newRow("control characters") << QStringLiteral("tab\tnl\ncr\rbell\x07 esc\x1b del\x7f");
    // A literal backslash-u sequence is plain text and must not be read back as an escape.
    QTest::newRow("slash and unicode escapes text") << QStringLiteral("</script> \\u0041");
    QTest::newRow("astral plane") << QString::fromUtf8("emoji 😀 and 𠀀");
    QTest::newRow("line separators") << QString::fromUtf8("a\u2028b\u2029c");
    QTest::newRow("empty") << QString();
}

void TestJsonRecords::manifestRoundTrip()
{
    QFETCH(QString, text);
    TAppPackInfo written = filledManifest();
    written.base.nameChs = text.toStdString();
    written.install.dir = text.toStdString();
    written.other.installPkgName = text.toStdString();

    TAppPackInfo read;
    read.fromJsonString(written.toJsonString());
    QCOMPARE(QString::fromStdString(read.base.nameChs), text);
    QCOMPARE(QString::fromStdString(read.install.dir), text);
    // Besides the three text fields, the whole output must match, so no other field is lost.
    QCOMPARE(read.toJsonString(), written.toJsonString());
    QCOMPARE(read.install.filesTotalCount, 42);
    QCOMPARE(read.appearance.shortcutOnStartMenu, -3);
}

void TestJsonRecords::configRoundTripKeepsOrderAndSkipsWizardState()
{
    TTesConfig written = filledConfig();
    written.packWizardInfo.localIconPath = "/x.png";
    written.packWizardInfo.mapFiles["a.deb"] = "/p/a.deb";
    written.packWizardInfo.filesTotalCount = 2;
    // Any distinct pointer value serves, as the test only compares it.
    written.packWizardInfo.itemModeFile = reinterpret_cast<QStandardItemModel*>(this);
    QVERIFY(!written.toJsonString().contains(QStringLiteral("packWizardInfo")));

    TTesConfig read;
    read.fromJsonString(written.toJsonString());
    QCOMPARE(read.toJsonString(), written.toJsonString());
    QCOMPARE(read.base.filesdir, (std::vector<std::string>{"$ORIGIN/../../soft/app", "/b", "/a"}));
    QCOMPARE(read.biz.files.size(), size_t(2));
    QCOMPARE(read.biz.files[0].name, std::string("z.deb"));
    QCOMPARE(read.biz.files[1].fullpath, std::string("/p/a.deb"));
    QVERIFY(read.packWizardInfo.localIconPath.empty());
    QVERIFY(read.packWizardInfo.mapFiles.empty());
    QCOMPARE(read.packWizardInfo.filesTotalCount, 0);
    QCOMPARE(read.packWizardInfo.itemModeFile, nullptr);

    // Reading never touches the wizard's state either.
    TTesConfig kept = written;
    // A "packWizardInfo" key in the input leaves the wizard state untouched.
    kept.fromJsonString(QStringLiteral("{\"packWizardInfo\":{\"localIconPath\":\"/y\"},\"biz\":{}}"));
    QCOMPARE(kept.packWizardInfo.localIconPath, std::string("/x.png"));
    QCOMPARE(kept.packWizardInfo.itemModeFile, written.packWizardInfo.itemModeFile);
}

void TestJsonRecords::awkwardTextIsEscapedOnlyWhereJsonNeeds()
{
    TAppPackOther other;
    other.installPkgPath = "\"\\\n\x01中/";
    other.installPkgName = "n";
    // Only the quote, backslash, newline and control character are escaped; the Chinese text and
    // the slash are written as they are.
    QCOMPARE(other.toJsonString().toUtf8(),
             QByteArray("{\"installPkgName\":\"n\",\"installPkgPath\":\"\\\"\\\\\\n\\u0001中/\"}"));
}

void TestJsonRecords::manifestRead_data()
{
    addReadColumns();
    const QByteArray defaultBase =
        "{\"author\":\"\",\"email\":\"\",\"nameChs\":\"\",\"nameEng\":\"\",\"publisher\":\"\",\"version\":\"\","
        "\"website\":\"\"}";
    const QByteArray defaultInstall =
        "{\"appIcon\":\"\",\"defaultParentDir\":\"\",\"desktopFile\":\"\",\"dir\":\"\",\"filesTotalCount\":0}";
    const QByteArray filled = filledManifest().toJsonString().toUtf8();

    // Rows with an empty path expect the filled record back unchanged: unusable input changes
    // nothing.
    QTest::newRow("not JSON") << QByteArray("not json {") << QString() << filled;
    QTest::newRow("empty text") << QByteArray() << QString() << filled;
    QTest::newRow("JSON array") << QByteArray("[{\"base\":{}}]") << QString() << filled;
    QTest::newRow("only spaces") << QByteArray("   ") << QString() << filled;
    // The base section is rebuilt from defaults with only nameEng set, while the other sections
    // keep their filled values.
    QTest::newRow("base with only nameEng")
        << QByteArray("{\"base\":{\"nameEng\":\"X\"}}") << QStringLiteral("base")
        << QByteArray(defaultBase).replace("\"nameEng\":\"\"", "\"nameEng\":\"X\"");
    // A section present with a non-object value still resets that section to its defaults.
    QTest::newRow("base as number") << QByteArray("{\"base\":5}") << QStringLiteral("base") << defaultBase;
    QTest::newRow("base as string") << QByteArray("{\"base\":\"x\"}") << QStringLiteral("base") << defaultBase;
    QTest::newRow("base as array") << QByteArray("{\"base\":[{\"nameEng\":\"X\"}]}") << QStringLiteral("base")
                                   << defaultBase;
    QTest::newRow("base as null") << QByteArray("{\"base\":null}") << QStringLiteral("base") << defaultBase;
    // Keys match regardless of case, both for section names and for field names.
    QTest::newRow("capital top-level and nested keys")
        << QByteArray("{\"OTHER\":{\"InstallPkgName\":\"n\",\"INSTALLPKGPATH\":\"p\"}}") << QStringLiteral("other")
        << QByteArray("{\"installPkgName\":\"n\",\"installPkgPath\":\"p\"}");
    // The digit string "12" does not parse as a count, so it gives 0, while dir is still read.
    QTest::newRow("count as digit string")
        << QByteArray("{\"install\":{\"filesTotalCount\":\"12\",\"dir\":\"d\"}}") << QStringLiteral("install")
        << QByteArray(defaultInstall).replace("\"dir\":\"\"", "\"dir\":\"d\"");
    QTest::newRow("count as fraction")
        << QByteArray("{\"install\":{\"filesTotalCount\":2.5}}") << QStringLiteral("install") << defaultInstall;
    // A whole double such as 7.0 is taken as the integer 7; 2.5 gives 0.
    QTest::newRow("count as whole double")
        << QByteArray("{\"install\":{\"filesTotalCount\":7.0}}") << QStringLiteral("install")
        << QByteArray(defaultInstall).replace("\"filesTotalCount\":0", "\"filesTotalCount\":7");
    QTest::newRow("localDir as number")
        << QByteArray("{\"files\":{\"localDir\":3,\"mainExePath\":\"m\",\"autoRun\":1}}") << QStringLiteral("files")
        << QByteArray("{\"autoRun\":1,\"localDir\":\"\",\"mainExePath\":\"m\"}");
    // Near-miss keys such as "basex" and "installPkgPathx" neither match nor reset anything.
    QTest::newRow("unknown keys at both levels")
        << QByteArray("{\"zzz\":1,\"basex\":{},\"other\":{\"x\":1,\"installPkgName\":\"k\",\"installPkgPathx\":2}}")
        << QStringLiteral("other") << QByteArray("{\"installPkgName\":\"k\",\"installPkgPath\":\"\"}");
    QTest::newRow("white space and any order")
        << QByteArray(" {\n \"other\" : { \"installPkgPath\" : \"p\" , \"installPkgName\" : \"n\" } }\n")
        << QStringLiteral("other") << QByteArray("{\"installPkgName\":\"n\",\"installPkgPath\":\"p\"}");
}

void TestJsonRecords::manifestRead()
{
    checkRead(filledManifest());
}

void TestJsonRecords::configRead_data()
{
    addReadColumns();
    const QByteArray defaultBase = "{\"bizScript\":\"runbiz.sh\",\"filesdir\":[],\"filessuffix\":[],\"height\":480,"
                                   "\"title\":\"文件安装器\",\"useroot\":1,\"width\":800}";
    const QByteArray filled = filledConfig().toJsonString().toUtf8();
    const QByteArray defaultBiz =
        "{\"appAuthor\":\"none\",\"appEmail\":\"none@example.com\",\"appIcon\":\"\",\"appNameChs\":\"\","
        "\"appNameEng\":\"\",\"appPublisher\":\"none\",\"appVersion\":\"1.0.0\","
        "\"appWebsite\":\"https://www.example.com\",\"files\":[]}";

    QTest::newRow("not JSON") << QByteArray("{\"biz\":") << QString() << filled;
    QTest::newRow("JSON array") << QByteArray("[]") << QString() << filled;
    QTest::newRow("only biz with appNameEng")
        << QByteArray("{\"biz\":{\"appNameEng\":\"Only\"}}") << QStringLiteral("biz")
        << QByteArray(defaultBiz).replace("\"appNameEng\":\"\"", "\"appNameEng\":\"Only\"");
    // A value of the wrong kind gives an empty string, not the field's default "1.0.0".
    QTest::newRow("appVersion as number")
        << QByteArray("{\"biz\":{\"appVersion\":2}}") << QStringLiteral("biz")
        << QByteArray(defaultBiz).replace("\"1.0.0\"", "\"\"");
    // The string "1024" gives 0, not the default 800.
    QTest::newRow("width as string")
        << QByteArray("{\"base\":{\"width\":\"1024\"}}") << QStringLiteral("base")
        << QByteArray(defaultBase).replace("800", "0");
    // Only object elements become files; "b" with no fullpath gets an empty one, and each file is
    // written with its keys sorted.
    QTest::newRow("files mixed")
        << QByteArray("{\"biz\":{\"files\":[{\"name\":\"a\",\"fullpath\":\"/a\"},\"s\",{\"name\":\"b\"},3,null,[]]}}")
        << QStringLiteral("biz")
        << QByteArray(defaultBiz).replace("\"files\":[]",
                                          "\"files\":[{\"fullpath\":\"/a\",\"name\":\"a\"},{\"fullpath\":\"\",\"name\":\"b\"}]");
    QTest::newRow("files as object")
        << QByteArray("{\"biz\":{\"files\":{\"name\":\"a\"}}}") << QStringLiteral("biz") << defaultBiz;
    // A string where an array is expected gives an empty list; non-string suffixes are skipped.
    QTest::newRow("filesdir as string")
        << QByteArray("{\"base\":{\"filesdir\":\"/x\",\"filessuffix\":[\"*.deb\",1,\"*.x\"]}}")
        << QStringLiteral("base")
        << QByteArray(defaultBase).replace("\"filessuffix\":[]", "\"filessuffix\":[\"*.deb\",\"*.x\"]");
    QTest::newRow("BIZ in capitals") << QByteArray("{\"BIZ\":{\"appIcon\":\"i.png\"}}") << QStringLiteral("biz")
                                     << QByteArray(defaultBiz).replace("\"appIcon\":\"\"", "\"appIcon\":\"i.png\"");
    QTest::newRow("BizScript capitalised")
        << QByteArray("{\"base\":{\"BizScript\":\"x.sh\"}}") << QStringLiteral("base")
        << QByteArray(defaultBase).replace("runbiz.sh", "x.sh");
    // null counts as the wrong kind, so the title becomes empty.
    QTest::newRow("title as null") << QByteArray("{\"base\":{\"title\":null}}") << QStringLiteral("base")
                                   << QByteArray(defaultBase).replace("文件安装器", "");
}

void TestJsonRecords::configRead()
{
    checkRead(filledConfig());
}

// QJsonObject keeps keys in ascending order, with capitals first: "TITLE", "Title", "title". Each
// one matches and the last one applied wins, so "small" in the first read and "mixed" once "title"
// is gone.
void TestJsonRecords::keysDifferingOnlyInCaseLastSortedWins()
{
    TTesBase base;
    base.fromJsonString(QStringLiteral("{\"title\":\"small\",\"TITLE\":\"caps\",\"Title\":\"mixed\"}"));
    QCOMPARE(base.title, std::string("small"));
    base.fromJsonString(QStringLiteral("{\"TITLE\":\"caps\",\"Title\":\"mixed\"}"));
    QCOMPARE(base.title, std::string("mixed"));
}

void TestJsonRecords::setValueFromJsonValMatchesOneField()
{
    TTesBase base;
    // Only a whole, case-insensitive name match sets a field: "WIDTH" sets width to 1, while the
    // prefix, the longer name, the empty and null names and the escaped name set nothing.
    base.setValueFromJsonVal("WIDTH", QJsonValue(1));
    base.setValueFromJsonVal("widt", QJsonValue(2));
    base.setValueFromJsonVal("widthx", QJsonValue(3));
    base.setValueFromJsonVal("", QJsonValue(4));
    base.setValueFromJsonVal(nullptr, QJsonValue(5));
    base.setValueFromJsonVal("h\xc4\xb1ght", QJsonValue(6));
    QCOMPARE(base.width, 1);
    // height and useroot keep their defaults of 480 and 1, so none of the other calls landed
    // elsewhere.
    QCOMPARE(base.height, 480);
    QCOMPARE(base.useroot, 1);
}

void TestJsonRecords::pageEntryDefaults()
{
    const TAppPackPageInfo entry;
    QVERIFY(entry.sideMsg.isEmpty());
    QVERIFY(entry.title.isEmpty());
    QVERIFY(entry.subtitle.isEmpty());
    QCOMPARE(entry.pageObj, nullptr);
}

void TestJsonRecords::pageEntryCopySharesPage()
{
    DPageBaseInfo page;
    // QPointer turns null when the QObject it watches is destroyed, which shows whether the
    // entries deleted the page.
    QPointer<QObject> watch(&page);
    {
        TAppPackPageInfo entry;
        entry.sideMsg = entry.title = QString::fromUtf8("应用信息");
        entry.subtitle = QStringLiteral("sub");
        entry.pageObj = &page;
        // The copy gets the same page pointer; it is destroyed with the unique_ptr at the end of
        // the block.
        auto copy = std::make_unique<TAppPackPageInfo>(entry);
        QCOMPARE(copy->title, entry.title);
        QCOMPARE(copy->sideMsg, entry.sideMsg);
        QCOMPARE(copy->subtitle, entry.subtitle);
        QCOMPARE(copy->pageObj, &page);
    }
    // The page outlives the entry and its copy, so neither one owns pageObj.
    QVERIFY(!watch.isNull());
}

QTEST_APPLESS_MAIN(TestJsonRecords)
#include "TestJsonRecords.moc"
