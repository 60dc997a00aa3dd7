/*
 * Tests the deb maker widget from the form to an installed package. Each test function gets a
 * fresh application folder, whose entries are owned by uid 0 and gid 1234, holding one program in
 * a new parent folder under the shared temporary folder. Form checks must show the expected
 * message box and start no run. Successful builds are checked with the real dpkg-deb and dpkg,
 * through the control file, the archive listing, the file owners and an install into a private
 * root. Further cases cover an existing control file, a strict umask, an immutable parent and the
 * overwrite question, answered through DMessageBox's queued answers.
 */
#include "biz/ui/DDebPackDlg.h"
#include "biz/ui/DDebPackWidget.h"
#include "biz/ui/DMessageBox.h"
#include "tests/pkgmakers/PackMakerTestUtil.h"
#include "tests/fixtures/NeedsRoot.h"

#include <QtTest>
#include <QtWidgets>

#include <sys/stat.h>

using namespace packtest;

namespace {

const char* const kCreate = "btnCreateDebPack";
const char* const kShown = "editOutDebFilePath";

QString canonical(const QString& path)
{
    // Returns an empty string for a path that does not exist. Expected paths are built from the
    // resolved temporary folder so that they match what the widget shows.
    return QFileInfo(path).canonicalFilePath();
}

// A widget as the dialog makes it, running the shipped wrapper from the build tree.
class Maker : public DDebPackWidget
{
public:
    // By default the wrapper is taken from the folder named by the CORVANE_BINARY_DIR environment
    // variable.
    explicit Maker(const QString& toolFolder = QString::fromLocal8Bit(qgetenv("CORVANE_BINARY_DIR")))
        : DDebPackWidget(nullptr)
    {
        init();
        setToolFolder(toolFolder);
    }
};

} // namespace

class TestDebPackWidget : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QString parent;
    QString app;

    void makeApp()
    {
        // init runs before every test function, and a random suffix gives each run a new parent.
        // Since the deb lands in the parent, no deb from an earlier test can bring up the
        // overwrite question.
        parent = canonical(tmp.path()) + QStringLiteral("/parent%1").arg(QRandomGenerator::global()->generate());
        app = parent + QStringLiteral("/app");
        QVERIFY(QDir().mkpath(app + "/opt/my-app"));
        // This program prints "pkgfix", which installsInPrivateRoot checks after installing.
        QVERIFY(QFile::copy(QStringLiteral(PKGFIX_PROG), app + "/opt/my-app/prog"));
        // Root packs only what no other user can change; the group still shows
        // that the package gives its files to root's group.
        chownTree(app, 0, 1234);
    }

