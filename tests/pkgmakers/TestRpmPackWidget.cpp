/*
 * Tests the RPM maker: the form's checks and the arguments the widget passes on, and, through the
 * shipped rpmpack.sh in the folder named by CORVANE_BINARY_DIR, the packages rpmbuild makes and
 * the folders the script refuses. The form tests use a Maker pointed at the stubs folder, where
 * init writes a rpmpack.sh that prints each argument in brackets, so the output shows exactly what
 * the widget passed. The script tests call runScriptWith directly with eight fields after the
 * folder and inspect the result with rpm queries, through packageEntries and infoField. Tests that
 * need root, namespaces or tmpfs skip themselves when these are not available.
 */
#include "biz/ui/DMessageBox.h"
#include "biz/ui/DRpmPackDlg.h"
#include "biz/ui/DRpmPackWidget.h"
#include "tests/pkgmakers/PackMakerTestUtil.h"
#include "tests/fixtures/NeedsRoot.h"

#include <QtTest>
#include <QtWidgets>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace packtest;

namespace {

// These are the object names of the create button and of the field showing the package path,
// looked up by the shared helpers.
const char* const kCreate = "btnCreateRpmPack";
const char* const kShown = "editOutRpmFilePath";
// An odd file name: blanks, "$", both quotes, glob and brace characters, "%".
const char* const kOddName = "a b $HOME \"q\" 'q' *[x]? {1,2} %{lua:x}.txt";

// Resolves symlinks. Qt returns an empty string for a path that does not exist, so this is used
// only on the temporary folder that init has just checked.
QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Folder of the shipped rpmpack.sh, read from the environment in the local 8-bit encoding; the
// tests that run the script directly append "/rpmpack.sh" to it.
QString binaryDir()
{
    return QString::fromLocal8Bit(qgetenv("CORVANE_BINARY_DIR"));
}

// A ready widget. By default it runs the shipped script from binaryDir; the form tests pass stubs
// so that the argument-printing script runs instead. init always comes before setToolFolder.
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
    // rpm -qpi lines look like "Version     : 1.2". A line matches when it starts with the field
    // name and the rest, once trimmed, starts with a colon; the text after the first colon,
    // trimmed, is returned ("1.2"). The first matching line wins, and a missing field gives an
    // empty string.
    for (const QString& line : QString::fromUtf8(info).split(QLatin1Char('\n'))) {
        if (line.startsWith(field) && line.mid(field.size()).trimmed().startsWith(QLatin1Char(':')))
            return line.mid(line.indexOf(QLatin1Char(':')) + 1).trimmed();
    }
    return QString();
}

// Makes the entries under root: a path ending in "/" is a folder, any other
// a file.
void makeTree(const QString& root, const QStringList& entries)
{
    // Each file's parent folders are made first, and every file holds "x\n". A failed QVERIFY
    // returns from makeTree only; the failure is still recorded for the test.
    for (const QString& entry : entries) {
        const QString path = root + "/" + entry;
        if (entry.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QVERIFY(writeFile(path, "x\n"));
        }
    }
}

// The script's arguments after the folder: name, version, release, arch,
// vendor, packager, web address and description.
QStringList defaultFields(const QString& name = QStringLiteral("tool"))
{
    // The description is written the way the script reads it, with a two-character backslash-n for
    // each line break, the form argumentTable shows the widget passing. The packager is a name
    // followed by an address in angle brackets.
    return {name, "1.0.0", "1", "noarch", "none", "none <none@example.com>", "example.com", "d\\n"};
}

// Runs the shipped script on a folder; returns its merged output.
QByteArray runScriptWith(const QString& appDir, const QStringList& fields, int* exitCode,
                         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    // Both output channels come back as one stream. A crash gives -1 in place of an exit code, and
    // the wait lasts at most two minutes.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(environment);
    process.start(binaryDir() + "/rpmpack.sh", QStringList{appDir} + fields);
    process.waitForFinished(120000);
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAll();
}

// Runs the shipped script on a folder with default fields; returns its merged
// output.
QByteArray runScript(const QString& appDir, int* exitCode, const QString& name = QStringLiteral("tool"),
                     const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    // Only the name changes; the other fields keep their defaults, so the package is written
    // beside the folder as name-1.0.0-1.noarch.rpm.
    return runScriptWith(appDir, defaultFields(name), exitCode, environment);
}

// What the script puts in front of a description line that rpm would read as
// a directive: a zero-width space, which shows as nothing.
QString zeroWidth()
{
    // U+200B.
    return QString(QChar(0x200b));
}

// The package's folders and its other entries, each list sorted; the modes
// of its folders, when asked for, as "ls -l" shows them.
void packageEntries(const QString& rpm, QStringList* folders, QStringList* others, QSet<QString>* folderModes = nullptr)
{
    int code = -1;
    // The query prints one "mode path" line per entry, for example "drwxr-xr-x /opt/tool".
    // Splitting at the first blank keeps paths with blanks whole, and a mode starting with "d"
    // marks a folder. Modes go into a set, so folders that share a mode give one value.
    const QByteArray listing = run("rpm", {"-qp", "--qf", "[%{FILEMODES:perms} %{FILENAMES}\\n]", rpm}, &code);
    QCOMPARE(code, 0);
    for (const QString& line : QString::fromUtf8(listing).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString path = line.mid(line.indexOf(QLatin1Char(' ')) + 1);
        const bool folder = line.startsWith(QLatin1Char('d'));
        (folder ? folders : others)->append(path);
        if (folder && folderModes != nullptr)
            folderModes->insert(line.left(line.indexOf(QLatin1Char(' '))));
    }
    folders->sort();
    others->sort();
}

} // namespace

