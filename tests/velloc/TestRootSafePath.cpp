/*
 * Checks the path walk that reports which part of a path a user other than the installer could
 * change, using temporary trees built from text layout steps. changeableComponent builds folders,
 * ACL entries and links for each row, and for rows with "etc" steps it mounts a tmpfs over /etc
 * holding the row's account files. It then compares DRootSafePath::walk's changeable entry with
 * the row's expected component. madeFromTheWalk passes the walk's open deepest folder and missing
 * names to DMadePath::makeInside, sometimes after another layout step, and checks that takeBack
 * restores the tree. Rows skip unless run as root inside the account namespace, below folders no
 * other user can change.
 */
#include "biz/util/DRootSafePath.h"
#include "biz/util/DMadePath.h"
#include "tests/fixtures/RootOnlyPath.h"
#include "tests/fixtures/TestAccounts.h"
#include "tests/fixtures/TreeListing.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owner of the folders and links another user could change, and the installing user in the asOther
// rows.
const uid_t kOtherUser = 65534;
// A third user, beside root and the one who installs.
const uid_t kThirdUser = TestAccounts::kThirdUser;

// Carries out one layout step below base: "dir NAME MODE UID GID",
// "acl NAME ENTRY" (an ACL entry added) or "link NAME TARGET UID", a target's
// "@" standing for base.
bool makeStep(const QString& base, const QString& step)
{
    // The step is split on single blanks, so names and targets cannot contain one. value() gives
    // an empty string for a missing word, so a short step falls through to false instead of
    // reading past the end.
    const QStringList words = step.split(QLatin1Char(' '));
    const QByteArray path = QFile::encodeName(base + "/" + words.value(1));
    if (words.value(0) == QLatin1String("dir") && words.size() == 5) {
        // The folder is made 0700 and chmod then sets the row's mode, parsed as octal, so the
        // umask cannot drop bits such as group write or the sticky bit ("01777"). mkdir fails on
        // an existing name and makes no parents, so a row lists "dir nob" before "dir nob/sub".
        return mkdir(path.constData(), 0700) == 0 && chmod(path.constData(), words[2].toUInt(nullptr, 8)) == 0
               && chown(path.constData(), words[3].toUInt(), words[4].toUInt()) == 0;
    }
    // "--" keeps a name that starts with '-' from being read as an option; any exit other than 0
    // is a failure.
    if (words.value(0) == QLatin1String("acl") && words.size() == 3)
        return QProcess::execute(QStringLiteral("setfacl"), {"-m", words[2], "--", QFile::decodeName(path)}) == 0;
    // Replacing "@" turns "@/nob" into an absolute link below base. lchown gives the link itself,
    // not its target, to the given user, with group 0.
    if (words.value(0) == QLatin1String("link") && words.size() == 4) {
        QString target = words[2];
        target.replace(QLatin1Char('@'), base);
        return symlink(QFile::encodeName(target).constData(), path.constData()) == 0
               && lchown(path.constData(), words[3].toUInt(), 0) == 0;
    }
    // An unknown kind or a wrong word count fails, so a mistyped row fails its QVERIFY2 instead of
    // quietly building another tree.
    return false;
}

