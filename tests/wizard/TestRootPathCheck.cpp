#include "biz/model/DAppPackModel.h"
#include "biz/ui/DAppPackWizard.h"
#include "biz/ui/DDebPackWidget.h"
#include "biz/ui/DDebSetStaging.h"
#include "biz/ui/DExportLibDlg.h"
#include "biz/ui/DMessageBox.h"
#include "biz/ui/DMkSquashfsPackDlg.h"
#include "biz/ui/DRpmPackWidget.h"
#include "biz/ui/DSetRpathWidget.h"
#include "biz/util/DRootInputCheck.h"
#include "biz/util/DRootPathCheck.h"
#include "biz/util/DWorkerGate.h"
#include "tests/fixtures/NeedsRoot.h"

#include <QtTest>
#include <QtWidgets>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// As root, every corvane-gui tool that writes files refuses, before it starts,
// a folder it reads from or writes to that another user can change; as an
// ordinary user nothing is refused for that.
namespace {

const uid_t kNobody = 65534;
const int kWaitMs = 60000;

QString refusalText(const QString& component)
{
    return QStringLiteral("不能以root身份使用其他用户可以修改的位置：%1").arg(component);
}

QString readRefusalText(const QString& entry)
{
    return QStringLiteral("不能以root身份读取其他用户可以修改的内容：%1\n"
                          "请先把它交给root，并去掉其他用户的写权限，例如：chown -R root:root 和 chmod -R go-w")
        .arg(entry);
}

// The refusal of a name that is not there yet, which another user could make
// in folder before the tool reads it.
QString missingRefusalText(const QString& named, const QString& folder)
{
    return QStringLiteral("不能以root身份读取其他用户可以抢先创建的内容：%1\n"
                          "它指向的位置还不存在，而其他用户可以在 %2 里创建它\n"
                          "请先创建它，或者让它指向root自己的文件夹")
        .arg(named, folder);
}

// The refusal of a place the tool would use that is not there yet, in a
// folder where another user could make it first.
QString missingPlaceRefusalText(const QString& named, const QString& folder)
{
    return QStringLiteral("不能以root身份使用其他用户可以抢先创建的位置：%1\n"
                          "它还不存在，而其他用户可以在 %2 里创建它\n"
                          "请先创建它，或者选择root自己的文件夹里的位置")
        .arg(named, folder);
}

// The refusal of an entry the check could not look at, for the reason error.
QString unseenRefusalText(const QString& entry, int error)
{
    return QStringLiteral("不能以root身份读取没能检查的内容：%1\n原因：%2")
        .arg(entry, QString::fromLocal8Bit(strerror(error)));
}

// A tree deeper than the descriptors left to the tool.
const int kDeepLevels = 100;
const int kDescriptorsLeft = 32;

// The soft open-file limit below which exactly kDescriptorsLeft descriptor
// numbers are free now (those open above it stay open).
rlim_t fewDescriptorsLimit()
{
    QList<int> open;
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System
                                                                                | QDir::AllEntries))
        open.append(name.toInt());
    int limit = kDescriptorsLeft;
    for (;;) {
        const int below = static_cast<int>(std::count_if(open.begin(), open.end(), [limit](int fd) { return fd < limit; }));
        if (limit - below >= kDescriptorsLeft)
            return static_cast<rlim_t>(limit);
        limit = below + kDescriptorsLeft;
    }
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool makeFolder(const QString& path, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), mode) == 0;
}

// Makes the place a row names below base; returns the folder the tool is
// given there and sets named to the component a refusal names (empty where
// root may work). owner is the other user.
QString makePlace(const QString& base, const QString& kind, uid_t owner, QString* named)
{
    named->clear();
    if (kind == QLatin1String("folder of another user")) {
        const QString folder = base + "/theirs";
        if (!makeFolder(folder, 0755) || ::chown(QFile::encodeName(folder).constData(), owner, owner) != 0)
            return QString();
        *named = folder;
        return folder;
    }
    if (kind == QLatin1String("open folder on the way")) {
        if (!makeFolder(base + "/open", 0777) || !makeFolder(base + "/open/in", 0755))
            return QString();
        *named = base + "/open";
        return base + "/open/in";
    }
    if (kind == QLatin1String("link of another user on the way")) {
        const QByteArray link = QFile::encodeName(base + "/link");
        if (!makeFolder(base + "/real", 0755) || ::symlink("real", link.constData()) != 0
            || ::lchown(link.constData(), owner, owner) != 0)
            return QString();
        *named = base + "/link";
        return base + "/link";
    }
    if (kind == QLatin1String("'..' after a link of another user")) {
        // The system goes up from where the link leads, into the other
        // user's folder; cleaned as text, the path names root's folder.
        const QByteArray link = QFile::encodeName(base + "/in/l");
        if (!makeFolder(base + "/in", 0755) || !makeFolder(base + "/in/out", 0755)
            || !makeFolder(base + "/theirs", 0755) || !makeFolder(base + "/theirs/sub", 0755)
            || !makeFolder(base + "/theirs/out", 0755) || ::symlink("../theirs/sub", link.constData()) != 0
            || ::lchown(link.constData(), owner, owner) != 0
            || ::chown(QFile::encodeName(base + "/theirs").constData(), owner, owner) != 0)
            return QString();
        *named = base + "/in/l";
        return base + "/in/l/../out";
    }
    if (kind == QLatin1String("missing folder in a sticky open folder")) {
        if (!makeFolder(base + "/sticky", 01777))
            return QString();
        *named = base + "/sticky/out";
        return base + "/sticky/out";
    }
    if (kind == QLatin1String("missing folder in a root folder")) {
        if (!makeFolder(base + "/plain", 0755))
            return QString();
        return base + "/plain/out";
    }
    if (kind == QLatin1String("root folder below a sticky open folder")) {
        if (!makeFolder(base + "/sticky", 01777) || !makeFolder(base + "/sticky/in", 0755))
            return QString();
        return base + "/sticky/in";
    }
    if (!makeFolder(base + "/plain", 0755))
        return QString();
    return base + "/plain";
}

