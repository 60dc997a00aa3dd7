#include "DAppPackModel.h"
#include "JsonUtil.h"
#include "VellocFixture.h"
#include "squashfs_wrapper.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const uid_t kNobody = 65534;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool copyExecutable(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to)
           && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

// Copies a folder as the application-installer build does and counts the
// copied files and created folders.
int copyPayload(const QString& from, const QString& to)
{
    int counter = 0;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString target = to + "/" + QDir(from).relativeFilePath(it.filePath());
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            QFile::copy(it.filePath(), target);
        ++counter;
    }
    return counter;
}

struct Outcome {
    int code = -1;
    QByteArray out;
};

Outcome run(const QStringList& command, const QProcessEnvironment& env, const QByteArray& input = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(command.first(), command.mid(1));
    Outcome outcome;
    if (!process.waitForStarted(10000))
        return outcome;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
        return outcome;
    outcome.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128 + process.exitCode();
    outcome.out = process.readAllStandardOutput();
    return outcome;
}

} // namespace

// An application folder becomes an installer (staged layout, our squashfs
// builder, our runtime in front); the installer is started, extracts itself,
// its launcher starts the installer program, which installs the application;
// then the uninstall script takes everything away again.
class TestVellocEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void installAndUninstall_data();
    void installAndUninstall();

private:
    QTemporaryDir temp;
    QString installer;
    QString appFolder;
    int filesTotalCount = 0;
};

void TestVellocEndToEnd::initTestCase()
{
    QVERIFY(temp.isValid());
    chmod(QFile::encodeName(temp.path()).constData(), 0755);
    if (geteuid() == 0 && QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("running as root needs setpriv to install as an unprivileged user");

    appFolder = temp.filePath("dev/app");
    VellocFixture::writeFile(appFolder + "/bin/tool", "#!/bin/sh\necho tool\n");
    chmod(QFile::encodeName(appFolder + "/bin/tool").constData(), 0755);
    VellocFixture::writeFile(appFolder + "/lib/libdemo.so.1", QByteArray(200000, 'L'));
    VellocFixture::writeFile(appFolder + "/share/doc/读我.txt", "文档\n");
    VellocFixture::writeFile(appFolder + "/.hidden", "not installed\n");
    QDir().mkpath(appFolder + "/empty");

    const QString staging = temp.filePath("staging");
    const QString source = qEnvironmentVariable("CORVANE_SOURCE_DIR");
    QVERIFY(copyExecutable(VELLOC_APPRUN, staging + "/AppRun"));
    QVERIFY(QFile::copy(source + "/resources/velloc-gui/velloc-gui.desktop", staging + "/velloc-gui.desktop"));
    QVERIFY(QFile::copy(source + "/resources/velloc-gui/velloc-gui.png", staging + "/velloc-gui.png"));
    // The installer program is the probe: velloc-gui's own code with its
    // install button pressed from the command line.
    QVERIFY(copyExecutable(VELLOC_PROBE, staging + "/usr/bin/velloc-gui"));
    QVERIFY(copyExecutable(VELLOC_PROC2, staging + "/usr/lib/libproc2.so.0"));
    QDir().mkpath(staging + "/soft/app");
    filesTotalCount = copyPayload(appFolder, staging + "/soft/app");
    QVERIFY(QDir().mkpath(staging + "/soft/images"));
    QVERIFY(QFile::copy(source + "/resources/velloc-gui/velloc-gui.png", staging + "/soft/images/tool.png"));
    QVERIFY(VellocFixture::writeFile(staging + "/soft/desktop/share/applications/tool.desktop",
                                     "[Desktop Entry]\nType=Application\nName=Demo Tool\nName[zh_CN]=演示工具\n"
                                     "Exec=/home/dev/app/bin/tool %F\nIcon=tool\nCategories=Utility;\n"));

    const TAppPackInfo info = VellocFixture::sampleManifest(filesTotalCount, appFolder);
    QVERIFY(JsonUtil::writeJsonObjToFile((staging + "/soft/mainifest.json").toStdString(), info));

    installer = temp.filePath("out/DemoTool.installer");
    QDir().mkpath(temp.filePath("out"));
    const QByteArray runtime = readFile(VELLOC_RUNTIME);
    QVERIFY(!runtime.isEmpty());
    SqfsContext* context = sqfsCreateContext();
    QVERIFY(context);
    sqfsSetAppImageRuntimeData(context, runtime.constData(), runtime.size());
    const int built = sqfsConvertDirToSquashFile(context, QFile::encodeName(staging).constData(),
                                                 QFile::encodeName(installer).constData());
    sqfsDestroyContext(&context);
    QCOMPARE(built, 0);
    QVERIFY(QFileInfo(installer).isExecutable());
    chmod(QFile::encodeName(temp.filePath("out")).constData(), 0755);
    chmod(QFile::encodeName(installer).constData(), 0755);
}

void TestVellocEndToEnd::installAndUninstall_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::newRow("ordinary user") << false;
    QTest::newRow("root in a mount namespace") << true;
}