// Puts the account files of a row on a tmpfs over /etc, which the caller
// takes away again: the test's own (in accounts), changed by the row's steps
// "etc NAME LINE" (LINE added at the end of /etc/NAME) and "noetc NAME" (no
// /etc/NAME). Empty on success, else why not.
QString enterRowEtc(const QString& accounts, const QStringList& steps)
{
    // Each file starts from the test's own copy in accounts. A "noetc NAME" step skips the file,
    // which then does not exist on the fresh tmpfs.
    for (const char* name : {"passwd", "group", "gshadow", "nsswitch.conf"}) {
        if (steps.contains(QStringLiteral("noetc %1").arg(QLatin1String(name))))
            continue;
        QFile given(accounts + "/" + name);
        // /etc is the tmpfs the caller mounted, so opening for writing creates the file there.
        QFile file(QStringLiteral("/etc/") + name);
        // A file missing from accounts fails here as well, with the same message.
        if (!given.open(QIODevice::ReadOnly) || !file.open(QIODevice::WriteOnly))
            return QStringLiteral("/etc/%1 cannot be written").arg(QLatin1String(name));
        QByteArray text = given.readAll();
        // The prefix ends in a blank, so "etc group X" matches only group and never gshadow. For
        // "etc group pkgB:x:4242:nobody" the line "pkgB:x:4242:nobody\n" is appended, in row
        // order.
        const QString prefix = QStringLiteral("etc %1 ").arg(QLatin1String(name));
        for (const QString& step : steps) {
            if (step.startsWith(prefix))
                text += step.mid(prefix.size()).toUtf8() + '\n';
        }
        // A short write counts as a failure, so a row never runs against a cut-off account file.
        if (file.write(text) != text.size())
            return QStringLiteral("/etc/%1 cannot be written").arg(QLatin1String(name));
    }
    // An empty string tells the caller that every file not skipped was written.
    return QString();
}

} // namespace

class TestRootSafePath : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before all rows. When not root it only checks the folder, and each row then skips.
    void initTestCase();
    void changeableComponent_data();
    void changeableComponent();
    void madeFromTheWalk_data();
    void madeFromTheWalk();

private:
    // Why root's rows cannot run here; empty when they can.
    QByteArray whyNotRunnable(const QString& base) const;

    // Holds the test's passwd, group, gshadow and nsswitch.conf, written only when root. These are
    // the base that enterRowEtc copies for every row.
    QTemporaryDir accounts;
    // Set by TestAccounts::enterNamespace to why it could not be entered. It stays empty when not
    // root, where geteuid is checked first anyway.
    QString strNoNamespace;
};

void TestRootSafePath::initTestCase()
{
    QVERIFY(accounts.isValid());
    if (geteuid() != 0)
        return;
    QVERIFY(TestAccounts::write(accounts.path()));
    // Private groups are told by the accounts; these are the test's own.
    strNoNamespace = TestAccounts::enterNamespace(accounts.path());
}

// The checks run in order: root, then the namespace, then the folders above base. The first reason
// found becomes the QSKIP message.
QByteArray TestRootSafePath::whyNotRunnable(const QString& base) const
{
    if (geteuid() != 0)
        return "needs root to give folders and links to other users";
    if (!strNoNamespace.isEmpty())
        return strNoNamespace.toUtf8();
    // If a folder above base could be changed by another user, the walk would report it rather
    // than the row's expected component. So the row skips instead of failing.
    const QString open = RootOnlyPath::firstOpenFolder(base);
    if (!open.isEmpty())
        return "the test folder lies below " + QFile::encodeName(open) + ", which another user can change";
    return QByteArray();
}

