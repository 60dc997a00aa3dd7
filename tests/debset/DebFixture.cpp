/*
 * Helpers for tests that need real Debian packages. makeDeb writes a control file and one payload
 * file into a scratch tree and packs it with dpkg-deb. makeDpkgRoot lays out an empty dpkg
 * database, and installInto runs dpkg against it as an ordinary user. External tools all go
 * through run, and files through writeFile, which fixes their mode.
 */
#include "DebFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <sys/stat.h>

namespace DebFixture {

// Creates missing parent folders and replaces any old content, then sets the mode with chmod so it
// does not depend on the process umask. A short write or any failed step returns false.
bool writeFile(const QString& path, const QByteArray& bytes, int mode)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        return false;
    }
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

int run(const QString& program, const QStringList& arguments, QByteArray* out, QByteArray* err)
{
    QProcess process;
    process.start(program, arguments);
    // Waits at most 120 s. A timeout, a crash or a program that never started gives -1 after the
    // process is killed and reaped, and then neither buffer is filled.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (out != nullptr) {
        *out = process.readAllStandardOutput();
    }
    if (err != nullptr) {
        *err = process.readAllStandardError();
    }
    return process.exitCode();
}

QString makeDeb(const QString& dir, const QString& fileName, const QString& package, const QString& depends,
                const QByteArray& extraControl, qint64 payloadBytes)
{
    // Each package gets its own build tree named after its file, so several can be built in one
    // folder; the tree is removed only after dpkg-deb succeeds.
    const QString tree = dir + QStringLiteral("/tree-") + fileName;
    QByteArray control = "Package: " + package.toUtf8() + "\nVersion: 1.0-1\nArchitecture: all\n"
                         "Maintainer: Corvane Test <none@example.com>\n";
    if (!depends.isEmpty()) {
        control += "Depends: " + depends.toUtf8() + "\n";
    }
    control += extraControl;
    // The default Description is added only when extraControl has none. The leading newline means
    // a match only at a line start, e.g. "Description: d\n" in extraControl suppresses it.
    if (!control.contains("\nDescription:")) {
        control += "Description: test package " + package.toUtf8() + "\n";
    }
    QByteArray payload = package.toUtf8() + "\n";
    if (payloadBytes > 0) {
        // Incompressible, so copying and packing take real time.
        payload.resize(int(payloadBytes));
        // With a fixed seed, the random words that overwrite the payload from its start are the
        // same on every run.
        QRandomGenerator generator(11);
        generator.fillRange(reinterpret_cast<quint32*>(payload.data()), int(payloadBytes / 4));
    }
    if (!writeFile(tree + "/DEBIAN/control", control)
        || !writeFile(tree + "/usr/share/corvane-test/" + package, payload)) {
        return QString();
    }
    const QString deb = dir + "/" + fileName;
    QByteArray err;
    // Root owner and group in the archive, and gzip level 1 to keep builds short.
    const QStringList arguments = {"--root-owner-group", "-Zgzip", "-z1", "-b", tree, deb};
    if (run(QStringLiteral("dpkg-deb"), arguments, nullptr, &err) != 0) {
        qWarning("dpkg-deb failed: %s", err.constData());
        return QString();
    }
    QDir(tree).removeRecursively();
    return deb;
}

bool makeDpkgRoot(const QString& dir)
{
    // An empty status file means no package is installed yet.
    return QDir().mkpath(dir + "/var/lib/dpkg/updates") && QDir().mkpath(dir + "/var/lib/dpkg/info")
           && QDir().mkpath(dir + "/var/log") && writeFile(dir + "/var/lib/dpkg/status", QByteArray());
}

int installInto(const QString& root, const QString& deb, QString* output)
{
    QByteArray out;
    QByteArray err;
    const int status = run(QStringLiteral("dpkg"),
                           {"--root=" + root, "--force-script-chrootless", "--force-not-root", "-i", deb}, &out, &err);
    if (output != nullptr) {
        *output = QString::fromUtf8(out + err);
    }
    return status;
}

QString debInfoScript()
{
    // Reads CORVANE_BINARY_DIR on each call; when it is unset the result is just "/debinfo.sh".
    return qEnvironmentVariable("CORVANE_BINARY_DIR") + QStringLiteral("/debinfo.sh");
}

} // namespace DebFixture
