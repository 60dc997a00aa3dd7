#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// ELF files built by gcc for the RPATH tests, all in one folder:
//   libpelffix.so   a library whose function returns 42
//   runpath         needs it, DT_RUNPATH "$ORIGIN/lib"
//   rpath           needs it, DT_RPATH "$ORIGIN/old"
//   none            needs it, no run path
//   static          statically linked, no dynamic section
//   pause           waits for a signal, to be busy while a test writes it
//   long4095/4096   run paths of 4095 and 4096 bytes
//   text            a text file
class PelfFixtures
{
public:
    // Builds everything into folder; false with the compiler's words in error.
    bool build(const QString& folder, QString& error);

    QString path(const QString& name) const { return folder_ + QLatin1Char('/') + name; }
    QString libraryPath() const { return path(QStringLiteral("libpelffix.so")); }
    static QByteArray longRunPath(int length);

    // A copy of fixture name in a fresh folder below targetFolder, with the
    // library placed in its sub-folder libraryFolder when that is not empty.
    QString copyInto(const QString& name, const QString& targetFolder, const QString& libraryFolder) const;

    static QByteArray readBytes(const QString& path);
    // The DT_RPATH and DT_RUNPATH lines of `readelf -d`, e.g. "RPATH [$ORIGIN/lib]".
    static QStringList runPathEntries(const QString& path);
    // Runs the program with no library path set; its output, or empty when it failed.
    static QByteArray runProgram(const QString& path);

private:
    bool gcc(const QStringList& arguments, QString& error) const;

    QString folder_;
};

// Catches what this process writes to standard output and standard error
// between start() and stop(), at the level of the file descriptors.
class CapturedStreams
{
public:
    void start();
    void stop();
    QByteArray out;
    QByteArray err;

private:
    int savedOut_ = -1;
    int savedErr_ = -1;
    int outFile_ = -1;
    int errFile_ = -1;
};