// Changes what a tool reads inside source, as a row's kind of entry inside
// names it, the entry root reads itself being file; sets named to the entry a
// refusal names (empty where root may read). owner is the other user.
bool changeInside(const QString& source, const QString& file, const QString& kind, uid_t owner, QString* named,
                  bool linksFollowed)
{
    named->clear();
    // As an umask of 002 leaves them: root's own group holds no one else.
    if (kind == QLatin1String("files root's private group may write inside")) {
        return ::chmod(QFile::encodeName(source).constData(), 0775) == 0
            && ::chmod(QFile::encodeName(file).constData(), 0664) == 0;
    }
    if (kind == QLatin1String("file a shared group may write inside")) {
        // The other user's own group, which other accounts have as well.
        *named = file;
        return ::chown(QFile::encodeName(file).constData(), 0, owner) == 0
            && ::chmod(QFile::encodeName(file).constData(), 0664) == 0;
    }
    if (kind == QLatin1String("file of another user inside")) {
        *named = file;
        return ::chown(QFile::encodeName(file).constData(), owner, owner) == 0;
    }
    if (kind == QLatin1String("file any user may write inside")) {
        *named = file;
        return ::chmod(QFile::encodeName(file).constData(), 0666) == 0;
    }
    if (kind == QLatin1String("'..' typed after a root link inside")) {
        // The system reads sub/deeper/../data, that is sub/data; cleaned as
        // text, the path names data.
        *named = source + "/l";
        return makeFolder(source + "/sub", 0755) && makeFolder(source + "/sub/deeper", 0755)
            && writeFile(source + "/sub/data", "other\n")
            && ::symlink("sub/deeper", QFile::encodeName(source + "/l").constData()) == 0;
    }
    if (kind.startsWith(QLatin1String("deep folders"))) {
        // Root's folders one inside the other, the deepest another user's
        // when the row says so.
        QString folder = source;
        for (int level = 0; level < kDeepLevels; ++level) {
            folder += QStringLiteral("/d");
            if (!makeFolder(folder, 0755))
                return false;
        }
        folder += QStringLiteral("/bottom");
        if (!makeFolder(folder, 0755) || !writeFile(folder + "/more", "more\n"))
            return false;
        if (!kind.contains(QLatin1String("another user")))
            return true;
        *named = folder;
        return ::chown(QFile::encodeName(folder).constData(), owner, owner) == 0;
    }
    if (kind == QLatin1String("link of root through a file inside")) {
        // Followed, it names something inside a file, which cannot be
        // looked at.
        if (linksFollowed)
            *named = file;
        return ::symlink("data/x", QFile::encodeName(source + "/through").constData()) == 0;
    }
    if (kind == QLatin1String("'..' typed after a missing name inside")) {
        // The system finds no gone/..; cleaned as text, the path names data.
        *named = source + "/gone";
        return true;
    }
    if (kind.startsWith(QLatin1String("link of root to a missing name"))) {
        // Its target is made later, such as a cache, a log or a socket.
        const bool open = kind.contains(QLatin1String("sticky"));
        const QString folder = QFileInfo(source).path() + "/drop";
        if (open && linksFollowed)
            *named = source + "/cache";
        return makeFolder(folder, open ? 01777 : 0755)
            && ::symlink(QFile::encodeName(folder + "/cache").constData(),
                         QFile::encodeName(source + "/cache").constData())
            == 0;
    }
    if (kind == QLatin1String("folder of another user inside")) {
        *named = source + "/sub";
        return makeFolder(source + "/sub", 0755) && writeFile(source + "/sub/more", "more\n")
            && ::chown(QFile::encodeName(source + "/sub").constData(), owner, owner) == 0;
    }
    // The other user's link to a file only root may read.
    const QString secret = QFileInfo(source).path() + "/secret";
    if (!writeFile(secret, "root only\n") || ::chmod(QFile::encodeName(secret).constData(), 0600) != 0)
        return false;
    if (kind == QLatin1String("link of another user inside")) {
        *named = source + "/leak";
        const QByteArray link = QFile::encodeName(source + "/leak");
        return ::symlink(QFile::encodeName(secret).constData(), link.constData()) == 0
            && ::lchown(link.constData(), owner, owner) == 0;
    }
    if (kind == QLatin1String("link of root through a folder of another user inside")) {
        // Kept as a link, it is root's choice; followed, it leads through
        // what the other user can change.
        const QString theirs = QFileInfo(source).path() + "/theirs-too";
        if (linksFollowed)
            *named = theirs;
        return makeFolder(theirs, 0755) && writeFile(theirs + "/secret", "root only\n")
            && ::chown(QFile::encodeName(theirs).constData(), owner, owner) == 0
            && ::symlink(QFile::encodeName(theirs + "/secret").constData(),
                         QFile::encodeName(source + "/leak").constData())
            == 0;
    }
    // Root's own link: what it leads to is root's choice.
    return ::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(source + "/leak").constData()) == 0;
}

