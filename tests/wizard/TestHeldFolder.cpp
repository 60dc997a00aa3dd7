#include "biz/util/DHeldFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

class TestHeldFolder : public QObject
{
    Q_OBJECT
private slots:
    void madeFoldersTakenBack_data();
    void madeFoldersTakenBack();
};

void TestHeldFolder::madeFoldersTakenBack_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<bool>("swapFirstMade");
    QTest::addColumn<bool>("removed");
    QTest::newRow("nothing swapped") << false << false << true;
    // A link that the user chose is followed when the path is opened.
    QTest::newRow("below a link the user chose") << true << false << true;
    // The first folder made is renamed and a link to a folder with the same
    // sub-folders stands at its name.
    QTest::newRow("first made folder swapped for a link") << false << true << false;
}

// Folders are made one inside the other and taken back through the held
// parents, never through the path, which may lead elsewhere by then.
void TestHeldFolder::madeFoldersTakenBack()
{
    QFETCH(bool, throughLink);
    QFETCH(bool, swapFirstMade);
    QFETCH(bool, removed);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString outside = work.filePath("outside");
    QVERIFY(QDir().mkpath(outside + "/b/c"));
    QString base = work.path();
    if (throughLink) {
        QVERIFY(QDir().mkpath(work.filePath("real")));
        QVERIFY(QFile::link(work.filePath("real"), work.filePath("chosen")));
        base = work.filePath("chosen");
    }

    std::vector<DHeldFolder> chain;
    QVERIFY(DHeldFolder::openOrMakePath(base + "/a/b/c/", chain));
    QCOMPARE(int(chain.size()), 4);
    QCOMPARE(chain.front().path(), base);
    QCOMPARE(chain.back().path(), base + "/a/b/c");
    QVERIFY(chain.back().isWritable());
    if (throughLink)
        QVERIFY(QFileInfo(work.filePath("real/a/b/c")).isDir());
    if (swapFirstMade) {
        QCOMPARE(::rename(QFile::encodeName(work.filePath("a")).constData(),
                          QFile::encodeName(work.filePath("moved")).constData()),
                 0);
        QVERIFY(QFile::link(outside, work.filePath("a")));
    }

    QCOMPARE(DHeldFolder::removeMadeFolders(chain), removed);
    QVERIFY(QFileInfo(outside + "/b/c").isDir());
    if (swapFirstMade) {
        // The made folders left inside the moved one went; the moved folder
        // stays, as its name holds the link.
        QVERIFY(QFileInfo(work.filePath("a")).isSymLink());
        QCOMPARE(QDir(work.filePath("moved")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    } else {
        QVERIFY(!QFileInfo::exists(base + "/a"));
    }
}

QTEST_GUILESS_MAIN(TestHeldFolder)
#include "TestHeldFolder.moc"
