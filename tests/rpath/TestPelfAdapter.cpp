/*
 * Qt Test suite for the run-path adapter. It calls pelfMain and pelfGetRpath inside this process
 * with stdout and stderr captured at descriptor level, and checks return values, buffer bytes and
 * exact messages against fixtures built once in initTestCase. Tests that modify a file first copy
 * a fixture into a fresh temporary folder, so the shared fixtures stay as built. The last three
 * tests run DPelfProcess directly and check its output capture, child environment and ways of
 * ending.
 */
#include "PelfFixtures.h"

#include "lib/patchelf/DPelfProcess.h"
#include "lib/patchelf/patchelf_wrapper.h"
#include "tests/ImmutableFile.h"

#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

// One pelfMain call: its return value and what it wrote to each stream.
struct MainRun {
    int result = 0;
    QByteArray out;
    QByteArray err;
};

MainRun runMain(const QStringList& arguments)
{
    // The argv pointers point into these arrays, so bytes must stay alive until pelfMain returns.
    std::vector<QByteArray> bytes;
    for (const QString& argument : arguments)
        bytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : bytes)
        argv.push_back(argument.data());
    // argv ends with a null pointer as a C main expects, while argc counts only the real
    // arguments.
    argv.push_back(nullptr);
    MainRun run;
    CapturedStreams streams;
    streams.start();
    run.result = pelfMain(static_cast<int>(arguments.size()), argv.data());
    streams.stop();
    run.out = streams.out;
    run.err = streams.err;
    return run;
}

struct RpathRead {
    int result = 0;
    QByteArray buffer;
    QByteArray out;
    QByteArray err;
};

// pelfGetRpath into a buffer of size bytes, prefilled with 'Z' so that the
// bytes it must not touch can be told apart.
RpathRead readRpath(const QByteArray& path, int size)
{
    RpathRead read;
    // Eight guard bytes past size, so any write beyond the given size shows up as a byte other
    // than 'Z'.
    read.buffer = QByteArray(size + 8, 'Z');
    CapturedStreams streams;
    streams.start();
    read.result = pelfGetRpath(path.constData(), read.buffer.data(), size);
    streams.stop();
    read.out = streams.out;
    read.err = streams.err;
    return read;
}

// The tail of the refusal for run paths with an empty entry; the rows prepend "patchelf: run path
// '" and the path.
const QByteArray emptyEntryMessage = "' has an empty entry, which makes the loader search the current folder\n";

} // namespace

// Qt Test runs the private slots in declaration order, so initTestCase builds the fixtures before
// any test uses them.
class TestPelfAdapter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void getRpath_data();
    void getRpath();
    void getRpathBuffers();
    void getRpathTakesRelativeNameAsFile();
    void mainArguments_data();
    void mainArguments();
    void setRpathWritesRpathProgramStillRuns_data();
    void setRpathWritesRpathProgramStillRuns();
    void emptyRunPathIsAllowed();
    void refusedFileStaysUnchanged_data();
    void refusedFileStaysUnchanged();
    void debugLinesPassToStandardError();
    void processCapturesBothChannels();
    void processEnvironmentLacksLibraryPath();
    void processEndings_data();
    void processEndings();

private:
    // Holds the built fixtures; the folder is removed when the test object is destroyed.
    QTemporaryDir workDir_;
    PelfFixtures fixtures_;
};

void TestPelfAdapter::initTestCase()
{
    QVERIFY(workDir_.isValid());
    QString error;
    QVERIFY2(fixtures_.build(workDir_.path(), error), qPrintable(error));
    // Confirms that the linker flags produced the intended entry kinds before other tests rely on
    // them.
    QCOMPARE(PelfFixtures::runPathEntries(fixtures_.path("runpath")), QStringList{"RUNPATH [$ORIGIN/lib]"});
    QCOMPARE(PelfFixtures::runPathEntries(fixtures_.path("rpath")), QStringList{"RPATH [$ORIGIN/old]"});
    QCOMPARE(PelfFixtures::runPathEntries(fixtures_.path("none")), QStringList());
    // Keeps debug text out of the captured stderr; debugLinesPassToStandardError sets it only
    // around its own call.
    qunsetenv("PATCHELF_DEBUG");
}

