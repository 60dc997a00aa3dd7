/*
 * Checks velloc-gui's install rules, process helpers and root-switch argument building with
 * data-driven Qt Test slots. Each *_data slot declares columns and named rows, and Qt Test then
 * runs the matching slot once per row, where QFETCH reads that row's values. Several tests fill a
 * TAppPackInfo from a row and compare the result of one static helper. The shell-facing tests run
 * /bin/sh on quoted words or on a generated script, so the shell's own parsing decides whether
 * they pass.
 */
#include "biz/model/DAppPackModel.h"
#include "lib/velloc-gui/DInstallRules.h"
#include "lib/velloc-gui/DRootSwitch.h"
#include "lib/velloc-gui/DVellocUtil.h"
#include "tests/fixtures/InstallFolderCases.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Qt Test runs the private slots in declaration order, and a slot ending in _data only supplies
// rows for the slot of the same name without that suffix.
class TestVellocRules : public QObject
{
    Q_OBJECT
private slots:
    void defaultInstallDir_data();
    void defaultInstallDir();
    void checkManifest_data();
    void checkManifest();
    void installFolderRulesSharedWithWizard_data();
    void installFolderRulesSharedWithWizard();
    void defaultParentCountsOnlyWhenUsed_data();
    void defaultParentCountsOnlyWhenUsed();
    void calcFieldCodesPos_data();
    void calcFieldCodesPos();
    void rewriteExecValue_data();
    void rewriteExecValue();
    void parseForkPid_data();
    void parseForkPid();
    void forkParentRefusesStrangers();
    void rootSwitchArguments();
    void rootSwitchInstallerWord_data();
    void rootSwitchInstallerWord();
    void quoteForShell_data();
    void quoteForShell();
    void uninstallScriptRemovesExactlyTheFolder_data();
    void uninstallScriptRemovesExactlyTheFolder();
};

void TestVellocRules::defaultInstallDir_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("nameEng");
    QTest::addColumn<QString>("expected");
    // Trailing slashes on the parent collapse and the folder is joined with one slash, so
    // "/opt///" plus "demo" gives "/opt/demo". A root parent gives "/demo", not "//demo".
    QTest::newRow("trailing slashes") << "/opt///" << "demo" << "Demo" << "/opt/demo";
    QTest::newRow("root parent") << "/" << "demo" << "" << "/demo";
    // An empty parent falls back to /opt and an empty dir falls back to nameEng, so this row gives
    // "/opt/Demo". The first two rows show that a non-empty dir wins over nameEng.
    QTest::newRow("all defaults") << "" << "" << "Demo" << "/opt/Demo";
    QTest::newRow("own parent") << "/srv/apps" << "" << "工具" << "/srv/apps/工具";
}

void TestVellocRules::defaultInstallDir()
{
    QFETCH(QString, parent);
    QFETCH(QString, dir);
    QFETCH(QString, nameEng);
    QFETCH(QString, expected);
    TAppPackInfo info;
    info.install.defaultParentDir = parent.toStdString();
    info.install.dir = dir.toStdString();
    info.base.nameEng = nameEng.toStdString();
    QCOMPARE(DInstallRules::defaultInstallDir(info), expected);
}

void TestVellocRules::checkManifest_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    // Each row replaces one field of an otherwise accepted manifest. The rows refuse slashes, ".",
    // "..", a newline and upward or absolute paths in names, and a relative parent.
    QTest::newRow("plain names") << "dir" << "demo tool" << true;
    QTest::newRow("dir with slash") << "dir" << "a/b" << false;
    QTest::newRow("dir dot-dot") << "dir" << ".." << false;
    QTest::newRow("dir dot") << "dir" << "." << false;
    QTest::newRow("dir newline") << "dir" << "a\nb" << false;
    QTest::newRow("desktop file up") << "desktopFile" << "../../x.desktop" << false;
    QTest::newRow("icon absolute") << "appIcon" << "/etc/passwd" << false;
    QTest::newRow("icon empty") << "appIcon" << "" << true;
    QTest::newRow("name with slash") << "nameEng" << "a/b" << false;
    QTest::newRow("relative parent") << "defaultParentDir" << "opt" << false;
    QTest::newRow("empty parent") << "defaultParentDir" << "" << true;
    // The unknown field "noName" falls to the last branch, which empties both dir and nameEng and
    // leaves no folder name at all.
    QTest::newRow("no folder name") << "noName" << "" << false;
}

