/*
 * Fits the shared package-maker widget to rpm. It supplies the texts the base is built with, adds
 * release, vendor and web-address fields to the form, and turns the form into the script's
 * arguments. produceRpmFileInfo reads and checks the fields in a fixed order and fills the str
 * members that packFileName and programArguments return. The first failing check shows its message
 * and returns false; members set before it keep their new values. The slots only forward to the
 * base's createPack, finishedPack, readyReadOutput and openOutFilePath.
 */
#include "biz/ui/DRpmPackWidget.h"

#include "biz/ui/DPackProcess.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <unistd.h>

const QString DRpmPackWidget::PlaceholderUrl = QStringLiteral("example.com");

namespace {

DPackMakerWidget::TTexts rpmTexts()
{
    DPackMakerWidget::TTexts texts;
    texts.kind = QStringLiteral("rpm");
    texts.objectStem = QStringLiteral("Rpm");
    texts.guidelineText = QStringLiteral("点击查看rpm包制作规范");
    texts.guidelineUrl = QStringLiteral("https://rpm-packaging-guide.github.io/");
    texts.programName = QStringLiteral("rpmpack.sh");
    return texts;
}

// No ".": rpm file names separate version and architecture with it.
const char* const rpmNameBytes = "abcdefghijklmnopqrstuvwxyz0123456789+-";
// What rpm itself allows in a version or release, none of it special to its
// macros, which expand these again after the spec is read; an architecture is
// one plain word. The script refuses anything else as well.
const char* const rpmVersionBytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+~^";
const char* const rpmArchBytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";

// The longest single argument the kernel passes to a program (MAX_ARG_STRLEN,
// 32 pages, its terminating zero byte included).
qint64 longestArgument()
{
    // With 4096-byte pages this is 4096 * 32 - 1 = 131071 bytes: the argument's own bytes, leaving
    // room for its terminating zero.
    return qint64(::sysconf(_SC_PAGESIZE)) * 32 - 1;
}

} // namespace

DRpmPackWidget::DRpmPackWidget(QWidget* parent)
    : DPackMakerWidget(parent, rpmTexts())
{
}

void DRpmPackWidget::initFormRows(QGridLayout* grid)
{
    editAppRelease = newLineEdit(QStringLiteral("editAppRelease"), QStringLiteral("通常为整数, 例如: 2"), 12);
    // QRegularExpressionValidator accepts only a full match, so the field takes digits or nothing;
    // the "$" adds no further rule.
    editAppRelease->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*$")), editAppRelease));
    editAppVendor = newLineEdit(QStringLiteral("editAppVendor"), QString(), 0);
    editAppUrl = newLineEdit(QStringLiteral("editAppUrl"), QString(), 0);
    editAppArch->setPlaceholderText(QStringLiteral("例如：noarch、x86_64、aarch64、loongarch64"));

    grid->addWidget(newLabel(QStringLiteral("* 应用软件名（英文，用于安装包名等）")), 0, 0);
    grid->addWidget(editAppName, 0, 1);
    grid->addWidget(newLabel(QStringLiteral("应用软件版本号（可选的）")), 1, 0);
    grid->addWidget(editAppVersion, 1, 1);
    grid->addWidget(newLabel(QStringLiteral("软件发布序列号（可选的）")), 2, 0);
    grid->addWidget(editAppRelease, 2, 1);
    grid->addWidget(newLabel(QStringLiteral("应用软件架构（可选的）")), 3, 0);
    grid->addWidget(editAppArch, 3, 1);
    grid->addWidget(newLabel(QStringLiteral("应用软件维护者（可选的）")), 4, 0);
    grid->addWidget(editAppMaintainer, 4, 1);
    grid->addWidget(newLabel(QStringLiteral("E-mail（可选的）")), 5, 0);
    grid->addWidget(editAppEmail, 5, 1);
    grid->addWidget(newLabel(QStringLiteral("应用开发商（可选的）")), 6, 0);
    grid->addWidget(editAppVendor, 6, 1);
    grid->addWidget(newLabel(QStringLiteral("应用开始商网址（可选的）")), 7, 0);
    grid->addWidget(editAppUrl, 7, 1);
    grid->addWidget(newLabel(QStringLiteral("应用软件描述（可选的）")), 8, 0);
    // The description editor spans two grid rows, 8 and 9.
    grid->addWidget(editAppDesc, 8, 1, 2, 1);
}