void TestPelfAdapter::getRpath_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("runPath");
    QTest::addColumn<QByteArray>("errorLine");

    const QByteArray long4095 = PelfFixtures::longRunPath(4095);
    // On success the result is the run path's length: "$ORIGIN/lib" is 11 bytes.
    QTest::newRow("runpath") << "runpath" << 11 << QByteArray("$ORIGIN/lib") << QByteArray();
    QTest::newRow("rpath") << "rpath" << 11 << QByteArray("$ORIGIN/old") << QByteArray();
    QTest::newRow("none") << "none" << 0 << QByteArray() << QByteArray();
    QTest::newRow("4095 bytes") << "long4095" << 4095 << long4095 << QByteArray();
    // Only what fits with a byte to spare is copied; the result is the full length.
    QTest::newRow("4096 bytes") << "long4096" << 4096 << PelfFixtures::longRunPath(4096).left(4095) << QByteArray();
    // Failures return -1 and write one message line to stderr.
    QTest::newRow("static") << "static" << -1 << QByteArray()
                            << QByteArray("patchelf: cannot find section '.dynamic'. The input file is most likely "
                                          "statically linked\n");
    QTest::newRow("text") << "text" << -1 << QByteArray() << QByteArray("patchelf: missing ELF header\n");
    QTest::newRow("missing") << "missing" << -1 << QByteArray()
                             << QByteArray("patchelf: getting info about '@PATH@': No such file or directory\n");
}

void TestPelfAdapter::getRpath()
{
    QFETCH(QString, fixture);
    QFETCH(int, result);
    QFETCH(QByteArray, runPath);
    QFETCH(QByteArray, errorLine);
    const QByteArray path = QFile::encodeName(fixtures_.path(fixture));
    // With 4096 bytes, a 4095-byte path fits with one spare byte, while a 4096-byte path loses its
    // last byte.
    const RpathRead read = readRpath(path, 4096);
    QCOMPARE(read.result, result);
    QCOMPARE(read.buffer.left(runPath.size()), runPath);
    // Nothing beyond the copied bytes is touched, not even a terminating zero.
    QCOMPARE(read.buffer.mid(runPath.size()), QByteArray(4096 + 8 - runPath.size(), 'Z'));
    errorLine.replace("@PATH@", path);
    QCOMPARE(read.err, errorLine);
    if (result >= 0) {
        // stdout gets the whole run path even when the buffer got only 4095 of its bytes.
        const QByteArray full = fixture == "long4096" ? PelfFixtures::longRunPath(4096) : runPath;
        QCOMPARE(read.out, full + '\n');
    }
}

void TestPelfAdapter::getRpathBuffers()
{
    const QByteArray path = QFile::encodeName(fixtures_.path("runpath"));
    CapturedStreams streams;
    streams.start();
    const int nullBuffer = pelfGetRpath(path.constData(), nullptr, 4096);
    char byte = 'Z';
    const int zeroSize = pelfGetRpath(path.constData(), &byte, 0);
    const int negativeSize = pelfGetRpath(path.constData(), &byte, -5);
    streams.stop();
    // A null buffer, a zero size and a negative size all give -1.
    QCOMPARE(nullBuffer, -1);
    QCOMPARE(zeroSize, -1);
    QCOMPARE(negativeSize, -1);
    QCOMPARE(byte, 'Z');
    // A bad buffer is refused before anything runs: no print, no message.
    QCOMPARE(streams.out, QByteArray());
    QCOMPARE(streams.err, QByteArray());

    // Size 1 leaves room only for the spare byte, so nothing is copied: all 1 + 8 = 9 bytes stay
    // 'Z', yet the result is still 11.
    RpathRead one = readRpath(path, 1);
    QCOMPARE(one.result, 11);
    QCOMPARE(one.buffer, QByteArray(9, 'Z'));
    RpathRead four = readRpath(path, 4);
    QCOMPARE(four.result, 11);
    // Size 4 copies 3 bytes, "$OR", and the remaining 4 + 8 - 3 = 9 bytes stay 'Z'.
    QCOMPARE(four.buffer, QByteArray("$ORZZZZZZZZZ"));
}

