#include "biz/ui/DMessageBox.h"
#include "biz/ui/DRpmPackDlg.h"
#include "biz/ui/DRpmPackWidget.h"
#include "tests/pkgmakers/PackMakerTestUtil.h"

#include <QtTest>
#include <QtWidgets>

using namespace packtest;

namespace {

const char* const kCreate = "btnCreateRpmPack";
const char* const kShown = "editOutRpmFilePath";
// An odd file name: blanks, "$", both quotes, glob and brace characters, "%".
const char* const kOddName = "a b $HOME \"q\" 'q' *[x]? {1,2} %{lua:x}.txt";

QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

QString binaryDir()
{
    return QString::fromLocal8Bit(qgetenv("CORVANE_BINARY_DIR"));
}

class Maker : public DRpmPackWidget
{
public:
    explicit Maker(const QString& toolFolder = binaryDir())
        : DRpmPackWidget(nullptr)
    {
        init();
        setToolFolder(toolFolder);
    }
};

// The value of one field of `rpm -qpi`.
QString infoField(const QByteArray& info, const QString& field)
{
    for (const QString& line : QString::fromUtf8(info).split(QLatin1Char('\n'))) {
        if (line.startsWith(field) && line.mid(field.size()).trimmed().startsWith(QLatin1Char(':')))
            return line.mid(line.indexOf(QLatin1Char(':')) + 1).trimmed();
    }
    return QString();
}

} // namespace

class TestRpmPackWidget : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString parent;
    QString app;
    QString stubs;