// What an application folder holds besides: a program, library links, an
// icon, names with blanks and Chinese names, modes as an umask of 002 leaves
// them (root's own group holds no one else).
bool addApplicationContent(const QString& source)
{
    const QString libs = source + "/lib dir";
    const QString icons = source + QStringLiteral("/图标 icons");
    for (const QString& folder : {source + "/bin", libs, icons}) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0775) != 0)
            return false;
    }
    return QFile::copy(QStringLiteral("/bin/true"), source + "/bin/app")
        && writeFile(libs + "/libfoo.so.1.0", "lib\n") && writeFile(icons + QStringLiteral("/应用.png"), "png\n")
        && ::chmod(QFile::encodeName(libs + "/libfoo.so.1.0").constData(), 0664) == 0
        && ::symlink("libfoo.so.1.0", QFile::encodeName(libs + "/libfoo.so.1").constData()) == 0
        && ::symlink("libfoo.so.1", QFile::encodeName(libs + "/libfoo.so").constData()) == 0;
}

// What a tool did: the message boxes it showed ("title|text") and whether
// its work went ahead (its program ran, its output was written).
struct TOutcome {
    QStringList boxes;
    bool wentOn = false;
};

void answerBoxes()
{
    DMessageBox::clearNextAnswers();
    DMessageBox::takeAnsweredBoxes();
    for (int i = 0; i < 4; ++i)
        DMessageBox::setNextAnswer(QMessageBox::Ok);
}

QStringList answeredBoxes()
{
    DMessageBox::clearNextAnswers();
    QStringList texts;
    for (const DMessageBox::TBoxInfo& box : DMessageBox::takeAnsweredBoxes())
        texts.append(box.title + "|" + box.text);
    return texts;
}

// The .deb or .rpm form on appDir, with a stand-in program that succeeds.
TOutcome runPackMaker(const QString& kind, const QString& appDir, const QString& stubs)
{
    std::unique_ptr<DPackMakerWidget> maker;
    if (kind == QLatin1String("deb"))
        maker = std::make_unique<DDebPackWidget>(nullptr);
    else
        maker = std::make_unique<DRpmPackWidget>(nullptr);
    maker->init();
    maker->setToolFolder(stubs);
    maker->findChild<QLineEdit*>(QStringLiteral("editAppDir"))->setText(appDir);
    maker->findChild<QLineEdit*>(QStringLiteral("editAppName"))->setText(QStringLiteral("tool"));
    answerBoxes();
    const QString button = kind == QLatin1String("deb") ? QStringLiteral("btnCreateDebPack")
                                                        : QStringLiteral("btnCreateRpmPack");
    maker->findChild<QPushButton*>(button)->click();
    TOutcome outcome;
    const bool ended = QTest::qWaitFor([&] { return !maker->isRunning(); }, kWaitMs);
    outcome.boxes = answeredBoxes();
    outcome.wentOn = ended
        && maker->findChild<QTextEdit*>(QStringLiteral("editOutputInfo"))
               ->toPlainText()
               .contains(QStringLiteral("生成结束[处理进程返回码：0]"));
    return outcome;
}

TOutcome runSquashfsTool(const QString& source, const QString& output)
{
    DMkSquashfsPackDlg dialog(nullptr);
    dialog.init();
    const QString image = output + "/image.squashfs";
    dialog.findChild<QLineEdit*>(QStringLiteral("editSrcDir"))->setText(source);
    dialog.findChild<QLineEdit*>(QStringLiteral("editTargetFile"))->setText(image);
    answerBoxes();
    dialog.onclickHandle();
    TOutcome outcome;
    const bool ended = QTest::qWaitFor([&] { return !dialog.isHandling(); }, kWaitMs);
    outcome.boxes = answeredBoxes();
    outcome.wentOn = ended && QFileInfo(image).size() > 0;
    return outcome;
}

