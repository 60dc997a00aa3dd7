// The AppRun launcher: Exec= of the one desktop file with its field codes,
// arguments with spaces, the search paths it sets, and that the program keeps
// the launcher's process id.

#include "RuntimeTestTree.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Records its arguments (one per line), PATH, LD_LIBRARY_PATH and its pid.
const char kProgram[] = R"(#!/bin/sh
out="$RECORD_DIR"
: > "$out/args"
for argument in "$@"; do printf '%s\n' "$argument" >> "$out/args"; done
printf '%s' "${PATH-unset}" > "$out/path"
printf '%s' "${LD_LIBRARY_PATH-unset}" > "$out/libpath"
printf '%s' "$$" > "$out/pid"
printf '%s' "$0" > "$out/program"
)";

// Outcome of one run of AppRun. exitCode stays -1 when the process did not start or did not exit
// normally, and pid stays 0 when it never started. errors holds everything the launcher wrote to
// standard error.
struct Launch {
    int exitCode = -1;
    qint64 pid = 0;
    QByteArray errors;
};

} // namespace

// Runs the AppRun launcher in a throwaway folder that holds one desktop file and a recording prog.
// It checks what prog received and how the launcher fails on bad input.
class TestAppRunLauncher : public QObject {
    Q_OBJECT

private slots:
    void execLine_data();
    void execLine();
    void searchPaths_data();
    void searchPaths();
    void appDirFromOwnLocation();
    void launcherErrors_data();
    void launcherErrors();

private:
    // An unpacked installer: AppRun, one desktop file, usr/bin/prog.
    bool makeAppDir(const QString& root, const QByteArray& desktop);
    // Starts AppRun itself rather than through a shell, so the pid seen here is the one prog must
    // record if the launcher replaces itself with exec.
    Launch launch(const QString& appDir, const QStringList& arguments, const QProcessEnvironment& env);
    QProcessEnvironment environment(const QString& appDir, const QString& record) const;
};

// The && chain stops at the first failing step and can leave a partly built folder behind.
// QFile::copy fails if AppRun already exists, so root must be fresh.
bool TestAppRunLauncher::makeAppDir(const QString& root, const QByteArray& desktop)
{
    return QDir().mkpath(root + "/usr/bin") && QDir().mkpath(root + "/usr/lib")
        && QFile::copy(APPRUN_LAUNCHER, root + "/AppRun")
        && RuntimeTestTree::writeFile(root + "/app.desktop", desktop, 0644)
        && RuntimeTestTree::writeFile(root + "/usr/bin/prog", kProgram, 0755);
}

QProcessEnvironment TestAppRunLauncher::environment(const QString& appDir, const QString& record) const
{
    // Starts from the runner's environment, then pins PATH and drops LD_LIBRARY_PATH, so the
    // expected search paths do not depend on the machine.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDIR", appDir);
    env.insert("RECORD_DIR", record);
    env.insert("PATH", "/usr/bin:/bin");
    env.remove("LD_LIBRARY_PATH");
    return env;
}

Launch TestAppRunLauncher::launch(const QString& appDir, const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(appDir + "/AppRun", arguments);
    Launch result;
    if (!process.waitForStarted())
        return result;
    result.pid = process.processId();
    process.waitForFinished(60000);
    // A crash maps to -1, the same value as a failed start, so neither can pass for the exit codes
    // 0, 1 or 127 that the rows expect.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.errors = process.readAllStandardError();
    return result;
}

