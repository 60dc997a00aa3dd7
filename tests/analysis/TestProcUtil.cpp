/*
 * Tests DZemboUtil's process and file helpers against system tools and hand-built trees. A live
 * process snapshot is checked against ps and for the parent links and child order of the tree
 * built from it. Pruning and keyword marking run on small trees made with makeItem. The shared
 * objects mapped by a running sleep are compared with the loader's list, maps lines are parsed,
 * and getFileInfo is compared with the output of file. Every test that starts a sleep kills and
 * reaps it at the end.
 */
#include "AnalysisTestUtil.h"
#include "biz/util/DZemboUtil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstring>
#include <set>
#include <unistd.h>

using ItemPtr = std::shared_ptr<TProcTreeItem>;

namespace {

// tid and tgid both take the pid. snprintf cuts cmd to the buffer size and always ends it with a
// NUL.
ItemPtr makeItem(int pid, int ppid, const char* cmd, const std::string& exe)
{
    auto item = std::make_shared<TProcTreeItem>();
    item->procInfo.tid = pid;
    item->procInfo.tgid = pid;
    item->procInfo.ppid = ppid;
    std::snprintf(item->procInfo.cmd, sizeof(item->procInfo.cmd), "%s", cmd);
    item->exeAbsPath = exe;
    return item;
}

// Recursive walk; null children are skipped, since pruning leaves null slots in place.
void collectTree(const ItemPtr& item, std::set<int>& pids)
{
    pids.insert(item->procInfo.tid);
    for (const ItemPtr& child : item->children) {
        if (child)
            collectTree(child, pids);
    }
}

} // namespace

class TestProcUtil : public QObject
{
    Q_OBJECT
private slots:
    void findStringIC_data();
    void findStringIC();
    void snapshotAgainstPs();
    void pruning();
    void keywordMarking();
    void mapsOfSleepAgainstLoader();
    void mapsLeaveOutUnusablePaths_data();
    void mapsLeaveOutUnusablePaths();
    void mappingName_data();
    void mappingName();
    void fileInfoAgainstFile_data();
    void fileInfoAgainstFile();
    void fileInfoFailures();
};

void TestProcUtil::findStringIC_data()
{
    QTest::addColumn<QString>("str");
    QTest::addColumn<QString>("sub");
    QTest::addColumn<bool>("found");
    QTest::newRow("upper keyword, lower name") << "bash" << "BASH" << true;
    QTest::newRow("middle") << "/usr/bin/Xorg" << "xor" << true;
    QTest::newRow("absent") << "systemd" << "bash" << false;
    // An empty keyword matches any non-empty string, but not an empty one.
    QTest::newRow("empty sub, non-empty str") << "init" << "" << true;
    QTest::newRow("empty sub, empty str") << "" << "" << false;
    QTest::newRow("longer sub") << "sh" << "bash" << false;
    QTest::newRow("non-ASCII same bytes") << "/opt/软件/app" << "软件" << true;
    // Only the exact bytes count, so a case change that alters the length does not match.
    QTest::newRow("non-ASCII other case") << "straße" << "STRASSE" << false;
}

void TestProcUtil::findStringIC()
{
    QFETCH(QString, str);
    QFETCH(QString, sub);
    QFETCH(bool, found);
    QCOMPARE(::findStringIC(str.toStdString(), sub.toStdString()), found);
}