void TestVellocRules::checkManifest()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    // This baseline manifest passes checkManifest, and the row then overwrites exactly one of its
    // fields.
    TAppPackInfo info;
    info.base.nameEng = "Demo";
    info.install.dir = "demo";
    info.install.appIcon = "demo.png";
    info.install.desktopFile = "demo.desktop";
    info.install.defaultParentDir = "/opt";
    const std::string text = value.toStdString();
    if (field == "dir")
        info.install.dir = text;
    else if (field == "desktopFile")
        info.install.desktopFile = text;
    else if (field == "appIcon")
        info.install.appIcon = text;
    else if (field == "nameEng")
        info.base.nameEng = text;
    else if (field == "defaultParentDir")
        info.install.defaultParentDir = text;
    else
        info.install.dir = info.base.nameEng = "";
    // An empty result means no complaint, so isEmpty() is compared with the expected acceptance.
    QCOMPARE(DInstallRules::checkManifest(info).isEmpty(), accepted);
}

void TestVellocRules::installFolderRulesSharedWithWizard_data()
{
    // The rows come from the shared fixture helper and must supply the dir, parent and accepted
    // columns fetched below.
    addInstallFolderRows();
}

// The rows the wizard refuses on its page and at "生成" are the rows refused here.
void TestVellocRules::installFolderRulesSharedWithWizard()
{
    QFETCH(QString, dir);
    QFETCH(QString, parent);
    QFETCH(bool, accepted);
    TAppPackInfo info;
    info.base.nameEng = "Demo";
    info.install.dir = dir.toStdString();
    info.install.defaultParentDir = parent.toStdString();
    QCOMPARE(DInstallRules::checkManifest(info).isEmpty(), accepted);
}

void TestVellocRules::defaultParentCountsOnlyWhenUsed_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("accepted");
    // "apps/demo" is the default folder built from parent "apps" and dir "demo", so the relative
    // parent is refused there. The same parent is ignored for "/home/u/demo", and "~/apps" behaves
    // the same way.
    QTest::newRow("relative parent, default folder") << "apps" << "apps/demo" << false;
    QTest::newRow("relative parent, chosen folder") << "apps" << "/home/u/demo" << true;
    QTest::newRow("home shorthand, default folder") << "~/apps" << "~/apps/demo" << false;
    QTest::newRow("home shorthand, typed folder") << "~/apps" << "/srv/demo" << true;
    QTest::newRow("absolute parent, any folder") << "/opt" << "/srv/demo" << true;
}

// A default parent that velloc-gui cannot use blocks only the installation
// into the default folder built from it.
void TestVellocRules::defaultParentCountsOnlyWhenUsed()
{
    QFETCH(QString, parent);
    QFETCH(QString, target);
    QFETCH(bool, accepted);
    TAppPackInfo info;
    info.base.nameEng = "Demo";
    info.install.dir = "demo";
    info.install.defaultParentDir = parent.toStdString();
    // The second argument is the folder actually chosen, and the parent's validity counts only
    // when that folder is the default one.
    QCOMPARE(DInstallRules::checkManifest(info, target).isEmpty(), accepted);
    // A bad folder name counts wherever the installation goes.
    info.install.dir = "vendor/demo";
    QVERIFY(!DInstallRules::checkManifest(info, target).isEmpty());
}

void TestVellocRules::calcFieldCodesPos_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("pos");
    // The result is the QChar index of the field code: in "/usr/bin/tool --opt %U" the % sits at
    // index 20.
    QTest::newRow("percent") << "/usr/bin/tool --opt %U" << 20;
    // A double quote right before the code moves the position onto the quote, which is index 5 in
    // tool "%f". A quote elsewhere, as in a"b %f, leaves the position on the % at 4.
    QTest::newRow("quoted code") << "tool \"%f\"" << 5;
    QTest::newRow("quote without code") << "a\"b %f" << 4;
    // The two-character words count as characters, so the % lands at 8 and not at its UTF-8 byte
    // offset.
    QTest::newRow("characters not bytes") << "工具 --参数 %F" << 8;
    // -1 means no field code, including for an empty value.
    QTest::newRow("none") << "tool --opt" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestVellocRules::calcFieldCodesPos()
{
    QFETCH(QString, value);
    QFETCH(int, pos);
    QCOMPARE(DInstallRules::calcFieldCodesPos(value), pos);
}

