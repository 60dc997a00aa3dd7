/*
 * Tests JsonUtil's file write and read of configuration records against real files. Round trips
 * must give back the same bytes. A shorter record must fully replace longer content and keep the
 * file's mode. Each failing write must leave no new entries and no changed old file; the cases are
 * a missing folder, a folder as target, a full device, a lowered file-size limit and a folder the
 * writer cannot change. The helpers readAll and writeBytes let the tests set up and inspect raw
 * bytes, and FileSizeLimit lowers the size limit for one scope.
 */
#include "biz/model/DAppPackModel.h"
#include "biz/util/json/JsonUtil.h"

#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Succeeds only when the file opens and every byte is written; a short write counts as
    // failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The one file entry has a path with a space and double quotes, so serialising it needs escaping.
TTesConfig namedConfig(const char* name)
{
    TTesConfig config;
    config.biz.appNameEng = name;
    config.biz.appNameChs = "中文名";
    config.biz.files = {TTesFileInfo("a.deb", "/a \"q\".deb")};
    return config;
}

// Lowers the file-size limit of this process for one scope, so that writes
// past `bytes` fail with EFBIG as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignoring SIGXFSZ turns a write past the limit into a failed write call; with the default
        // handler the signal would end the test process instead.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // Only the soft limit is lowered, so the destructor may raise it back up to the unchanged
        // hard limit.
        limited.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit is restored before the handler, so no write can pass the lowered limit while
        // the default handler is back in place.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    bool active() const { return active_; }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
    bool active_ = false;
};

} // namespace

class TestJsonUtil : public QObject {
    Q_OBJECT

private slots:
    void writeThenReadGivesBackTheRecord();
    void writeReplacesLongerContent();
    void writeIntoMissingFolderCreatesNothing();
    void writeOntoFolderFails();
    void writeToFullDeviceFails();
    void failedWriteKeepsTheOldFile();
    void writeIntoUnwritableFolderFails();
    void readFailures_data();
    void readFailures();
    void readsUpToFirstNul();
};

void TestJsonUtil::writeThenReadGivesBackTheRecord()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder name has Chinese letters and a space, so the UTF-8 path from toStdString must be
    // opened correctly.
    const QString path = dir.filePath(QStringLiteral("目录 with space/tessel-conf.json"));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));

    const TTesConfig written = namedConfig("Set");
    QVERIFY(JsonUtil::writeJsonObjToFile(path.toStdString(), written));
    QCOMPARE(readAll(path), written.toJsonString().toUtf8());
    // The file holds exactly the record's JSON text, with no line break added at the end.
    QVERIFY(!readAll(path).endsWith('\n'));

    TTesConfig read;
    QVERIFY(JsonUtil::initObjFromJsonFile(path.toStdString(), read));
    QCOMPARE(read.toJsonString(), written.toJsonString());

    const QString manifestPath = dir.filePath(QStringLiteral("mainifest.json"));
    TAppPackInfo manifest;
    manifest.base.nameChs = "应用";
    manifest.install.filesTotalCount = 3;
    // The same write and read pair is checked with a second record type.
    QVERIFY(JsonUtil::writeJsonObjToFile(manifestPath.toStdString(), manifest));
    TAppPackInfo manifestRead;
    QVERIFY(JsonUtil::initObjFromJsonFile(manifestPath.toStdString(), manifestRead));
    QCOMPARE(manifestRead.toJsonString(), manifest.toJsonString());
}

void TestJsonUtil::writeReplacesLongerContent()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.json"));
    // The 100000 bytes of old content are far longer than the new JSON, so any leftover tail would
    // fail the byte comparison below.
    QVERIFY(writeBytes(path, QByteArray(100000, 'x')));
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const TTesConfig config = namedConfig("Short");
    QVERIFY(JsonUtil::writeJsonObjToFile(path.toStdString(), config));
    QCOMPARE(readAll(path), config.toJsonString().toUtf8());
    struct stat info {};
    QCOMPARE(stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file-type bits, so this checks that the 0600 set before the write is
    // still the file's mode.
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
}

void TestJsonUtil::writeIntoMissingFolderCreatesNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/c.json"));
    QVERIFY(!JsonUtil::writeJsonObjToFile(path.toStdString(), TTesConfig()));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    // Hidden is included so that a leftover dot-named temporary file would also be counted.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 0);
}

void TestJsonUtil::writeOntoFolderFails()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("c.json")));
    // The target is a folder: the write must fail, and the folder must still be a folder
    // afterwards.
    QVERIFY(!JsonUtil::writeJsonObjToFile(dir.filePath(QStringLiteral("c.json")).toStdString(), TTesConfig()));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("c.json"))).isDir());
}

void TestJsonUtil::writeToFullDeviceFails()
{
    struct stat before {};
    if (stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode))
        QSKIP("/dev/full is not available here");
    // Writes to /dev/full fail with ENOSPC, as on a full disk.
    QVERIFY(!JsonUtil::writeJsonObjToFile("/dev/full", TTesConfig()));

    // The device node itself must survive: it is written in place, never replaced.
    struct stat after {};
    QCOMPARE(stat("/dev/full", &after), 0);
    QVERIFY(S_ISCHR(after.st_mode));
    // The same st_rdev shows that the very same device node is still there, not a regular file put
    // in its place.
    QCOMPARE(after.st_rdev, before.st_rdev);
}

