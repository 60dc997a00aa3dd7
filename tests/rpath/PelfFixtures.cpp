/*
 * Compiles a folder of small ELF fixtures with gcc: a shared library whose function returns 42,
 * programs that need it with DT_RUNPATH, DT_RPATH or no run path, very long run paths, a static
 * program, a program that waits, and a text file. The other helpers work on that folder. They copy
 * a fixture and the library elsewhere, read a file's bytes, list its run path entries with
 * readelf, and run a program with LD_LIBRARY_PATH removed. build must run first, because it sets
 * folder_, which path(), copyInto and gcc all use. CapturedStreams points descriptors 1 and 2 at
 * unlinked temporary files between start() and stop(), then reads those files into out and err.
 */
#include "PelfFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

// The 42 returned here is the "42\n" that runProgram gets once the loader finds this library.
const char librarySource[] = "int pelf_fixture_value(void) { return 42; }\n";
const char programSource[] = "#include <stdio.h>\n"
                             "int pelf_fixture_value(void);\n"
                             "int main(void) { printf(\"%d\\n\", pelf_fixture_value()); return 0; }\n";
const char staticSource[] = "int main(void) { return 0; }\n";
// Blocks until a signal, so a test can keep this executable running while it tries to write the
// file.
const char pauseSource[] = "#include <unistd.h>\nint main(void) { pause(); return 0; }\n";

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Succeeds only when the open works and the whole byte array is written in one call.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readDescriptor(int fd)
{
    QByteArray bytes;
    ::lseek(fd, 0, SEEK_SET);
    char block[4096];
    ssize_t got;
    while ((got = ::read(fd, block, sizeof(block))) > 0)
        bytes.append(block, static_cast<int>(got));
    return bytes;
}

} // namespace

// Each folder is '/' plus 63 copies of one letter, and folders after the first are preceded by
// ':'. That makes 64 bytes, then 65 per folder; the loop overshoots and truncates.
QByteArray PelfFixtures::longRunPath(int length)
{
    // Folders of 63 letters, so the text looks like a real, if silly, path list.
    QByteArray text;
    int folder = 0;
    while (text.size() < length) {
        if (!text.isEmpty())
            text += ':';
        text += '/';
        // The letter follows the folder count modulo 26, so the 27th folder uses 'a' again.
        text += QByteArray(63, char('a' + folder++ % 26));
    }
    text.truncate(length);
    // For 4095, 63 folders fill 64 + 62×65 = 4094 bytes, so the last byte kept is the ':' before
    // the 64th folder. Changing it to 'z' keeps the path free of an empty trailing entry. For 4096
    // the last byte is '/', which is left as is.
    if (text.endsWith(':'))
        text[length - 1] = 'z';
    return text;
}

bool PelfFixtures::gcc(const QStringList& arguments, QString& error) const
{
    QProcess process;
    // Runs in folder_, so relative names such as -L. and the output files resolve inside the
    // fixture folder.
    process.setWorkingDirectory(folder_);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/bin/gcc"), arguments);
    // Counts as failure on a 120 s timeout, a crash or any nonzero exit. The merged compiler
    // output and QProcess's error string become the error text.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = QStringLiteral("gcc %1: %2").arg(arguments.join(QLatin1Char(' ')),
                                                 QString::fromLocal8Bit(process.readAll()) + process.errorString());
        return false;
    }
    return true;
}

bool PelfFixtures::build(const QString& folder, QString& error)
{
    // Set before anything else, because path() and gcc both build on folder_.
    folder_ = folder;
    if (!writeFile(path(QStringLiteral("fixture_lib.c")), librarySource)
        || !writeFile(path(QStringLiteral("fixture_app.c")), programSource)
        || !writeFile(path(QStringLiteral("fixture_static.c")), staticSource)
        || !writeFile(path(QStringLiteral("fixture_pause.c")), pauseSource)
        || !writeFile(path(QStringLiteral("text")), "#!/bin/sh\necho not an ELF file\n")) {
        error = QStringLiteral("cannot write the fixture sources");
        return false;
    }
    // Every dynamic program links fixture_app.c against libpelffix.so in this folder, so the
    // library must already be built.
    const QStringList linkLibrary{QStringLiteral("fixture_app.c"), QStringLiteral("-L."), QStringLiteral("-lpelffix")};
    auto program = [&](const QString& name, const QStringList& extra) {
        return gcc(QStringList{QStringLiteral("-o"), name} + linkLibrary + extra, error);
    };
    // QProcess starts gcc without a shell, so "$ORIGIN" reaches the linker literally.
    auto runPathOption = [](const QByteArray& runPath) {
        return QStringLiteral("-Wl,-rpath,") + QString::fromLatin1(runPath);
    };
    // The && chain stops at the first failing compile and leaves that message in error.
    // --enable-new-dtags yields DT_RUNPATH and --disable-new-dtags yields DT_RPATH.
    return gcc({QStringLiteral("-shared"), QStringLiteral("-fPIC"), QStringLiteral("-Wl,-soname,libpelffix.so"),
                QStringLiteral("-o"), QStringLiteral("libpelffix.so"), QStringLiteral("fixture_lib.c")},
               error)
        && program(QStringLiteral("runpath"), {QStringLiteral("-Wl,--enable-new-dtags"), runPathOption("$ORIGIN/lib")})
        && program(QStringLiteral("rpath"), {QStringLiteral("-Wl,--disable-new-dtags"), runPathOption("$ORIGIN/old")})
        && program(QStringLiteral("none"), {})
        && program(QStringLiteral("long4095"), {QStringLiteral("-Wl,--enable-new-dtags"), runPathOption(longRunPath(4095))})
        && program(QStringLiteral("long4096"), {QStringLiteral("-Wl,--enable-new-dtags"), runPathOption(longRunPath(4096))})
        && gcc({QStringLiteral("-o"), QStringLiteral("pause"), QStringLiteral("fixture_pause.c")}, error)
        && gcc({QStringLiteral("-static"), QStringLiteral("-o"), QStringLiteral("static"), QStringLiteral("fixture_static.c")},
               error);
}