void DRpmPackWidget::initConnect()
{
    // The base connections come first; these two only add the rpm-specific handlers for the base's
    // buttons.
    DPackMakerWidget::initConnect();
    connect(btnCreatePack, &QPushButton::clicked, this, &DRpmPackWidget::onclickCreateRpmPack);
    connect(btnOpenOutFilePath, &QPushButton::clicked, this, &DRpmPackWidget::onclickOpenOutRpmFilePath);
}

void DRpmPackWidget::initBiz()
{
    DPackMakerWidget::initBiz();
    connect(processPack, &QProcess::readyReadStandardOutput, this, &DRpmPackWidget::readyReadStandardOutputRpmPack);
    // Output and the end of the packing process reach the base through the forwarding slots below.
    connect(processPack, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &DRpmPackWidget::finishedRpmPack);
}

void DRpmPackWidget::onclickCreateRpmPack(bool /*bChecked*/)
{
    createPack();
}

// The exit status is dropped, so a crashed script is reported only through its exit code.
void DRpmPackWidget::finishedRpmPack(int exitCode, QProcess::ExitStatus /*exitStatus*/)
{
    finishedPack(exitCode);
}

void DRpmPackWidget::readyReadStandardOutputRpmPack()
{
    readyReadOutput();
}

void DRpmPackWidget::onclickOpenOutRpmFilePath()
{
    openOutFilePath();
}

bool DRpmPackWidget::producePackInfo()
{
    return produceRpmFileInfo();
}

QString DRpmPackWidget::packFileName() const
{
    return strRpmFileName;
}

QStringList DRpmPackWidget::programArguments() const
{
    // The script reads these by position, so the order must not change. The e-mail is passed only
    // inside strAppPackager, never on its own.
    return {strAppDir, strAppName, strAppVersion, strAppRelease, strAppArch,
            strAppVendor, strAppPackager, strAppUrl, strAppDescription};
}

QString DRpmPackWidget::descriptionArgument(const QStringList& editorLines)
{
    // Example: the lines " a " and "b\c" give a\nb\\c\n, where each \n is a backslash and an n. A
    // blank line between non-blank ones still adds its own \n.
    QString joined;
    bool allBlank = true;
    for (const QString& line : editorLines) {
        QString trimmed = line.trimmed();
        // Stays true only while every trimmed line is empty, so an empty list also yields the
        // stock text.
        allBlank = allBlank && trimmed.isEmpty();
        // The script reads "\\" as one backslash, so a typed "\n" stays text.
        joined += trimmed.replace(QLatin1Char('\\'), QStringLiteral("\\\\")) + QStringLiteral("\\n");
    }
    return allBlank ? QStringLiteral("空白的说明") : joined;
}