void TestJsonUtil::failedWriteKeepsTheOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tessel-conf.json"));
    const TTesConfig good = namedConfig("Good");
    QVERIFY(JsonUtil::writeJsonObjToFile(path.toStdString(), good));
    const QByteArray goodBytes = readAll(path);

    bool result = true;
    {
        // The replacement JSON is longer than 16 bytes, so writing it must hit the limit. The
        // inner scope lifts the limit again before the file is read back.
        FileSizeLimit limit(16);
        if (!limit.active())
            QSKIP("cannot lower the file-size limit");
        result = JsonUtil::writeJsonObjToFile(path.toStdString(), namedConfig("Replacement that does not fit"));
    }
    QVERIFY(!result);
    QCOMPARE(readAll(path), goodBytes);
    // One file only: the failed write left no temporary file behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// The probe runs one write as an unprivileged user: root may write anywhere.
void TestJsonUtil::writeIntoUnwritableFolderFails()
{
    QTemporaryDir dir;
    // The folder has no write bit for anyone, so only root can add or remove entries in it.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QString existing = dir.filePath(QStringLiteral("kept.json"));
    QVERIFY(writeBytes(existing, "{\"biz\":{}}"));
    // The existing file itself is writable by its owner and by others, yet the test expects the
    // write to it to be refused and its bytes to stay as they were.
    QVERIFY(QFile::setPermissions(existing, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther));

    // JSON_WRITE_PROBE is the path of the probe program, which exits 0 when written, 1 when
    // refused and 2 on wrong usage.
    const QString probe = QStringLiteral(JSON_WRITE_PROBE);
    QStringList program;
    if (geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("running as root without setpriv: no unprivileged user to test with");
        // As root, setpriv runs the probe under uid and gid 65534 with no supplementary groups;
        // other users run it directly, since they already lack write access to the folder.
        program << QStringLiteral("setpriv") << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
                << QStringLiteral("--clear-groups") << probe;
    } else {
        program << probe;
    }

    // Both a new file and an existing file must be refused.
    for (const QString& target : {dir.filePath(QStringLiteral("new.json")), existing}) {
        QProcess process;
        process.start(program.first(), program.mid(1) << target);
        QVERIFY(process.waitForFinished(60000));
        // Exit codes 126 and 127 are taken to mean the probe could not be started as that user, so
        // the test is skipped, not failed.
        if (process.exitCode() == 126 || process.exitCode() == 127)
            QSKIP("the unprivileged user cannot run the probe in the build folder");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // Exit code 1 is the probe's code for a refused write.
        QCOMPARE(process.exitCode(), 1);
    }
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("new.json"))));
    QCOMPARE(readAll(existing), QByteArray("{\"biz\":{}}"));
}

void TestJsonUtil::readFailures_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("expected");
    // Per these rows, only a missing, empty or NUL-first file makes the read report failure.
    // Spaces, an array, non-JSON, truncated JSON and invalid UTF-8 report success, and in every
    // row the record must stay unchanged.
    QTest::newRow("missing file") << QByteArray() << false << false;
    QTest::newRow("empty file") << QByteArray() << true << false;
    // The length 11 is given so that the leading NUL is kept; constructing from the C string alone
    // would stop at it and give an empty array.
    QTest::newRow("NUL first") << QByteArray("\0{\"biz\":{}}", 11) << true << false;
    QTest::newRow("only spaces") << QByteArray("   \n") << true << true;
    QTest::newRow("JSON array") << QByteArray("[{\"biz\":{\"appNameEng\":\"X\"}}]") << true << true;
    QTest::newRow("not JSON") << QByteArray("appNameEng=X") << true << true;
    QTest::newRow("truncated JSON") << QByteArray("{\"biz\":{\"appNameEng\":\"X\"") << true << true;
    QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe{") << true << true;
}

void TestJsonUtil::readFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QFETCH(bool, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.json"));
    if (exists)
        QVERIFY(writeBytes(path, content));

    // The record is filled beforehand, so any partial overwrite by a failed or empty read would
    // change its JSON text.
    TTesConfig record = namedConfig("Before");
    QCOMPARE(JsonUtil::initObjFromJsonFile(path.toStdString(), record), expected);
    QCOMPARE(record.toJsonString(), namedConfig("Before").toJsonString());

    TAppPackInfo fresh;
    QCOMPARE(JsonUtil::initObjFromJsonFile(path.toStdString(), fresh), expected);
    QCOMPARE(fresh.toJsonString(), TAppPackInfo().toJsonString());
}

void TestJsonUtil::readsUpToFirstNul()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.json"));
    static const char text[] = "{\"biz\":{\"appNameEng\":\"N\"}}\0{garbage";
    // Writing sizeof minus 1 bytes drops the literal's own terminator but keeps the NUL inside it.
    // The read stops at that NUL, so only the first object is parsed and appNameEng becomes "N".
    QVERIFY(writeBytes(path, QByteArray(text, sizeof(text) - 1)));
    TTesConfig record;
    QVERIFY(JsonUtil::initObjFromJsonFile(path.toStdString(), record));
    QCOMPARE(record.biz.appNameEng, std::string("N"));

    // A folder path cannot be read as a file: the call fails, and the record keeps the value from
    // the previous read.
    QVERIFY(!JsonUtil::initObjFromJsonFile(dir.path().toStdString(), record));
    QCOMPARE(record.biz.appNameEng, std::string("N"));
}

QTEST_GUILESS_MAIN(TestJsonUtil)
#include "TestJsonUtil.moc"