// Each row gives a layout, a path below base, and the component the walk should report. That
// component is relative to base unless it starts with '/', and empty when nothing in the path is
// changeable.
void TestRootSafePath::changeableComponent_data()
{
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("component");
    // Who installs: root, or another user, who is then trusted as well.
    QTest::addColumn<uint>("user");
    // Whether the path is the folder written into, not one passed through.
    QTest::addColumn<bool>("writtenInto");
    // These user ids are put into the layout steps as decimal text, because makeStep parses owners
    // from words.
    const uint asRoot = 0;
    const uint asOther = kOtherUser;
    const uint asInst = TestAccounts::kInstallingUser;
    const QString inst = QString::number(asInst);
    const QString other = QString::number(kOtherUser);
    const QString third = QString::number(kThirdUser);
    QTest::newRow("folder of another user") << QStringList{"dir nob 0755 " + other + " " + other} << "nob/Tool"
                                            << "nob" << asRoot << false;
    QTest::newRow("the folder itself of another user")
        << QStringList{"dir Tool 0755 " + other + " " + other} << "Tool" << "Tool" << asRoot << false;
    QTest::newRow("others may write, no sticky bit") << QStringList{"dir open 0777 0 0"} << "open/Tool" << "open"
                                                     << asRoot << false;
    // A sticky world-writable folder that is only passed through is accepted, unlike the same mode
    // without the sticky bit in the row above.
    QTest::newRow("others may write, sticky bit") << QStringList{"dir tmp 01777 0 0"} << "tmp/Tool" << "" << asRoot << false;
    QTest::newRow("root folder its group may write")
        << QStringList{"dir grp 0775 0 " + other} << "grp/Tool" << "grp" << asRoot << false;
    QTest::newRow("root folder its group may write, sticky bit")
        << QStringList{"dir grp 01775 0 " + other} << "grp/Tool" << "" << asRoot << false;
    QTest::newRow("root folder with an ACL entry that lets another user write")
        << QStringList{"dir acl 0755 0 0", "acl acl u:" + other + ":rwx"} << "acl/Tool" << "acl" << asRoot << false;
    // In a sticky folder only the link's owner may replace it, so the link itself is reported, not
    // the folder it sits in.
    QTest::newRow("link of another user in a sticky folder")
        << QStringList{"dir tmp 01777 0 0", "dir victim 0755 0 0", "link tmp/Tool ../victim " + other} << "tmp/Tool"
        << "tmp/Tool" << asRoot << false;
    QTest::newRow("root link to a root folder")
        << QStringList{"dir real 0755 0 0", "link Tool real 0"} << "Tool/sub" << "" << asRoot << false;
    // The "@" target makes an absolute link. The walk follows it to nob and reports nob, not the
    // link.
    QTest::newRow("root link, absolute, to a folder of another user")
        << QStringList{"dir nob 0755 " + other + " " + other, "link Tool @/nob 0"} << "Tool/sub" << "nob" << asRoot << false;
    QTest::newRow("root link leading up and out to a folder others may write")
        << QStringList{"dir open 0777 0 0", "dir real 0755 0 0", "link real/up ../open 0"} << "real/up/x"
        << "open" << asRoot << false;
    QTest::newRow("root link to a root link to a root folder")
        << QStringList{"dir real 0755 0 0", "link one real 0", "link two one 0"} << "two/x" << "" << asRoot << false;
    // Names that do not exist yet are not changeable components. The walk stops there and reports
    // nothing.
    QTest::newRow("missing tail") << QStringList{} << "a/b/c" << "" << asRoot << false;
    // The system goes up from where a link leads; a path cleaned as text
    // would not, so a ".." typed after a link, or after a missing name, is
    // refused at that name.
    QTest::newRow("'..' typed after a link of another user")
        << QStringList{"dir nob 0755 " + other + " " + other, "dir nob/sub 0755 0 0", "dir in 0755 0 0",
                       "link in/l ../nob/sub " + other}
        << "in/l/../../in/Tool" << "in/l" << asRoot << false;
    QTest::newRow("'..' typed after a root link")
        << QStringList{"dir real 0755 0 0", "dir real/sub 0755 0 0", "link l real/sub 0"} << "l/../Tool" << "l"
        << asRoot << false;
    QTest::newRow("'..' typed after a missing name") << QStringList{} << "gone/../Tool" << "gone" << asRoot << false;
    // A ".." after a real folder is accepted, because text and the system agree on where it leads.
    // Here Tool exists and is the folder written into.
    QTest::newRow("'..' typed after a root folder")
        << QStringList{"dir real 0755 0 0", "dir Tool 0755 0 0"} << "real/../Tool" << "" << asRoot << true;
    // The link names itself. The expected answer is the link's own name, not an error elsewhere.
    QTest::newRow("link that leads to itself") << QStringList{"link loop loop 0"} << "loop/x" << "loop" << asRoot << false;
    // Paths on procfs lead wherever the process that reads them stands.
    QTest::newRow("through /proc/self/cwd") << QStringList{} << "/proc/self/cwd/Tool" << "/proc" << asRoot << false;
    // Both procfs rows expect the absolute "/proc", which changeableComponent compares as it
    // stands, with no base prefix.
    QTest::newRow("through /dev/fd/N") << QStringList{} << "/dev/fd/0/Tool" << "/proc" << asRoot << false;
    QTest::newRow("as a user, the user's own folder")
        << QStringList{"dir mine 0755 " + other + " " + other} << "mine/Tool" << "" << asOther << false;
    QTest::newRow("as a user, the user's own link to the user's folder")
        << QStringList{"dir pub 01777 0 0", "dir mine 0755 " + other + " " + other, "link pub/Tool ../mine " + other}
        << "pub/Tool/x" << "" << asOther << false;
    QTest::newRow("as a user, a link of a third user in a sticky folder")
        << QStringList{"dir pub 01777 0 0", "dir mine 0755 " + other + " " + other, "link pub/Tool ../mine " + third}
        << "pub/Tool" << "pub/Tool" << asOther << false;
    QTest::newRow("as a user, a root folder its group may write")
        << QStringList{"dir grp 0775 0 " + other} << "grp/Tool" << "grp" << asOther << false;
    QTest::newRow("as a user, a folder of a third user")
        << QStringList{"dir theirs 0755 " + third + " " + third} << "theirs/Tool" << "theirs" << asOther << false;
    // A folder root writes into: the sticky bit lets others add entries there.
    QTest::newRow("as root, the folder written into, others may write, sticky bit")
        << QStringList{"dir tmp 01777 0 0"} << "tmp" << "tmp" << asRoot << true;
    QTest::newRow("as root, the folder written into, its group may write, sticky bit")
        << QStringList{"dir grp 01775 0 " + other} << "grp" << "grp" << asRoot << true;
    QTest::newRow("as root, a root folder written into")
        << QStringList{"dir real 0755 0 0"} << "real" << "" << asRoot << true;
    QTest::newRow("as a user, the user's own sticky folder written into")
        << QStringList{"dir pub 01777 " + inst + " " + inst} << "pub" << "" << asInst << true;
    // A private group is no other user.
    QTest::newRow("as root, a root folder the root group may write")
        << QStringList{"dir grp 0775 0 0"} << "grp/Tool" << "" << asRoot << false;
    QTest::newRow("as root, the folder written into, the root group may write")
        << QStringList{"dir grp 0775 0 0"} << "grp" << "" << asRoot << true;
    QTest::newRow("as a user, the user's own folder its private group may write")
        << QStringList{"dir mine 0775 " + inst + " " + inst} << "mine" << "" << asInst << true;
    QTest::newRow("as a user, a group that lists another user")
        << QStringList{"dir mine 0775 " + inst + " " + QString::number(TestAccounts::kSharedGroup)} << "mine/Tool"
        << "mine" << asInst << false;
    QTest::newRow("as a user, a group that is another account's primary group")
        << QStringList{"dir mine 0775 " + inst + " " + third} << "mine/Tool" << "mine" << asInst << false;
    QTest::newRow("as a user, a group that is not listed")
        << QStringList{"dir mine 0775 " + inst + " 4999"} << "mine/Tool" << "mine" << asInst << false;
    QTest::newRow("as a user, the private group and an ACL entry that lets another user write")
        << QStringList{"dir mine 0755 " + inst + " " + inst, "acl mine u:" + third + ":rwx"} << "mine/Tool" << "mine"
        << asInst << false;
    // Every way into a group, as glibc and sg, newgrp and gpasswd read the
    // account files; grp's group 4242 is pkgA's, which lists nobody.
    const QStringList pkg{"dir grp 0775 0 4242", "etc group pkgA:x:4242:"};
    QTest::newRow("as root, a group only root may get") << pkg << "grp/Tool" << "" << asRoot << false;
    QTest::newRow("as root, a second line of the gid lists another user")
        << pkg + QStringList{"etc group pkgB:x:4242:nobody"} << "grp/Tool" << "grp" << asRoot << false;
    QTest::newRow("as root, a line of the gid written +4242")
        << pkg + QStringList{"etc group pkgB:x:+4242:nobody"} << "grp/Tool" << "grp" << asRoot << false;
    QTest::newRow("as root, a line of the gid written with a leading blank")
        << pkg + QStringList{"etc group pkgB:x: 4242:nobody"} << "grp/Tool" << "grp" << asRoot << false;
    QTest::newRow("as root, a comment line that reads as a line of the gid")
        << pkg + QStringList{"etc group #pkgB:x:4242:nobody"} << "grp/Tool" << "grp" << asRoot << false;
    QTest::newRow("as root, a comment line of /etc/passwd with the gid as primary group")
        << pkg + QStringList{"etc passwd #old:x:4244:4242::/:/bin/sh"} << "grp/Tool" << "" << asRoot << false;
    // Per the row's name, glibc skips this line because of the blank after the gid. It therefore
    // lends no member, and nothing is reported.
    QTest::newRow("as root, a line of the gid that glibc skips")
        << pkg + QStringList{"etc group pkgB:x:4242 :nobody"} << "grp/Tool" << "" << asRoot << false;
    QTest::newRow("as root, the root group with a comment line")
        << QStringList{"dir grp 0775 0 0", "etc group # local groups: see below", "etc passwd # no: accounts"}
        << "grp" << "" << asRoot << true;
    // Blanks and a tab around the member names still name only root, so nothing is reported.
    QTest::newRow("as root, blanks in the member list name root")
        << QStringList{"dir grp 0775 0 4242", "etc group pkgA:x:4242: root,\troot"} << "grp/Tool" << ""
        << asRoot << false;
    QTest::newRow("as root, a member list with another user after a blank")
        << QStringList{"dir grp 0775 0 4242", "etc group pkgA:x:4242:root, nobody"} << "grp/Tool" << "grp"
        << asRoot << false;
    QTest::newRow("as root, a gshadow member") << pkg + QStringList{"etc gshadow pkgA:!::nobody"} << "grp/Tool"
                                               << "grp" << asRoot << false;
    QTest::newRow("as root, a gshadow administrator")
        << pkg + QStringList{"etc gshadow pkgA:!:nobody:"} << "grp/Tool" << "grp" << asRoot << false;
    // A password field in gshadow is reported even though root is the only administrator and
    // member.
    QTest::newRow("as root, a gshadow password")
        << pkg + QStringList{"etc gshadow pkgA:$6$IU1X6fHx$wU0aIwLv3aU1cBEeKQcVq0:root:root"} << "grp/Tool" << "grp"
        << asRoot << false;
    QTest::newRow("as root, gshadow lists root only") << pkg + QStringList{"etc gshadow pkgA:!:root:root"}
                                                      << "grp/Tool" << "" << asRoot << false;
    // Without gshadow, the group file alone decides. There it lists nobody, so nothing is
    // reported.
    QTest::newRow("as root, no gshadow") << pkg + QStringList{"noetc gshadow"} << "grp/Tool" << "" << asRoot << false;
    // Any other service for group or initgroups could add members the files do not show, so the
    // folder is reported.
    QTest::newRow("as root, group from another name service")
        << pkg + QStringList{"etc nsswitch.conf group:   files ldap"} << "grp/Tool" << "grp" << asRoot << false;
    QTest::newRow("as root, initgroups from another name service")
        << pkg + QStringList{"etc nsswitch.conf initgroups: sss [NOTFOUND=return] files"} << "grp/Tool" << "grp"
        << asRoot << false;
    // A missing nsswitch.conf and a compat line with an action are both accepted here.
    QTest::newRow("as root, no nsswitch.conf") << pkg + QStringList{"noetc nsswitch.conf"} << "grp/Tool" << ""
                                               << asRoot << false;
    QTest::newRow("as root, compat with an action")
        << pkg + QStringList{"etc nsswitch.conf group: compat [NOTFOUND=return] files # not ldap"} << "grp/Tool" << ""
        << asRoot << false;
    // NIS lines stand for entries found elsewhere, for any group.
    QTest::newRow("as root, the root group and a NIS + line in /etc/group")
        << QStringList{"dir grp 0775 0 0", "etc group +"} << "grp/Tool" << "grp" << asRoot << false;
    QTest::newRow("as root, the root group and a NIS - line in /etc/group after blanks")
        << QStringList{"dir grp 0775 0 0", "etc group   -pkgA:x:4242:"} << "grp/Tool" << "grp" << asRoot << false;
    QTest::newRow("as root, the root group and a NIS + line in /etc/passwd")
        << QStringList{"dir grp 0775 0 0", "etc passwd +::::::"} << "grp/Tool" << "grp" << asRoot << false;
    QTest::newRow("as root, the root group and a NIS - line in /etc/passwd")
        << QStringList{"dir grp 0775 0 0", "etc passwd -nobody"} << "grp/Tool" << "grp" << asRoot << false;
    // As a user, any extra member of the user's private gid, from group, passwd or gshadow, makes
    // the folder changeable even though it is written into.
    QTest::newRow("as a user, a second line of the private gid lists another user")
        << QStringList{"dir mine 0775 " + inst + " " + inst, "etc group extra:x:4243:third"} << "mine" << "mine"
        << asInst << true;
    QTest::newRow("as a user, another user's primary group written +4243")
        << QStringList{"dir mine 0775 " + inst + " " + inst, "etc passwd other:x:4244:+4243::/:/bin/sh"} << "mine"
        << "mine" << asInst << true;
    QTest::newRow("as a user, a gshadow member of the private group")
        << QStringList{"dir mine 0775 " + inst + " " + inst, "etc gshadow inst:!::third"} << "mine" << "mine"
        << asInst << true;
    QTest::newRow("as a user, a gshadow administrator of the private group")
        << QStringList{"dir mine 0775 " + inst + " " + inst, "etc gshadow inst:!:third:"} << "mine" << "mine"
        << asInst << true;
    QTest::newRow("as a user, the private group with a comment line")
        << QStringList{"dir mine 0775 " + inst + " " + inst, "etc group # inst's group is its own"} << "mine" << ""
        << asInst << true;
}