void TestPelfAdapter::getRpathTakesRelativeNameAsFile()
{
    // A file whose name looks like an option is still read as that file.
    QTemporaryDir dir;
    QVERIFY(QFile::copy(fixtures_.path("runpath"), dir.filePath("--version")));
    const QString saved = QDir::currentPath();
    // The relative name resolves against the current folder. It is restored before the
    // comparisons, any of which can end the test.
    QVERIFY(QDir::setCurrent(dir.path()));
    const RpathRead present = readRpath("--version", 64);
    QVERIFY(QFile::remove(dir.filePath("--version")));
    const RpathRead missing = readRpath("--version", 64);
    QDir::setCurrent(saved);
    QCOMPARE(present.result, 11);
    QCOMPARE(present.buffer.left(11), QByteArray("$ORIGIN/lib"));
    QCOMPARE(missing.result, -1);
    // The message shows the name made absolute from the current folder.
    QCOMPARE(missing.err, "patchelf: getting info about '" + QFile::encodeName(dir.path()) +
                              "/--version': No such file or directory\n");
}

void TestPelfAdapter::mainArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // @FILE@ is a writable copy of a program, checked unchanged after a failure.
    const QByteArray usage = "usage: pelf OPTION... FILE...\n";
    QTest::newRow("no argument") << QStringList{"pelf"} << 1 << QByteArray() << usage;
    // --help wins over a file argument and succeeds without touching it.
    QTest::newRow("--help") << QStringList{"pelf", "--help", "@FILE@"} << 0 << QByteArray() << usage;
    QTest::newRow("-h") << QStringList{"pelf", "-h"} << 0 << QByteArray() << usage;
    QTest::newRow("--version") << QStringList{"pelf", "--version"} << 0 << QByteArray("patchelf\n") << QByteArray();
    // A value-taking option as the last argument has nothing to take.
    QTest::newRow("missing value") << QStringList{"pelf", "@FILE@", "--set-rpath"} << -1 << QByteArray()
                                   << QByteArray("patchelf: missing argument\n");
    QTest::newRow("missing second value") << QStringList{"pelf", "--replace-needed", "a"} << -1 << QByteArray()
                                          << QByteArray("patchelf: missing argument\n");
    QTest::newRow("no file") << QStringList{"pelf", "--force-rpath", "--set-rpath", "/x"} << -1 << QByteArray()
                             << QByteArray("patchelf: missing filename\n");
    QTest::newRow("--output with two files")
        << QStringList{"pelf", "--output", "@DIR@/out", "--print-rpath", "@FILE@", "@FILE@"} << -1 << QByteArray()
        << QByteArray("patchelf: --output option only allowed with single input file\n");
    QTest::newRow("--set-rpath with --add-rpath")
        << QStringList{"pelf", "--set-rpath", "/a", "--add-rpath", "/b", "@FILE@"} << -1 << QByteArray()
        << QByteArray("patchelf: --set-rpath option not allowed with --add-rpath\n");
    QTest::newRow("bad file") << QStringList{"pelf", "--print-rpath", "@TEXT@"} << -1 << QByteArray()
                              << QByteArray("patchelf: missing ELF header\n");
    QTest::newRow("print") << QStringList{"pelf", "--print-rpath", "@FILE@"} << 0 << QByteArray("$ORIGIN/lib\n")
                           << QByteArray();
    // The second file has no run path, so it prints an empty line.
    QTest::newRow("print two files") << QStringList{"pelf", "--print-rpath", "@FILE@", "@NONE@"} << 0
                                     << QByteArray("$ORIGIN/lib\n\n") << QByteArray();
}

