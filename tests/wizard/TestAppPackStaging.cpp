/*
 * Qt tests for the staging steps of app packing: copying a source tree into a target, creating the
 * fixed staging layout, and copying the installer template, the appearance files and the manifest.
 * Most tests build their own QTemporaryDir, fill it with writeFile, run one DAppPackStaging call
 * and inspect the result with tree, readFile and modeOf. copyDirectory takes a source, a target, a
 * flag allowing existing files to be replaced, a counter, an optional stop flag, an optional
 * folder to skip and an optional reason string, and the tests exercise each of these. initTestCase
 * registers the resources that templateFromResources reads.
 */
#include "resources/CorvaneResources.h"
#include "biz/model/DAppPackModel.h"
#include "biz/ui/DAppPackStaging.h"
#include "biz/ui/DRemovalGuard.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using CopyResult = DAppPackStaging::CopyResult;
Q_DECLARE_METATYPE(DAppPackStaging::CopyResult)

namespace {

void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {})
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();
    // An empty permission set keeps the mode the file got when it was created.
    if (permissions != QFile::Permissions()) {
        QVERIFY(QFile::setPermissions(path, permissions));
    }
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty array, so comparisons fail instead of
    // aborting the test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Relative paths of everything below root, sorted, folders marked with a "/".
QStringList tree(const QString& root)
{
    QStringList entries;
    // Hidden and system entries are included, so dot-files and links show up; a link to a folder
    // gets no trailing slash, so an entry ending in "/" proves a real folder.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QString relative = QDir(root).relativeFilePath(info.filePath());
        if (info.isDir() && !info.isSymLink()) {
            relative += QLatin1Char('/');
        }
        entries.append(relative);
    }
    entries.sort();
    return entries;
}

int modeOf(const QString& path)
{
    struct stat st {};
    // lstat does not follow links; 07777 keeps the permission, setuid, setgid and sticky bits and
    // drops the file type, and -1 means lstat failed, for example on a missing path.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

class TestAppPackStaging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void copyDirectory_data();
    void copyDirectory();
    void copyDirectoryStops();
    void copyDirectorySkipsStaging();
    void copyDirectoryReplacesWhenCovering();
    void copyDirectoryNeverWritesThroughTargetLinks_data();
    void copyDirectoryNeverWritesThroughTargetLinks();
    void createStagingDir();
    void templateFromResources();
    void templateMissing();
    void appearanceAndManifest();
};

void TestAppPackStaging::initTestCase()
{
    initCorvaneResources();
}

void TestAppPackStaging::copyDirectory_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<CopyResult>("result");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("copied");

    QTest::newRow("three files in one subfolder")
        << "sub3" << CopyResult::Copied << 4 << QStringList{"sub/", "sub/a", "sub/b", "sub/c"};
    // With these arguments, hidden files and folders are neither copied nor counted.
    QTest::newRow("only hidden files") << "hidden" << CopyResult::Copied << 0 << QStringList{};
    // Links become real copies: the file link becomes a file, the folder link becomes a folder
    // with its own x, and the dangling link is dropped, which leaves 6 entries.
    QTest::newRow("links to a file, a folder and nowhere")
        << "links" << CopyResult::Copied << 6
        << QStringList{"data/", "data/x", "file-link", "folder-link/", "folder-link/x", "real"};
    // Loops through links must end in Failed rather than endless recursion; -1 marks rows where
    // count is never checked.
    QTest::newRow("link to an ancestor") << "loop" << CopyResult::Failed << -1 << QStringList{};
    QTest::newRow("link loop through a sibling") << "sibling-loop" << CopyResult::Failed << -1 << QStringList{};
    // A source that is missing, a file, or a link to a file is not a folder, and each of these
    // fails.
    QTest::newRow("folder gone") << "gone" << CopyResult::Failed << -1 << QStringList{};
    QTest::newRow("file in the folder's place") << "file" << CopyResult::Failed << -1 << QStringList{};
    QTest::newRow("link to a file in the folder's place") << "file-link" << CopyResult::Failed << -1 << QStringList{};
}