// The row's tree is built in temp, account files are overlaid if the row needs it, and the
// changeable component from the walk is compared with the expected one.
void TestRootSafePath::changeableComponent()
{
    QFETCH(QStringList, layout);
    QFETCH(QString, path);
    QFETCH(QString, component);
    QFETCH(uint, user);
    QFETCH(bool, writtenInto);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // The canonical path lets the expected strings match what the walk reports when the temp
    // folder itself lies behind a link.
    const QString base = QFileInfo(temp.path()).canonicalFilePath();
    const QByteArray notRunnable = whyNotRunnable(base);
    if (!notRunnable.isEmpty())
        QSKIP(notRunnable.constData());
    // The etc steps are held back and the tree is built first, so chown with numeric ids never
    // depends on the row's account files.
    QStringList etcSteps;
    for (const QString& step : layout) {
        if (step.startsWith(QLatin1String("etc ")) || step.startsWith(QLatin1String("noetc ")))
            etcSteps.append(step);
        else
            QVERIFY2(makeStep(base, step), qPrintable(step));
    }
    // The mount is tried only for rows with etc steps. The && stops it for the others.
    const bool etcMounted = !etcSteps.isEmpty() && mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") == 0;
    // The guard runs on every exit, including the early returns of QVERIFY and QCOMPARE, so /etc
    // is never left covered for later rows. MNT_DETACH lets the unmount go ahead even while files
    // are still open.
    const auto leaveEtc = qScopeGuard([etcMounted] {
        if (etcMounted)
            umount2("/etc", MNT_DETACH);
    });
    if (!etcSteps.isEmpty()) {
        // Only rows that need the overlay fail when it cannot be mounted.
        QVERIFY2(etcMounted, "no tmpfs may be mounted over /etc here");
        const QString notEntered = enterRowEtc(accounts.path(), etcSteps);
        QVERIFY2(notEntered.isEmpty(), qPrintable(notEntered));
    }
    // A path of its own ("/proc/...") is taken as it stands.
    const bool absolute = path.startsWith(QLatin1Char('/'));
    // A relative component gets base in front, while an empty or absolute one stays as it is. For
    // example "nob" becomes base + "/nob" and "/proc" stays "/proc".
    const QString expected = component.isEmpty() || absolute ? component : base + "/" + component;
    const auto use = writtenInto ? DChangeableEntry::EUse::writtenInto : DChangeableEntry::EUse::passedThrough;
    QCOMPARE(DRootSafePath::walk(absolute ? path : base + "/" + path, user, use).changeable, expected);
}