void TestVellocEndToEnd::installAndUninstall()
{
    QFETCH(bool, asRoot);
    const bool root = geteuid() == 0;
    if (asRoot && !root)
        QSKIP("the root installation needs root");
    if (asRoot && !QFileInfo(QStringLiteral("/usr/share/applications")).isDir())
        QSKIP("/usr/share/applications is missing, so no tmpfs can be mounted over it");
    if (asRoot && run({"unshare", "-m", "true"}, QProcessEnvironment::systemEnvironment()).code != 0)
        QSKIP("unshare -m is not permitted here, so the root path cannot be kept off the machine");

    const QString work = temp.filePath(asRoot ? "root" : "user");
    const QString home = work + "/home";
    const QString target = work + "/opt/Demo Tool";
    QDir().mkpath(home);
    QDir().mkpath(work + "/opt");
    chmod(QFile::encodeName(work).constData(), 0755);
    if (root && !asRoot) {
        QVERIFY(chown(QFile::encodeName(home).constData(), kNobody, kNobody) == 0);
        QVERIFY(chown(QFile::encodeName(work + "/opt").constData(), kNobody, kNobody) == 0);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    if (!env.contains("QT_QPA_PLATFORM"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("APPDIR");
    env.remove("APPIMAGE");

    QStringList command{installer, "install", target};
    QString entryFolder = home + "/.local/share/applications";
    if (asRoot) {
        // The entry goes to /usr/share/applications, here a private tmpfs; the
        // script copies what it saw there before the namespace ends.
        const QString script = QStringLiteral(
            "set -eu\n"
            "mount -t tmpfs tmpfs /usr/share/applications\n"
            "status=0\n"
            "\"$0\" install \"$1\" || status=$?\n"
            "mkdir -p -- \"$2/entries\"\n"
            "cp -a -- /usr/share/applications/. \"$2/entries/\"\n"
            "printf 'y\\n' | sh \"$1/uninstall.sh\" > /dev/null\n"
            "ls -A /usr/share/applications > \"$2/after.txt\"\n"
            "exit \"$status\"\n");
        command = QStringList{"unshare", "-m", "--propagation", "private", "sh", "-c", script, installer, target, work};
        entryFolder = work + "/entries";
    } else if (root) {
        command = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} + command;
    }
    const Outcome outcome = run(command, env);
    QVERIFY2(outcome.code == 0, outcome.out.constData());
    QVERIFY2(outcome.out.contains("state: 2\n"), outcome.out.constData());
    QVERIFY2(outcome.out.contains("counter: " + QByteArray::number(filesTotalCount) + "\n"), outcome.out.constData());

    const QString entry = entryFolder + "/tool.desktop";
    const QString problem = VellocFixture::validateDesktopEntry(entry);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(readFile(entry).contains("Exec=\"" + QFile::encodeName(target) + "//bin/tool\" %F\n"));
    QVERIFY(readFile(entry).contains("Name[zh_CN]=演示工具\n"));

    if (asRoot) {
        QCOMPARE(readFile(work + "/after.txt"), QByteArray());
        QVERIFY(!QFileInfo::exists(target));
        return;
    }
    QCOMPARE(VellocFixture::listTree(target),
             (QStringList{"bin", "bin/tool", "empty", "lib", "lib/libdemo.so.1", "share", "share/doc",
                          "share/doc/读我.txt", "uninstall.sh"}));
    QCOMPARE(readFile(target + "/lib/libdemo.so.1"), readFile(appFolder + "/lib/libdemo.so.1"));
    QCOMPARE(QFileInfo(target + "/bin/tool").permissions(), QFileInfo(appFolder + "/bin/tool").permissions());
    QVERIFY(QFileInfo(target + "/uninstall.sh").permissions() & QFile::ExeOwner);
    if (root)
        QCOMPARE(QFileInfo(target + "/bin/tool").ownerId(), kNobody);

    QStringList uninstall{"sh", target + "/uninstall.sh"};
    if (root)
        uninstall = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} + uninstall;
    QCOMPARE(run(uninstall, env, "n\n").code, 0);
    QVERIFY(QFileInfo::exists(target + "/bin/tool"));
    QCOMPARE(run(uninstall, env, "y\n").code, 0);
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(entry));
    QVERIFY(QFileInfo(work + "/opt").isDir());
}

QTEST_GUILESS_MAIN(TestVellocEndToEnd)
#include "TestVellocEndToEnd.moc"