void TestAppPackStaging::copyDirectory()
{
    QFETCH(QString, layout);
    QFETCH(CopyResult, result);
    QFETCH(int, count);
    QFETCH(QStringList, copied);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString src = work.filePath("src");
    QVERIFY(QDir().mkpath(src));
    if (layout == "sub3") {
        writeFile(src + "/sub/a", "a");
        writeFile(src + "/sub/b", "bb");
        writeFile(src + "/sub/c", "ccc");
    } else if (layout == "hidden") {
        writeFile(src + "/.config", "x");
        writeFile(src + "/.cache/blob", "y");
    } else if (layout == "links") {
        writeFile(src + "/real", "content", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(src + "/data/x", "x");
        QVERIFY(QFile::link(src + "/real", src + "/file-link"));
        QVERIFY(QFile::link(src + "/data", src + "/folder-link"));
        QVERIFY(QFile::link(src + "/none", src + "/dangling"));
    } else if (layout == "loop") {
        writeFile(src + "/a/b/file", "x");
        // up points from a/b back to src, so following links would re-enter the tree forever.
        QVERIFY(QFile::link(src, src + "/a/b/up"));
    } else if (layout == "sibling-loop") {
        writeFile(src + "/b/file", "x");
        // a points at b, and b/back points at a, which makes a loop through two links.
        QVERIFY(QFile::link(src + "/b", src + "/a"));
        QVERIFY(QFile::link(src + "/a", src + "/b/back"));
    } else if (layout == "gone") {
        QVERIFY(QDir(src).removeRecursively());
    } else if (layout == "file") {
        QVERIFY(QDir(src).removeRecursively());
        writeFile(src, "not a folder");
    } else if (layout == "file-link") {
        QVERIFY(QDir(src).removeRecursively());
        writeFile(work.filePath("plain"), "not a folder");
        QVERIFY(QFile::link(work.filePath("plain"), src));
    }

    const QString dst = work.filePath("dst");
    QVERIFY(QDir().mkpath(dst));
    // The counter starts at 0, so its final value is exactly what this call added.
    int counter = 0;
    QString reason;
    QCOMPARE(DAppPackStaging::copyDirectory(src, dst, true, counter, nullptr, QString(), &reason), result);
    if (result != CopyResult::Copied) {
        // Every failure must give a reason; count and tree are not checked in that case.
        QVERIFY(!reason.isEmpty());
        return;
    }
    QCOMPARE(counter, count);
    QCOMPARE(tree(dst), copied);
    if (layout == "links") {
        // The copy holds the linked file's content rather than a link, and real keeps its
        // owner-only mode 0700.
        QVERIFY(!QFileInfo(dst + "/file-link").isSymLink());
        QCOMPARE(readFile(dst + "/file-link"), QByteArray("content"));
        QCOMPARE(modeOf(dst + "/real"), 0700);
    }
}

void TestAppPackStaging::copyDirectoryStops()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    for (int i = 0; i < 5; ++i) {
        writeFile(work.filePath(QStringLiteral("src/f%1").arg(i)), "x");
    }
    // stop is already set before the call, so copying must end at once with Stopped and leave no
    // entries in dst; a dst that is empty or absent both give an empty tree.
    std::atomic<bool> stop{true};
    int counter = 0;
    QCOMPARE(DAppPackStaging::copyDirectory(work.filePath("src"), work.filePath("dst"), true, counter, &stop),
             CopyResult::Stopped);
    QCOMPARE(tree(work.filePath("dst")), QStringList());
}

void TestAppPackStaging::copyDirectorySkipsStaging()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    writeFile(work.filePath("src/app.bin"), "x");
    writeFile(work.filePath("src/staging/soft/placeholder"), "x");
    // The target lies inside the source, under staging; passing staging as the folder to skip
    // keeps the copy from copying staging into itself, so only app.bin arrives.
    const QString staging = QFileInfo(work.filePath("src/staging")).canonicalFilePath();
    int counter = 0;
    QCOMPARE(DAppPackStaging::copyDirectory(work.filePath("src"), staging + "/soft/app", true, counter, nullptr,
                                            staging),
             CopyResult::Copied);
    QCOMPARE(tree(staging + "/soft/app"), QStringList{"app.bin"});
}