// Each row lays out a tree, walks the path, may change the tree in between as another process
// would, then makes the missing folders inside the folder the walk holds.
void TestRootSafePath::madeFromTheWalk_data()
{
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QString>("path");
    // The folder the walk holds at its end, "-" when it holds none.
    QTest::addColumn<QString>("deepest");
    // The names the walk could not find below the deepest folder, in order, which makeInside must
    // create.
    QTest::addColumn<QStringList>("missing");
    // A layout step carried out between the walk and the making, as another
    // process would; "" for none.
    QTest::addColumn<QString>("meanwhile");
    // Where the made folder really is.
    QTest::addColumn<QString>("madeAt");
    // The folder that stops the making as another user can change it.
    QTest::addColumn<QString>("changeable");
    const QString other = QString::number(kOtherUser);
    QTest::newRow("whole path there") << QStringList{"dir real 0755 0 0"} << "real" << "real" << QStringList{} << ""
                                      << "real" << "";
    QTest::newRow("missing tail") << QStringList{} << "a/b/c" << "" << QStringList{"a", "b", "c"} << "" << "a/b/c"
                                  << "";
    QTest::newRow("root link, then a missing tail")
        << QStringList{"dir real 0755 0 0", "link Tool real 0"} << "Tool/sub/x" << "Tool" << QStringList{"sub", "x"}
        << "" << "real/sub/x" << "";
    // The link's target does not exist, so the walk holds no folder. makeInside must then fail as
    // well.
    QTest::newRow("root link to nothing") << QStringList{"link Tool gone 0"} << "Tool/x" << "-" << QStringList{} << ""
                                          << "" << "";
    // Two walks that share a parent, as the menu entry's folder and the
    // installation folder do on a fresh home.
    QTest::newRow("a root folder made meanwhile is entered") << QStringList{} << "a/b/c" << "" << QStringList{"a", "b", "c"}
                                                             << "dir a 0755 0 0" << "a/b/c" << "";
    // Per the row, a folder of another user made in between stops the making at "a". A link made
    // in between stops it with no folder named ("-").
    QTest::newRow("a folder of another user made meanwhile")
        << QStringList{} << "a/b/c" << "" << QStringList{"a", "b", "c"} << "dir a 0755 " + other + " " + other << ""
        << "a";
    QTest::newRow("a link made meanwhile") << QStringList{"dir real 0755 0 0"} << "a/b" << "" << QStringList{"a", "b"}
                                           << "link a real 0" << "" << "-";
    // The last folder, made in between as sticky and world-writable, is the one written into. The
    // making stops there.
    QTest::newRow("the folder written into made meanwhile, others may write, sticky bit")
        << QStringList{} << "a/b" << "" << QStringList{"a", "b"} << "dir a/b 01777 0 0" << "" << "a/b";
}

