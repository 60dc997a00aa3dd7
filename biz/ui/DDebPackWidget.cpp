/*
 * Fills the shared pack-maker widget with the .deb form and the rules for turning that form into a
 * dpkg-deb run. The slots pass button clicks and process signals on to the base class's
 * createPack, readyReadOutput, finishedPack and openOutFilePath. producePackInfo, an override of
 * the base, runs produceDebFileInfo and then produceDebControlInfo, and stops at the first
 * failure. produceDebFileInfo reads and checks the form into the str fields, and
 * produceDebControlInfo writes DEBIAN/control from those fields unless the folder already holds
 * one.
 */
#include "biz/ui/DDebPackWidget.h"

#include "biz/ui/DPackProcess.h"
#include "biz/util/DMadePath.h"
#include "biz/util/DRootPathCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// These are the texts the base widget shows for this kind of pack; programName is dpkg-deb, which
// matches the arguments built in programArguments.
DPackMakerWidget::TTexts debTexts()
{
    DPackMakerWidget::TTexts texts;
    texts.kind = QStringLiteral("deb");
    texts.objectStem = QStringLiteral("Deb");
    texts.guidelineText = QStringLiteral("点击查看deb包制作规范");
    texts.guidelineUrl = QStringLiteral("https://www.debian.org/doc/debian-policy/");
    texts.programName = QStringLiteral("dpkg-deb");
    return texts;
}

// These are the characters nameUsesOnly accepts in a package name: lower-case letters, digits and
// "+-.". An upper-case letter or a space is refused.
const char* const debNameBytes = "abcdefghijklmnopqrstuvwxyz0123456789+-.";

} // namespace

DDebPackWidget::DDebPackWidget(QWidget* parent)
    : DPackMakerWidget(parent, debTexts())
{
}

void DDebPackWidget::initFormRows(QGridLayout* grid)
{
    // The form fills grid rows 0 to 5, and the description editor spans two rows from row 5.
    editAppArch->setPlaceholderText(QStringLiteral("例如：all、amd64、arm64、loongarch64"));
    grid->addWidget(newLabel(QStringLiteral("* 应用软件名（英文，用于安装包名等）")), 0, 0);
    grid->addWidget(editAppName, 0, 1);
    grid->addWidget(newLabel(QStringLiteral("应用软件版本号（可选的）")), 1, 0);
    grid->addWidget(editAppVersion, 1, 1);
    grid->addWidget(newLabel(QStringLiteral("应用软件架构（可选的）")), 2, 0);
    grid->addWidget(editAppArch, 2, 1);
    grid->addWidget(newLabel(QStringLiteral("应用软件维护者（可选的）")), 3, 0);
    grid->addWidget(editAppMaintainer, 3, 1);
    grid->addWidget(newLabel(QStringLiteral("E-mail（可选的）")), 4, 0);
    grid->addWidget(editAppEmail, 4, 1);
    grid->addWidget(newLabel(QStringLiteral("应用软件描述")), 5, 0);
    grid->addWidget(editAppDesc, 5, 1, 2, 1);
}

void DDebPackWidget::initConnect()
{
    // The base connections are made first, then the two buttons of this form.
    DPackMakerWidget::initConnect();
    connect(btnCreatePack, &QPushButton::clicked, this, &DDebPackWidget::onclickCreateDebPack);
    connect(btnOpenOutFilePath, &QPushButton::clicked, this, &DDebPackWidget::onclickOpenOutDebFilePath);
}

void DDebPackWidget::initBiz()
{
    // The base is called first because processPack is used right after it, so it must exist by
    // then.
    DPackMakerWidget::initBiz();
    connect(processPack, &QProcess::readyReadStandardOutput, this, &DDebPackWidget::readyReadStandardOutputDebPack);
    // QOverload selects the finished(int, ExitStatus) signal from QProcess's overloads.
    connect(processPack, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &DDebPackWidget::finishedDebPack);
}

void DDebPackWidget::onclickCreateDebPack(bool /*bChecked*/)
{
    createPack();
}

void DDebPackWidget::finishedDebPack(int exitCode, QProcess::ExitStatus /*exitStatus*/)
{
    // Only the exit code reaches finishedPack; the exit status is dropped here.
    finishedPack(exitCode);
}

void DDebPackWidget::readyReadStandardOutputDebPack()
{
    readyReadOutput();
}

void DDebPackWidget::onclickOpenOutDebFilePath()
{
    openOutFilePath();
}

bool DDebPackWidget::producePackInfo()
{
    // The && stops at the first failure, so the control file is never written from a form that
    // failed its checks.
    return produceDebFileInfo() && produceDebControlInfo();
}

QString DDebPackWidget::packFileName() const
{
    // This is the name built by produceDebFileInfo, and it is empty until that method has run.
    return strDebFileName;
}

QStringList DDebPackWidget::programArguments() const
{
    // The tool runs as "dpkg-deb -v -b <app folder> <output>": it builds verbosely from strAppDir
    // into packOutputPath.
    return {QStringLiteral("-v"), QStringLiteral("-b"), strAppDir, packOutputPath()};
}

// dpkg-deb creates the name it is given, following a link that stands there.
bool DDebPackWidget::writesThroughPrivateFolder() const
{
    return true;
}

// Example: {"  a ", "", " b"} gives {"a", "", "b"}, while {" ", ""} gives {"", "", "空白的说明"}. An
// empty editor list gives {"空白的说明"}.
QStringList DDebPackWidget::descriptionLines(const QStringList& editorLines)
{
    QStringList lines;
    bool allBlank = true;
    for (const QString& line : editorLines) {
        lines.append(line.trimmed());
        // allBlank stays true only while every trimmed line so far is empty, and it starts true
        // for an empty list.
        allBlank = allBlank && lines.last().isEmpty();
    }
    if (allBlank)
        lines.append(QStringLiteral("空白的说明"));
    return lines;
}