void TestVellocRules::rewriteExecValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("installDir");
    QTest::addColumn<QString>("mainExe");
    QTest::addColumn<QString>("expected");
    // The old command and its arguments are replaced by the quoted join of installDir, "/" and
    // mainExe, then a blank and the text from calcFieldCodesPos onward. The leading slash of
    // mainExe produces the double slash.
    QTest::newRow("old path and args dropped")
        << "/usr/bin/tool --opt %U" << "/opt/Tool" << "/bin/tool" << "\"/opt/Tool//bin/tool\" %U";
    // Without a field code, only the quoted path and its trailing blank remain.
    QTest::newRow("no field code") << "tool" << "/opt/Tool" << "/bin/tool" << "\"/opt/Tool//bin/tool\" ";
    QTest::newRow("non-ASCII before code")
        << "/usr/bin/工具 --参数 %F" << "/opt/Tool" << "/bin/tool" << "\"/opt/Tool//bin/tool\" %F";
    QTest::newRow("quoted field code") << "tool \"%f\"" << "/opt/T" << "/t" << "\"/opt/T//t\" \"%f\"";
    // With no main executable, the value's command word is joined to installDir instead. Quotes
    // appear only when that path needs them, as the blank-folder row shows.
    QTest::newRow("no main executable") << "tool %U" << "/opt/Tool" << "" << "/opt/Tool/tool %U";
    QTest::newRow("no main executable, blank folder")
        << "tool %U" << "/opt/My Tool" << "" << "\"/opt/My Tool/tool\" %U";
    // Inside the quotes, $, " and ` each get two backslashes in front, a backslash becomes four
    // backslashes, and % becomes %%.
    QTest::newRow("reserved characters") << "tool %U" << "/opt/a b$c\"d\\e%f`g" << "/tool"
                                         << "\"/opt/a b\\\\$c\\\\\"d\\\\\\\\e%%f\\\\`g//tool\" %U";
}

void TestVellocRules::rewriteExecValue()
{
    QFETCH(QString, value);
    QFETCH(QString, installDir);
    QFETCH(QString, mainExe);
    QFETCH(QString, expected);
    QCOMPARE(DInstallRules::rewriteExecValue(value, installDir, mainExe), expected);
}

void TestVellocRules::parseForkPid_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("number") << QByteArray("1234") << 1234;
    QTest::newRow("not a number") << QByteArray("12x") << 0;
    QTest::newRow("empty") << QByteArray("") << 0;
    // The digits are read as an unsigned 32-bit number whose bits are taken as an int, so
    // 4294967295 gives -1 and 2147483648 gives INT_MIN. Non-numeric, empty or over-32-bit text
    // gives 0.
    QTest::newRow("max unsigned") << QByteArray("4294967295") << -1;
    QTest::newRow("2^31") << QByteArray("2147483648") << std::numeric_limits<int>::min();
    QTest::newRow("too large") << QByteArray("4294967296") << 0;
}

void TestVellocRules::parseForkPid()
{
    QFETCH(QByteArray, text);
    QFETCH(int, expected);
    QCOMPARE(DVellocUtil::parseForkPid(text), expected);
}

void TestVellocRules::forkParentRefusesStrangers()
{
    // pid 1, this process itself and a pid that does not exist are never ours to end.
    QVERIFY(!DVellocUtil::isForkParent(1, getuid()));
    QVERIFY(!DVellocUtil::isForkParent(getpid(), getuid()));
    QVERIFY(!DVellocUtil::isForkParent(0x3ffffff0, getuid()));
    // The parent (ctest or a shell) runs another program.
    QVERIFY(!DVellocUtil::isForkParent(getppid(), getuid()));
}

void TestVellocRules::rootSwitchArguments()
{
    const QList<QByteArray> arguments = DRootSwitch::buildArguments(
        1000, QStringLiteral("dev user"), ":0", "/run/user/1000/x auth", 4321, QStringLiteral("/home/u/my $app.installer"));
    const QList<QByteArray> expected{"env",
                                     "DISPLAY=:0",
                                     "XAUTHORITY=/run/user/1000/x auth",
                                     "SUDO_USERID=1000",
                                     "SUDO_USERNAME=dev user",
                                     "FORKPID=4321",
                                     "/home/u/my $app.installer"};
    QCOMPARE(arguments, expected);
}

void TestVellocRules::rootSwitchInstallerWord_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("heldFd");
    QTest::addColumn<QByteArray>("expected");
    // A path without "=" is used as it is, whatever descriptor is held. A path with "=" anywhere
    // becomes /proc/<pid>/fd/<fd>, using the pid 4321 passed below, and with no descriptor (-1)
    // the word is empty.
    QTest::newRow("plain path as it is") << "/home/u/my $app.installer" << -1 << QByteArray("/home/u/my $app.installer");
    QTest::newRow("plain path, descriptor unused") << "/home/u/tool.installer" << 7 << QByteArray("/home/u/tool.installer");
    QTest::newRow("= in a folder") << "/home/u/a=b/tool.installer" << 9 << QByteArray("/proc/4321/fd/9");
    QTest::newRow("= in the name") << "/home/u/PATH=x.installer" << 12 << QByteArray("/proc/4321/fd/12");
    QTest::newRow("= without a descriptor") << "/home/u/a=b/tool.installer" << -1 << QByteArray();
}