void TestAppPackStaging::copyDirectoryReplacesWhenCovering()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    writeFile(work.filePath("src/a"), "new");
    writeFile(work.filePath("dst/a"), "old");
    int counter = 0;
    // The first call, with replacing allowed, overwrites dst/a with "new".
    QCOMPARE(DAppPackStaging::copyDirectory(work.filePath("src"), work.filePath("dst"), true, counter),
             CopyResult::Copied);
    QCOMPARE(readFile(work.filePath("dst/a")), QByteArray("new"));
    counter = 0;
    // The same copy with replacing not allowed fails, because dst/a already exists.
    QCOMPARE(DAppPackStaging::copyDirectory(work.filePath("src"), work.filePath("dst"), false, counter),
             CopyResult::Failed);
}

void TestAppPackStaging::copyDirectoryNeverWritesThroughTargetLinks_data()
{
    QTest::addColumn<QString>("linkName");
    QTest::newRow("link where the source has a folder") << "sub";
    QTest::newRow("link where the source has a file") << "a";
}

void TestAppPackStaging::copyDirectoryNeverWritesThroughTargetLinks()
{
    QFETCH(QString, linkName);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    writeFile(work.filePath("src/a"), "new");
    writeFile(work.filePath("src/sub/b"), "new");
    writeFile(work.filePath("outside/a"), "outside");
    QVERIFY(QDir().mkpath(work.filePath("dst")));
    // For "a" the link takes the place of a file and points to outside/a; for "sub" it takes the
    // place of a folder and points to outside, so writing through it would create outside/b.
    const QString outsideTarget = linkName == "a" ? work.filePath("outside/a") : work.filePath("outside");
    QVERIFY(QFile::link(outsideTarget, work.filePath("dst/" + linkName)));
    int counter = 0;
    QString reason;
    QCOMPARE(DAppPackStaging::copyDirectory(work.filePath("src"), work.filePath("dst"), true, counter, nullptr,
                                            QString(), &reason),
             CopyResult::Failed);
    // The reason must contain the fixed phrase checked here, outside must keep exactly its one
    // file with the old content, and the link must stay in place.
    QVERIFY2(reason.contains(QStringLiteral("符号链接")), qPrintable(reason));
    QCOMPARE(tree(work.filePath("outside")), QStringList{"a"});
    QCOMPARE(readFile(work.filePath("outside/a")), QByteArray("outside"));
    QVERIFY(QFileInfo(work.filePath("dst/" + linkName)).isSymLink());
}

void TestAppPackStaging::createStagingDir()
{
    QString path;
    // The staging folder is made under /tmp, and its length equals that of the pattern ending in
    // XXXXXX, so the suffix has exactly six characters.
    QCOMPARE(DAppPackStaging::createStagingDir(path), DAppPackStaging::CreateResult::Created);
    QVERIFY(path.startsWith("/tmp/quorrel-"));
    QCOMPARE(path.size(), QStringLiteral("/tmp/quorrel-XXXXXX").size());
    // The folder is private to its owner (0700) and holds only the fixed folder skeleton, with no
    // files.
    QCOMPARE(modeOf(path), 0700);
    QCOMPARE(tree(path), (QStringList{"soft/", "soft/app/", "soft/desktop/", "soft/desktop/share/",
                                      "soft/desktop/share/applications/", "soft/images/", "usr/", "usr/bin/",
                                      "usr/lib/"}));
    // Removal goes through the guard, which accepts this path because it lies below /tmp.
    QVERIFY(DRemovalGuard::removeDirectory(path));
    QVERIFY(!QFileInfo::exists(path));
}