TOutcome runLibraryExport(bool listFile, const QString& output, const QString& library)
{
    QStringList libraries{library};
    DExportLibDlg dialog;
    dialog.setPathsOfLibs(&libraries);
    dialog.init();
    dialog.checkBoxExportInfo->setChecked(listFile);
    dialog.checkBoxCopyLibs->setChecked(!listFile);
    dialog.editExportInfoPath->setText(output + "/libsinfo.txt");
    // Missing: the export makes it, inside the folders checked.
    dialog.editCopyLibsToDirPath->setText(output + "/libs");
    answerBoxes();
    dialog.onclickExport();
    TOutcome outcome;
    const bool ended = QTest::qWaitFor([&] { return !dialog.isExporting(); }, kWaitMs);
    outcome.boxes = answeredBoxes();
    const QString written = listFile ? output + "/libsinfo.txt" : output + "/libs/" + QFileInfo(library).fileName();
    outcome.wentOn = ended && QFileInfo::exists(written);
    return outcome;
}

// What another user put at a name a tool writes, and what root owns behind
// it: a file only root may read and a folder only root may enter.
struct TVictim {
    QString file;
    QString folder;
    QByteArray bytes;
};

// Puts kind at name, owned by owner: a link to the victim's file or into its
// folder, a file open to all, or a folder.
bool placeTheirs(const QString& name, const QString& kind, uid_t owner, const TVictim& victim)
{
    const QByteArray path = QFile::encodeName(name);
    if (kind == QLatin1String("link to a root-only file") || kind == QLatin1String("link to a root-only folder")
        || kind == QLatin1String("link into a root-only folder")) {
        QString target = victim.file;
        if (kind == QLatin1String("link to a root-only folder"))
            target = victim.folder;
        else if (kind == QLatin1String("link into a root-only folder"))
            target = victim.folder + "/new";
        return ::symlink(QFile::encodeName(target).constData(), path.constData()) == 0
            && ::lchown(path.constData(), owner, owner) == 0;
    }
    if (kind == QLatin1String("file open to all"))
        return writeFile(name, "theirs\n") && ::chmod(path.constData(), 0666) == 0
            && ::chown(path.constData(), owner, owner) == 0;
    return makeFolder(name, 0755) && ::chown(path.constData(), owner, owner) == 0;
}

// The .deb form on appDir with the shipped dpkg-deb wrapper, answering Yes
// when it asks before replacing what stands at the package's name.
TOutcome runDebMakerReplacing(const QString& appDir)
{
    DDebPackWidget maker(nullptr);
    maker.init();
    maker.setToolFolder(QString::fromLocal8Bit(qgetenv("CORVANE_BINARY_DIR")));
    maker.findChild<QLineEdit*>(QStringLiteral("editAppDir"))->setText(appDir);
    maker.findChild<QLineEdit*>(QStringLiteral("editAppName"))->setText(QStringLiteral("tool"));
    DMessageBox::clearNextAnswers();
    DMessageBox::takeAnsweredBoxes();
    DMessageBox::setNextAnswer(QMessageBox::Yes);
    maker.findChild<QPushButton*>(QStringLiteral("btnCreateDebPack"))->click();
    TOutcome outcome;
    const bool ended = QTest::qWaitFor([&] { return !maker.isRunning(); }, kWaitMs);
    outcome.boxes = answeredBoxes();
    outcome.wentOn = ended
        && maker.findChild<QTextEdit*>(QStringLiteral("editOutputInfo"))
               ->toPlainText()
               .contains(QStringLiteral("生成结束[处理进程返回码：0]"));
    return outcome;
}

// The export with its worker held after the dialog's checks, while
// placeAfterCheck puts another user's entry at the name it writes.
TOutcome runLibraryExportHeld(bool listFile, const QString& name, const QString& library,
                              const std::function<bool()>& placeAfterCheck)
{
    QStringList libraries{library};
    DExportLibDlg dialog;
    DWorkerGate gate(1);
    dialog.setWorkerGate(&gate);
    dialog.setPathsOfLibs(&libraries);
    dialog.init();
    dialog.checkBoxExportInfo->setChecked(listFile);
    dialog.checkBoxCopyLibs->setChecked(!listFile);
    (listFile ? dialog.editExportInfoPath : dialog.editCopyLibsToDirPath)->setText(name);
    answerBoxes();
    dialog.onclickExport();
    TOutcome outcome;
    const bool held = QTest::qWaitFor([&] { return gate.isHolding(); }, kWaitMs);
    const bool placed = held && placeAfterCheck();
    gate.open();
    const bool ended = QTest::qWaitFor([&] { return !dialog.isExporting(); }, kWaitMs);
    outcome.boxes = answeredBoxes();
    outcome.wentOn = held && placed && ended;
    return outcome;
}

TOutcome runRpathTool(const QString& file)
{
    const QByteArray before = readFile(file);
    DSetRpathWidget widget(nullptr);
    widget.init();
    widget.findChild<QLineEdit*>(QStringLiteral("editPelfFile"))->setText(file);
    widget.findChild<QLineEdit*>(QStringLiteral("editRpath"))->setText(QStringLiteral("$ORIGIN/lib"));
    answerBoxes();
    widget.onclickModifyRpath(false);
    TOutcome outcome;
    outcome.boxes = answeredBoxes();
    outcome.wentOn = widget.findChild<QLineEdit*>(QStringLiteral("editModifyResult"))->text()
                         == QStringLiteral("修改成功")
                     && readFile(file) != before;
    return outcome;
}