bool DRpmPackWidget::produceRpmFileInfo()
{
    strAppName = editAppName->text();
    if (strAppName.isEmpty()) {
        showError(QStringLiteral("应用软件名字段不能为空"));
        return false;
    }
    if (!nameUsesOnly(strAppName, rpmNameBytes)) {
        showError(QStringLiteral("应用软件名必需由[a-z][0-9]+-字符构成"));
        return false;
    }
    strAppVersion = textOr(editAppVersion, QStringLiteral("1.0.0"));
    // "-" is already outside rpmVersionBytes; this earlier test gives that case its own message.
    if (strAppVersion.contains(QLatin1Char('-'))) {
        showError(QStringLiteral("应用软件版本号，不能包含-字符"));
        return false;
    }
    if (!nameUsesOnly(strAppVersion, rpmVersionBytes)) {
        showError(QStringLiteral("应用软件版本号只能由字母、数字和._+~^字符构成"));
        return false;
    }
    strAppRelease = textOr(editAppRelease, QStringLiteral("1"));
    if (strAppRelease.contains(QLatin1Char('-'))) {
        showError(QStringLiteral("应用软件发布序列号，不能包含-字符"));
        return false;
    }
    if (!nameUsesOnly(strAppRelease, rpmVersionBytes)) {
        showError(QStringLiteral("应用软件发布序列号只能由字母、数字和._+~^字符构成"));
        return false;
    }
    strAppArch = textOr(editAppArch, QStringLiteral("noarch"));
    if (!nameUsesOnly(strAppArch, rpmArchBytes)) {
        showError(QStringLiteral("应用软件架构只能由字母、数字和_字符构成"));
        return false;
    }
    // rpm writes the architecture in lower case: the file would get another name.
    if (strAppArch != strAppArch.toLower()) {
        showError(QStringLiteral("应用软件架构必须用小写字母书写，例如noarch、x86_64"));
        return false;
    }
    // Example: name "demo" with version, release and architecture left empty gives, with the
    // defaults passed to textOr, "demo-1.0.0-1.noarch.rpm".
    strRpmFileName = QStringLiteral("%1-%2-%3.%4.rpm").arg(strAppName, strAppVersion, strAppRelease, strAppArch);
    strAppVendor = textOr(editAppVendor, QStringLiteral("none"));
    const QString maintainer = textOr(editAppMaintainer, QStringLiteral("none"));
    strAppEmail = textOr(editAppEmail, PlaceholderEmail);
    // Yields "maintainer <e-mail>". An empty e-mail field falls back to the base's
    // PlaceholderEmail.
    strAppPackager = QStringLiteral("%1 <%2>").arg(maintainer, strAppEmail);
    strAppUrl = textOr(editAppUrl, PlaceholderUrl);
    // Each of these becomes one line of the package's build description.
    static const QStringList captions = {QStringLiteral("应用软件版本号"), QStringLiteral("软件发布序列号"),
                                         QStringLiteral("应用软件架构"),   QStringLiteral("应用开发商"),
                                         QStringLiteral("应用软件维护者"), QStringLiteral("E-mail"),
                                         QStringLiteral("应用开始商网址")};
    // The result indexes captions, so this list and captions must keep the same order. A negative
    // value means no line break was found.
    const int multiLine =
        indexOfMultiLine({strAppVersion, strAppRelease, strAppArch, strAppVendor, maintainer, strAppEmail, strAppUrl});
    if (multiLine >= 0) {
        showError(QStringLiteral("%1不能包含换行符").arg(captions.at(multiLine)));
        return false;
    }
    // A zero character would end the argument there, silently.
    const QStringList editorLines = descriptionEditorLines();
    // Parallel to zeroCaptions below. Name, version, release and architecture already passed their
    // byte lists, which hold no zero character.
    const QStringList texts = {strAppVendor, maintainer, strAppEmail, strAppUrl, editorLines.join(QLatin1Char('\n'))};
    int withZero = 0;
    // Stops at the first text holding a zero character, or at texts.size() when none does.
    while (withZero < texts.size() && !texts.at(withZero).contains(QChar(0)))
        ++withZero;
    if (withZero < texts.size()) {
        static const QStringList zeroCaptions = {QStringLiteral("应用开发商"), QStringLiteral("应用软件维护者"),
                                                 QStringLiteral("E-mail"), QStringLiteral("应用开始商网址"),
                                                 QStringLiteral("应用软件描述")};
        showError(QStringLiteral("%1不能包含空字符（U+0000）").arg(zeroCaptions.at(withZero)));
        return false;
    }
    strAppDescription = descriptionArgument(editorLines);
    // The limit is counted in the local 8-bit encoding, the bytes the program actually receives.
    // Under a UTF-8 locale each CJK character counts as three bytes.
    if (strAppDescription.toLocal8Bit().size() > longestArgument()) {
        showError(QStringLiteral("应用软件描述太长，超过了一个命令行参数的上限（%1字节）").arg(longestArgument()));
        return false;
    }
    return true;
}