private slots:
    void init()
    {
        QVERIFY(tmp.isValid());
        parent = canonical(tmp.path()) + QStringLiteral("/parent%1").arg(QRandomGenerator::global()->generate());
        app = parent + QStringLiteral("/app");
        stubs = parent + QStringLiteral("/stubs");
        QVERIFY(QDir().mkpath(app + "/opt/tool/odd dir"));
        QVERIFY(QDir().mkpath(stubs));
        QVERIFY(QFile::copy(QStringLiteral(PKGFIX_PROG), app + "/opt/tool/prog"));
        QVERIFY(writeFile(app + "/opt/tool/odd dir/" + QString::fromUtf8(kOddName), "odd\n"));
        chownTree(app, 1234, 1234);
        // Prints its arguments, one a line, in place of the real script.
        QVERIFY(writeScript(stubs + "/rpmpack.sh", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"));
        DMessageBox::clearNextAnswers();
        DMessageBox::takeAnsweredBoxes();
    }

    void dialogHostsTheMaker()
    {
        DRpmPackDlg dialog(nullptr);
        dialog.init();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("RPM包制作"));
        QCOMPARE(dialog.minimumSize(), QSize(800, 600));
        QVERIFY(dialog.findChild<DRpmPackWidget*>(QStringLiteral("widgetRpmPack")) != nullptr);
    }

    void formChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("message");

        QTest::newRow("empty name") << "" << "" << "" << "错误|应用软件名字段不能为空";
        QTest::newRow("dot in name") << "my.app" << "" << "" << "错误|应用软件名必需由[a-z][0-9]+-字符构成";
        QTest::newRow("dash in version") << "tool" << "1.0-2" << "" << "错误|应用软件版本号，不能包含-字符";
        QTest::newRow("line break in vendor") << "tool" << "" << "v\nRequires: evil" << "错误|应用开发商不能包含换行符";
    }

    void formChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QString, vendor);
        QFETCH(QString, message);
        Maker maker(stubs);
        MessageBoxCatcher boxes;
        setText(maker, "editAppDir", app);
        setText(maker, "editAppName", name);
        setText(maker, "editAppVersion", version);
        setText(maker, "editAppVendor", vendor);
        maker.onclickCreateRpmPack(false);
        QCOMPARE(boxes.texts, QStringList{message});
        QVERIFY(!maker.isRunning());
        QVERIFY(outputText(maker).isEmpty());
    }

    void releaseTakesDigitsOnly()
    {
        Maker maker(stubs);
        auto* release = maker.findChild<QLineEdit*>(QStringLiteral("editAppRelease"));
        QTest::keyClicks(release, QStringLiteral("3-1a"));
        QCOMPARE(release->text(), QStringLiteral("31"));
    }

    // The nine arguments as the stub script receives them.
    void argumentTable_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("defaults") << QStringList{"tool", "", "", "", "", "", "", ""} << ""
                                  << "tool-1.0.0-1.noarch.rpm"
                                  << QStringList{"tool", "1.0.0", "1", "noarch", "none", "none <none@example.com>",
                                                 "example.com", "空白的说明"};
        QTest::newRow("all given")
            << QStringList{"tool", "2.5", "7", "x86_64", "Me", "me@x.org", "Vendor Ltd", "https://v.example"}
            << "a\n\nb" << "tool-2.5-7.x86_64.rpm"
            << QStringList{"tool", "2.5", "7", "x86_64", "Vendor Ltd", "Me <me@x.org>", "https://v.example",
                           "a\\n\\nb\\n"};
        QTest::newRow("lines trimmed") << QStringList{"t+1", "", "", "", "", "", "", ""} << "  a \n\n"
                                       << "t+1-1.0.0-1.noarch.rpm"
                                       << QStringList{"t+1", "1.0.0", "1", "noarch", "none",
                                                      "none <none@example.com>", "example.com", "a\\n\\n\\n"};
    }

    void argumentTable()
    {
        QFETCH(QStringList, fields);
        QFETCH(QString, description);
        QFETCH(QString, fileName);
        QFETCH(QStringList, arguments);

        Maker maker(stubs);
        MessageBoxCatcher boxes;
        setText(maker, "editAppDir", app);
        const char* names[] = {"editAppName", "editAppVersion", "editAppRelease", "editAppArch",
                               "editAppMaintainer", "editAppEmail", "editAppVendor", "editAppUrl"};
        for (int i = 0; i < 8; ++i)
            setText(maker, names[i], fields.at(i));
        setDescription(maker, description);
        QVERIFY(createAndWait(maker, kCreate));
        QVERIFY(boxes.texts.isEmpty());
        QCOMPARE(shownPath(maker, kShown), parent + "/" + fileName);

        QString expected;
        for (const QString& argument : QStringList{app} + arguments)
            expected += "[" + argument + "]\n";
        expected += "\n生成结束[处理进程返回码：0]";
        QCOMPARE(outputText(maker), expected);
    }

    void overwriteIsAsked()
    {
        const QString rpm = parent + "/tool-1.0.0-1.noarch.rpm";
        QVERIFY(writeFile(rpm, "old"));
        DMessageBox::setNextAnswer(QMessageBox::No);
        Maker maker(stubs);
        setText(maker, "editAppDir", app);
        setText(maker, "editAppName", "tool");
        maker.onclickCreateRpmPack(false);
        const QList<DMessageBox::TBoxInfo> asked = DMessageBox::takeAnsweredBoxes();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].title, QStringLiteral("提示"));
        QCOMPARE(asked[0].buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
        QCOMPARE(asked[0].text, "rpm文件：\n" + rpm + "\n已经存在，确认覆盖？");
        QVERIFY(!maker.isRunning());
        QVERIFY(outputText(maker).isEmpty());
        QCOMPARE(readFile(rpm), QByteArray("old"));
    }

    // The real script and rpmbuild; nothing typed into the form may add a
    // scriptlet or run a command while the package is built.
    void buildsWithRealRpmbuild()
    {
        const QString scratch = parent + "/scratch";
        QVERIFY(QDir().mkpath(scratch));
        const QString marker = parent + "/marker";
        qputenv("TMPDIR", QFile::encodeName(scratch));

        Maker maker;
        setText(maker, "editAppDir", app);
        setText(maker, "editAppName", "tool");
        setText(maker, "editAppVersion", "1.2");
        setText(maker, "editAppRelease", "3");
        setText(maker, "editAppMaintainer", "Pack 100%");
        setText(maker, "editAppEmail", "pack@example.org");
        setText(maker, "editAppVendor", "Vendor %{_topdir}");
        setText(maker, "editAppUrl", "https://example.org/%41");
        setDescription(maker, "First line 100%\n%post\n%(touch " + marker + ")\n\n%files\n/etc/passwd\nlast");
        QVERIFY(createAndWait(maker, kCreate));
        qunsetenv("TMPDIR");

        const QString rpm = parent + "/tool-1.2-3.noarch.rpm";
        const QString output = outputText(maker);
        QVERIFY2(endLineCode(output) == 0, qPrintable(output));
        QCOMPARE(shownPath(maker, kShown), rpm);
        QVERIFY(!QFileInfo::exists(marker));
        QCOMPARE(QDir(scratch).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(parent).entryList({".rpmpack*"}, QDir::Hidden | QDir::Files), QStringList());

        int code = -1;
        const QByteArray info = run("rpm", {"-qpi", rpm}, &code);
        QCOMPARE(code, 0);
        QCOMPARE(infoField(info, "Name"), QStringLiteral("tool"));
        QCOMPARE(infoField(info, "Version"), QStringLiteral("1.2"));
        QCOMPARE(infoField(info, "Release"), QStringLiteral("3"));
        QCOMPARE(infoField(info, "Architecture"), QStringLiteral("noarch"));
        QCOMPARE(infoField(info, "Vendor"), QStringLiteral("Vendor %{_topdir}"));
        QCOMPARE(infoField(info, "Packager"), QStringLiteral("Pack 100% <pack@example.org>"));
        QCOMPARE(infoField(info, "URL"), QStringLiteral("https://example.org/%41"));
        const QString description = QString::fromUtf8(info.mid(info.indexOf("Description :") + 14));
        QCOMPARE(description, "First line 100%\n %post\n %(touch " + marker + ")\n\n %files\n/etc/passwd\nlast\n");

        QCOMPARE(run("rpm", {"-qp", "--scripts", rpm}), QByteArray());
        QCOMPARE(run("rpm", {"-qp", "--triggers", rpm}), QByteArray());

        const QByteArray listing = run("rpm", {"-qplv", rpm}, &code);
        QCOMPARE(code, 0);
        const QStringList lines = QString::fromUtf8(listing).trimmed().split(QLatin1Char('\n'));
        QStringList paths;
        for (const QString& line : lines) {
            const QStringList columns = line.simplified().split(QLatin1Char(' '));
            QVERIFY2(columns.value(2) == "root" && columns.value(3) == "root", qPrintable(line));
            paths.append(line.mid(line.indexOf(QLatin1Char('/'))));
        }
        QCOMPARE(paths, QStringList({"/opt", "/opt/tool", "/opt/tool/odd dir",
                                     "/opt/tool/odd dir/" + QString::fromUtf8(kOddName), "/opt/tool/prog"}));
    }
};

QTEST_MAIN(TestRpmPackWidget)
#include "TestRpmPackWidget.moc"