void TestAppRunLauncher::execLine_data()
{
    QTest::addColumn<QByteArray>("exec");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");
    // The empty string checks that an empty argument reaches prog as an argument of its own. It
    // shows up as a blank line in the args file.
    const QStringList given{"one", "two words", ""};
    QTest::newRow("no field code: arguments follow") << QByteArray("prog") << given << given;
    QTest::newRow("%f") << QByteArray("prog %f") << given << given;
    QTest::newRow("%F after an option") << QByteArray("prog --open %F") << given << (QStringList{"--open"} + given);
    QTest::newRow("%u before options") << QByteArray("prog %u --last") << given << (given + QStringList{"--last"});
    // %U with no arguments expands to nothing, not to one empty argument.
    QTest::newRow("%U with no arguments") << QByteArray("prog %U") << QStringList() << QStringList();
    // The quoted "prog" still names the program and "a b" stays one word. Single quotes do not
    // quote, so 'c' arrives with its quotes.
    QTest::newRow("quoted words") << QByteArray("\"prog\" \"a b\" 'c' %U") << QStringList{"x"}
                                  << QStringList{"a b", "'c'", "x"};
    // The C++ literal puts prog "say \\"hi\\" \\$HOME" in the file. Undoing the string escapes
    // gives \" and \$, and quoting turns those into " and $, so prog gets one argument: say "hi"
    // $HOME.
    QTest::newRow("escapes inside quotes") << QByteArray("prog \"say \\\\\"hi\\\\\" \\\\$HOME\"") << QStringList()
                                           << QStringList{"say \"hi\" $HOME"};
    // %% gives a literal %. %d %D %n %N %v %m are dropped without leaving an empty argument, and
    // %f takes the single given argument.
    QTest::newRow("%% and deprecated codes") << QByteArray("prog 100%% %d %D %n %N %v %m %f") << QStringList{"f"}
                                             << QStringList{"100%", "f"};
    // %i becomes two words, --icon and the Icon value. %c gives the unlocalized Name, and %k gives
    // the desktop file's path, which execLine puts in place of @DESKTOP@.
    QTest::newRow("%i %c %k") << QByteArray("prog %i %c %k") << QStringList()
                              << QStringList{"--icon", "demo-icon", "Demo App", "@DESKTOP@"};
    // Inside a word, %f takes only the first argument and keeps its space in the same word, so "c"
    // is dropped.
    QTest::newRow("%f inside a word") << QByteArray("prog --file=%f") << QStringList{"a b", "c"}
                                      << QStringList{"--file=a b"};
    // A relative program path is resolved against the app folder.
    QTest::newRow("program by relative path") << QByteArray("usr/bin/prog x") << QStringList{"y"}
                                              << QStringList{"x", "y"};
    // \s is undone before words are split, so a\sb becomes a b and then two arguments.
    QTest::newRow("space-separated value escape") << QByteArray("prog a\\sb") << QStringList() << QStringList{"a", "b"};
}

void TestAppRunLauncher::execLine()
{
    QFETCH(QByteArray, exec);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    QTemporaryDir appDir;
    QTemporaryDir record;
    // Surrounds Exec with traps: a comment line, a localized Name, a localized Exec[de], spaces
    // around the = sign, and an Exec in another group. Only the plain Exec of [Desktop Entry] may
    // be used.
    const QByteArray desktop = "# comment\n[Desktop Entry]\nType=Application\nName=Demo App\nName[zh_CN]=演示\n"
                               "Icon=demo-icon\nExec[de]=wrong\nExec = "
        + exec + "\n\n[Desktop Action other]\nExec=wrong\n";
    QVERIFY(makeAppDir(appDir.path(), desktop));

    const Launch result = launch(appDir.path(), arguments, environment(appDir.path(), record.path()));
    QVERIFY2(result.exitCode == 0, result.errors.constData());
    QStringList wanted = expected;
    wanted.replaceInStrings("@DESKTOP@", appDir.path() + "/app.desktop");
    const QByteArray recorded = RuntimeTestTree::readFile(record.path() + "/args");
    // One line per argument, so no arguments compare as an empty file and ["a", ""] as "a\n\n".
    QCOMPARE(QString::fromUtf8(recorded), wanted.isEmpty() ? QString() : wanted.join('\n') + '\n');
    // exec, not fork: the program runs as the process that was started.
    QCOMPARE(RuntimeTestTree::readFile(record.path() + "/pid").toLongLong(), result.pid);
}

void TestAppRunLauncher::searchPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("libraryPath");
    QTest::addColumn<QString>("expectedPath");
    QTest::addColumn<QString>("expectedLibraryPath");
    // @ stands for the app folder. Its usr/bin goes in front of PATH and its usr/lib in front of
    // LD_LIBRARY_PATH.
    QTest::newRow("both set") << "/usr/bin:/bin" << "/opt/lib" << "@/usr/bin:/usr/bin:/bin" << "@/usr/lib:/opt/lib";
    // An empty entry would mean the working folder: none may appear.
    QTest::newRow("library path unset") << "/usr/bin:/bin" << QString() << "@/usr/bin:/usr/bin:/bin" << "@/usr/lib";
    // An empty LD_LIBRARY_PATH is treated like an unset one: no trailing colon follows usr/lib.
    QTest::newRow("library path empty") << "/bin" << "" << "@/usr/bin:/bin" << "@/usr/lib";
    // As under a bare environment: the C library's default search path follows.
    QTest::newRow("PATH unset") << QString() << QString() << "@/usr/bin:/bin:/usr/bin" << "@/usr/lib";
}

