/*
 * Helpers that let the pack maker tests drive a widget the way a user would. They find child
 * widgets by object name to fill in fields and read results, click create and wait while the
 * widget reports a run, and pull the exit code from the output pane's last line. File, script,
 * process and ownership helpers prepare and inspect what a run produces. MessageBoxCatcher closes
 * message boxes as they appear, and ImmutableFolder sets the file system's immutable flag on a
 * folder for one scope.
 */
#include "tests/pkgmakers/PackMakerTestUtil.h"

#include "biz/ui/DPackMakerWidget.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextEdit>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

MessageBoxCatcher::MessageBoxCatcher()
{
    // A modal box runs its own event loop, so this timer still fires while the box waits. Each
    // visible box is recorded as "title|text" and then closed with Ok.
    connect(&poll, &QTimer::timeout, this, [this] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible())
                continue;
            texts.append(box->windowTitle() + QLatin1Char('|') + box->text());
            box->done(QMessageBox::Ok);
        }
    });
    poll.start(10);
}

namespace packtest {

void setText(DPackMakerWidget& widget, const char* objectName, const QString& text)
{
    auto* edit = widget.findChild<QLineEdit*>(QString::fromLatin1(objectName));
    // QVERIFY2 returns only from this helper; the failure is still recorded for the running test.
    QVERIFY2(edit != nullptr, objectName);
    edit->setText(text);
}

void setDescription(DPackMakerWidget& widget, const QString& text)
{
    widget.findChild<QPlainTextEdit*>(QStringLiteral("editAppDesc"))->setPlainText(text);
}

QString outputText(DPackMakerWidget& widget)
{
    return widget.findChild<QTextEdit*>(QStringLiteral("editOutputInfo"))->toPlainText();
}

QString shownPath(DPackMakerWidget& widget, const char* objectName)
{
    return widget.findChild<QLineEdit*>(QString::fromLatin1(objectName))->text();
}

bool createEnabled(DPackMakerWidget& widget, const char* objectName)
{
    return widget.findChild<QPushButton*>(QString::fromLatin1(objectName))->isEnabled();
}

bool createAndWait(DPackMakerWidget& widget, const char* buttonName)
{
    auto* button = widget.findChild<QPushButton*>(QString::fromLatin1(buttonName));
    if (button == nullptr)
        return false;
    button->click();
    // At most 12000 waits of 10 ms, about two minutes. The result is false if the widget still
    // reports a run after that.
    for (int i = 0; i < 12000 && widget.isRunning(); ++i)
        QTest::qWait(10);
    return !widget.isRunning();
}

int endLineCode(const QString& output)
{
    // The end line must close the text, and its code may be negative; for example, output ending
    // in "\n生成结束[处理进程返回码：0]" gives 0.
    const QRegularExpression endLine(QStringLiteral("\n生成结束\\[处理进程返回码：(-?\\d+)\\]$"));
    const QRegularExpressionMatch match = endLine.match(output);
    return match.hasMatch() ? match.captured(1).toInt() : -2;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeScript(const QString& path, const QByteArray& body)
{
    return writeFile(path, "#!/bin/sh\n" + body)
        && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           | QFileDevice::ReadOther | QFileDevice::ExeOther);
}

QByteArray run(const QString& program, const QStringList& args, int* exitCode)
{
    QProcess process;
    process.start(program, args);
    // The result of the wait is not checked; whatever standard output has been collected is
    // returned.
    process.waitForFinished(120000);
    if (exitCode != nullptr)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

void chownTree(const QString& root, uid_t uid, gid_t gid)
{
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        QVERIFY(::lchown(QFile::encodeName(it.next()).constData(), uid, gid) == 0);
}

bool processGone(qint64 pid)
{
    // An empty read means there is no /proc entry, so the process is gone.
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return true;
    // The stat line reads "pid (comm) state ...". The command name may itself hold ')', so the
    // last one is searched for; the state letter follows ") ", and "Z" marks a zombie.
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

} // namespace packtest

ImmutableFolder::ImmutableFolder(const QString& folder)
    : path(QFile::encodeName(folder))
{
    activeFlag = setImmutable(true);
}

ImmutableFolder::~ImmutableFolder()
{
    // The flag is cleared only when the constructor set it, so a folder that was already immutable
    // is not changed when setting failed.
    if (activeFlag)
        setImmutable(false);
}

bool ImmutableFolder::setImmutable(bool on)
{
    // O_DIRECTORY makes the open fail if the path is not a folder.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // The current flags are read and changed, so other attributes of the folder are kept.
        // Setting or clearing the immutable flag needs root's privilege, and a failure here leaves
        // active() false.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}