void TestVellocRules::rootSwitchInstallerWord()
{
    QFETCH(QString, path);
    QFETCH(int, heldFd);
    QFETCH(QByteArray, expected);
    QCOMPARE(DRootSwitch::installerWord(path, 4321, heldFd), expected);
    // buildArguments applies the same rule, so an empty installer word yields an empty list rather
    // than a command.
    const QList<QByteArray> arguments = DRootSwitch::buildArguments(1000, "u", ":0", "", 4321, path, heldFd);
    if (expected.isEmpty()) {
        QVERIFY(arguments.isEmpty());
        return;
    }
    // The seven elements are env, five assignments and the installer word.
    QCOMPARE(arguments.size(), 7);
    QCOMPARE(arguments.last(), expected);
    // env runs the first word that holds no "=": it must be the installer.
    for (int i = 1; i < arguments.size() - 1; ++i)
        QVERIFY(arguments[i].contains('='));
    QVERIFY(!arguments.last().contains('='));
}

void TestVellocRules::quoteForShell_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::newRow("blank") << QByteArray("/opt/My Tool");
    QTest::newRow("single quote") << QByteArray("/opt/it's");
    QTest::newRow("dollar and backtick") << QByteArray("/opt/$(id)`id`$HOME");
    QTest::newRow("leading dash") << QByteArray("-rf");
    QTest::newRow("newline and glob") << QByteArray("/opt/a\nb*");
    QTest::newRow("non-UTF-8") << QByteArray("/opt/\xff\xfe");
}

void TestVellocRules::quoteForShell()
{
    QFETCH(QByteArray, word);
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QString::fromLatin1("printf '%s' ") + QString::fromLocal8Bit(DInstallRules::quoteForShell(word))});
    // The command text goes through QString; check bytes only where that is lossless.
    QVERIFY(shell.waitForFinished(10000));
    if (QString::fromLocal8Bit(word).toLocal8Bit() == word)
        QCOMPARE(shell.readAllStandardOutput(), word);
    // The exit code is checked for every row, including the non-UTF-8 row whose output is not
    // compared.
    QCOMPARE(shell.exitCode(), 0);
}

void TestVellocRules::uninstallScriptRemovesExactlyTheFolder_data()
{
    QTest::addColumn<QString>("name");
    // Each name, whether it has blanks, quotes, $, backticks or ;, must stay one literal path
    // inside the generated script.
    QTest::newRow("blanks") << "My Tool";
    QTest::newRow("quotes") << "it's \"tool\"";
    QTest::newRow("dollar") << "$HOME tool";
    QTest::newRow("backtick") << "`touch pwned` x";
    QTest::newRow("semicolon") << "a; rm -rf ..";
}

void TestVellocRules::uninstallScriptRemovesExactlyTheFolder()
{
    QFETCH(QString, name);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString installDir = temp.filePath(name);
    // The bin subfolder makes the install folder non-empty, and the neighbour folder beside it
    // must survive the removal.
    QVERIFY(QDir().mkpath(installDir + "/bin"));
    QVERIFY(QDir().mkpath(temp.filePath("neighbour")));
    const QString entry = temp.filePath(name + ".desktop");
    // Opening for writing creates an empty entry file, and the temporary QFile closes it straight
    // away.
    QFile(entry).open(QIODevice::WriteOnly);
    const QString scriptPath = temp.filePath("uninstall.sh");
    QFile script(scriptPath);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The install folder and the entry file are the two paths the script is expected to delete.
    script.write(DInstallRules::uninstallScript(installDir, true, {}, {}, entry));
    script.close();

    QProcess syntax;
    // sh -n parses without running anything, so a quoting error fails here before anything is
    // deleted.
    syntax.start(QStringLiteral("sh"), {QStringLiteral("-n"), scriptPath});
    QVERIFY(syntax.waitForFinished(10000));
    QCOMPARE(syntax.exitCode(), 0);

    QProcess run;
    // Running inside the temporary folder means a file named pwned, created by the backtick row's
    // command, would appear where the final check looks.
    run.setWorkingDirectory(temp.path());
    run.start(QStringLiteral("sh"), {scriptPath});
    // One "y" line is written and the channel is then closed, so a read from standard input gets
    // either an answer or end of file instead of waiting.
    run.write("y\n");
    run.closeWriteChannel();
    QVERIFY(run.waitForFinished(10000));
    QCOMPARE(run.exitCode(), 0);
    // Success means the folder and the entry are gone, the neighbour remains, and no command from
    // a name created pwned.
    QVERIFY(!QFileInfo::exists(installDir));
    QVERIFY(!QFileInfo::exists(entry));
    QVERIFY(QFileInfo::exists(temp.filePath("neighbour")));
    QVERIFY(!QFileInfo::exists(temp.filePath("pwned")));
}

// QTEST_GUILESS_MAIN runs the slots without a GUI application, and the moc include supplies the
// meta-object code for the Q_OBJECT class defined in this .cpp file.
QTEST_GUILESS_MAIN(TestVellocRules)
#include "TestVellocRules.moc"