// Processes alive before and after ps ran must be in its list with the same
// parent and name; the tree under process 1 is linked and ordered.
void TestProcUtil::snapshotAgainstPs()
{
    QProcess sleeper;
    sleeper.start("/usr/bin/sleep", {"60"});
    QVERIFY(sleeper.waitForStarted(-1));
    // The sleep is started before the first snapshot, so it must appear there as a child of this
    // process.
    const int sleeperPid = static_cast<int>(sleeper.processId());

    std::vector<ItemPtr> all;
    std::map<int, ItemPtr> byPid;
    DZemboUtil::getProcessesInfo(all, byPid);
    QVERIFY(!all.empty());
    // One map entry per item, so no pid appears twice.
    QCOMPARE(byPid.size(), all.size());

    int status = 0;
    // The empty headers after each = make every output line a data line.
    const QString psOutput = AnalysisTestUtil::runTool("ps", {"-e", "-o", "pid=,ppid=,comm="}, &status);
    QCOMPARE(status, 0);
    std::map<int, std::pair<int, QString>> ps;
    for (const QString& line : psOutput.split('\n', Qt::SkipEmptyParts)) {
        // simplified collapses the column padding. The command name may contain spaces, so
        // everything after the second field is joined back together.
        const QStringList fields = line.simplified().split(' ');
        if (fields.size() >= 3)
            ps[fields[0].toInt()] = {fields[1].toInt(), fields.mid(2).join(' ')};
    }

    // A second snapshot after ps: processes whose record did not change
    // between the two must be in ps's list exactly so.
    std::vector<ItemPtr> later;
    std::map<int, ItemPtr> laterByPid;
    DZemboUtil::getProcessesInfo(later, laterByPid);
    int checked = 0;
    for (const ItemPtr& item : all) {
        const int pid = item->procInfo.tid;
        const auto again = laterByPid.find(pid);
        // Processes that exited, or changed parent or name, between the two snapshots are skipped,
        // because ps may have seen either state.
        if (again == laterByPid.end() || again->second->procInfo.ppid != item->procInfo.ppid
            || std::strcmp(again->second->procInfo.cmd, item->procInfo.cmd) != 0)
            continue;
        const auto row = ps.find(pid);
        QVERIFY2(row != ps.end(), qPrintable(QString::number(pid)));
        QCOMPARE(item->procInfo.ppid, row->second.first);
        // Kernel worker threads rename themselves all the time; names are
        // compared for the others, 15 bytes as the record keeps them.
        if (item->procInfo.ppid != 2 && pid != 2)
            QCOMPARE(QString::fromUtf8(item->procInfo.cmd), row->second.second.left(15));
        ++checked;
    }
    // Requires at least two stable processes to have been checked.
    QVERIFY(checked >= 2);

    const ItemPtr self = byPid.at(static_cast<int>(::getpid()));
    // exeAbsPath holds the resolved path of the running executable.
    QCOMPARE(self->exeAbsPath, AnalysisTestUtil::realPath(QCoreApplication::applicationFilePath().toStdString()));
    const ItemPtr child = byPid.at(sleeperPid);
    QCOMPARE(child->procInfo.ppid, static_cast<int>(::getpid()));
    QCOMPARE(child->exeAbsPath, AnalysisTestUtil::realPath("/usr/bin/sleep"));
    QCOMPARE(std::string(child->procInfo.cmd), std::string("sleep"));
    // The sleep item is the same object that sits in this process's child list.
    QVERIFY(std::find(self->children.begin(), self->children.end(), child) != self->children.end());

    // Each non-null child names its parent's pid as ppid, and children are in strictly increasing
    // tid order; previous starts at 0, below any pid.
    for (const ItemPtr& item : all) {
        int previous = 0;
        for (const ItemPtr& c : item->children) {
            if (!c)
                continue;
            QCOMPARE(c->procInfo.ppid, item->procInfo.tid);
            QVERIFY(c->procInfo.tid > previous);
            previous = c->procInfo.tid;
        }
    }
    // Only when pid 1 is visible: its tree reaches the sleep and holds neither pid 2 nor any of
    // its children.
    if (byPid.count(1)) {
        std::set<int> tree;
        collectTree(byPid.at(1), tree);
        QVERIFY(tree.count(sleeperPid));
        for (const ItemPtr& item : all) {
            if (item->procInfo.ppid == 2 || item->procInfo.tid == 2)
                QVERIFY(!tree.count(item->procInfo.tid));
        }
    }
    sleeper.kill();
    sleeper.waitForFinished(-1);
}

void TestProcUtil::pruning()
{
    // 1 -> 10 (no exe) -> 11 (no exe);  1 -> 20 (no exe) -> 21 (exe);  1 -> 30 (exe)
    const ItemPtr init = makeItem(1, 0, "init", "");
    const ItemPtr a = makeItem(10, 1, "a", "");
    const ItemPtr a1 = makeItem(11, 10, "a1", "");
    const ItemPtr b = makeItem(20, 1, "b", "");
    const ItemPtr b1 = makeItem(21, 20, "b1", "/usr/bin/b1");
    const ItemPtr c = makeItem(30, 1, "c", "/usr/bin/c");
    init->children = {a, b, c};
    a->children = {a1};
    b->children = {b1};

    // Subtrees with no executable path anywhere are replaced by null without changing the list
    // size. b stays because its child b1 has a path.
    DZemboUtil::shrinkProcessInfoTreeByExeAbsPath(init->children);
    QCOMPARE(init->children.size(), std::size_t(3));
    QVERIFY(!init->children[0]);
    QCOMPARE(init->children[1], b);
    QCOMPARE(init->children[2], c);
    QCOMPARE(b->children[0], b1);
}