TAppPackInfo appRecord(const QString& source, const QString& output)
{
    TAppPackInfo info;
    info.base.nameEng = "Demo";
    info.files.localDir = source.toStdString();
    info.other.installPkgPath = output.toStdString();
    return info;
}

TTesConfig debSetRecord(const QString& debFile, const QString& output)
{
    TTesConfig config;
    config.biz.appNameEng = "MySet";
    config.packWizardInfo.installPkgPath = output.toStdString();
    config.packWizardInfo.mapFiles["a.deb"] = debFile.toStdString();
    return config;
}

// The wizards' check before "生成", shown in the box "生成" shows.
TOutcome wizardCheck(const QString& problem)
{
    TOutcome outcome;
    if (!problem.isEmpty())
        outcome.boxes.append(QStringLiteral("错误|") + problem);
    outcome.wentOn = problem.isEmpty();
    return outcome;
}

} // namespace

class TestRootPathCheck : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir work;
    QString base;
    QString stubs;

private slots:
    void init();
    void toolsRefuse_data();
    void toolsRefuse();
    void outputNameTakenByAnotherUser_data();
    void outputNameTakenByAnotherUser();
    void exportCopiesFolderOpenToAll();
    void debControlFolderOfAnotherUser_data();
    void debControlFolderOfAnotherUser();
    void rpathFileIsLinkOfAnotherUser();
    void ordinaryUserIsNotChecked();
};

void TestRootPathCheck::init()
{
    QVERIFY(work.isValid());
    base = QFileInfo(work.path()).canonicalFilePath() + QStringLiteral("/case%1").arg(QRandomGenerator::global()->generate());
    stubs = base + "/stubs";
    QVERIFY(makeFolder(base, 0755));
    QVERIFY(makeFolder(stubs, 0755));
    for (const char* program : {"dpkg-deb", "rpmpack.sh"}) {
        const QString path = stubs + "/" + program;
        QVERIFY(writeFile(path, "#!/bin/sh\nexit 0\n"));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
}

void TestRootPathCheck::toolsRefuse_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("kind");
    const QStringList tools{"deb output",         "deb source",         "rpm output",        "rpm source",
                            "squashfs source",    "squashfs output",    "export list",       "export copies",
                            "rpath",              "app wizard source",  "app wizard output", "debset wizard source",
                            "debset wizard output"};
    const QStringList kinds{"folder of another user", "open folder on the way", "link of another user on the way",
                            "'..' after a link of another user", "root folder below a sticky open folder",
                            "root folder"};
    for (const QString& tool : tools) {
        for (const QString& kind : kinds)
            QTest::newRow(qPrintable(tool + ", " + kind)) << tool << kind;
    }
    // What the tools read, inside a folder of root's: every entry of the
    // folders read whole, and each file read.
    const QStringList readers{"deb source", "rpm source", "squashfs source", "app wizard source",
                              "export copies", "rpath", "debset wizard source"};
    const QStringList insideKinds{"file of another user inside", "file any user may write inside",
                                  "file a shared group may write inside", "files root's private group may write inside",
                                  "folder of another user inside", "link of another user inside",
                                  "link of root inside", "link of root through a folder of another user inside",
                                  "link of root to a missing name in a sticky open folder inside",
                                  "link of root to a missing name in a root folder inside",
                                  "link of root through a file inside",
                                  "deep folders with another user's at the bottom, few descriptors left inside",
                                  "deep folders of root's, few descriptors left inside"};
    // An output folder not there yet, which another user could make first
    // where anyone may add entries.
    for (const char* tool : {"export list", "export copies", "app wizard output", "debset wizard output"}) {
        QTest::addRow("%s, missing folder in a sticky open folder", tool)
            << QString(tool) << QStringLiteral("missing folder in a sticky open folder");
    }
    // The libraries are read by no other check.
    QTest::newRow("export copies, '..' typed after a root link inside") << "export copies"
                                                                        << "'..' typed after a root link inside";
    QTest::newRow("export copies, '..' typed after a missing name inside")
        << "export copies"
        << "'..' typed after a missing name inside";
    // The icon's folder is not there yet.
    QTest::newRow("app wizard icon, in a sticky open folder") << "app wizard icon" << "sticky open folder";
    QTest::newRow("app wizard icon, in a root folder") << "app wizard icon" << "root folder";
    for (const QString& tool : readers) {
        for (const QString& kind : insideKinds) {
            const bool wholeFolder = tool.endsWith(QLatin1String("source")) && !tool.startsWith(QLatin1String("debset"));
            if (wholeFolder || kind.startsWith(QLatin1String("file")))
                QTest::newRow(qPrintable(tool + ", " + kind)) << tool << kind;
        }
    }
}