void TestPelfAdapter::mainArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, result);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QTemporaryDir dir;
    // A fresh copy per row, so the check at the end can compare its bytes before and after.
    const QString file = fixtures_.copyInto("runpath", dir.path(), QString());
    const QByteArray before = PelfFixtures::readBytes(file);
    arguments.replaceInStrings("@FILE@", file);
    arguments.replaceInStrings("@DIR@", dir.path());
    arguments.replaceInStrings("@TEXT@", fixtures_.path("text"));
    arguments.replaceInStrings("@NONE@", fixtures_.path("none"));

    const MainRun run = runMain(arguments);
    QCOMPARE(run.result, result);
    QCOMPARE(run.out, out);
    // Of the usage text, only its first line and one option line are checked.
    if (err.startsWith("usage: ")) {
        QVERIFY2(run.err.startsWith(err), run.err.constData());
        QVERIFY(run.err.contains("  --set-rpath RPATH "));
    } else {
        QCOMPARE(run.err, err);
    }
    // None of these rows may change the file, and --output must not create its target.
    QCOMPARE(PelfFixtures::readBytes(file), before);
    QVERIFY(!QFileInfo::exists(dir.filePath("out")));
}

void TestPelfAdapter::setRpathWritesRpathProgramStillRuns_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("libraryFolder");
    QTest::addColumn<QString>("newRunPath");
    QTest::newRow("runpath") << "runpath" << "lib2" << "$ORIGIN/lib2";
    QTest::newRow("rpath") << "rpath" << "lib" << "$ORIGIN/lib";
    QTest::newRow("none") << "none" << "lib" << "$ORIGIN/lib";
    // The new string is longer than the old one. Its first entry does not exist, so the loader
    // must go on to the second.
    QTest::newRow("longer than before") << "rpath" << "a/much/longer/library/folder"
                                        << "/nonexistent/first:$ORIGIN/a/much/longer/library/folder";
}

void TestPelfAdapter::setRpathWritesRpathProgramStillRuns()
{
    QFETCH(QString, fixture);
    QFETCH(QString, libraryFolder);
    QFETCH(QString, newRunPath);
    QTemporaryDir dir;
    // The library sits in libraryFolder, which the old run path does not reach ("runpath" points
    // to lib but gets lib2).
    const QString program = fixtures_.copyInto(fixture, dir.path(), libraryFolder);
    // The library is where only the new run path leads.
    QCOMPARE(PelfFixtures::runProgram(program), QByteArray());

    const MainRun run = runMain({"xxx", "--force-rpath", "--set-rpath", newRunPath, program});
    QCOMPARE(run.result, 0);
    QCOMPARE(run.err, QByteArray());
    // --force-rpath yields DT_RPATH even for the fixture that had DT_RUNPATH.
    QCOMPARE(PelfFixtures::runPathEntries(program), QStringList{"RPATH [" + newRunPath + "]"});
    QCOMPARE(PelfFixtures::runProgram(program), QByteArray("42\n"));

    const RpathRead read = readRpath(QFile::encodeName(program), 4096);
    // Characters equal bytes here because every new run path is ASCII.
    QCOMPARE(read.result, newRunPath.size());
    QCOMPARE(read.buffer.left(read.result), newRunPath.toLocal8Bit());
}

void TestPelfAdapter::emptyRunPathIsAllowed()
{
    QTemporaryDir dir;
    const QString program = fixtures_.copyInto("rpath", dir.path(), QString());
    // An empty run path is accepted, unlike ":" and the other rows of refusedFileStaysUnchanged
    // that contain an empty entry.
    const MainRun run = runMain({"xxx", "--force-rpath", "--set-rpath", "", program});
    QCOMPARE(run.result, 0);
    QCOMPARE(PelfFixtures::runPathEntries(program), QStringList{"RPATH []"});
    QCOMPARE(readRpath(QFile::encodeName(program), 4096).result, 0);
}