private slots:
    void init()
    {
        QVERIFY(tmp.isValid());
        makeApp();
        // Queued answers and answered-box records left by an earlier test are thrown away, so each
        // test counts only its own boxes.
        DMessageBox::clearNextAnswers();
        DMessageBox::takeAnsweredBoxes();
    }

    void dialogHostsTheMaker()
    {
        DDebPackDlg dialog(nullptr);
        dialog.init();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("deb包制作"));
        QCOMPARE(dialog.minimumSize(), QSize(800, 600));
        QVERIFY(dialog.findChild<DDebPackWidget*>(QStringLiteral("widgetDebPack")) != nullptr);
        QVERIFY(dialog.findChild<QPushButton*>(QString::fromLatin1(kCreate)) != nullptr);
    }

    void formChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("message");

        // Messages are stored as "title|text", the form in which MessageBoxCatcher records them.
        QTest::newRow("empty name") << "" << "" << "错误|应用软件名字段不能为空";
        QTest::newRow("upper case and space") << "My App" << "" << "错误|应用软件名必需由[a-z][0-9]+-.字符构成";
        QTest::newRow("non-ASCII") << "应用" << "" << "错误|应用软件名必需由[a-z][0-9]+-.字符构成";
        // A line break in the version would start a new field, such as Depends, in the control
        // file.
        QTest::newRow("line break in version") << "my-app" << "1.0\nDepends: evil" << "错误|应用软件版本号不能包含换行符";
    }

    void formChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QString, message);
        Maker maker;
        MessageBoxCatcher boxes;
        setText(maker, "editAppDir", app);
        setText(maker, "editAppName", name);
        setText(maker, "editAppVersion", version);
        maker.onclickCreateDebPack(false);
        QCOMPARE(boxes.texts, QStringList{message});
        // A rejected form leaves no DEBIAN folder, starts no run and shows no output path.
        QVERIFY(!QFileInfo::exists(app + "/DEBIAN"));
        QVERIFY(!maker.isRunning());
        QVERIFY(shownPath(maker, kShown).isEmpty());
    }

    void folderMustExist()
    {
        Maker maker;
        MessageBoxCatcher boxes;
        setText(maker, "editAppDir", app + "/missing");
        setText(maker, "editAppName", "my-app");
        maker.onclickCreateDebPack(false);
        QCOMPARE(boxes.texts, QStringList{"错误|应用软件包路径：\n\n不是一个合法或者可读写的目录"});
    }

    // The control file the form writes, read back by the real dpkg-deb.
    void buildsWithRealDpkgDeb_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QByteArray>("descriptionLines");
        QTest::addColumn<QByteArray>("dpkgDescription");

        // Per these rows, an empty description gets a placeholder line, a blank line becomes " .",
        // a trailing line break adds " ." and each line is trimmed.
        QTest::newRow("empty") << "" << QByteArray("Description:   \n  空白的说明\n") << QByteArray("\n  空白的说明\n");
        QTest::newRow("two lines") << "a\nb" << QByteArray("Description:   a\n  b\n") << QByteArray("a\n  b\n");
        QTest::newRow("blank line between") << "a\n\nb" << QByteArray("Description:   a\n .\n  b\n")
                                            << QByteArray("a\n .\n  b\n");
        QTest::newRow("trailing line break") << "a\n" << QByteArray("Description:   a\n .\n") << QByteArray("a\n .\n");
        QTest::newRow("lines trimmed") << "  a  \n\tb" << QByteArray("Description:   a\n  b\n")
                                       << QByteArray("a\n  b\n");
    }

    void buildsWithRealDpkgDeb()
    {
        QFETCH(QString, description);
        QFETCH(QByteArray, descriptionLines);
        QFETCH(QByteArray, dpkgDescription);

        Maker maker;
        MessageBoxCatcher boxes;
        // The "/../app" form checks that the widget shows the folder normalised, as compared
        // below.
        setText(maker, "editAppDir", app + "/../app");
        setText(maker, "editAppName", "my-app");
        setDescription(maker, description);
        QVERIFY(createAndWait(maker, kCreate));
        QVERIFY(boxes.texts.isEmpty());

        // With no version or architecture typed, the deb is named my-app_1.0.0_all.deb and placed
        // in the application folder's parent.
        const QString deb = parent + "/my-app_1.0.0_all.deb";
        QCOMPARE(shownPath(maker, "editAppDir"), app);
        QCOMPARE(shownPath(maker, kShown), deb);
        const QString output = outputText(maker);
        QCOMPARE(endLineCode(output), 0);
        QVERIFY(createEnabled(maker, kCreate));
        // The control file must hold exactly these fields, the description lines and one final
        // empty line.
        QCOMPARE(readFile(app + "/DEBIAN/control"),
                 QByteArray("Package: my-app\nVersion: 1.0.0\nArchitecture: all\n"
                            "Maintainer: none <none@example.com>\n")
                     + descriptionLines + "\n");

        int code = -1;
        QCOMPARE(run("dpkg-deb", {"-f", deb, "Package", "Version", "Architecture", "Maintainer"}, &code),
                 QByteArray("Package: my-app\nVersion: 1.0.0\nArchitecture: all\n"
                            "Maintainer: none <none@example.com>\n"));
        QCOMPARE(code, 0);
        QCOMPARE(run("dpkg-deb", {"-f", deb, "Description"}), dpkgDescription);

        const QByteArray listing = run("dpkg-deb", {"-c", deb}, &code);
        QCOMPARE(code, 0);
        QVERIFY(listing.contains("./opt/my-app/prog"));
        // The second column of each listing line is owner/group. The files on disk belong to group
        // 1234, so root/root on every line shows the build set the owners itself.
        for (const QByteArray& line : listing.trimmed().split('\n'))
            QVERIFY2(line.split(' ').value(1) == "root/root", line.constData());
    }

    void installsInPrivateRoot()
    {
        // Library links and names with blanks and Chinese letters, as an
        // application brings them.
        QVERIFY(QDir().mkpath(app + "/opt/my-app/lib"));
        QVERIFY(writeFile(app + "/opt/my-app/lib/libx.so.1.0", "lib\n"));
        QVERIFY(QFile::link("libx.so.1.0", app + "/opt/my-app/lib/libx.so.1"));
        QVERIFY(writeFile(app + "/opt/my-app/图标 文件.svg", "<svg/>\n"));
        Maker maker;
        setText(maker, "editAppDir", app);
        setText(maker, "editAppName", "my-app");
        setText(maker, "editAppVersion", "2.1");
        setText(maker, "editAppArch", "all");
        QVERIFY(createAndWait(maker, kCreate));
        QCOMPARE(endLineCode(outputText(maker)), 0);

        const QString root = canonical(tmp.path()) + "/root";
        // dpkg needs these database folders and a status file, even an empty one, under the
        // private root.
        QVERIFY(QDir().mkpath(root + "/var/lib/dpkg/info"));
        QVERIFY(QDir().mkpath(root + "/var/lib/dpkg/updates"));
        QVERIFY(writeFile(root + "/var/lib/dpkg/status", QByteArray()));
        int code = -1;
        // --force-not-root and --force-script-chrootless let the package be installed into the
        // private root without a real root install.
        run("dpkg", {"--root=" + root, "--force-script-chrootless", "--force-not-root", "-i",
                     parent + "/my-app_2.1_all.deb"},
            &code);
        QCOMPARE(code, 0);
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(root + "/opt/my-app/prog").constData(), &st), 0);
        QCOMPARE(st.st_uid, uid_t(0));
        QCOMPARE(run(root + "/opt/my-app/prog", {}), QByteArray("pkgfix\n"));
        // The link stays a link, and its relative target resolves inside the private root.
        QCOMPARE(QFile::symLinkTarget(root + "/opt/my-app/lib/libx.so.1"), root + "/opt/my-app/lib/libx.so.1.0");
        QCOMPARE(readFile(root + "/opt/my-app/图标 文件.svg"), QByteArray("<svg/>\n"));
        run("dpkg", {"--root=" + root, "--force-script-chrootless", "--force-not-root", "-r", "my-app"}, &code);
        QCOMPARE(code, 0);
        QVERIFY(!QFileInfo::exists(root + "/opt/my-app"));
    }

    void existingControlIsUsedUnchanged()
    {
        QVERIFY(QDir().mkpath(app + "/DEBIAN"));
        const QByteArray own = "Package: other\nVersion: 9\nArchitecture: all\nMaintainer: x <x@y>\nDescription: own\n";
        QVERIFY(writeFile(app + "/DEBIAN/control", own));
        Maker maker;
        setText(maker, "editAppDir", app);
        setText(maker, "editAppName", "my-app");
        QVERIFY(createAndWait(maker, kCreate));
        QCOMPARE(endLineCode(outputText(maker)), 0);
        // The existing control file is kept byte for byte. The archive takes its package name from
        // it, although the file is named after the form's my-app.
        QCOMPARE(readFile(app + "/DEBIAN/control"), own);
        QCOMPARE(run("dpkg-deb", {"-f", parent + "/my-app_1.0.0_all.deb", "Package"}), QByteArray("other\n"));
    }

    void strictUmaskStillBuilds()
    {
        // With umask 077, new folders would get mode 0700. The umask is restored before any check,
        // so a failing check cannot leave it changed for later tests.
        const mode_t old = ::umask(077);
        Maker maker;
        setText(maker, "editAppDir", app);
        setText(maker, "editAppName", "my-app");
        const bool ended = createAndWait(maker, kCreate);
        ::umask(old);
        QVERIFY(ended);
        // Qt's permission flags use one hex digit for each of owner, user, group and other, so
        // 0x7755 stands for mode 0755.
        QCOMPARE(QFileInfo(app + "/DEBIAN").permissions() & 0x7777, QFileDevice::Permissions(0x7755));
        QCOMPARE(endLineCode(outputText(maker)), 0);
    }

    void unwritableParentSendsPackageToTmp()
    {
        SKIP_UNLESS_ROOT(" to mark a folder immutable");
        // The immutable flag stops even root from writing the deb into the parent, which makes the
        // widget fall back to /tmp.
        ImmutableFolder frozen(parent);
        if (!frozen.active())
            QSKIP("this file system cannot mark a folder immutable");
        // The process id in the name keeps the package in /tmp apart from others; it is removed at
        // the end.
        const QString name = QStringLiteral("pkgtest%1").arg(QCoreApplication::applicationPid());
        Maker maker;
        setText(maker, "editAppDir", app);
        setText(maker, "editAppName", name);
        QVERIFY(createAndWait(maker, kCreate));
        const QString deb = "/tmp/" + name + "_1.0.0_all.deb";
        QCOMPARE(shownPath(maker, kShown), deb);
        QCOMPARE(endLineCode(outputText(maker)), 0);
        QVERIFY(QFile::remove(deb));
    }

    void overwriteIsAsked()
    {
        Maker maker;
        setText(maker, "editAppDir", app);
        setText(maker, "editAppName", "my-app");
        QVERIFY(createAndWait(maker, kCreate));
        const QString deb = parent + "/my-app_1.0.0_all.deb";
        const QByteArray first = readFile(deb);
        const QString firstOutput = outputText(maker);

        // The version is typed again as 1.0.0, so the deb name is the same and the question comes
        // up; the queued No answers it.
        DMessageBox::setNextAnswer(QMessageBox::No);
        setText(maker, "editAppVersion", "1.0.0");
        QVERIFY(createAndWait(maker, kCreate));
        const QList<DMessageBox::TBoxInfo> asked = DMessageBox::takeAnsweredBoxes();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].title, QStringLiteral("提示"));
        QCOMPARE(asked[0].text, "deb文件：\n" + deb + "\n已经存在，确认覆盖？");
        QCOMPARE(readFile(deb), first);
        // After No, both the deb and the output pane are left as the first run made them.
        QCOMPARE(outputText(maker), firstOutput);

        DMessageBox::setNextAnswer(QMessageBox::Yes);
        setDescription(maker, "changed");
        QVERIFY(createAndWait(maker, kCreate));
        QCOMPARE(endLineCode(outputText(maker)), 0);
        // Yes lets the run rebuild the package; exactly one question was asked.
        QCOMPARE(DMessageBox::takeAnsweredBoxes().size(), 1);
    }
};

QTEST_MAIN(TestDebPackWidget)
#include "TestDebPackWidget.moc"
