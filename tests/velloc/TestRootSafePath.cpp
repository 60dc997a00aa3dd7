#include "lib/velloc-gui/DRootSafePath.h"
#include "biz/util/DMadePath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const uid_t kOtherUser = 65534;

// Carries out one layout step below base: "dir NAME MODE UID GID" or
// "link NAME TARGET UID", a target's "@" standing for base.
bool makeStep(const QString& base, const QString& step)
{
    const QStringList words = step.split(QLatin1Char(' '));
    const QByteArray path = QFile::encodeName(base + "/" + words.value(1));
    if (words.value(0) == QLatin1String("dir") && words.size() == 5) {
        return mkdir(path.constData(), 0700) == 0 && chmod(path.constData(), words[2].toUInt(nullptr, 8)) == 0
               && chown(path.constData(), words[3].toUInt(), words[4].toUInt()) == 0;
    }
    if (words.value(0) == QLatin1String("link") && words.size() == 4) {
        QString target = words[2];
        target.replace(QLatin1Char('@'), base);
        return symlink(QFile::encodeName(target).constData(), path.constData()) == 0
               && lchown(path.constData(), words[3].toUInt(), 0) == 0;
    }
    return false;
}

} // namespace

class TestRootSafePath : public QObject
{
    Q_OBJECT
private slots:
    void changeableComponent_data();
    void changeableComponent();
    void madeFromTheWalk_data();
    void madeFromTheWalk();
};

void TestRootSafePath::changeableComponent_data()
{
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("component");
    const QString other = QString::number(kOtherUser);
    QTest::newRow("folder of another user") << QStringList{"dir nob 0755 " + other + " " + other} << "nob/Tool"
                                            << "nob";
    QTest::newRow("the folder itself of another user")
        << QStringList{"dir Tool 0755 " + other + " " + other} << "Tool" << "Tool";
    QTest::newRow("others may write, no sticky bit") << QStringList{"dir open 0777 0 0"} << "open/Tool" << "open";
    QTest::newRow("others may write, sticky bit") << QStringList{"dir tmp 01777 0 0"} << "tmp/Tool" << "";
    QTest::newRow("root folder its group may write")
        << QStringList{"dir grp 0775 0 " + other} << "grp/Tool" << "";
    QTest::newRow("link of another user in a sticky folder")
        << QStringList{"dir tmp 01777 0 0", "dir victim 0755 0 0", "link tmp/Tool ../victim " + other} << "tmp/Tool"
        << "tmp/Tool";
    QTest::newRow("root link to a root folder")
        << QStringList{"dir real 0755 0 0", "link Tool real 0"} << "Tool/sub" << "";
    QTest::newRow("root link, absolute, to a folder of another user")
        << QStringList{"dir nob 0755 " + other + " " + other, "link Tool @/nob 0"} << "Tool/sub" << "nob";
    QTest::newRow("root link leading up and out to a folder others may write")
        << QStringList{"dir open 0777 0 0", "dir real 0755 0 0", "link real/up ../open 0"} << "real/up/x"
        << "open";
    QTest::newRow("root link to a root link to a root folder")
        << QStringList{"dir real 0755 0 0", "link one real 0", "link two one 0"} << "two/x" << "";
    QTest::newRow("missing tail") << QStringList{} << "a/b/c" << "";
    QTest::newRow("link that leads to itself") << QStringList{"link loop loop 0"} << "loop/x" << "loop";
}

void TestRootSafePath::changeableComponent()
{
    QFETCH(QStringList, layout);
    QFETCH(QString, path);
    QFETCH(QString, component);
    if (geteuid() != 0)
        QSKIP("needs root to give folders and links to another user");
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString base = QFileInfo(temp.path()).canonicalFilePath();
    const QString aboveBase = DRootSafePath::findChangeableComponent(base);
    if (!aboveBase.isEmpty())
        QSKIP(qPrintable("the test folder lies below " + aboveBase + ", which another user can change"));
    for (const QString& step : layout)
        QVERIFY2(makeStep(base, step), qPrintable(step));
    const QString expected = component.isEmpty() ? QString() : base + "/" + component;
    QCOMPARE(DRootSafePath::findChangeableComponent(base + "/" + path), expected);
}

void TestRootSafePath::madeFromTheWalk_data()
{
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QString>("path");
    // The folder the walk holds at its end, "-" when it holds none.
    QTest::addColumn<QString>("deepest");
    QTest::addColumn<QStringList>("missing");
    // Where the made folder really is.
    QTest::addColumn<QString>("madeAt");
    QTest::newRow("whole path there") << QStringList{"dir real 0755 0 0"} << "real" << "real" << QStringList{}
                                      << "real";
    QTest::newRow("missing tail") << QStringList{} << "a/b/c" << "" << QStringList{"a", "b", "c"} << "a/b/c";
    QTest::newRow("root link, then a missing tail")
        << QStringList{"dir real 0755 0 0", "link Tool real 0"} << "Tool/sub/x" << "Tool" << QStringList{"sub", "x"}
        << "real/sub/x";
    QTest::newRow("root link to nothing") << QStringList{"link Tool gone 0"} << "Tool/x" << "-" << QStringList{}
                                          << "";
}

// The walk hands over the folder it checked last, and the installation makes
// the rest inside it, with no second look-up by path in between.
void TestRootSafePath::madeFromTheWalk()
{
    QFETCH(QStringList, layout);
    QFETCH(QString, path);
    QFETCH(QString, deepest);
    QFETCH(QStringList, missing);
    QFETCH(QString, madeAt);
    if (geteuid() != 0)
        QSKIP("needs root to give links to root");
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString base = QFileInfo(temp.path()).canonicalFilePath();
    if (!DRootSafePath::findChangeableComponent(base).isEmpty())
        QSKIP("the test folder lies below a folder that another user can change");
    for (const QString& step : layout)
        QVERIFY2(makeStep(base, step), qPrintable(step));
    DRootSafePath::TWalk walk = DRootSafePath::walk(base + "/" + path);
    QVERIFY(walk.changeable.isEmpty());
    if (deepest == QLatin1String("-")) {
        QVERIFY(!walk.deepest.isOpen());
        QVERIFY(!DMadePath::makeInside(std::move(walk.deepest), walk.missing).isOpen());
        return;
    }
    QVERIFY(walk.deepest.isOpen());
    QCOMPARE(walk.deepest.path(), deepest.isEmpty() ? base : base + "/" + deepest);
    QCOMPARE(walk.missing, missing);
    DMadePath made = DMadePath::makeInside(std::move(walk.deepest), walk.missing);
    QVERIFY(made.isOpen());
    QCOMPARE(made.folder().path(), base + "/" + path);
    QCOMPARE(made.madeAny(), !missing.isEmpty());
    QVERIFY(QFileInfo(base + "/" + madeAt).isDir());
    QVERIFY(made.takeBack());
    if (!missing.isEmpty())
        QVERIFY(!QFileInfo::exists(base + "/" + madeAt));
}

QTEST_GUILESS_MAIN(TestRootSafePath)
#include "TestRootSafePath.moc"