// The walk hands over the folder it checked last, and the installation makes
// the rest inside it, with no second look-up by path in between. Folders
// made have mode 0755 even with the umask 000; one that another process made
// meanwhile is entered once it passes the rule and is not taken back.
void TestRootSafePath::madeFromTheWalk()
{
    QFETCH(QStringList, layout);
    QFETCH(QString, path);
    QFETCH(QString, deepest);
    QFETCH(QStringList, missing);
    QFETCH(QString, meanwhile);
    QFETCH(QString, madeAt);
    QFETCH(QString, changeable);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString base = QFileInfo(temp.path()).canonicalFilePath();
    const QByteArray notRunnable = whyNotRunnable(base);
    if (!notRunnable.isEmpty())
        QSKIP(notRunnable.constData());
    for (const QString& step : layout)
        QVERIFY2(makeStep(base, step), qPrintable(step));
    DRootSafePath::TWalk walk = DRootSafePath::walk(base + "/" + path);
    // Every layout here passes the walk, so any failure comes from the making.
    QVERIFY(walk.changeable.isEmpty());
    if (deepest == QLatin1String("-")) {
        QVERIFY(!walk.deepest.isOpen());
        // The walk's folder handle is moved into makeInside, which takes it over. The result must
        // not be open.
        QVERIFY(!DMadePath::makeInside(std::move(walk.deepest), walk.missing).isOpen());
        return;
    }
    QVERIFY(walk.deepest.isOpen());
    // An empty deepest means base itself is the deepest existing folder.
    QCOMPARE(walk.deepest.path(), deepest.isEmpty() ? base : base + "/" + deepest);
    QCOMPARE(walk.missing, missing);
    if (!meanwhile.isEmpty()) {
        // makeStep's mkdir makes no parents, so for "dir a/b 01777 0 0" the parent "a" is made
        // with mkpath first. A step without '/' needs none.
        if (meanwhile.count(QLatin1Char('/')) > 0)
            QVERIFY(QDir().mkpath(base + "/" + meanwhile.section(QLatin1Char(' '), 1, 1).section('/', 0, -2)));
        QVERIFY2(makeStep(base, meanwhile), qPrintable(meanwhile));
    }
    // Taken after any in-between step, so takeBack must leave folders made by another process and
    // remove only its own.
    const QStringList before = TreeListing::paths(base);
    // With the umask at 0, finding mode 0755 on the made folders shows the making sets the mode
    // itself. The old umask is restored right after, before any check can return.
    const mode_t savedUmask = umask(0);
    DMadePath made = DMadePath::makeInside(std::move(walk.deepest), walk.missing, 0);
    umask(savedUmask);
    if (!changeable.isEmpty()) {
        QVERIFY(!made.isOpen());
        // "-" means the making stopped without naming a folder, so the name must be empty.
        QCOMPARE(made.changeableFolder(), changeable == QLatin1String("-") ? QString() : base + "/" + changeable);
        QVERIFY(made.takeBack());
        QCOMPARE(TreeListing::paths(base), before);
        return;
    }
    QVERIFY(made.isOpen());
    QVERIFY(made.changeableFolder().isEmpty());
    QCOMPARE(made.folder().path(), base + "/" + path);
    // madeAny must be true exactly when the walk left names to create.
    QCOMPARE(made.madeAny(), !missing.isEmpty());
    QVERIFY(QFileInfo(base + "/" + madeAt).isDir());
    QStringList names = madeAt.split(QLatin1Char('/'));
    // The loop checks as many folders as were missing, dropping one name from madeAt each time.
    // For madeAt "real/sub/x" with missing {sub, x}, it checks real/sub/x, then real/sub. lstat
    // does not follow a link in the last name.
    for (int i = 0; i < missing.size(); ++i, names.removeLast()) {
        struct stat st {};
        QCOMPARE(lstat(QFile::encodeName(base + "/" + names.join(QLatin1Char('/'))).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0755));
    }
    QVERIFY(made.takeBack());
    QCOMPARE(TreeListing::paths(base), before);
}

// No GUI is needed; only QCoreApplication is started.
QTEST_GUILESS_MAIN(TestRootSafePath)
#include "TestRootSafePath.moc"