// Values are inserted unescaped, so the caller must keep line breaks out of the single-line
// fields. Example: the description {"first", "", "third"} becomes "Description:   first\n .\n
// third\n".
QByteArray DDebPackWidget::controlContent(const TControlFields& fields)
{
    QString text;
    text += QStringLiteral("Package: %1\n").arg(fields.name);
    text += QStringLiteral("Version: %1\n").arg(fields.version);
    text += QStringLiteral("Architecture: %1\n").arg(fields.arch);
    text += QStringLiteral("Maintainer: %1 <%2>\n").arg(fields.maintainer, fields.email);
    text += QStringLiteral("Description: ");
    for (int i = 0; i < fields.description.size(); ++i) {
        const QString& entry = fields.description.at(i);
        // A continuation line of blanks only makes dpkg-deb refuse the file;
        // " ." is how a control file spells an empty line.
        if (i > 0 && entry.isEmpty())
            text += QStringLiteral(" .\n");
        else
            text += QStringLiteral("  %1\n").arg(entry);
    }
    // An empty line follows the last field.
    text += QLatin1Char('\n');
    // The text is UTF-8 encoded, so non-ASCII maintainers and descriptions are written as they
    // are.
    return text.toUtf8();
}

bool DDebPackWidget::produceDebFileInfo()
{
    // The name is checked before any default is chosen, because it is the only field that has no
    // default.
    strAppName = editAppName->text();
    if (strAppName.isEmpty()) {
        showError(QStringLiteral("应用软件名字段不能为空"));
        return false;
    }
    if (!nameUsesOnly(strAppName, debNameBytes)) {
        showError(QStringLiteral("应用软件名必需由[a-z][0-9]+-.字符构成"));
        return false;
    }
    // When textOr falls back to its defaults, the name foo yields the file name foo_1.0.0_all.deb.
    strAppVersion = textOr(editAppVersion, QStringLiteral("1.0.0"));
    strAppArch = textOr(editAppArch, QStringLiteral("all"));
    strDebFileName = QStringLiteral("%1_%2_%3.deb").arg(strAppName, strAppVersion, strAppArch);
    strAppMaintainer = textOr(editAppMaintainer, QStringLiteral("none"));
    strAppEmail = textOr(editAppEmail, PlaceholderEmail);
    // A line break would start a field of its own in the control file.
    static const QStringList captions = {QStringLiteral("应用软件版本号"), QStringLiteral("应用软件架构"),
                                         QStringLiteral("应用软件维护者"), QStringLiteral("E-mail")};
    // indexOfMultiLine gives the index of the first value that holds a line break, and captions is
    // in the same order so it can name that field. The name needs no such check, because its
    // allowed characters include no line break.
    const int multiLine = indexOfMultiLine({strAppVersion, strAppArch, strAppMaintainer, strAppEmail});
    if (multiLine >= 0) {
        showError(QStringLiteral("%1不能包含换行符").arg(captions.at(multiLine)));
        return false;
    }
    // Description lines may span many lines, because controlContent writes them as continuation
    // lines.
    itemsOfDescription = descriptionLines(descriptionEditorLines());
    return true;
}

bool DDebPackWidget::produceDebControlInfo()
{
    const QString debianDir = strAppDir + QStringLiteral("/DEBIAN");
    const QString controlPath = debianDir + QStringLiteral("/control");
    // The control file goes into a folder that may be older than the form:
    // as root its path must be no other user's, nor a link of one.
    const QString refused = DRootPathCheck::refusal({controlPath});
    if (!refused.isEmpty()) {
        showError(refused);
        return false;
    }
    // An existing control file is kept as it is, and the form's values are not written into it;
    // the path check above still applies.
    if (QFileInfo(controlPath).isFile())
        return true;

    // Made, or entered, and written through descriptors: as root the folder
    // may not be one another user can add entries to, the sticky bit
    // notwithstanding, nor be put in place by one after the check above.
    // A folder made here gets 0755 whatever the umask: dpkg-deb refuses a
    // control folder that others cannot read.
    DMadePath debian = DMadePath::openForWritingInto(debianDir);
    // When opening fails, refusalNaming reports a folder another user could change if one is
    // found. Otherwise the generic message is shown.
    if (!debian.isOpen()) {
        const QString changeable = DRootPathCheck::refusalNaming(debian.changeableFolder());
        showError(changeable.isEmpty() ? QStringLiteral("在应用软件目录下创建DEBIAN目录失败") : changeable);
        return false;
    }
    // The file is created relative to the opened folder's descriptor rather than by path, and a
    // negative descriptor means failure.
    const int fd = debian.folder().createFile(QStringLiteral("control"), O_RDWR, 0644);
    if (fd < 0) {
        showError(QStringLiteral("在应用软件目录下的DEBIAN目录里，创建control文件失败"));
        return false;
    }
    QFile control;
    // AutoCloseHandle gives the descriptor to the QFile, so close() releases it.
    control.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle);
    ::fchmod(fd, 0644);
    const QByteArray content = controlContent(
        {strAppName, strAppVersion, strAppArch, strAppMaintainer, strAppEmail, itemsOfDescription});
    // A short write or a failed flush counts as failure, and the file is closed before the error
    // is shown.
    if (control.write(content) != content.size() || !control.flush()) {
        control.close();
        showError(QStringLiteral("在应用软件目录下的DEBIAN/control文件里，写入信息失败"));
        return false;
    }
    control.close();
    return true;
}