void TestProcUtil::keywordMarking()
{
    const ItemPtr init = makeItem(1, 0, "systemd", "/usr/lib/systemd/systemd");
    const ItemPtr shell = makeItem(5, 1, "bash", "/usr/bin/bash");
    const ItemPtr editor = makeItem(6, 5, "vim", "/usr/bin/vim.basic");
    const ItemPtr nameless = makeItem(7, 1, "", "");
    const ItemPtr pruned = makeItem(8, 1, "bashlike", "");
    // init holds a null child, and pruned is in the list but in no children list.
    init->children = {shell, nameless, nullptr};
    shell->children = {editor};
    std::vector<ItemPtr> all{init, shell, editor, nameless, pruned};

    // BASH matches bash regardless of case. The ancestor becomes visible but not matched, the
    // descendant stays hidden, and the nameless item is hidden.
    DZemboUtil::updateProcessesInfoByKeyword("BASH", all);
    QVERIFY(shell->bMatched && shell->bVisible);
    QVERIFY(init->bVisible && !init->bMatched);
    QVERIFY(!editor->bVisible && !editor->bMatched);
    QVERIFY(!nameless->bVisible);

    // The match moves to the editor, and its whole ancestor chain becomes visible while the shell
    // is no longer matched.
    DZemboUtil::updateProcessesInfoByKeyword("VIM", all);
    QVERIFY(editor->bMatched && shell->bVisible && !shell->bMatched && init->bVisible);

    // An empty keyword marks every named item, including pruned, while the nameless item stays
    // out, just as findStringIC rejects an empty keyword on an empty string.
    DZemboUtil::updateProcessesInfoByKeyword("", all);
    for (const ItemPtr& item : {init, shell, editor, pruned})
        QVERIFY(item->bMatched && item->bVisible);
    QVERIFY(!nameless->bMatched && !nameless->bVisible);
}

// The shared objects mapped by a running sleep are those the loader lists for
// it, plus the position-independent program itself.
void TestProcUtil::mapsOfSleepAgainstLoader()
{
    int status = 0;
    // The loader prints either "name => path (address)" or "path (address)"; the path is taken up
    // to its first space.
    const QString listing = AnalysisTestUtil::runTool("/lib64/ld-linux-x86-64.so.2", {"--list", "/usr/bin/sleep"}, &status);
    QCOMPARE(status, 0);
    std::set<std::string> expected;
    for (const QString& line : listing.split('\n')) {
        const int arrow = line.indexOf(QLatin1String("=> "));
        const QString rest = arrow >= 0 ? line.mid(arrow + 3) : line.trimmed();
        if (!rest.startsWith('/'))
            continue;
        expected.insert(AnalysisTestUtil::realPath(rest.section(' ', 0, 0).toStdString()));
    }
    if (DZemboUtil::isDynElfFile("/usr/bin/sleep"))
        expected.insert(AnalysisTestUtil::realPath("/usr/bin/sleep"));
    QVERIFY(expected.size() >= 2);

    QProcess sleeper;
    sleeper.start("/usr/bin/sleep", {"60"});
    QVERIFY(sleeper.waitForStarted(-1));
    const int pid = static_cast<int>(sleeper.processId());

    // The loader maps the libraries right after exec; wait until they are all there.
    std::set<std::string> mapped;
    // Polls every 20 ms for up to 30 seconds, because mapping happens after exec and the first
    // reads may find only some of the libraries.
    QDeadlineTimer deadline(30000);
    do {
        // The entry put in beforehand must survive, showing the call adds to the set and does not
        // clear it.
        std::set<std::string> paths{"/already/there"};
        DZemboUtil::getOneProcPmapDynDeps(pid, paths);
        QVERIFY(paths.count("/already/there"));
        paths.erase("/already/there");
        mapped.clear();
        for (const std::string& path : paths)
            mapped.insert(AnalysisTestUtil::realPath(path));
        if (mapped == expected)
            break;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    QCOMPARE(mapped, expected);

    sleeper.kill();
    sleeper.waitForFinished(-1);
    std::set<std::string> gone;
    // After the kill and reap the process is gone, and the call leaves the set empty.
    DZemboUtil::getOneProcPmapDynDeps(pid, gone);
    QVERIFY(gone.empty());
}

void TestProcUtil::mapsLeaveOutUnusablePaths_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<bool>("deleteAfterStart");
    QTest::newRow("library in a folder with Chinese characters") << QStringLiteral("库目录") << false;
    QTest::newRow("library deleted after it was mapped") << QStringLiteral("plain") << true;
}