void TestRootPathCheck::toolsRefuse()
{
    QFETCH(QString, tool);
    QFETCH(QString, kind);
    SKIP_UNLESS_ROOT(" to give a folder to another user");
    QString named;
    const bool inside = kind.endsWith(QLatin1String(" inside"));
    const QString place = makePlace(base, inside ? QStringLiteral("root folder") : kind, kNobody, &named);
    QVERIFY(!place.isEmpty());
    // The other folder of a tool, where nothing is refused.
    const QString clean = base + "/clean";
    QVERIFY(makeFolder(clean, 0755));
    const bool placeIsSource = tool.endsWith(QLatin1String("source"));
    const QString source = placeIsSource ? place : clean;
    const QString output = placeIsSource ? clean : place;
    QVERIFY(writeFile(source + "/data", "data\n"));
    QVERIFY(addApplicationContent(source));

    TOutcome outcome;
    bool readRefused = false;
    // The folder where another user could make a name the tool reads.
    QString makeableIn;
    // Why the check could not look at the entry named, when that stops it.
    int unseenError = 0;
    if (inside) {
        // The RPATH tool's file stands in a sticky open folder, as in /tmp.
        const QString file = tool == QLatin1String("rpath") ? base + "/sticky/prog" : source + "/data";
        if (tool == QLatin1String("rpath")) {
            QVERIFY(makeFolder(base + "/sticky", 01777));
            QVERIFY(QFile::copy(QStringLiteral("/bin/true"), file));
        }
        QVERIFY(changeInside(source, file, kind, kNobody, &named, tool == QLatin1String("app wizard source")));
        readRefused = true;
        if (kind.contains(QLatin1String("missing name in a sticky")))
            makeableIn = base + "/drop";
        if (kind == QLatin1String("link of root through a file inside"))
            unseenError = ENOTDIR;
    }
    // The tool runs with fewer descriptors left than the tree is deep.
    struct rlimit openFiles {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &openFiles) == 0);
    const rlim_t savedLimit = openFiles.rlim_cur;
    const auto restoreLimit = qScopeGuard([&openFiles, savedLimit] {
        openFiles.rlim_cur = savedLimit;
        ::setrlimit(RLIMIT_NOFILE, &openFiles);
    });
    if (kind.contains(QLatin1String("few descriptors"))) {
        openFiles.rlim_cur = std::min(savedLimit, fewDescriptorsLimit());
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &openFiles) == 0);
    }
    if (tool.startsWith(QLatin1String("deb ")) || tool.startsWith(QLatin1String("rpm "))) {
        // The package goes beside the folder.
        const QString appDir = placeIsSource ? source : output + "/app";
        // Made as the system walks the path, not cleaned as text.
        for (const QString& folder : {appDir, appDir + "/opt", appDir + "/opt/tool"})
            QVERIFY(::mkdir(QFile::encodeName(folder).constData(), 0755) == 0 || errno == EEXIST);
        QVERIFY(writeFile(appDir + "/opt/tool/data", "data\n"));
        outcome = runPackMaker(tool.section(QLatin1Char(' '), 0, 0), appDir, stubs);
        // The .deb form writes its control file before the program runs.
        if (tool.startsWith(QLatin1String("deb ")))
            QCOMPARE(QFileInfo::exists(appDir + "/DEBIAN/control"), named.isEmpty());
    } else if (tool.startsWith(QLatin1String("squashfs"))) {
        outcome = runSquashfsTool(source, output);
    } else if (tool.startsWith(QLatin1String("export"))) {
        QString library = source + "/data";
        if (kind == QLatin1String("'..' typed after a root link inside"))
            library = source + "/l/../data";
        else if (kind == QLatin1String("'..' typed after a missing name inside"))
            library = source + "/gone/../data";
        outcome = runLibraryExport(tool == QLatin1String("export list"), output, library);
    } else if (tool == QLatin1String("rpath")) {
        QVERIFY(inside || QFile::copy(QStringLiteral("/bin/true"), place + "/prog"));
        outcome = runRpathTool(inside ? base + "/sticky/prog" : place + "/prog");
    } else if (tool == QLatin1String("app wizard icon")) {
        const QString icons = base + "/icons";
        const bool open = kind == QLatin1String("sticky open folder");
        QVERIFY(makeFolder(icons, open ? 01777 : 0755));
        TAppPackInfo info = appRecord(source, output);
        info.appearance.iconPath = (icons + "/pics/icon.png").toStdString();
        if (open) {
            named = icons + "/pics/icon.png";
            makeableIn = icons;
        }
        outcome = wizardCheck(DAppPackWizard::checkBeforeCreate(info));
    } else if (tool.startsWith(QLatin1String("app wizard"))) {
        outcome = wizardCheck(DAppPackWizard::checkBeforeCreate(appRecord(source, output)));
    } else {
        outcome = wizardCheck(DDebSetStaging::checkBeforeCreate(debSetRecord(source + "/data", output)));
    }

    if (named.isEmpty()) {
        QCOMPARE(outcome.boxes, QStringList());
        QVERIFY(outcome.wentOn);
    } else {
        QString text = readRefused ? readRefusalText(named) : refusalText(named);
        if (!makeableIn.isEmpty())
            text = missingRefusalText(named, makeableIn);
        if (unseenError != 0)
            text = unseenRefusalText(named, unseenError);
        if (kind == QLatin1String("missing folder in a sticky open folder"))
            text = missingPlaceRefusalText(named, base + "/sticky");
        // A typed path is refused at its first missing name.
        if (tool == QLatin1String("app wizard icon"))
            text = missingPlaceRefusalText(makeableIn + "/pics", makeableIn);
        QCOMPARE(outcome.boxes, QStringList{QStringLiteral("错误|") + text});
        QVERIFY(!outcome.wentOn);
    }
}