void TestAppRunLauncher::searchPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, libraryPath);
    QFETCH(QString, expectedPath);
    QFETCH(QString, expectedLibraryPath);
    QTemporaryDir appDir;
    QTemporaryDir record;
    QVERIFY(makeAppDir(appDir.path(), "[Desktop Entry]\nExec=prog\n"));
    QProcessEnvironment env = environment(appDir.path(), record.path());
    // A null QString means the variable is unset, while "" (in the library path rows) means set
    // but empty; the two rows differ only in this.
    if (path.isNull())
        env.remove("PATH");
    else
        env.insert("PATH", path);
    if (!libraryPath.isNull())
        env.insert("LD_LIBRARY_PATH", libraryPath);
    const Launch result = launch(appDir.path(), {}, env);
    QVERIFY2(result.exitCode == 0, result.errors.constData());
    // replace edits the fetched copy in place before it is compared.
    QCOMPARE(QString::fromLocal8Bit(RuntimeTestTree::readFile(record.path() + "/path")),
        expectedPath.replace('@', appDir.path()));
    QCOMPARE(QString::fromLocal8Bit(RuntimeTestTree::readFile(record.path() + "/libpath")),
        expectedLibraryPath.replace('@', appDir.path()));
    // $0 must be the full path of prog inside the app folder.
    QCOMPARE(QString::fromLocal8Bit(RuntimeTestTree::readFile(record.path() + "/program")),
        appDir.path() + "/usr/bin/prog");
}

// With APPDIR removed, the launcher has to find the app folder from its own location. PATH is
// compared against the canonical path, so the folder is expected in resolved form.
void TestAppRunLauncher::appDirFromOwnLocation()
{
    QTemporaryDir appDir;
    QTemporaryDir record;
    QVERIFY(makeAppDir(appDir.path(), "[Desktop Entry]\nExec=prog %F\n"));
    QProcessEnvironment env = environment(appDir.path(), record.path());
    env.remove("APPDIR");
    const Launch result = launch(appDir.path(), {"z"}, env);
    QVERIFY2(result.exitCode == 0, result.errors.constData());
    QCOMPARE(RuntimeTestTree::readFile(record.path() + "/args"), QByteArray("z\n"));
    QVERIFY(QString::fromLocal8Bit(RuntimeTestTree::readFile(record.path() + "/path"))
                .startsWith(QFileInfo(appDir.path()).canonicalFilePath() + "/usr/bin:"));
}

void TestAppRunLauncher::launcherErrors_data()
{
    QTest::addColumn<QByteArray>("desktop");
    QTest::addColumn<QString>("extraDesktop");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // makeAppDir still writes an empty app.desktop for this row, and launcherErrors then deletes
    // it.
    QTest::newRow("no desktop file") << QByteArray() << QString() << 1 << "no .desktop file";
    // The second desktop file is a copy of the first, so the error comes from the count alone and
    // not from bad content.
    QTest::newRow("two desktop files") << QByteArray("[Desktop Entry]\nExec=prog\n") << "second.desktop" << 1
                                       << "more than one";
    QTest::newRow("no Exec line") << QByteArray("[Desktop Entry]\nName=x\n") << QString() << 1 << "no Exec";
    QTest::newRow("Exec only in another group") << QByteArray("[Desktop Entry]\nName=x\n[Other]\nExec=prog\n")
                                                << QString() << 1 << "no Exec";
    QTest::newRow("unknown field code") << QByteArray("[Desktop Entry]\nExec=prog %z\n") << QString() << 1
                                        << "invalid field code";
    QTest::newRow("unterminated quote") << QByteArray("[Desktop Entry]\nExec=prog \"open\n") << QString() << 1
                                        << "unterminated quote";
    // A missing program yields 127 and a message, instead of any launcher error from parsing.
    QTest::newRow("program missing") << QByteArray("[Desktop Entry]\nExec=no-such-program-here\n") << QString()
                                     << 127 << "cannot start";
}

void TestAppRunLauncher::launcherErrors()
{
    QFETCH(QByteArray, desktop);
    QFETCH(QString, extraDesktop);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir appDir;
    QTemporaryDir record;
    QVERIFY(makeAppDir(appDir.path(), desktop));
    if (desktop.isEmpty())
        QVERIFY(QFile::remove(appDir.path() + "/app.desktop"));
    if (!extraDesktop.isEmpty())
        QVERIFY(RuntimeTestTree::writeFile(appDir.path() + "/" + extraDesktop, desktop, 0644));
    // A folder named like a desktop file is not one.
    QVERIFY(QDir().mkdir(appDir.path() + "/folder.desktop"));
    const Launch result = launch(appDir.path(), {}, environment(appDir.path(), record.path()));
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.errors.contains(message.toUtf8()), result.errors.constData());
    // No args file means prog never ran, whichever way the launcher failed.
    QVERIFY(!QFileInfo::exists(record.path() + "/args"));
}

QTEST_GUILESS_MAIN(TestAppRunLauncher)
#include "TestAppRunLauncher.moc"