// A sleep that maps its C library from a copy: a path whose bytes are not
// printable, or a file deleted after mapping, is not listed.
void TestProcUtil::mapsLeaveOutUnusablePaths()
{
    QFETCH(QString, folderName);
    QFETCH(bool, deleteAfterStart);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(folderName);
    QVERIFY(QDir().mkpath(folder));
    const QString copy = folder + "/libc.so.6";
    // LD_LIBRARY_PATH below makes the sleep load this copy in place of the system C library.
    QVERIFY(QFile::copy(QString::fromStdString(AnalysisTestUtil::realPath("/lib/x86_64-linux-gnu/libc.so.6")), copy));

    QProcess sleeper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_LIBRARY_PATH", folder);
    sleeper.setProcessEnvironment(environment);
    sleeper.start("/usr/bin/sleep", {"60"});
    QVERIFY(sleeper.waitForStarted(-1));
    const int pid = static_cast<int>(sleeper.processId());
    // The canonical path in the local file name encoding, which is how it appears in the maps
    // file.
    const QByteArray copyBytes = QFile::encodeName(QFileInfo(copy).canonicalFilePath());
    QDeadlineTimer deadline(30000);
    bool mapped = false;
    // Waits until the maps file shows the copy, so the deletion below happens only after it is
    // mapped.
    while (!mapped && !deadline.hasExpired()) {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        mapped = maps.open(QIODevice::ReadOnly) && maps.readAll().contains(copyBytes);
        if (!mapped)
            QThread::msleep(20);
    }
    QVERIFY(mapped);
    if (deleteAfterStart)
        QVERIFY(QFile::remove(copy));

    std::set<std::string> paths;
    DZemboUtil::getOneProcPmapDynDeps(pid, paths);
    // Other mappings are still listed. Since the copy is this process's only C library, any path
    // containing libc.so.6 would be the copy.
    QVERIFY(!paths.empty());
    for (const std::string& path : paths)
        QVERIFY2(path.find("libc.so.6") == std::string::npos, path.c_str());
    sleeper.kill();
    sleeper.waitForFinished(-1);
}

void TestProcUtil::mappingName_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("path");
    QTest::newRow("library")
        << "7f1c2d000000-7f1c2d028000 r--p 00000000 08:01 123 /usr/lib/x86_64-linux-gnu/libc.so.6"
        << "/usr/lib/x86_64-linux-gnu/libc.so.6";
    // The path runs from the sixth field to the end of the line, so its spaces are kept.
    QTest::newRow("path with spaces") << "7f0-7f1 r--p 0 0:0 1 /opt/my app/lib x.so" << "/opt/my app/lib x.so";
    // Bracketed pseudo names and anonymous mappings both give an empty string.
    QTest::newRow("heap") << "55d0-55d1 rw-p 00000000 00:00 0 [heap]" << "";
    QTest::newRow("anonymous") << "7f0-7f1 rw-p 00000000 00:00 0" << "";
}

void TestProcUtil::mappingName()
{
    QFETCH(QString, line);
    QFETCH(QString, path);
    QCOMPARE(QString::fromStdString(DZemboUtil::mapping_name(line.toStdString())), path);
}

void TestProcUtil::fileInfoAgainstFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    // An empty name tests /usr/bin/ls itself.
    QTest::newRow("ELF program") << "" << QByteArray();
    QTest::newRow("text with spaces in the name") << "a text file.txt" << QByteArray("hello\n");
    // The name begins with a dash and holds shell characters. file gets it after "--", and
    // getFileInfo must give the same output.
    QTest::newRow("shell characters in the name") << "-m;echo $(id) `id`" << QByteArray("#!/bin/sh\n");
    QTest::newRow("directory") << "folder/" << QByteArray();
    // A long path whose description must exceed 4096 bytes, which is checked at the end.
    QTest::newRow("output longer than one read block") << QString(3980, QLatin1Char('d')) + "/x" << QByteArray("ELF");
}

void TestProcUtil::fileInfoAgainstFile()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = "/usr/bin/ls";
    if (name.endsWith('/')) {
        path = dir.filePath(name.chopped(1));
        QVERIFY(QDir().mkpath(path));
    } else if (!name.isEmpty()) {
        path = dir.filePath(name);
        // Long names are nested folders so that no single component is too long.
        QString nested = path;
        // Puts a slash every 200 characters after the folder prefix. Each insert shifts later text
        // by one, so every component holds 199 characters, under the usual 255-byte name limit.
        for (int at = dir.path().size() + 200; at < nested.size() - 2; at += 200)
            nested.insert(at, '/');
        path = nested;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // ELF content means copying ls itself; anything else is written as bytes.
        if (content == "ELF") {
            QVERIFY(QFile::copy("/usr/bin/ls", path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
    }
    int status = 0;
    const QString expected = AnalysisTestUtil::runTool("/usr/bin/file", {"--", path}, &status);
    QCOMPARE(status, 0);
    const std::string got = DZemboUtil::getFileInfo(path.toLocal8Bit().constData());
    // Decoded with the local 8-bit codec on both sides before comparing.
    QCOMPARE(QString::fromLocal8Bit(got.data(), static_cast<int>(got.size())), expected);
    if (content == "ELF")
        QVERIFY(got.size() > 4096);
}

void TestProcUtil::fileInfoFailures()
{
    // A null path and a missing file both give an empty string.
    QCOMPARE(DZemboUtil::getFileInfo(nullptr), std::string());
    QCOMPARE(DZemboUtil::getFileInfo("/nonexistent/corvane/path"), std::string());
}

QTEST_GUILESS_MAIN(TestProcUtil)
#include "TestProcUtil.moc"
