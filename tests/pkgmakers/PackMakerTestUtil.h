#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

class DPackMakerWidget;

// Closes every message box the widget opens, recording what it said.
class MessageBoxCatcher : public QObject
{
public:
    MessageBoxCatcher();
    QStringList texts;

private:
    QTimer poll;
};

namespace packtest {

void setText(DPackMakerWidget& widget, const char* objectName, const QString& text);
void setDescription(DPackMakerWidget& widget, const QString& text);
QString outputText(DPackMakerWidget& widget);
QString shownPath(DPackMakerWidget& widget, const char* objectName);
bool createEnabled(DPackMakerWidget& widget, const char* objectName);
// Presses the create button and waits until the run has ended.
bool createAndWait(DPackMakerWidget& widget, const char* buttonName);
// The exit code in the pane's end line, or -2 when there is none.
int endLineCode(const QString& output);

bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// Writes an executable shell script.
bool writeScript(const QString& path, const QByteArray& body);
// Runs a program, returning its standard output; exitCode gets its status.
QByteArray run(const QString& program, const QStringList& args, int* exitCode = nullptr);
// Hands the entries below root to another owner, so that root-owned package
// entries show the wrapper's work and not the builder's uid. root itself stays
// the builder's: as root, the makers refuse a folder another user can change.
void chownTree(const QString& root, uid_t uid, gid_t gid);
// Whether a process is gone (or only a zombie waiting to be reaped).
bool processGone(qint64 pid);

} // namespace packtest

// Marks a folder immutable for one scope, so that even root cannot write in it.
class ImmutableFolder
{
public:
    explicit ImmutableFolder(const QString& path);
    ~ImmutableFolder();
    bool active() const { return activeFlag; }

private:
    bool setImmutable(bool on);
    QByteArray path;
    bool activeFlag = false;
};