// As root, another user's entry at the name a tool writes, in a folder open
// to all with the sticky bit: the tool writes its own file there and never
// through that entry, and what root owns behind it stays as it was. For the
// export the entry comes after the dialog's checks, while its worker waits.
void TestRootPathCheck::outputNameTakenByAnotherUser_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"link to a root-only file", "link into a root-only folder", "file open to all"})
        QTest::newRow(qPrintable(QStringLiteral("deb, %1").arg(kind))) << "deb" << kind;
    for (const char* kind : {"link to a root-only file", "file open to all"})
        QTest::newRow(qPrintable(QStringLiteral("export list, %1").arg(kind))) << "export list" << kind;
    for (const char* kind : {"link to a root-only folder", "folder"})
        QTest::newRow(qPrintable(QStringLiteral("export copies, %1").arg(kind))) << "export copies" << kind;
}

void TestRootPathCheck::outputNameTakenByAnotherUser()
{
    QFETCH(QString, tool);
    QFETCH(QString, kind);
    SKIP_UNLESS_ROOT(" to give an entry to another user");
    TVictim victim;
    victim.folder = base + "/rootonly";
    victim.file = victim.folder + "/secret";
    victim.bytes = "root's secret\n";
    QVERIFY(makeFolder(victim.folder, 0700));
    QVERIFY(writeFile(victim.file, victim.bytes));
    QCOMPARE(::chmod(QFile::encodeName(victim.file).constData(), 0600), 0);
    const QString sticky = base + "/sticky";
    QVERIFY(makeFolder(sticky, 01777));
    QVERIFY(writeFile(base + "/lib.so.1", "library\n"));

    QString name;
    TOutcome outcome;
    // Holds the file another user put there, to see that it is left as it was.
    int theirs = -1;
    if (tool == QLatin1String("deb")) {
        const QString appDir = sticky + "/tool";
        QVERIFY(makeFolder(appDir, 0755));
        QVERIFY(QDir().mkpath(appDir + "/opt/tool"));
        QVERIFY(writeFile(appDir + "/opt/tool/data", "data\n"));
        name = sticky + "/tool_1.0.0_all.deb";
        QVERIFY(placeTheirs(name, kind, kNobody, victim));
        theirs = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        outcome = runDebMakerReplacing(appDir);
        QVERIFY(outcome.wentOn);
    } else {
        const bool listFile = tool == QLatin1String("export list");
        name = sticky + (listFile ? "/libsinfo.txt" : "/libs");
        outcome = runLibraryExportHeld(listFile, name, base + "/lib.so.1", [&] {
            const bool placed = placeTheirs(name, kind, kNobody, victim);
            theirs = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            return placed;
        });
        QVERIFY(outcome.wentOn);
        QCOMPARE(outcome.boxes, QStringList());
    }

    QCOMPARE(readFile(victim.file), victim.bytes);
    QCOMPARE(QDir(victim.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{"secret"});
    if (theirs >= 0) {
        struct stat held;
        QCOMPARE(::fstat(theirs, &held), 0);
        QByteArray bytes(64, '\0');
        bytes.truncate(static_cast<int>(::pread(theirs, bytes.data(), bytes.size(), 0)));
        ::close(theirs);
        if (S_ISREG(held.st_mode)) {
            QCOMPARE(bytes, QByteArray("theirs\n"));
            QCOMPARE(held.st_uid, kNobody);
        }
    }
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(name).constData(), &st), 0);
    if (tool == QLatin1String("export copies")) {
        // The copies went nowhere: not through the link, not into the folder.
        QVERIFY(!QFileInfo::exists(name + "/lib.so.1"));
        QCOMPARE(st.st_uid, kNobody);
        return;
    }
    // The name now holds root's own file.
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_uid, uid_t(0));
    if (tool == QLatin1String("deb"))
        QVERIFY(readFile(name).startsWith("!<arch>\n"));
    else
        QCOMPARE(readFile(name), QFile::encodeName(base + "/lib.so.1"));
}

// The copies go into their folder under the libraries' own names, so an
// existing one must not be open to other users, even with the sticky bit.
void TestRootPathCheck::exportCopiesFolderOpenToAll()
{
    SKIP_UNLESS_ROOT(": the rule holds for root only");
    QVERIFY(writeFile(base + "/lib.so.1", "library\n"));
    QVERIFY(makeFolder(base + "/libs", 01777));
    const TOutcome outcome = runLibraryExport(false, base, base + "/lib.so.1");
    QCOMPARE(outcome.boxes, QStringList{QStringLiteral("错误|") + refusalText(base + "/libs")});
    QVERIFY(!outcome.wentOn);
}