QString PelfFixtures::copyInto(const QString& name, const QString& targetFolder, const QString& libraryFolder) const
{
    // A copy is removed first because QFile::copy does not overwrite an existing file. An empty
    // string means the program copy failed.
    QDir().mkpath(targetFolder);
    const QString copy = targetFolder + QLatin1Char('/') + name;
    QFile::remove(copy);
    if (!QFile::copy(path(name), copy))
        return QString();
    if (!libraryFolder.isEmpty()) {
        QDir().mkpath(targetFolder + QLatin1Char('/') + libraryFolder);
        QFile::copy(libraryPath(), targetFolder + QLatin1Char('/') + libraryFolder + QStringLiteral("/libpelffix.so"));
    }
    return copy;
}

QByteArray PelfFixtures::readBytes(const QString& path)
{
    QFile file(path);
    // Returns a marker instead of failing, so before-and-after comparisons of an absent file still
    // match.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("(unreadable)");
    return file.readAll();
}

QStringList PelfFixtures::runPathEntries(const QString& path)
{
    QProcess readelf;
    readelf.start(QStringLiteral("/usr/bin/readelf"), {QStringLiteral("-d"), QStringLiteral("-W"), path});
    // If readelf cannot run or times out, the output is empty and so is the list.
    readelf.waitForFinished(60000);
    QStringList entries;
    // Turns "0x... (RUNPATH)  Library runpath: [$ORIGIN/lib]" into "RUNPATH [$ORIGIN/lib]";
    // r(?:un)?path also matches the "rpath" wording.
    static const QRegularExpression line(QStringLiteral("\\((RPATH|RUNPATH)\\)\\s+Library r(?:un)?path: \\[(.*)\\]$"));
    for (const QString& text : QString::fromLocal8Bit(readelf.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            entries << match.captured(1) + QStringLiteral(" [") + match.captured(2) + QLatin1Char(']');
    }
    return entries;
}

QByteArray PelfFixtures::runProgram(const QString& path)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without LD_LIBRARY_PATH, the program finds libpelffix.so only through its own run path. An
    // empty result therefore also covers a loader failure.
    environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    process.setProcessEnvironment(environment);
    process.start(path, QStringList());
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

void CapturedStreams::start()
{
    // Flushing before the swap sends earlier buffered stdio text to the real streams instead of
    // into the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    // mkstemp rewrites the XXXXXX in place, so these must be writable arrays.
    char outName[] = "/tmp/pelf-out-XXXXXX";
    char errName[] = "/tmp/pelf-err-XXXXXX";
    outFile_ = ::mkstemp(outName);
    errFile_ = ::mkstemp(errName);
    ::unlink(outName);
    ::unlink(errName);
    // Duplicates of the original descriptors, kept so stop() can put them back.
    savedOut_ = ::dup(STDOUT_FILENO);
    savedErr_ = ::dup(STDERR_FILENO);
    ::dup2(outFile_, STDOUT_FILENO);
    ::dup2(errFile_, STDERR_FILENO);
}

void CapturedStreams::stop()
{
    // Flushes text still buffered in stdio into the capture files before the descriptors are
    // restored.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut_, STDOUT_FILENO);
    ::dup2(savedErr_, STDERR_FILENO);
    ::close(savedOut_);
    ::close(savedErr_);
    // Read after restoring, from the descriptors that were the only handles to the unlinked files.
    out = readDescriptor(outFile_);
    err = readDescriptor(errFile_);
    ::close(outFile_);
    ::close(errFile_);
}
