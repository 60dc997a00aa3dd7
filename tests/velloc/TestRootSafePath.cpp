#include "biz/util/DRootSafePath.h"
#include "biz/util/DMadePath.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const uid_t kOtherUser = 65534;
// A third user, beside root and the one who installs.
const uid_t kThirdUser = 54321;

// Carries out one layout step below base: "dir NAME MODE UID GID",
// "acl NAME ENTRY" (an ACL entry added) or "link NAME TARGET UID", a target's
// "@" standing for base.
bool makeStep(const QString& base, const QString& step)
{
    const QStringList words = step.split(QLatin1Char(' '));
    const QByteArray path = QFile::encodeName(base + "/" + words.value(1));
    if (words.value(0) == QLatin1String("dir") && words.size() == 5) {
        return mkdir(path.constData(), 0700) == 0 && chmod(path.constData(), words[2].toUInt(nullptr, 8)) == 0
               && chown(path.constData(), words[3].toUInt(), words[4].toUInt()) == 0;
    }
    if (words.value(0) == QLatin1String("acl") && words.size() == 3)
        return QProcess::execute(QStringLiteral("setfacl"), {"-m", words[2], "--", QFile::decodeName(path)}) == 0;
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
    // Who installs: root, or the other user, who is then trusted as well.
    QTest::addColumn<bool>("asRoot");
    const QString other = QString::number(kOtherUser);
    const QString third = QString::number(kThirdUser);
    QTest::newRow("folder of another user") << QStringList{"dir nob 0755 " + other + " " + other} << "nob/Tool"
                                            << "nob" << true;
    QTest::newRow("the folder itself of another user")
        << QStringList{"dir Tool 0755 " + other + " " + other} << "Tool" << "Tool" << true;
    QTest::newRow("others may write, no sticky bit") << QStringList{"dir open 0777 0 0"} << "open/Tool" << "open"
                                                     << true;
    QTest::newRow("others may write, sticky bit") << QStringList{"dir tmp 01777 0 0"} << "tmp/Tool" << "" << true;
    QTest::newRow("root folder its group may write")
        << QStringList{"dir grp 0775 0 " + other} << "grp/Tool" << "grp" << true;
    QTest::newRow("root folder its group may write, sticky bit")
        << QStringList{"dir grp 01775 0 " + other} << "grp/Tool" << "" << true;
    QTest::newRow("root folder with an ACL entry that lets another user write")
        << QStringList{"dir acl 0755 0 0", "acl acl u:" + other + ":rwx"} << "acl/Tool" << "acl" << true;
    QTest::newRow("link of another user in a sticky folder")
        << QStringList{"dir tmp 01777 0 0", "dir victim 0755 0 0", "link tmp/Tool ../victim " + other} << "tmp/Tool"
        << "tmp/Tool" << true;
    QTest::newRow("root link to a root folder")
        << QStringList{"dir real 0755 0 0", "link Tool real 0"} << "Tool/sub" << "" << true;
    QTest::newRow("root link, absolute, to a folder of another user")
        << QStringList{"dir nob 0755 " + other + " " + other, "link Tool @/nob 0"} << "Tool/sub" << "nob" << true;
    QTest::newRow("root link leading up and out to a folder others may write")
        << QStringList{"dir open 0777 0 0", "dir real 0755 0 0", "link real/up ../open 0"} << "real/up/x"
        << "open" << true;
    QTest::newRow("root link to a root link to a root folder")
        << QStringList{"dir real 0755 0 0", "link one real 0", "link two one 0"} << "two/x" << "" << true;
    QTest::newRow("missing tail") << QStringList{} << "a/b/c" << "" << true;
    QTest::newRow("link that leads to itself") << QStringList{"link loop loop 0"} << "loop/x" << "loop" << true;
    // Paths on procfs lead wherever the process that reads them stands.
    QTest::newRow("through /proc/self/cwd") << QStringList{} << "/proc/self/cwd/Tool" << "/proc" << true;
    QTest::newRow("through /dev/fd/N") << QStringList{} << "/dev/fd/0/Tool" << "/proc" << true;
    QTest::newRow("as a user, the user's own folder")
        << QStringList{"dir mine 0755 " + other + " " + other} << "mine/Tool" << "" << false;
    QTest::newRow("as a user, the user's own link to the user's folder")
        << QStringList{"dir pub 01777 0 0", "dir mine 0755 " + other + " " + other, "link pub/Tool ../mine " + other}
        << "pub/Tool/x" << "" << false;
    QTest::newRow("as a user, a link of a third user in a sticky folder")
        << QStringList{"dir pub 01777 0 0", "dir mine 0755 " + other + " " + other, "link pub/Tool ../mine " + third}
        << "pub/Tool" << "pub/Tool" << false;
    QTest::newRow("as a user, a root folder its group may write")
        << QStringList{"dir grp 0775 0 " + other} << "grp/Tool" << "grp" << false;
    QTest::newRow("as a user, a folder of a third user")
        << QStringList{"dir theirs 0755 " + third + " " + third} << "theirs/Tool" << "theirs" << false;
}

void TestRootSafePath::changeableComponent()
{
    QFETCH(QStringList, layout);
    QFETCH(QString, path);
    QFETCH(QString, component);
    QFETCH(bool, asRoot);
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
    // A path of its own ("/proc/...") is taken as it stands.
    const bool absolute = path.startsWith(QLatin1Char('/'));
    const QString expected = component.isEmpty() || absolute ? component : base + "/" + component;
    const uid_t user = asRoot ? 0 : kOtherUser;
    QCOMPARE(DRootSafePath::findChangeableComponent(absolute ? path : base + "/" + path, user), expected);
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