void TestPelfAdapter::refusedFileStaysUnchanged_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("runPath");
    QTest::addColumn<QByteArray>("errorLine");
    QTest::newRow("text file") << "text" << "" << "/x" << QByteArray("patchelf: missing ELF header\n");
    QTest::newRow("static") << "static" << "" << "/x"
                            << QByteArray("patchelf: cannot find section '.dynamic'. The input file is most likely "
                                          "statically linked\n");
    QTest::newRow("missing") << "missing" << "" << "/x"
                             << QByteArray("patchelf: getting info about '@PATH@': No such file or directory\n");
    // @DENIED@ is filled in at run time, because root gets a different error.
    QTest::newRow("read-only") << "none" << "read-only" << "/x" << QByteArray("patchelf: open: @DENIED@\n");
    QTest::newRow("running program") << "pause" << "running" << "/x" << QByteArray("patchelf: open: Text file busy\n");
    // An empty entry at the end, at the start, in the middle, and two empty entries.
    for (const char* runPath : {"/x:", ":/x", "a::b", ":"})
        QTest::newRow(runPath) << "none" << "" << runPath
                               << "patchelf: run path '" + QByteArray(runPath) + emptyEntryMessage;
}

void TestPelfAdapter::refusedFileStaysUnchanged()
{
    QFETCH(QString, fixture);
    QFETCH(QString, how);
    QFETCH(QString, runPath);
    QFETCH(QByteArray, errorLine);
    QTemporaryDir dir;
    // "missing" is a name never created in the fresh folder; the other fixtures are copied with
    // the library in lib.
    const QString file = fixture == "missing" ? dir.filePath("missing")
                                              : fixtures_.copyInto(fixture, dir.path(), "lib");
    const QByteArray before = PelfFixtures::readBytes(file);

    std::unique_ptr<ImmutableFile> immutable;
    pid_t running = -1;
    if (how == "read-only") {
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // As root, read-only mode bits alone do not stop an open for writing, so the immutable
        // flag is set too when ImmutableFile can apply it.
        if (::geteuid() == 0) {
            immutable.reset(new ImmutableFile(file));
            if (!immutable->active())
                QSKIP("running as root, and the immutable flag is not available here");
            errorLine.replace("@DENIED@", "Operation not permitted");
        }
        // After the root branch no @DENIED@ remains, so this replace only affects non-root runs.
        errorLine.replace("@DENIED@", "Permission denied");
    } else if (how == "running") {
        const QByteArray path = QFile::encodeName(file);
        running = ::fork();
        // The child becomes the pause fixture. Opening a running executable for writing fails with
        // "Text file busy". _exit(127) is reached only if execl fails.
        if (running == 0) {
            // The fixture waits until it is killed; the alarm ends it should the test not.
            ::alarm(60);
            ::execl(path.constData(), path.constData(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        QVERIFY(running > 0);
        // Wait until the child has executed the fixture.
        const QByteArray exe = "/proc/" + QByteArray::number(running) + "/exe";
        // /proc/<pid>/exe names the fixture only after exec has finished; before that it shows the
        // test binary.
        QTRY_COMPARE_WITH_TIMEOUT(QFile::symLinkTarget(QString::fromLocal8Bit(exe)), QFileInfo(file).canonicalFilePath(),
                                  60000);
    }

    const MainRun run = runMain({"xxx", "--force-rpath", "--set-rpath", runPath, file});
    // The child is killed and reaped before any comparison can end the test early.
    if (running > 0) {
        ::kill(running, SIGKILL);
        ::waitpid(running, nullptr, 0);
    }
    // Released before the comparisons, any of which can end the test.
    immutable.reset();
    QCOMPARE(run.result, -1);
    errorLine.replace("@PATH@", QFile::encodeName(file));
    QCOMPARE(run.err, errorLine);
    QCOMPARE(PelfFixtures::readBytes(file), before);
    // A refusal keeps the file's existence as it was: a missing file stays missing.
    QCOMPARE(QFileInfo::exists(file), fixture != "missing");
}

void TestPelfAdapter::debugLinesPassToStandardError()
{
    QTemporaryDir dir;
    const QString program = fixtures_.copyInto("none", dir.path(), "lib");
    // Set only around this one call, so other tests keep debug text out of stderr.
    qputenv("PATCHELF_DEBUG", "1");
    const MainRun run = runMain({"xxx", "--force-rpath", "--set-rpath", "$ORIGIN/lib", program});
    qunsetenv("PATCHELF_DEBUG");
    QCOMPARE(run.result, 0);
    QCOMPARE(run.out, QByteArray());
    // patchelf's own debug text is its business; that it arrives is ours.
    QVERIFY2(run.err.contains(QFile::encodeName(program)), run.err.constData());
    // Debug lines must not be formatted as error messages.
    QVERIFY(!run.err.contains("patchelf: "));
    QCOMPARE(PelfFixtures::runProgram(program), QByteArray("42\n"));
}

void TestPelfAdapter::processCapturesBothChannels()
{
    // More than a pipe holds on both channels: reading one only would hang.
    DPelfProcess process;
    // stdout gets 300000 zero bytes plus "end\n", which is 300004 bytes; stderr gets 200000; the
    // exit status is 3.
    process.run("/bin/sh", {"sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; echo end; exit 3"});
    QCOMPARE(process.end, DPelfProcess::End::Exited);
    QCOMPARE(process.status, 3);
    QCOMPARE(process.standardOutput.size(), std::size_t(300004));
    QCOMPARE(process.standardError.size(), std::size_t(200000));
    QVERIFY(process.startFailure.empty());
}

void TestPelfAdapter::processEnvironmentLacksLibraryPath()
{
    // The child must lose LD_LIBRARY_PATH while other variables, such as PATCHELF_DEBUG, still
    // pass through.
    qputenv("LD_LIBRARY_PATH", "/opt/bundled/lib");
    qputenv("PATCHELF_DEBUG", "yes");
    DPelfProcess process;
    process.run("/usr/bin/env", {"env"});
    qunsetenv("LD_LIBRARY_PATH");
    qunsetenv("PATCHELF_DEBUG");
    const QByteArrayList lines = QByteArray::fromStdString(process.standardOutput).split('\n');
    QVERIFY(lines.contains("PATCHELF_DEBUG=yes"));
    for (const QByteArray& line : lines)
        QVERIFY2(!line.startsWith("LD_LIBRARY_PATH="), line.constData());
}

void TestPelfAdapter::processEndings_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("startFailure");
    // When a signal ends the child, status holds the signal number.
    QTest::newRow("signal") << "/bin/sh" << QStringList{"sh", "-c", "kill -TERM $$"}
                            << int(DPelfProcess::End::Signalled) << int(SIGTERM) << "";
    // A program that cannot start gives status 0 and the reason in startFailure.
    QTest::newRow("not found") << "/nonexistent/patchelf" << QStringList{"patchelf"}
                               << int(DPelfProcess::End::NotStarted) << 0
                               << "cannot start /nonexistent/patchelf: No such file or directory";
}

void TestPelfAdapter::processEndings()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, end);
    QFETCH(int, status);
    QFETCH(QString, startFailure);
    std::vector<std::string> list;
    for (const QString& argument : arguments)
        list.push_back(argument.toStdString());
    DPelfProcess process;
    process.run(program.toStdString(), list);
    QCOMPARE(int(process.end), end);
    QCOMPARE(process.status, status);
    QCOMPARE(QString::fromStdString(process.startFailure), startFailure);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPelfAdapter)
#include "TestPelfAdapter.moc"
