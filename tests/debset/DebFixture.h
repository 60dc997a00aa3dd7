#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Real .deb files made with dpkg-deb inside a test, and a private dpkg root to
// install them into.
namespace DebFixture {

// Builds dir/fileName from a package name, its Depends value and extra control
// text (appended as is). Returns the .deb path, or empty on failure.
QString makeDeb(const QString& dir, const QString& fileName, const QString& package, const QString& depends,
                const QByteArray& extraControl = QByteArray(), qint64 payloadBytes = 0);

// A private dpkg database below dir.
bool makeDpkgRoot(const QString& dir);

// dpkg --root=root -i deb, without forcing dependencies. Returns dpkg's status.
int installInto(const QString& root, const QString& deb, QString* output = nullptr);

// Runs program with arguments; returns the exit code (-1 when it did not end
// normally) and fills standard output and error.
int run(const QString& program, const QStringList& arguments, QByteArray* out = nullptr, QByteArray* err = nullptr);

// "debinfo.sh" beside corvane-gui in the build tree.
QString debInfoScript();

bool writeFile(const QString& path, const QByteArray& bytes, int mode = 0644);

} // namespace DebFixture