void TestAppPackStaging::templateFromResources()
{
    const QString root = DAppPackStaging::defaultTemplateRoot();
    // Skipped when the build has not put the template into the resources.
    if (!QFile::exists(root + "/AppRun") || !QFile::exists(root + "/usr/bin/velloc-gui")) {
        QSKIP("the installer template is not in the resources yet (targets apprun and velloc-gui)");
    }
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // copyTemplateFiles receives a target that already has usr/bin and usr/lib, as a staging
    // folder does.
    QVERIFY(QDir().mkpath(work.filePath("usr/bin")));
    QVERIFY(QDir().mkpath(work.filePath("usr/lib")));
    QString reason;
    QVERIFY2(DAppPackStaging::copyTemplateFiles(root, work.path(), &reason), qPrintable(reason));

    const QString proc2 = QStringLiteral("usr/lib/") + QStringLiteral(CORVANE_PROC2_SONAME);
    // Each template file must arrive read-only, 0555 for executables and 0444 for data, with
    // content identical to the resource copy.
    const struct {
        QString name;
        int mode;
    } expected[] = {
        {"AppRun", 0555}, {"usr/bin/velloc-gui", 0555}, {"velloc-gui.desktop", 0444},
        {"velloc-gui.png", 0444}, {proc2, 0444},
    };
    for (const auto& file : expected) {
        QCOMPARE(modeOf(work.filePath(file.name)), file.mode);
        QCOMPARE(readFile(work.filePath(file.name)), readFile(root + "/" + file.name));
    }
    // The template's velloc-gui must also match the built binary found under CORVANE_BINARY_DIR.
    QCOMPARE(readFile(work.filePath("usr/bin/velloc-gui")),
             readFile(QString::fromUtf8(qgetenv("CORVANE_BINARY_DIR")) + "/lib/velloc-gui/velloc-gui"));

    // The desktop-file validator runs only if it is installed; it must then exit with 0 and print
    // nothing.
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (!validator.isEmpty()) {
        QProcess process;
        process.start(validator, {work.filePath("velloc-gui.desktop")});
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
    }
    // The Exec line must name the binary without any path.
    QVERIFY(readFile(work.filePath("velloc-gui.desktop")).contains("\nExec=velloc-gui\n"));
}

void TestAppPackStaging::templateMissing()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QString reason;
    // A missing template root fails, and the reason names velloc-gui.png.
    QVERIFY(!DAppPackStaging::copyTemplateFiles(work.filePath("no-template"), work.path(), &reason));
    QVERIFY(reason.contains("velloc-gui.png"));
}

void TestAppPackStaging::appearanceAndManifest()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    writeFile(work.filePath("in/app.png"), "png bytes");
    writeFile(work.filePath("in/app.desktop"), "[Desktop Entry]\n");
    const QString staging = work.filePath("staging");
    QVERIFY(QDir().mkpath(staging + "/soft/images"));
    QVERIFY(QDir().mkpath(staging + "/soft/desktop/share/applications"));

    TAppPackInfo info;
    // With no icon or desktop paths set, copying succeeds and copies nothing.
    QVERIFY(DAppPackStaging::copyAppearanceFiles(info, staging));
    QCOMPARE(tree(staging + "/soft/images"), QStringList());

    info.appearance.iconPath = work.filePath("in/app.png").toStdString();
    info.install.appIcon = "app.png";
    info.appearance.desktopPath = work.filePath("in/app.desktop").toStdString();
    info.install.desktopFile = "app.desktop";
    QVERIFY(DAppPackStaging::copyAppearanceFiles(info, staging));
    QCOMPARE(readFile(staging + "/soft/images/app.png"), QByteArray("png bytes"));
    QCOMPARE(readFile(staging + "/soft/desktop/share/applications/app.desktop"), QByteArray("[Desktop Entry]\n"));

    info.base.nameEng = "MyApp";
    info.base.nameChs = "我的应用";
    info.install.filesTotalCount = 7;
    QVERIFY(DAppPackStaging::writeManifest(info, staging));
    // manifestPath must give soft/ plus the file name exactly as written here, and the file must
    // hold toJsonString encoded as UTF-8.
    QCOMPARE(DAppPackStaging::manifestPath(staging), staging + "/soft/mainifest.json");
    QCOMPARE(readFile(staging + "/soft/mainifest.json"), info.toJsonString().toUtf8());

    info.other.installPkgPath = "/out";
    // The installer path is installPkgPath, the English name and ".installer": /out with MyApp
    // gives /out/MyApp.installer.
    QCOMPARE(DAppPackStaging::installerPath(info), QStringLiteral("/out/MyApp.installer"));

    info.appearance.iconPath = work.filePath("in/missing.png").toStdString();
    QString reason;
    // A missing icon source fails, and the reason names that file.
    QVERIFY(!DAppPackStaging::copyAppearanceFiles(info, staging, &reason));
    QVERIFY(reason.contains("missing.png"));
}

QTEST_GUILESS_MAIN(TestAppPackStaging)
#include "TestAppPackStaging.moc"