class TestRpmPackWidget : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of this object; each test works in its own random parent inside it, made
    // by init.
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
        // A folder with a blank in its name and a file named kOddName give the real builds names
        // that the shell and rpm would otherwise read as syntax.
        QVERIFY(QDir().mkpath(app + "/opt/tool/odd dir"));
        QVERIFY(QDir().mkpath(stubs));
        // The program named by the PKGFIX_PROG build definition is copied in as the application's
        // binary.
        QVERIFY(QFile::copy(QStringLiteral(PKGFIX_PROG), app + "/opt/tool/prog"));
        QVERIFY(writeFile(app + "/opt/tool/odd dir/" + QString::fromUtf8(kOddName), "odd\n"));
        // Root packs only what no other user can change; the group still shows
        // that the package gives its files to root's group.
        chownTree(app, 0, 1234);
        // Prints its arguments, one a line, in place of the real script.
        QVERIFY(writeScript(stubs + "/rpmpack.sh", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"));
        // Queued answers and recorded boxes left by an earlier test are dropped, so a later
        // takeAnsweredBoxes sees only this test's boxes.
        DMessageBox::clearNextAnswers();
        DMessageBox::takeAnsweredBoxes();
    }

    // Checks the dialog's title, its minimum size, and the hosted maker found by its object name.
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
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("description");

        // Each expected message is the box's title and text joined by "|", the form in which the
        // catcher's texts are compared. Fields left empty take defaults, so each row trips exactly
        // one check.
        QTest::newRow("empty name") << "" << "" << "" << "" << "" << "错误|应用软件名字段不能为空" << QString();
        QTest::newRow("dot in name") << "my.app" << "" << "" << "" << "" << "错误|应用软件名必需由[a-z][0-9]+-字符构成" << QString();
        QTest::newRow("dash in version") << "tool" << "1.0-2" << "" << "" << "" << "错误|应用软件版本号，不能包含-字符" << QString();
        // rpm expands these again after reading the spec.
        QTest::newRow("macro as version")
            << "tool" << "%{vendor}" << "" << "" << "" << "错误|应用软件版本号只能由字母、数字和._+~^字符构成" << QString();
        QTest::newRow("blank in version")
            << "tool" << "1 0" << "" << "" << "" << "错误|应用软件版本号只能由字母、数字和._+~^字符构成" << QString();
        QTest::newRow("macro as release")
            << "tool" << "" << "1%{?x}" << "" << "" << "错误|应用软件发布序列号只能由字母、数字和._+~^字符构成" << QString();
        QTest::newRow("macro as architecture")
            << "tool" << "" << "" << "%{_arch}" << "" << "错误|应用软件架构只能由字母、数字和_字符构成" << QString();
        QTest::newRow("dash in architecture")
            << "tool" << "" << "" << "x86-64" << "" << "错误|应用软件架构只能由字母、数字和_字符构成" << QString();
        QTest::newRow("line break in vendor")
            << "tool" << "" << "" << "" << "v\nRequires: evil" << "错误|应用开发商不能包含换行符" << QString();
        // "X86_64" passes the character check for architectures, so the lower-case check is the
        // one that reports it.
        QTest::newRow("upper case architecture")
            << "tool" << "" << "" << "X86_64" << "" << "错误|应用软件架构必须用小写字母书写，例如noarch、x86_64" << QString();
        // A zero character would cut the argument short, silently.
        QTest::newRow("zero character in vendor")
            << "tool" << "" << "" << "" << QStringLiteral("v\u0000x") << "错误|应用开发商不能包含空字符（U+0000）"
            << QString();
        // A zero character in the middle of a multi-line description is refused before anything
        // starts.
        QTest::newRow("zero character in the description")
            << "tool" << "" << "" << "" << "" << "错误|应用软件描述不能包含空字符（U+0000）"
            << QStringLiteral("a\nb") + QChar(0) + QStringLiteral("c\nd");
        // Linux limits a single argument to 32 pages, counting its terminating zero. With
        // 4096-byte pages the limit shown is 131071 bytes, and a description of 131072 "x" is
        // already one byte over.
        QTest::newRow("description longer than an argument")
            << "tool" << "" << "" << "" << ""
            << QStringLiteral("错误|应用软件描述太长，超过了一个命令行参数的上限（%1字节）").arg(::sysconf(_SC_PAGESIZE) * 32 - 1)
            << QString(::sysconf(_SC_PAGESIZE) * 32, QLatin1Char('x'));
    }

    void formChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QString, release);
        QFETCH(QString, arch);
        QFETCH(QString, vendor);
        QFETCH(QString, message);
        QFETCH(QString, description);
        Maker maker(stubs);
        MessageBoxCatcher boxes;
        setDescription(maker, description);
        setText(maker, "editAppDir", app);
        setText(maker, "editAppName", name);
        setText(maker, "editAppVersion", version);
        setText(maker, "editAppRelease", release);
        setText(maker, "editAppArch", arch);
        setText(maker, "editAppVendor", vendor);
        // The slot is called directly. The row must produce exactly one message box, no child
        // process and an empty output pane.
        maker.onclickCreateRpmPack(false);
        QCOMPARE(boxes.texts, QStringList{message});
        QVERIFY(!maker.isRunning());
        QVERIFY(outputText(maker).isEmpty());
    }

    void releaseTakesDigitsOnly()
    {
        Maker maker(stubs);
        auto* release = maker.findChild<QLineEdit*>(QStringLiteral("editAppRelease"));
        // Only the digits stay: typing "3-1a" leaves "31".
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
        // Lines are trimmed, not dropped: "  a \n\n" splits into "  a ", "" and "", which become
        // "a", "" and "". With the final break added, that gives three backslash-n marks. The name
        // t+1 gives t+1-1.0.0-1.noarch.rpm.
        QTest::newRow("lines trimmed") << QStringList{"t+1", "", "", "", "", "", "", ""} << "  a \n\n"
                                       << "t+1-1.0.0-1.noarch.rpm"
                                       << QStringList{"t+1", "1.0.0", "1", "noarch", "none",
                                                      "none <none@example.com>", "example.com", "a\\n\\n\\n"};
        // A typed backslash is doubled, so the script gives it back as typed.
        QTest::newRow("backslashes") << QStringList{"tool", "", "", "", "", "", "", ""} << "C:\\new folder\n\\\\n\\"
                                     << "tool-1.0.0-1.noarch.rpm"
                                     << QStringList{"tool", "1.0.0", "1", "noarch", "none", "none <none@example.com>",
                                                    "example.com", "C:\\\\new folder\\n\\\\\\\\n\\\\\\n"};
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
        // The eight fields are filled in the widget's order, not the script's.
        for (int i = 0; i < 8; ++i)
            setText(maker, names[i], fields.at(i));
        setDescription(maker, description);
        QVERIFY(createAndWait(maker, kCreate));
        QVERIFY(boxes.texts.isEmpty());
        // The package goes beside the application folder, under the file name derived from the
        // fields.
        QCOMPARE(shownPath(maker, kShown), parent + "/" + fileName);

        QString expected;
        // The printing script writes the application folder first, then each argument in brackets
        // on its own line.
        for (const QString& argument : QStringList{app} + arguments)
            expected += "[" + argument + "]\n";
        expected += "\n生成结束[处理进程返回码：0]";
        QCOMPARE(outputText(maker), expected);
    }

    void overwriteIsAsked()
    {
        const QString rpm = parent + "/tool-1.0.0-1.noarch.rpm";
        QVERIFY(writeFile(rpm, "old"));
        // The queued answer makes the overwrite question return No.
        DMessageBox::setNextAnswer(QMessageBox::No);
        Maker maker(stubs);
        setText(maker, "editAppDir", app);
        setText(maker, "editAppName", "tool");
        // The slot asks before starting anything: exactly one question, with Yes and No, naming
        // the full path. Answering No leaves the old contents and starts no child.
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
        // TMPDIR goes into this process's environment before the Maker starts the script, so the
        // script's temporary entries land in scratch, which must be empty afterwards. It is unset
        // once the build is done.
        qputenv("TMPDIR", QFile::encodeName(scratch));

        Maker maker;
        setText(maker, "editAppDir", app);
        setText(maker, "editAppName", "tool");
        setText(maker, "editAppVersion", "1.2");
        setText(maker, "editAppRelease", "3");
        // Percent signs, macro names, and a description holding section heads, a shell-running
        // macro and a file list must all end up as plain text.
        setText(maker, "editAppMaintainer", "Pack 100%");
        setText(maker, "editAppEmail", "pack@example.org");
        setText(maker, "editAppVendor", "Vendor %{_topdir}");
        setText(maker, "editAppUrl", "https://example.org/%41");
        setDescription(maker, "First line 100%\n%post\n%(touch " + marker + ")\n\n%files\n/etc/passwd\nC:\\new folder\nlast");
        QVERIFY(createAndWait(maker, kCreate));
        qunsetenv("TMPDIR");

        const QString rpm = parent + "/tool-1.2-3.noarch.rpm";
        const QString output = outputText(maker);
        QVERIFY2(endLineCode(output) == 0, qPrintable(output));
        QCOMPARE(shownPath(maker, kShown), rpm);
        // The %( line in the description never ran, so there is no marker file.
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
        // "Description :" is 13 characters long; skipping 14 also drops the line break after it,
        // leaving only the text.
        const QString description = QString::fromUtf8(info.mid(info.indexOf("Description :") + 14));
        // A line rpm would read as a section head keeps an invisible mark in front.
        const QString mark = zeroWidth();
        // Only the %post and %files lines get the mark. The %( line and the other lines keep their
        // text, the single backslash stays single, and one final line break follows "last".
        QCOMPARE(description,
                 "First line 100%\n" + mark + "%post\n%(touch " + marker + ")\n\n" + mark
                     + "%files\n/etc/passwd\nC:\\new folder\nlast\n");

        // An empty answer means the package has no scriptlets and no triggers.
        QCOMPARE(run("rpm", {"-qp", "--scripts", rpm}), QByteArray());
        QCOMPARE(run("rpm", {"-qp", "--triggers", rpm}), QByteArray());

        // -qplv prints lines in the style of ls -l. Columns 2 and 3 hold owner and group, which
        // must be root even though init gave the tree group 1234. Each path starts at the first
        // "/" of its line.
        const QByteArray listing = run("rpm", {"-qplv", rpm}, &code);
        QCOMPARE(code, 0);
        const QStringList lines = QString::fromUtf8(listing).trimmed().split(QLatin1Char('\n'));
        QStringList paths;
        for (const QString& line : lines) {
            const QStringList columns = line.simplified().split(QLatin1Char(' '));
            QVERIFY2(columns.value(2) == "root" && columns.value(3) == "root", qPrintable(line));
            paths.append(line.mid(line.indexOf(QLatin1Char('/'))));
        }
        // /opt is not listed: only the application's own folders and its files are packaged.
        QCOMPARE(paths, QStringList({"/opt/tool", "/opt/tool/odd dir",
                                     "/opt/tool/odd dir/" + QString::fromUtf8(kOddName), "/opt/tool/prog"}));
    }

    // Every file is the package's, but of the folders only those the
    // application brings: the standard layout belongs to the system's
    // packages. The .deb maker's DEBIAN folder is left out.
    void ownsOnlyItsOwnFolders_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("folders");

        // The top-level DEBIAN folder is dropped along with its file, while a DEBIAN folder deeper
        // down is kept like any other. /usr, /usr/bin and /usr/share belong to the system;
        // /usr/share/tool belongs to the package.
        QTest::newRow("usr and DEBIAN")
            << QStringList{"usr/bin/x", "usr/share/tool/data/a", "DEBIAN/control", "opt/tool/DEBIAN/notes"}
            << QStringList{"/opt/tool", "/opt/tool/DEBIAN", "/usr/share/tool", "/usr/share/tool/data"};
        // The size, context and category folders under hicolor stay the system's, even unusual
        // ones such as 16x16@2, symbolic and stock/chart. A folder below a category (apps/tool) is
        // owned, and so is a theme folder belonging to the application.
        QTest::newRow("desktop and icons")
            << QStringList{"usr/share/applications/tool.desktop", "usr/share/pixmaps/tool.png",
                           "usr/share/icons/hicolor/48x48/apps/tool.png", "usr/share/icons/hicolor/16x16@2/apps/tool.png",
                           "usr/share/icons/hicolor/scalable/mimetypes/tool.svg",
                           "usr/share/icons/hicolor/symbolic/apps/tool-symbolic.svg",
                           "usr/share/icons/hicolor/16x16/stock/chart/tool.png",
                           "usr/share/icons/hicolor/48x48/apps/tool/extra.png", "usr/share/icons/tooltheme/index.theme"}
            << QStringList{"/usr/share/icons/hicolor/48x48/apps/tool", "/usr/share/icons/tooltheme"};
        // doc/tool is owned. Manual sections are not, including man3p and those under a locale,
        // and neither are LC_MESSAGES folders, including sr@latin. A man folder inside the
        // application's own /usr/share/tool is owned.
        QTest::newRow("documents, manuals and messages")
            << QStringList{"usr/share/doc/tool/README", "usr/share/man/man1/tool.1.gz", "usr/share/man/man3p/tool.3p",
                           "usr/share/man/pt_BR/man8/tool.8.gz", "usr/share/locale/zh_CN/LC_MESSAGES/tool.mo",
                           "usr/share/locale/sr@latin/LC_MESSAGES/tool.mo", "usr/share/tool/man/man1/inner.1"}
            << QStringList{"/usr/share/doc/tool", "/usr/share/tool", "/usr/share/tool/man", "/usr/share/tool/man/man1"};
        // An empty folder given with a trailing slash is owned and packaged. /etc/xdg/autostart,
        // /usr/local/bin and /var/lib stay the system's. /lib/udev is owned here, unlike
        // /usr/lib/udev/rules.d in the next row.
        QTest::newRow("opt, etc, var, lib and local")
            << QStringList{"opt/tool/bin/tool", "opt/tool/empty/", "etc/xdg/autostart/tool.desktop", "etc/tool/tool.conf",
                           "var/lib/tool/state", "usr/local/bin/tool", "usr/local/share/tool/x", "usr/lib64/tool/lib.so",
                           "usr/libexec/tool/helper", "lib/udev/x"}
            << QStringList{"/etc/tool", "/lib/udev", "/opt/tool", "/opt/tool/bin", "/opt/tool/empty", "/usr/lib64/tool",
                           "/usr/libexec/tool", "/usr/local/share/tool", "/var/lib/tool"};
        // Of all these shared trees, only the drop-in folder named after the application's service
        // is owned.
        QTest::newRow("shared trees of the system")
            << QStringList{"usr/lib/systemd/system/tool.service", "usr/lib/systemd/user/tool.service",
                           "usr/share/metainfo/tool.metainfo.xml", "usr/share/mime/packages/tool.xml",
                           "usr/share/dbus-1/services/org.example.Tool.service",
                           "usr/share/bash-completion/completions/tool", "usr/lib/udev/rules.d/60-tool.rules",
                           "usr/lib/systemd/system/tool.service.d/override.conf"}
            << QStringList{"/usr/lib/systemd/system/tool.service.d"};
        // rpm matches "?" byte by byte, never against a leading ".", and a
        // folder's entry only against folders.
        QTest::newRow("odd names that match only themselves")
            << QStringList{"opt/t/%x", "opt/t/.x", "opt/t/ %/x", "opt/t/%.", "opt/t/a%", QString::fromUtf8("opt/t/a\xc3\xa9")}
            << QStringList{"/opt/t", "/opt/t/ %"};
        // The same kinds of names that refusedBeforeBuilding rejects under usr/bin pass here: only
        // /opt/t itself is an entry of a standard folder, and the names inside it are packaged as
        // they are.
        QTest::newRow("odd names in a folder of its own")
            << QStringList{"opt/t/x,", "opt/t/xy", "opt/t/a%%", QString::fromUtf8("opt/t/a\xc3\xa9"), "opt/t/.%",
                           "opt/t/. ", "opt/t/a b", "opt/t/%xb"}
            << QStringList{"/opt/t"};
        // Only a DEBIAN folder is left out: a plain file with that name is packaged as /DEBIAN, as
        // the expected file list in ownsOnlyItsOwnFolders shows.
        QTest::newRow("regular file named DEBIAN") << QStringList{"DEBIAN", "opt/t/f"} << QStringList{"/opt/t"};
        // A folder named kOddName under /usr/share is owned under its exact name.
        QTest::newRow("odd folder name")
            << QStringList{"usr/share/" + QString::fromUtf8(kOddName) + "/f"}
            << QStringList{"/usr/share/" + QString::fromUtf8(kOddName)};
    }

    void ownsOnlyItsOwnFolders()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, folders);
        const QString system = parent + "/system";
        makeTree(system, entries);

        int code = -1;
        // The script runs directly, without the widget, on the tree built from the row.
        const QByteArray output = runScript(system, &code);
        QVERIFY2(code == 0, output.constData());
        QStringList owned;
        QStringList others;
        packageEntries(parent + "/tool-1.0.0-1.noarch.rpm", &owned, &others);
        QCOMPARE(owned, folders);
        QStringList files;
        // The expected files are every entry that neither ends in "/" nor lies under a top-level
        // DEBIAN/; a plain "DEBIAN" entry stays in the list.
        for (const QString& entry : entries) {
            if (!entry.endsWith(QLatin1Char('/')) && !entry.startsWith(QLatin1String("DEBIAN/")))
                files.append("/" + entry);
        }
        files.sort();
        QCOMPARE(others, files);
    }

    // Installed into a private root beside a stand-in for the system's
    // filesystem package, which owns /usr/bin with its own mode; erasing
    // the package takes its own folders and leaves the system's.
    void installsBesideTheSystemFolders()
    {
        const QString standin = parent + "/standin";
        QVERIFY(QDir().mkpath(standin));
        // The spec builds a package named standin that owns /usr and /usr/share as 0755 and
        // /usr/bin as 0555, all belonging to root.
        QVERIFY(writeFile(standin + "/standin.spec",
                          "Name: standin\nVersion: 1\nRelease: 1\nSummary: s\nLicense: none\nBuildArch: noarch\n"
                          "%description\ns\n%install\nmkdir -p \"$RPM_BUILD_ROOT/usr/bin\" \"$RPM_BUILD_ROOT/usr/share\"\n"
                          "%files\n%dir %attr(0755,root,root) /usr\n%dir %attr(0555,root,root) /usr/bin\n"
                          "%dir %attr(0755,root,root) /usr/share\n"));
        int code = -1;
        // With _topdir set to this folder, the built package lands in standin/RPMS/noarch, where
        // the install below looks for it.
        run("rpmbuild", {"-bb", "--quiet", "--define", "_topdir " + standin, standin + "/standin.spec"}, &code);
        QCOMPARE(code, 0);

        const QString system = parent + "/system";
        makeTree(system, {"usr/bin/x", "usr/share/tool/data/a", "DEBIAN/control"});
        // In the source tree /usr/bin gets rwx for its owner, r-x for others and no group bits,
        // unlike the 0555 that standin gives it.
        QVERIFY(QFile::setPermissions(system + "/usr/bin", QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                               | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                               | QFileDevice::ExeOther));
        const QByteArray output = runScript(system, &code);
        QVERIFY2(code == 0, output.constData());

        const QString root = parent + "/root";
        QVERIFY(QDir().mkpath(root));
        // standin goes into the private root first, then the tool package on top of it.
        run("rpm", {"--root", root, "-i", standin + "/RPMS/noarch/standin-1-1.noarch.rpm"}, &code);
        QCOMPARE(code, 0);
        run("rpm", {"--root", root, "-i", parent + "/tool-1.0.0-1.noarch.rpm"}, &code);
        QCOMPARE(code, 0);
        QVERIFY(QFileInfo(root + "/usr/bin/x").isFile());
        QVERIFY(QFileInfo(root + "/usr/share/tool/data/a").isFile());
        QVERIFY(!QFileInfo::exists(root + "/DEBIAN"));
        // Owner, group and others; the user bits show what root may do.
        QCOMPARE(QFileInfo(root + "/usr/bin").permissions() & 0x7077, QFileDevice::Permissions(0x5055));

        // Erasing tool removes its folder and its file, and leaves the folders that standin owns.
        run("rpm", {"--root", root, "-e", "tool"}, &code);
        QCOMPARE(code, 0);
        QVERIFY(!QFileInfo::exists(root + "/usr/share/tool"));
        QVERIFY(!QFileInfo::exists(root + "/usr/bin/x"));
        QVERIFY(QFileInfo(root + "/usr/bin").isDir());
        QVERIFY(QFileInfo(root + "/usr/share").isDir());
    }

    // Two packages that bring the same shared folders, one made from a folder
    // prepared under umask 022 and one under umask 002, install side by side:
    // the folders a package owns are 0755 whatever the source folder said.
    void sharedFoldersAgree_data()
    {
        QTest::addColumn<QStringList>("entries"); // "%1" stands for the package's name
        QTest::addColumn<QStringList>("owned");
        // Only files in the system's trees, so the package owns no folder at all.
        QTest::newRow("shared trees of the system")
            << QStringList{"usr/lib/systemd/system/%1.service", "usr/share/metainfo/%1.xml"} << QStringList{};
        // The vendorkit folders the application brings are owned; systemd's are not.
        QTest::newRow("a folder of their own")
            << QStringList{"usr/share/vendorkit/%1.conf", "opt/vendorkit/%1/data", "usr/lib/systemd/system/%1.service"}
            << QStringList{"/opt/vendorkit", "/opt/vendorkit/%1", "/usr/share/vendorkit"};
    }

    void sharedFoldersAgree()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, owned);
        const QString root = parent + "/root";
        QVERIFY(QDir().mkpath(root));
        // The two umasks differ only in the group write bit.
        const QList<QPair<QString, mode_t>> packages{{"one", 022}, {"two", 002}};
        for (const auto& package : packages) {
            const QString& name = package.first;
            const QString source = parent + "/" + name;
            QStringList named;
            for (const QString& entry : entries)
                named.append(entry.arg(name));
            // The umask is process-wide, so it is set around makeTree alone and restored at once.
            const mode_t saved = ::umask(package.second);
            makeTree(source, named);
            ::umask(saved);
            // The folder of the first entry has group write permission exactly under umask 002,
            // which proves the umask took effect.
            const bool groupWrites = QFileInfo(QFileInfo(source + "/" + named.first()).path()).permissions()
                & QFileDevice::WriteGroup;
            QCOMPARE(groupWrites, package.second == 002);

            int code = -1;
            const QByteArray output = runScript(source, &code, name);
            QVERIFY2(code == 0, output.constData());
            // Both packages go into one root, so the second install must succeed on top of the
            // first.
            const QByteArray installed = run("rpm", {"--root", root, "-i", parent + "/" + name + "-1.0.0-1.noarch.rpm"},
                                             &code);
            QVERIFY2(code == 0, installed.constData());
            for (const QString& entry : named)
                QVERIFY2(QFileInfo(root + "/" + entry).isFile(), qPrintable(entry));
        }
        for (const auto& package : packages) {
            const QString& name = package.first;
            QStringList folders;
            QStringList others;
            QSet<QString> modes;
            // Collects the modes of the owned folders as well.
            packageEntries(parent + "/" + name + "-1.0.0-1.noarch.rpm", &folders, &others, &modes);
            QStringList expected;
            for (const QString& folder : owned)
                expected.append(folder.arg(name));
            expected.sort();
            QCOMPARE(folders, expected);
            // With no owned folders the set stays empty, so the mode check applies only to the
            // second row, where every owned folder must be 0755.
            if (!folders.isEmpty())
                QCOMPARE(modes, QSet<QString>{"drwxr-xr-x"});
        }
        // Erasing both takes all of theirs and leaves the system's folders.
        int code = -1;
        // Both packages are erased in one command.
        const QByteArray erased = run("rpm", {"--root", root, "-e", "one", "two"}, &code);
        QVERIFY2(code == 0, erased.constData());
        // Every file and every owned folder of both packages must be gone.
        for (const auto& package : packages) {
            for (const QString& entry : entries)
                QVERIFY2(!QFileInfo::exists(root + "/" + entry.arg(package.first)), qPrintable(entry));
            for (const QString& folder : owned)
                QVERIFY2(!QFileInfo::exists(root + folder.arg(package.first)), qPrintable(folder));
        }
    }

    // Names that rpm cannot take as they are, and fields that rpm would
    // expand again, refuse the folder before anything is copied or built: a
    // line break, tab, carriage return or other control byte, a name that is
    // not UTF-8, a name whose entry, which rpm reads as a pattern, matches
    // another entry too (rpm would then take a whole folder; "?" matches the
    // second dot of ".."), and a version, release or architecture outside
    // rpm's own characters. rpm matches byte by byte and never lets a pattern
    // match a leading dot.
    void refusedBeforeBuilding_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QByteArray>("rawFile"); // one more file, its path as bytes
        QTest::addColumn<QStringList>("fields"); // the script's arguments after the folder
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("special"); // "fifo", "socket" or "device" at opt/t/special
        // The matching message ends with the offending path, which each row appends.
        const QString matches = QStringLiteral("应用软件目录里有文件的名字在rpm里还会匹配别的文件或目录，rpm无法打包：");
        const QString control = QStringLiteral("应用软件目录里有名字包含控制字符的文件，rpm无法打包");
        const QStringList fields = defaultFields();
        // A row with all fields at their defaults, no raw file and no special file.
        const auto row = [&fields](const char* name, const QStringList& entries, const QString& message) {
            QTest::newRow(name) << entries << QByteArray() << fields << message << QString();
        };
        // One harmless file, with field number "field" of the eight replaced by the given value.
        const auto withField = [&fields](const char* name, int field, const QString& value, const QString& message) {
            QStringList changed = fields;
            changed[field] = value;
            QTest::newRow(name) << QStringList{"opt/t/f"} << QByteArray() << changed << message << QString();
        };
        // rpm cannot install these: a FIFO hangs rpm -i, a socket makes it fail.
        const auto special = [&fields](const char* name, const char* kind) {
            // The test body makes the special file; the message names the path it would have in
            // the package.
            QTest::newRow(name) << QStringList{"opt/t/f"} << QByteArray() << fields
                                << QStringLiteral("应用软件目录里有命名管道、套接字或设备文件，rpm无法安装：/opt/t/special")
                                << QString::fromLatin1(kind);
        };
        // Marks turn into "?" in the pattern, so "usr/bi%" would read as bi? and take the whole
        // usr/bin folder. The name refused is the one carrying the mark.
        row("file matching a folder", {"usr/bi%", "usr/bin/x"}, matches + "/usr/bi%");
        // The blank makes "a b" read as a?b, which also matches a_b.
        row("folder matching a folder", {"opt/a b/f", "opt/a_b/g"}, matches + "/opt/a b");
        // Only the entries of standard folders are patterns; the names in
        // any other folder are packaged as they are.
        row("file matching a file", {"usr/bin/x,", "usr/bin/xy"}, matches + "/usr/bin/x,");
        row("one byte for each mark", {"usr/bin/a%%", QString::fromUtf8("usr/bin/a\xc3\xa9")}, matches + "/usr/bin/a%%");
        // Every name of one length in a folder is masked wherever one of them
        // has a mark.
        row("places marked in another name", {"usr/bin/a b", "usr/bin/%xb"}, matches + "/usr/bin/%xb");
        // Even with no sibling, ".%" and ". " are refused, because their patterns would match
        // "..".
        row("dot and percent at the top", {".%", "opt/t/f"}, matches + "/.%");
        row("dot and blank at the top", {". "}, matches + "/. ");
        // For a folder, the refused path is the folder itself, not the file inside it.
        row("folder of a dot and a blank at the top", {". /f"}, matches + "/. ");
        row("dot and percent deeper", {"usr/bin/.%", "usr/bin/f"}, matches + "/usr/bin/.%");
        row("dot and blank deeper", {"usr/bin/. "}, matches + "/usr/bin/. ");
        row("folder of a dot and a blank deeper", {"usr/. /f"}, matches + "/usr/. ");
        row("line break", {"opt/t/a\nb"}, QStringLiteral("应用软件目录里有名字包含换行符的文件，rpm无法打包"));
        row("tab", {"opt/t/a\tb"}, QStringLiteral("应用软件目录里有名字包含制表符的文件，rpm无法打包"));
        row("carriage return", {"opt/t/a\rb/f"}, QStringLiteral("应用软件目录里有名字包含回车符的文件，rpm无法打包"));
        // Other control bytes, whether in a file name or a folder name, share one message.
        row("byte 0x01", {QStringLiteral("opt/t/a\x01" "b")}, control);
        row("escape in a folder name", {QStringLiteral("opt/\x1b[1m/f")}, control);
        row("delete", {QStringLiteral("opt/t/a\x7f")}, control);
        // A name that is not UTF-8 can only be given as raw bytes; the test body makes that file.
        QTest::newRow("not UTF-8") << QStringList{"opt/t/f"} << QByteArray("opt/t/a\xff") << fields
                                   << QStringLiteral("应用软件目录里有名字不是UTF-8编码的文件，rpm无法打包") << QString();
        special("FIFO", "fifo");
        special("socket", "socket");
        special("device", "device");
        // The script checks these fields too and names the refused value in its own message. Field
        // numbers run from 0 for the name to 7 for the description.
        withField("macro as version", 1, "%{vendor}", "版本号只能由字母、数字和._+~^字符构成：%{vendor}");
        withField("blank in version", 1, "1 0", "版本号只能由字母、数字和._+~^字符构成：1 0");
        withField("macro as release", 2, "1%{?x}", "发布序列号只能由字母、数字和._+~^字符构成：1%{?x}");
        withField("macro as architecture", 3, "%{_arch}", "架构只能由字母、数字和_字符构成：%{_arch}");
        withField("dash in architecture", 3, "x86-64", "架构只能由字母、数字和_字符构成：x86-64");
        withField("blank in the web address", 6, "https://x.org/a b", "网址不能包含空白字符：https://x.org/a b");
        withField("dash first in the name", 0, "-x", "应用软件名不能以-或+开头：-x");
        withField("plus first in the name", 0, "+x", "应用软件名不能以-或+开头：+x");
        // A vendor made only of blanks is refused.
        withField("blank vendor", 4, "  ", "开发商不能为空白");
        withField("upper case architecture", 3, "NoArch", "架构必须用小写字母书写（例如noarch、x86_64）：NoArch");
    }

    void refusedBeforeBuilding()
    {
        QFETCH(QStringList, entries);
        QFETCH(QByteArray, rawFile);
        QFETCH(QStringList, fields);
        QFETCH(QString, message);
        QFETCH(QString, special);
        const QString system = parent + "/system";
        makeTree(system, entries);
        // The path of the special file, used by all three kinds.
        const QByteArray specialPath = QFile::encodeName(system + "/opt/t/special");
        if (special == QLatin1String("fifo")) {
            QVERIFY(::mkfifo(specialPath.constData(), 0644) == 0);
        } else if (special == QLatin1String("socket")) {
            // Binding a Unix socket to the path creates the socket file; closing the descriptor
            // leaves the file in place.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The address was zeroed, so a path shorter than sun_path stays terminated.
            QVERIFY(size_t(specialPath.size()) < sizeof(address.sun_path));
            std::memcpy(address.sun_path, specialPath.constData(), specialPath.size());
            const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
            ::close(fd);
            QVERIFY(bound);
        } else if (special == QLatin1String("device")) {
            SKIP_UNLESS_ROOT(" to make a device file");
            // Making a character device needs root, which the skip above ensures.
            QVERIFY(::mknod(specialPath.constData(), S_IFCHR | 0644, makedev(1, 3)) == 0);
        }
        // Qt cannot name a file that is not UTF-8, so neither make nor remove it.
        const QByteArray raw = QFile::encodeName(system) + "/" + rawFile;
        // The guard removes the raw file whichever way the test ends, including an early failed
        // check.
        const auto removeRaw = qScopeGuard([&] {
            if (!rawFile.isEmpty())
                ::unlink(raw.constData());
        });
        if (!rawFile.isEmpty()) {
            const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        const QString scratch = parent + "/scratch";
        QVERIFY(QDir().mkpath(scratch));
        // A stand-in rpmbuild that only notes that it was called.
        const QString called = parent + "/rpmbuild-called";
        // The rpmbuild in stubs only touches "called" and fails. With stubs first on PATH, that
        // file shows whether the script got as far as rpmbuild.
        QVERIFY(writeScript(stubs + "/rpmbuild", "touch '" + called.toUtf8() + "'\nexit 1\n"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", stubs + ":" + environment.value("PATH"));
        environment.insert("TMPDIR", scratch);

        int code = -1;
        const QString output = QString::fromUtf8(runScriptWith(system, fields, &code, environment));
        // The whole output must be the single refusal line.
        QCOMPARE(output, "rpmpack.sh: " + message + "\n");
        QCOMPARE(code, 1);
        // A refusal must come before rpmbuild, leave no package, and leave the temporary folder
        // empty.
        QVERIFY(!QFileInfo::exists(called));
        QCOMPARE(QDir(parent).entryList({"*.rpm"}, QDir::Files), QStringList());
        QCOMPARE(QDir(scratch).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // Every text field reaches rpm as text, whatever it holds or a line of
    // it begins with: the header holds it as given, nothing runs, no file is
    // read and no scriptlet appears. "MARK" stands for a file that a command
    // would make, "INC" for a spec fragment that an %include would read.
    // rpm takes a description line that would be a directive only with the
    // zero-width mark in front; the summary is the description's first line.
    void textsReachTheHeaderAsText_data()
    {
        QTest::addColumn<int>("field"); // 4 vendor, 5 packager, 6 web address, 7 description
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("tag");
        // The text rpm's header should hold for that tag.
        QTest::addColumn<QString>("held");
        const QString z = zeroWidth();
        // Rows where the header should hold the value exactly as given.
        const auto same = [](const char* name, int field, const QString& value, const char* tag) {
            QTest::newRow(name) << field << value << QString::fromLatin1(tag) << value;
        };
        same("vendor running a command", 4, "%(touch MARK) %{lua:os.execute('touch MARK')}", "VENDOR");
        same("vendor naming a macro", 4, "%{packager} %{_topdir} 100%", "VENDOR");
        same("vendor including a file", 4, "%include INC", "VENDOR");
        same("vendor as a condition", 4, "%if 0", "VENDOR");
        same("vendor as a comment", 4, "# v", "VENDOR");
        // Backslashes in the vendor are not escapes; they are held as typed.
        same("vendor with backslashes", 4, "a\\%{x \\", "VENDOR");
        same("packager running a command", 5, "%(touch MARK) <%{lua:os.execute('touch MARK')}>", "PACKAGER");
        same("packager naming a macro", 5, "%{vendor} <%{url}>", "PACKAGER");
        same("packager as a condition", 5, "%endif <#@x>", "PACKAGER");
        // Only the description decodes backslash escapes, so "\x20" stays four characters in the
        // web address.
        same("web address running a command", 6, "%{lua:os.execute('touch\\x20MARK')}", "URL");
        same("web address naming a macro", 6, "%{vendor}%{summary}", "URL");
        same("web address as a comment", 6, "#%include", "URL");
        // Summary rows give the value in the script's form with a trailing backslash-n; the
        // summary holds the first line without it.
        QTest::newRow("summary running a command")
            << 7 << "%(touch MARK) %{lua:os.execute('touch MARK')}\\n" << "SUMMARY"
            << "%(touch MARK) %{lua:os.execute('touch MARK')}";
        QTest::newRow("summary including a file") << 7 << "%include INC\\n" << "SUMMARY" << "%include INC";
        QTest::newRow("summary naming a macro") << 7 << "#%{vendor}\\n" << "SUMMARY" << "#%{vendor}";
        QTest::newRow("description running commands")
            << 7 << "%(touch MARK)\\n%{lua:os.execute('touch MARK')}\\n%{vendor}\\n" << "DESCRIPTION"
            << "%(touch MARK)\n%{lua:os.execute('touch MARK')}\n%{vendor}";
        // %include lines get the mark even when blanks come before them.
        QTest::newRow("description including a file")
            << 7 << "a\\n%include INC\\n  %include INC\\n" << "DESCRIPTION"
            << "a\n" + z + "%include INC\n" + z + "  %include INC";
        // Each condition line is marked, and "hidden", between them, stays in the text, so no
        // condition was evaluated.
        QTest::newRow("description conditions")
            << 7 << "a\\n%if 0\\nhidden\\n%else\\n%endif\\n%ifarch noarch\\n" << "DESCRIPTION"
            << "a\n" + z + "%if 0\nhidden\n" + z + "%else\n" + z + "%endif\n" + z + "%ifarch noarch";
        // Comment lines get the mark whether "#" comes first or after blanks. In "\te#", "#" is
        // not the first character after the blanks, and that line stays as it is.
        QTest::newRow("description comments")
            << 7 << "a\\n#c\\n  # d\\n\te#\\n" << "DESCRIPTION" << "a\n" + z + "#c\n" + z + "  # d\n\te#";
        // Section heads are recognised in any case ("%Files"), but " %pre", after one blank, keeps
        // no mark here, unlike the blank-led lines in the include and comment rows.
        QTest::newRow("description sections")
            << 7 << "a\\n%post\\ntouch MARK\\n%Files\\n/etc/passwd\\n %pre\\n" << "DESCRIPTION"
            << "a\n" + z + "%post\ntouch MARK\n" + z + "%Files\n/etc/passwd\n %pre";
        // Leading blanks, an empty line, "%%", "%{nil}" and "100%" all come back unchanged and
        // unmarked; the final line break of the value is not held.
        QTest::newRow("description leading blanks and macros")
            << 7 << "a\\n  b\\n\\n%%\\n%{nil}\\n100%\\n" << "DESCRIPTION" << "a\n  b\n\n%%\n%{nil}\n100%";
        // Worked decoding: a double backslash becomes one, so "a\nb" keeps a literal backslash and
        // n. A backslash before anything other than n or another backslash stays. Backslash-n ends
        // a line, and the lone trailing backslash stays.
        QTest::newRow("description backslashes")
            << 7 << "a\\\\nb\\%{x\\nc\\" << "DESCRIPTION" << "a\\nb\\%{x\nc\\";
        // The doubled backslash gives back the single one in "C:\new folder".
        QTest::newRow("description with a path") << 7 << "C:\\\\new folder\\n" << "DESCRIPTION" << "C:\\new folder";
    }

    void textsReachTheHeaderAsText()
    {
        QFETCH(int, field);
        QFETCH(QString, value);
        QFETCH(QString, tag);
        QFETCH(QString, held);
        const QString marker = parent + "/marker";
        const QString include = parent + "/include.spec";
        // The fragment that INC names would add a %post touching the marker if rpm ever read it.
        QVERIFY(writeFile(include, "%post\ntouch " + marker.toUtf8() + "\n"));
        // placed swaps MARK and INC for the real paths in both the value and the expected text.
        const auto placed = [&](QString text) { return text.replace("MARK", marker).replace("INC", include); };

        QStringList fields = defaultFields();
        fields[field] = placed(value);
        int code = -1;
        const QByteArray output = runScriptWith(app, fields, &code);
        QVERIFY2(code == 0, output.constData());
        const QString rpm = parent + "/tool-1.0.0-1.noarch.rpm";
        // --qf with just the tag prints the raw header value, with no label.
        QCOMPARE(QString::fromUtf8(run("rpm", {"-qp", "--qf", "%{" + tag + "}", rpm}, &code)), placed(held));
        QCOMPARE(code, 0);
        QVERIFY(!QFileInfo::exists(marker));
        QCOMPARE(run("rpm", {"-qp", "--scripts", rpm}), QByteArray());
        QCOMPARE(run("rpm", {"-qp", "--triggers", rpm}), QByteArray());
    }

    // TMPDIR reaches rpmbuild only as a path, whatever it holds: the odd
    // names are packaged exactly, nothing in the path runs, and the folder
    // is empty again afterwards. "$MARK" names a file that a command would
    // make.
    void temporaryFolderIsText_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("blank and percent") << "tmp dir 100%";
        QTest::newRow("command") << "%(touch $MARK)";
        QTest::newRow("lua") << "%{lua:os.execute('touch '..os.getenv('MARK'))}";
        QTest::newRow("shell") << "$(touch \"$MARK\")`touch \"$MARK\"`";
        QTest::newRow("glob and quotes") << "[t]*?{a,b} \"q\" 'q' \\";
    }

    void temporaryFolderIsText()
    {
        QFETCH(QString, folder);
        // The folder is named with the row's text, directly under parent.
        const QString scratch = parent + "/" + folder;
        QVERIFY(QDir().mkpath(scratch));
        const QString marker = parent + "/marker";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // TMPDIR and MARK are set only in the child's environment.
        environment.insert("TMPDIR", scratch);
        environment.insert("MARK", marker);

        int code = -1;
        const QByteArray output = runScript(app, &code, "tool", environment);
        QVERIFY2(code == 0, output.constData());
        QVERIFY(!QFileInfo::exists(marker));
        QCOMPARE(QDir(scratch).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QStringList folders;
        QStringList others;
        packageEntries(parent + "/tool-1.0.0-1.noarch.rpm", &folders, &others);
        // Only the application's own folders are owned, and the odd file name comes through
        // exactly.
        QCOMPARE(folders, QStringList({"/opt/tool", "/opt/tool/odd dir"}));
        QCOMPARE(others, QStringList({"/opt/tool/odd dir/" + QString::fromUtf8(kOddName), "/opt/tool/prog"}));
    }

    // Against rpm itself on generated folders whose names, in a standard
    // folder, differ only where the script writes a pattern mark: a folder
    // the script builds gives a package of exactly its entries; for a name
    // the script refuses, rpm's own reading of that one entry takes something
    // else as well. In a pattern every ASCII byte but a leading "." is "?"
    // where a name of the same length in that folder has a mark.
    void patternsAgreeWithRpm()
    {
        // "%" and the blank are the marks, "." tests the leading-dot rule, and é is two bytes.
        const QStringList pieces{"a", "b", "%", " ", ".", QString::fromUtf8("\xc3\xa9")};
        int built = 0;
        int refused = 0;
        // Fixed seeds make every run see the same eight trees.
        for (quint32 seed = 1; seed <= 8; ++seed) {
            QRandomGenerator random(seed);
            const auto randomName = [&] {
                QString name;
                // Each name is one or two pieces long, so between 1 and 4 bytes.
                const int length = 1 + random.bounded(2);
                for (int i = 0; i < length; ++i)
                    name += pieces.at(random.bounded(pieces.size()));
                return name;
            };
            // Files and folders under usr/bin, one or two levels down; a
            // name is never both a file and a folder.
            QSet<QString> files;
            QSet<QString> folders;
            // "." and ".." cannot be entries, so tries that pick them are skipped.
            const auto special = [](const QString& name) { return name == "." || name == ".."; };
            // Six tries per tree. A path already used as the other kind is skipped, so no name is
            // both a file and a folder, and repeated picks collapse in the sets.
            for (int i = 0; i < 6; ++i) {
                const QString first = randomName();
                const QString path = "/usr/bin/" + first;
                if (special(first))
                    continue;
                if (random.bounded(2) == 1) {
                    const QString second = randomName();
                    if (files.contains(path) || special(second))
                        continue;
                    folders.insert(path);
                    files.insert(path + "/" + second);
                } else if (!folders.contains(path)) {
                    files.insert(path);
                }
            }
            const QString tree = parent + QStringLiteral("/tree%1").arg(seed);
            QStringList entries;
            // Only the files are written; makeTree creates their folders as parents, so every
            // folder holds exactly one file.
            for (const QString& file : files)
                entries.append(file.mid(1));
            makeTree(tree, entries);

            int code = -1;
            // The package name gen<seed> keeps the eight packages apart.
            const QString output = QString::fromUtf8(runScript(tree, &code, QStringLiteral("gen%1").arg(seed)));
            const QString rpm = parent + QStringLiteral("/gen%1-1.0.0-1.noarch.rpm").arg(seed);
            const QString marker = QStringLiteral("rpm无法打包：");
            // A build must own exactly the generated folders (not /usr or /usr/bin) and hold
            // exactly the files, with no warning from rpm about a file listed twice.
            if (code == 0) {
                ++built;
                QStringList owned;
                QStringList others;
                packageEntries(rpm, &owned, &others);
                QStringList expectedFolders(folders.begin(), folders.end());
                QStringList expectedFiles(files.begin(), files.end());
                expectedFolders.sort();
                expectedFiles.sort();
                QCOMPARE(owned, expectedFolders);
                QCOMPARE(others, expectedFiles);
                QVERIFY2(!output.contains("File listed twice"), qPrintable(output));
                continue;
            }
            // Otherwise the script must have refused with exit code 1 and the refusal line, which
            // ends with the path and a newline.
            QVERIFY2(code == 1 && output.contains(marker), qPrintable(output));
            ++refused;
            QString path = output.mid(output.indexOf(marker) + marker.size());
            QVERIFY(path.endsWith(QLatin1Char('\n')));
            path.chop(1);
            const QByteArray base = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toUtf8();
            QSet<int> marked;
            // Collects the marked positions: in every file or folder in the same folder whose last
            // name has as many bytes, each position holding "%" or a blank.
            for (const QString& other : files + folders) {
                const QByteArray name = other.mid(other.lastIndexOf(QLatin1Char('/')) + 1).toUtf8();
                if (other.left(other.lastIndexOf(QLatin1Char('/'))) != path.left(path.lastIndexOf(QLatin1Char('/')))
                    || name.size() != base.size())
                    continue;
                for (int i = 0; i < name.size(); ++i) {
                    if (name[i] == '%' || name[i] == ' ')
                        marked.insert(i);
                }
            }
            QByteArray patternBase = base;
            for (int i : marked) {
                if (uchar(base[i]) < 0x80 && !(i == 0 && base[i] == '.'))
                    patternBase[i] = '?';
            }
            const QString pattern = path.left(path.lastIndexOf(QLatin1Char('/')) + 1) + QString::fromUtf8(patternBase);
            const QString peer = parent + QStringLiteral("/peer%1").arg(seed);
            QVERIFY(QDir().mkpath(peer));
            // This spec copies the whole tree into its build root, does not fail on unpackaged
            // files, skips the post-install steps, and lists only the quoted pattern under %files.
            QVERIFY(writeFile(peer + "/peer.spec",
                              "%global _unpackaged_files_terminate_build 0\n%global __spec_install_post %{nil}\n"
                              "Name: peer\nVersion: 1\nRelease: 1\nSummary: s\nLicense: none\nBuildArch: noarch\n"
                              "%description\ns\n%install\ncp -a -- \"$PEER_TREE\"/. \"$RPM_BUILD_ROOT\"/\n%files\n\""
                                  + pattern.toUtf8() + "\"\n"));
            QProcess rpmbuild;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("PEER_TREE", tree);
            rpmbuild.setProcessEnvironment(environment);
            // PEER_TREE in rpmbuild's environment tells the %install step which tree to copy.
            rpmbuild.start("rpmbuild", {"-bb", "--quiet", "--define", "_topdir " + peer, peer + "/peer.spec"});
            QVERIFY(rpmbuild.waitForFinished(120000));
            QCOMPARE(rpmbuild.exitCode(), 0);
            QStringList taken;
            QStringList takenOthers;
            packageEntries(peer + "/RPMS/noarch/peer-1-1.noarch.rpm", &taken, &takenOthers);
            taken += takenOthers;
            // rpm's own reading of the pattern must take the refused path and at least one other
            // entry, which confirms the refusal.
            QVERIFY2(taken.contains(path) && taken.size() > 1,
                     qPrintable(path + " took " + taken.join(", ") + " of " + entries.join(", ")));
        }
        // Across the eight seeds, at least one build and at least one refusal must have happened,
        // so both branches ran.
        QVERIFY(built > 0);
        QVERIFY(refused > 0);
    }

    // A full disk, where the package is copied to its place, where the
    // script keeps its temporary files, or where the script copies the
    // application: after what the failed command said (dd's reason in the
    // first case) the script's own line ends the output,
    // and nothing is left behind, not even rpm's script files in /var/tmp.
    void fullDisk_data()
    {
        QTest::addColumn<QString>("full"); // package, temporary or install
        QTest::addColumn<QString>("lastLine"); // a pattern; "%1" the small file system
        QTest::addColumn<QByteArray>("left"); // on the small file system, then in /var/tmp
        // The package is written beside the application on the small file system, which has been
        // filled, so dd fails on it. Afterwards only "app" and "fill" remain there, and /var/tmp
        // is empty.
        QTest::newRow("final copy") << "package"
                                    << QStringLiteral("rpmpack.sh: 无法把软件包写到：%1/tool-1\\.0\\.0-1\\.noarch\\.rpm")
                                    << QByteArray("app\nfill\n");
        // With TMPDIR on the full file system, rpmbuild itself fails; the line gives its nonzero
        // return code.
        QTest::newRow("temporary files") << "temporary" << QStringLiteral("rpmpack.sh: 生成rpm包失败，返回码：[1-9][0-9]*")
                                         << QByteArray("app\nfill\n");
        // Here nothing fills the file system; instead the big file leaves too little room for a
        // second copy, and the copy fails.
        QTest::newRow("application copy")
            << "install" << QStringLiteral("rpmpack.sh: 无法把应用软件目录复制到临时目录：%1/app") << QByteArray("app\n");
    }

    void fullDisk()
    {
        QFETCH(QString, full);
        QFETCH(QString, lastLine);
        QFETCH(QByteArray, left);
        SKIP_UNLESS_ROOT(" to mount a small file system");
        int code = -1;
        // A mount namespace is tried first; without one the tmpfs mounts cannot be made.
        run("unshare", {"-m", "true"}, &code);
        if (code != 0)
            QSKIP("a small file system can only be mounted in a mount namespace of its own");
        const QString small = parent + "/small";
        const QString scratch = parent + "/scratch";
        const QString listing = parent + "/left";
        QVERIFY(QDir().mkpath(small));
        QVERIFY(QDir().mkpath(scratch));
        // The application is on the small file system, so the package is
        // written there; what is left free is then filled, or, for the
        // install step, taken by a file too big for a second copy.
        const QString script = QStringLiteral(
            "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 77\n"
            // rpm's own script files go to /var/tmp unless told otherwise.
            "mount -t tmpfs tmpfs /var/tmp || exit 77\n"
            "mkdir -p \"$1/app/opt/tool\" && echo data >\"$1/app/opt/tool/data\" || exit 78\n"
            "if [ \"$4\" = install ]; then\n"
            "  dd if=/dev/zero of=\"$1/app/opt/tool/big\" bs=4096 count=150 2>/dev/null || exit 78\n"
            "else\n"
            "  dd if=/dev/zero of=\"$1/fill\" bs=4096 2>/dev/null\n"
            "fi\n"
            "[ \"$4\" = package ] || export TMPDIR=\"$1\"\n"
            "\"$2\" \"$1/app\" tool 1.0.0 1 noarch none 'none <none@example.com>' example.com 'd\\n'\n"
            "status=$?\nls -A \"$1\" >\"$3\"\nls -A /var/tmp >>\"$3\"\nexit \"$status\"\n");
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", scratch);
        // LC_ALL=C keeps dd's message in English for the check below. scratch is the TMPDIR in use
        // whenever the row does not move it.
        environment.insert("LC_ALL", "C");
        process.setProcessEnvironment(environment);
        // In the script, $1 is the small folder, $2 the shipped rpmpack.sh, $3 the listing file
        // and $4 the row's kind. Private propagation keeps both tmpfs mounts inside the namespace.
        // The install row writes 150 blocks of 4096 bytes, 614400 in all, more than half of the 1
        // MiB tmpfs. Exit code 77 means a mount failed; 78 means preparing the application failed.
        process.start("unshare", {"-m", "--propagation", "private", "sh", "-c", script, "sh", small,
                                  binaryDir() + "/rpmpack.sh", listing, full});
        QVERIFY(process.waitForFinished(120000));
        const QString output = QString::fromUtf8(process.readAll());
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 77)
            QSKIP("no small file system can be mounted here");
        // The run must fail, and not at the preparation step.
        QVERIFY2(process.exitCode() != 0 && process.exitCode() != 78, qPrintable(output));
        if (full == QLatin1String("package")) {
            QCOMPARE(process.exitCode(), 1);
            QVERIFY2(output.contains("dd: ") && output.contains("No space left on device"), qPrintable(output));
        }
        // %1 is replaced with the small folder's path, escaped for the regular expression; the
        // line must then be the last in the output, after a newline.
        const QString last = QString(lastLine).replace("%1", QRegularExpression::escape(small));
        QVERIFY2(QRegularExpression("\n" + last + "\n$").match(output).hasMatch(), qPrintable(output));
        // The listing, written after the script ends, shows what was left on the small file system
        // and in /var/tmp.
        QCOMPARE(readFile(listing), left);
        QCOMPARE(QDir(scratch).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // With the parent not writable the package goes to /tmp, where anyone
    // may have made an entry under its name first: a folder there makes the
    // run fail and stays empty, a symlink is replaced and not followed.
    void tmpTargetIsNeverEntered_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("nothing") << "" << 0;
        QTest::newRow("foreign folder") << "folder" << 1;
        QTest::newRow("foreign symlink to a folder") << "symlink" << 0;
    }

    void tmpTargetIsNeverEntered()
    {
        QFETCH(QString, before);
        QFETCH(int, exitCode);
        SKIP_UNLESS_ROOT(" to give the target to another user and mark a folder immutable");
        // The process number and a random number make the /tmp path unique to this run.
        const QString name = QStringLiteral("pkgtest%1-%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QRandomGenerator::global()->generate());
        const QString rpm = "/tmp/" + name + "-1.0.0-1.noarch.rpm";
        const QString elsewhere = parent + "/elsewhere";
        QVERIFY(QDir().mkpath(elsewhere));
        // A real folder is removed with its contents, and a link or file on its own, so the link's
        // target is never touched.
        const auto removeTarget = qScopeGuard([&rpm] {
            const QFileInfo target(rpm);
            if (target.isDir() && !target.isSymLink())
                QDir(rpm).removeRecursively();
            else
                QFile::remove(rpm);
        });
        if (before == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(rpm));
            // lchown hands the folder to user 1234, another user.
            QVERIFY(::lchown(QFile::encodeName(rpm).constData(), 1234, 1234) == 0);
        } else if (before == QLatin1String("symlink")) {
            QVERIFY(QFile::link(elsewhere, rpm));
            // lchown changes the owner of the link itself, not of its target.
            QVERIFY(::lchown(QFile::encodeName(rpm).constData(), 1234, 1234) == 0);
        }

        // Marking parent immutable keeps the package out of it even for root, which sends it to
        // /tmp; the test skips where this is not possible.
        ImmutableFolder frozen(parent);
        if (!frozen.active())
            QSKIP("this file system cannot mark a folder immutable");
        Maker maker;
        setText(maker, "editAppDir", app);
        setText(maker, "editAppName", name);
        QVERIFY(createAndWait(maker, kCreate));
        const QString output = outputText(maker);
        // The widget shows the /tmp path in every row.
        QCOMPARE(shownPath(maker, kShown), rpm);
        QVERIFY2(endLineCode(output) == exitCode, qPrintable(output));
        // elsewhere stays empty in every row, so the link was never followed.
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        if (exitCode == 0) {
            // On success the link has been replaced by a real package carrying the given name.
            QVERIFY(!QFileInfo(rpm).isSymLink());
            QCOMPARE(run("rpm", {"-qp", "--qf", "%{NAME}", rpm}), name.toUtf8());
        } else {
            QVERIFY2(output.contains("无法把软件包写到：" + rpm), qPrintable(output));
            // On failure the other user's folder remains, still empty.
            QVERIFY(QFileInfo(rpm).isDir());
            QCOMPARE(QDir(rpm).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        }
    }

    // As root, on a folder another user can change: that user swaps the
    // name the script made for its partial package for a link to a
    // root-only file (a stand-in mktemp), or the application folder for a
    // link to a root-only folder of the same names once it has been read (a
    // stand-in sort). The file stays as it was, and no package holds the
    // root-only folder's contents.
    void foreignSwapsAsRoot_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("stub");
        // The mktemp wrapper runs the system mktemp. When the name it made lies in OUTDIR, the
        // wrapper replaces it with a link to VICTIM before printing it.
        QTest::newRow("mktemp") << "mktemp"
                                << QByteArray("out=$(/usr/bin/mktemp \"$@\") || exit\n"
                                              "case $out in \"$OUTDIR\"/*) rm -f -- \"$out\"; "
                                              "ln -s -- \"$VICTIM\" \"$out\" ;; esac\n"
                                              "printf '%s\\n' \"$out\"\n");
        // The sort wrapper runs the system sort, then, only the first time (afterwards [ -L ]
        // holds), moves the application folder aside and links SECRET in its place.
        QTest::newRow("sort") << "sort"
                              << QByteArray("/usr/bin/sort \"$@\" || exit\n"
                                            "[ -L \"$APP\" ] || { mv -- \"$APP\" \"$APP.moved\" && "
                                            "ln -s -- \"$SECRET\" \"$APP\"; }\n");
    }

    void foreignSwapsAsRoot()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, stub);
        SKIP_UNLESS_ROOT(": the swaps matter only to a script run as root");
        const QByteArray secretText = "root-only secret\n";
        const QString victim = parent + "/victim";
        QVERIFY(writeFile(victim, "victim\n"));
        // The victim is readable and writable by its owner only.
        QVERIFY(QFile::setPermissions(victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QString secret = parent + "/secret";
        // secret mirrors the application's two files with the secret text, inside a folder only
        // its owner may enter.
        for (const QString& entry : {QStringLiteral("opt/tool/prog"), "opt/tool/odd dir/" + QString::fromUtf8(kOddName)}) {
            QVERIFY(QDir().mkpath(QFileInfo(secret + "/" + entry).path()));
            QVERIFY(writeFile(secret + "/" + entry, secretText));
        }
        QVERIFY(QFile::setPermissions(secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // The wrapper goes into stubs under the command's name, and stubs comes first on PATH.
        QVERIFY(writeScript(stubs + "/" + command, stub));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", stubs + ":" + environment.value("PATH"));
        environment.insert("VICTIM", victim);
        environment.insert("OUTDIR", parent);
        environment.insert("APP", app);
        environment.insert("SECRET", secret);

        int code = -1;
        const QByteArray output = runScript(app, &code, "tool", environment);
        QCOMPARE(readFile(victim), QByteArray("victim\n"));
        // 0x0077 covers the group and other bits, none of which may appear.
        QCOMPARE(QFileInfo(victim).permissions() & 0x0077, QFileDevice::Permissions());
        const QString rpm = parent + "/tool-1.0.0-1.noarch.rpm";
        // Two outcomes are accepted: a package that does not contain the secret, or a refusal
        // naming the package path.
        if (QFileInfo::exists(rpm)) {
            QVERIFY2(code == 0, output.constData());
            int listed = -1;
            // rpm2cpio gives the payload, which must not be empty and must not contain the secret
            // text.
            const QByteArray payload = run("rpm2cpio", {rpm}, &listed);
            QCOMPARE(listed, 0);
            QVERIFY(!payload.isEmpty());
            QVERIFY2(!payload.contains(secretText.trimmed()), output.constData());
        } else {
            QVERIFY2(code == 1 && output.contains("rpmpack.sh: 无法把软件包写到：" + rpm.toUtf8()), output.constData());
        }
    }

    // rpmbuild's check of build dependencies makes a package database in
    // HOME; the script leaves HOME alone, whether it exists or not.
    void homeIsLeftAlone_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("no such folder") << false;
        QTest::newRow("empty folder") << true;
    }

    void homeIsLeftAlone()
    {
        QFETCH(bool, exists);
        // home lies under parent and is created only in the second row.
        const QString home = parent + "/home";
        if (exists)
            QVERIFY(QDir().mkpath(home));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        int code = -1;
        const QByteArray output = runScript(app, &code, "tool", environment);
        QVERIFY2(code == 0, output.constData());
        // rpm must print no error, whichever row runs.
        QVERIFY2(!output.contains("error:"), output.constData());
        // HOME must be created or removed by nothing, and an existing one must stay empty.
        QCOMPARE(QFileInfo::exists(home), exists);
        if (exists)
            QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // rpmbuild reaches the temporary folder through /proc/PID/fd: in a PID
    // namespace that kept its parent's /proc that path names the descriptor
    // of another process with the script's number (here one holding a
    // folder with a spec of its own), and without /proc it names nothing.
    void procOfAnotherNamespace_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        // The message names /proc/1/fd/9, the path the script would use as the first process of
        // the inner namespace.
        QTest::newRow("PID namespace with its parent's /proc")
            << "namespace"
            << QStringLiteral("/proc/1/fd/9不是本进程的临时目录（/proc属于另一个PID命名空间），无法运行rpmbuild");
        QTest::newRow("no /proc") << "none" << QStringLiteral("找不到/proc（没有挂载），无法把临时目录交给rpmbuild");
    }

    void procOfAnotherNamespace()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        SKIP_UNLESS_ROOT(" for namespaces and mounts");
        // The other folder's spec touches the marker in %install, so the marker shows whether
        // rpmbuild ever read it.
        const QString other = parent + "/other";
        const QString marker = parent + "/marker";
        QVERIFY(QDir().mkpath(other + "/tmp"));
        QVERIFY(writeFile(other + "/package.spec",
                          "Name: other\nVersion: 1\nRelease: 1\nSummary: s\nLicense: none\nBuildArch: noarch\n"
                          "%description\ns\n%install\ntouch '" + marker.toUtf8() + "'\n%files\n"));
        // In both setups, the arguments left after the first is used or shifted away are the
        // script's command line: rpmpack.sh, the application folder and the default fields. The
        // second setup mounts an empty tmpfs over /proc in a private mount namespace; 77 means
        // that mount failed.
        const QString script = setup == QLatin1String("namespace")
            // The outer namespace's first process holds the other folder as
            // descriptor 9; the script is the first process of the inner one.
            ? QStringLiteral("unshare --pid --fork --mount-proc sh -c "
                             "'exec 9<\"$1\"; shift; unshare --pid --fork \"$@\"; exit $?' sh \"$@\"")
            : QStringLiteral("unshare -m --propagation private sh -c "
                             "'mount -t tmpfs tmpfs /proc || exit 77; shift; exec \"$@\"' sh \"$@\"");
        int probe = -1;
        // A PID namespace with its own /proc is tried first; without one the test skips.
        run("unshare", {"-m", "--pid", "--fork", "--mount-proc", "true"}, &probe);
        if (probe != 0)
            QSKIP("no PID or mount namespace can be made here");
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("sh", QStringList{"-c", script, "sh", other, binaryDir() + "/rpmpack.sh", app}
                                + defaultFields());
        QVERIFY(process.waitForFinished(120000));
        const QString output = QString::fromUtf8(process.readAll());
        if (process.exitCode() == 77)
            QSKIP("no namespace or mount of this kind can be made here");
        // The refusal must be the last line of the output.
        QVERIFY2(output.endsWith("rpmpack.sh: " + message + "\n"), qPrintable(output));
        QCOMPARE(process.exitCode(), 1);
        // rpmbuild never read the other folder's spec, and no package was written.
        QVERIFY(!QFileInfo::exists(marker));
        QCOMPARE(QDir(parent).entryList({"*.rpm"}, QDir::Files), QStringList());
    }
};

QTEST_MAIN(TestRpmPackWidget)
#include "TestRpmPackWidget.moc"