// A DEBIAN folder older than the form, in a folder of root's, is still a
// place where another user can put a link where the control file goes: when
// it is another user's, and when it is open to all, with the sticky bit or not.
void TestRootPathCheck::debControlFolderOfAnotherUser_data()
{
    QTest::addColumn<uid_t>("owner");
    QTest::addColumn<int>("mode");
    // DEBIAN is root's link to that folder, which the whole-folder read
    // keeps as a link.
    QTest::addColumn<bool>("linked");
    QTest::newRow("another user's") << kNobody << 0755 << false;
    QTest::newRow("root's, open to all with the sticky bit") << uid_t(0) << 01777 << false;
    QTest::newRow("root's link to root's folder open to all with the sticky bit") << uid_t(0) << 01777 << true;
}

void TestRootPathCheck::debControlFolderOfAnotherUser()
{
    QFETCH(uid_t, owner);
    QFETCH(int, mode);
    QFETCH(bool, linked);
    SKIP_UNLESS_ROOT(" to give a folder to another user");
    const QString appDir = base + "/app";
    QVERIFY(makeFolder(appDir, 0755));
    const QString folder = linked ? base + "/shared" : appDir + "/DEBIAN";
    QVERIFY(makeFolder(folder, static_cast<mode_t>(mode)));
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), owner, owner), 0);
    if (linked)
        QCOMPARE(::symlink(QFile::encodeName(folder).constData(), QFile::encodeName(appDir + "/DEBIAN").constData()), 0);
    const TOutcome outcome = runPackMaker(QStringLiteral("deb"), appDir, stubs);
    // A folder is read whole first, and refused there; through the link the
    // control file's name is one another user could make first.
    const QString text =
        linked ? missingPlaceRefusalText(folder + "/control", folder) : readRefusalText(folder);
    QCOMPARE(outcome.boxes, QStringList{QStringLiteral("错误|") + text});
    QVERIFY(!QFileInfo::exists(folder + "/control"));
}

// The file the RPATH tool rewrites may not be another user's link either.
void TestRootPathCheck::rpathFileIsLinkOfAnotherUser()
{
    SKIP_UNLESS_ROOT(" to give a link to another user");
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), base + "/true"));
    const QByteArray link = QFile::encodeName(base + "/prog");
    QCOMPARE(::symlink("true", link.constData()), 0);
    QCOMPARE(::lchown(link.constData(), kNobody, kNobody), 0);
    const QByteArray before = readFile(base + "/true");
    const TOutcome outcome = runRpathTool(base + "/prog");
    QCOMPARE(outcome.boxes, QStringList{QStringLiteral("错误|") + refusalText(base + "/prog")});
    QCOMPARE(readFile(base + "/true"), before);
}

// As an ordinary user the places that root refuses pass the same checks: in a
// child that has become nobody when the test runs as root.
void TestRootPathCheck::ordinaryUserIsNotChecked()
{
    const bool root = geteuid() == 0;
    // The other user is a third one, so that nobody does not own the places.
    const uid_t other = 1234;
    QStringList places;
    for (const QString kind : {"folder of another user", "open folder on the way", "link of another user on the way",
                               "file of another user inside"}) {
        if (!root && kind != QLatin1String("open folder on the way"))
            continue;
        QString named;
        const bool inside = kind.endsWith(QLatin1String(" inside"));
        const QString place = makePlace(base, inside ? QStringLiteral("root folder") : kind, other, &named);
        QVERIFY(!place.isEmpty());
        QVERIFY(writeFile(place + "/data", "data\n"));
        if (inside)
            QVERIFY(changeInside(place, place + "/data", kind, other, &named, true));
        places.append(place);
    }
    // Each check, as the user that runs it: 0 when none refuses anything.
    const auto checkAll = [&places]() {
        int refused = 0;
        for (const QString& place : places) {
            refused += DRootPathCheck::refusal({place}).isEmpty() ? 0 : 1;
            refused += DRootInputCheck::refusal({place}, DRootInputCheck::ELinks::followed, {place + "/data"}).isEmpty()
                ? 0
                : 1;
            refused += DAppPackWizard::checkBeforeCreate(appRecord(place, place)).isEmpty() ? 0 : 1;
            refused += DDebSetStaging::checkBeforeCreate(debSetRecord(place + "/data", place)).isEmpty() ? 0 : 1;
        }
        return refused;
    };
    if (!root) {
        QCOMPARE(checkAll(), 0);
        return;
    }
    QCOMPARE(::chmod(QFile::encodeName(work.path()).constData(), 0755), 0);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(100);
        _exit(std::min(checkAll(), 99));
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    // The same places are refused by root.
    for (const QString& place : places) {
        QVERIFY(!DRootPathCheck::refusal({place}).isEmpty()
                || !DRootInputCheck::refusal({place}, DRootInputCheck::ELinks::followed, {}).isEmpty());
    }
}

QTEST_MAIN(TestRootPathCheck)
#include "TestRootPathCheck.moc"
