/*
 * A form that collects an application folder and package fields, then runs an external packing
 * program from toolFolder as a DPackProcess child. The child's merged output streams into a
 * read-only text view. createPack validates the folder and picks the output folder (the
 * application folder's parent, else /tmp). It asks before overwriting, makes a private output
 * folder where the kind needs one, and starts the child. Every run ends in endRun, called from
 * finishedPack or from onStartError when the child cannot start. Destruction ends the child's
 * group and discards unfinished output.
 */
#include "biz/ui/DPackMakerWidget.h"

#include "biz/ui/DClearLibraryPath.h"
#include "biz/ui/DErrorBox.h"
#include "biz/ui/DPackProcess.h"
#include "biz/util/DRootInputCheck.h"
#include "biz/util/DRootPathCheck.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTextBlock>
#include <QTextCodec>
#include <QTextDecoder>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <cstring>

const QString DPackMakerWidget::PlaceholderEmail = QStringLiteral("none@example.com");

namespace {
const int sectionSpacing = 20;
// A child that ignores TERM this long is killed.
const int endGraceMs = 3000;
// Shown as the exit code when the child never started; a normal exit gives 0 to 255, so -1 is
// never mistaken for a program result.
const int exitCodeNotStarted = -1;
} // namespace

// toolFolder starts as the running program's own folder; setToolFolder can change it before a run.
DPackMakerWidget::DPackMakerWidget(QWidget* parent, TTexts texts)
    : DBizWidget(parent)
    , texts(std::move(texts))
    , toolFolder(QCoreApplication::applicationDirPath())
{
}

DPackMakerWidget::~DPackMakerWidget()
{
    // Ends a run still in progress and discards its unfinished output before the child process
    // object, a child of this widget, is destroyed.
    stopRunAndDiscard();
}

void DPackMakerWidget::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DPackMakerWidget::closeBiz()
{
}

QLineEdit* DPackMakerWidget::newLineEdit(const QString& name, const QString& placeholder, int maxLength)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    // A length of 0 or less keeps QLineEdit's default limit.
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    return edit;
}

QLabel* DPackMakerWidget::newLabel(const QString& text)
{
    return new QLabel(text, this);
}

void DPackMakerWidget::initWidgets()
{
    auto* layout = new QVBoxLayout(this);

    // Both the link target and its text are HTML-escaped, so neither can break the anchor markup
    // of this rich-text label.
    auto* labelGuideline = newLabel(QStringLiteral("<a href=\"%1\" style=\"color: blue; text-decoration: none;\">%2</a>")
                                        .arg(texts.guidelineUrl.toHtmlEscaped(), texts.guidelineText.toHtmlEscaped()));
    labelGuideline->setObjectName(QStringLiteral("labelGuideline"));
    labelGuideline->setTextFormat(Qt::RichText);
    // The label does not open links itself; the lambda below opens them while the guard is alive.
    labelGuideline->setOpenExternalLinks(false);
    connect(labelGuideline, &QLabel::linkActivated, this, [](const QString& link) {
        DClearLibraryPath guard;
        QDesktopServices::openUrl(QUrl(link));
    });
    auto* rowGuideline = new QHBoxLayout;
    rowGuideline->addWidget(labelGuideline);
    rowGuideline->addStretch();
    layout->addLayout(rowGuideline);

    editAppDir = newLineEdit(QStringLiteral("editAppDir"), QString(), 0);
    btnSelAppDir = new QPushButton(QStringLiteral("选择..."), this);
    btnSelAppDir->setObjectName(QStringLiteral("btnSelAppDir"));
    auto* rowAppDir = new QHBoxLayout;
    rowAppDir->addWidget(newLabel(QStringLiteral("* 应用软件目录")));
    rowAppDir->addWidget(editAppDir, 1);
    rowAppDir->addWidget(btnSelAppDir);
    layout->addLayout(rowAppDir);
    layout->addSpacing(sectionSpacing);

    editAppName = newLineEdit(QStringLiteral("editAppName"), QStringLiteral("例如：myapp"), 64);
    editAppVersion = newLineEdit(QStringLiteral("editAppVersion"), QStringLiteral("例如：1.0.0"), 64);
    editAppArch = newLineEdit(QStringLiteral("editAppArch"), QString(), 0);
    editAppMaintainer = newLineEdit(QStringLiteral("editAppMaintainer"), QStringLiteral("例如：norwen"), 64);
    editAppEmail = newLineEdit(QStringLiteral("editAppEmail"), QStringLiteral("例如：norwen@example.com"), 254);
    // Only a hint: incomplete text can always be typed, and is used as typed.
    editAppEmail->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral(".+@.+")), editAppEmail));
    editAppDesc = new QPlainTextEdit(this);
    editAppDesc->setObjectName(QStringLiteral("editAppDesc"));
    auto* grid = new QGridLayout;
    initFormRows(grid);
    layout->addLayout(grid);

    layout->addSpacing(sectionSpacing);
    // texts.kind goes into visible text and texts.objectStem into object names, so for a stem "X"
    // the button is named "btnCreateXPack".
    btnCreatePack = new QPushButton(QStringLiteral("创建%1包").arg(texts.kind), this);
    btnCreatePack->setObjectName(QStringLiteral("btnCreate%1Pack").arg(texts.objectStem));
    auto* rowCreate = new QHBoxLayout;
    rowCreate->addStretch();
    rowCreate->addWidget(btnCreatePack);
    layout->addLayout(rowCreate);

    layout->addSpacing(sectionSpacing);
    auto* rowOutputLabel = new QHBoxLayout;
    rowOutputLabel->addWidget(newLabel(QStringLiteral("输出信息")));
    rowOutputLabel->addStretch();
    layout->addLayout(rowOutputLabel);

    editOutputInfo = new QTextEdit(this);
    editOutputInfo->setObjectName(QStringLiteral("editOutputInfo"));
    editOutputInfo->setReadOnly(true);
    auto* rowOutput = new QHBoxLayout;
    rowOutput->addWidget(editOutputInfo, 1);
    layout->addLayout(rowOutput, 1);

    editOutFilePath = newLineEdit(QStringLiteral("editOut%1FilePath").arg(texts.objectStem), QString(), 0);
    editOutFilePath->setReadOnly(true);
    btnOpenOutFilePath = new QPushButton(QStringLiteral("打开目录"), this);
    btnOpenOutFilePath->setObjectName(QStringLiteral("btnOpenOut%1FilePath").arg(texts.objectStem));
    auto* rowResult = new QHBoxLayout;
    rowResult->addWidget(newLabel(QStringLiteral("%1文件").arg(texts.kind)));
    rowResult->addWidget(editOutFilePath, 1);
    rowResult->addWidget(btnOpenOutFilePath);
    layout->addLayout(rowResult);
}

void DPackMakerWidget::initConnect()
{
    connect(btnSelAppDir, &QPushButton::clicked, this, &DPackMakerWidget::onclickSelAppDir);
}

void DPackMakerWidget::initBiz()
{
    processPack = new DPackProcess(this);
    processPack->setObjectName(QStringLiteral("process%1Pack").arg(texts.objectStem));
    // Output and errors arrive in one stream, read with readAll() and shown in order of arrival.
    processPack->setProcessChannelMode(QProcess::MergedChannels);
    // A child that cannot be started never reaches finished(); without this the
    // button would stay disabled until the dialog closes.
    connect(processPack, &QProcess::errorOccurred, this, &DPackMakerWidget::onStartError);
}

void DPackMakerWidget::setToolFolder(const QString& folder)
{
    toolFolder = folder;
}

bool DPackMakerWidget::isRunning() const
{
    // isOpen() serves as the running flag: start() opens the device and endRun() closes it.
    return processPack != nullptr && processPack->isOpen();
}

void DPackMakerWidget::showError(const QString& text)
{
    DErrorBox::show(this, text);
}

QString DPackMakerWidget::textOr(const QLineEdit* edit, const QString& fallback)
{
    const QString text = edit->text();
    return text.isEmpty() ? fallback : text;
}

QStringList DPackMakerWidget::descriptionEditorLines() const
{
    QStringList lines;
    // One entry per text block, that is per editor line, with empty lines included.
    for (QTextBlock block = editAppDesc->document()->begin(); block.isValid(); block = block.next())
        lines.append(block.text());
    return lines;
}

// Checks the bytes of the local 8-bit encoding, so each byte of a multi-byte character must be
// allowed. A NUL byte is refused by hand because strchr also finds the terminating NUL and would
// accept it. An empty name passes.
bool DPackMakerWidget::nameUsesOnly(const QString& name, const char* allowed)
{
    const QByteArray bytes = name.toLocal8Bit();
    for (const char byte : bytes) {
        if (byte == '\0' || std::strchr(allowed, byte) == nullptr)
            return false;
    }
    return true;
}

int DPackMakerWidget::indexOfMultiLine(const QStringList& texts)
{
    // Returns the first text holding a line feed or carriage return, for example 1 for {"a",
    // "b\nc"}, or -1 when none does.
    for (int i = 0; i < texts.size(); ++i) {
        if (texts.at(i).contains(QLatin1Char('\n')) || texts.at(i).contains(QLatin1Char('\r')))
            return i;
    }
    return -1;
}

void DPackMakerWidget::onclickSelAppDir()
{
    DClearLibraryPath guard;
    const QString start = cacheLastOpenDir.isEmpty() ? QDir::homePath() : cacheLastOpenDir;
    const QString chosen = QFileDialog::getExistingDirectory(
        this, tr("选择应用软件目录"), start, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    applyChosenAppDir(chosen);
}

void DPackMakerWidget::applyChosenAppDir(const QString& chosen)
{
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen);
    // The cache is updated even for a folder that is not writable, so the next dialog opens there;
    // only a writable folder reaches the field.
    cacheLastOpenDir = info.canonicalFilePath();
    if (info.isDir() && info.isWritable())
        editAppDir->setText(cacheLastOpenDir);
}

bool DPackMakerWidget::produceAppDir()
{
    const QString typedAppDir = editAppDir->text();
    const QFileInfo info(typedAppDir);
    if (!info.isDir() || !info.isWritable() || !info.isReadable()) {
        showError(QStringLiteral("应用软件包路径：\n%1\n不是一个合法或者可读写的目录").arg(info.canonicalFilePath()));
        return false;
    }
    strAppDir = info.canonicalFilePath();
    // The field is rewritten with the canonical path, which is the path the checks and the run
    // use.
    editAppDir->setText(strAppDir);

    const QFileInfo parent(QFileInfo(strAppDir).absolutePath());
    // The package goes beside the application folder when its parent is writable, else into /tmp.
    if (parent.isWritable()) {
        strOutDir = parent.canonicalFilePath();
    } else if (QFileInfo(QStringLiteral("/tmp")).isWritable()) {
        strOutDir = QStringLiteral("/tmp");
    } else {
        showError(QStringLiteral("由于选择的应用软件目录的父目录，以及/tmp目录，不是可读写的目录，\n导致无法创建.%1文件")
                      .arg(texts.kind));
        return false;
    }
    // dpkg-deb takes no descriptor: it reads the folder by path. As root,
    // this refusal keeps another user from swapping a folder on the way
    // between here and the run; the .rpm script is held to the same places.
    // The folder as typed counts too: a link on the way is another user's
    // choice of folder. The package's own name is never written through:
    // in an output folder open to all with the sticky bit (/tmp) another
    // user may put a link or a file there at any time, so dpkg-deb writes
    // into a folder of the maker's own and the package is renamed onto the
    // name, as rpmpack.sh does.
    QString refused = DRootPathCheck::refusal({typedAppDir, strAppDir, strOutDir});
    // dpkg-deb's tar and the script's `cp -a` read the folder by path and keep
    // its links as links: nothing in it may be another user's to change.
    if (refused.isEmpty())
        refused = DRootInputCheck::refusal({strAppDir}, DRootInputCheck::ELinks::kept, {});
    if (!refused.isEmpty()) {
        showError(refused);
        return false;
    }
    return true;
}

void DPackMakerWidget::createPack()
{
    if (processPack->isOpen())
        return;
    if (!produceAppDir() || !producePackInfo())
        return;

    const QString packPath = strOutDir + QLatin1Char('/') + packFileName();
    const QFileInfo existing(packPath);
    // Only an existing regular file triggers the question, and declining it ends the click.
    if (existing.exists() && existing.isFile()) {
        if (!DErrorBox::ask(this, QStringLiteral("%1文件：\n%2\n已经存在，确认覆盖？")
                                      .arg(texts.kind, existing.canonicalFilePath())))
            return;
    }

    // The private folder is made only for kinds that write through one; packOutputPath and endRun
    // then use it.
    if (writesThroughPrivateFolder() && !privateOutput.make(strOutDir)) {
        showError(QStringLiteral("无法在输出目录里创建临时目录：\n%1").arg(strOutDir));
        return;
    }

    editOutputInfo->clear();
    editOutFilePath->clear();
    // The button stays disabled until endRun, whether the child finished or failed to start.
    btnCreatePack->setEnabled(false);

    const QString program = toolFolder + QLatin1Char('/') + texts.programName;
    editOutFilePath->setText(packPath);
    strOutFilePath = packPath;
    // Each run gets a fresh decoder, so no half character from an earlier run's output is carried
    // over.
    decoderOfRun.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
    processPack->start(program, programArguments(), QIODevice::ReadWrite);
}

void DPackMakerWidget::readyReadOutput()
{
    appendOutput(processPack->readAll());
}

void DPackMakerWidget::appendOutput(const QByteArray& chunk)
{
    if (!decoderOfRun)
        decoderOfRun.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
    // Text after the first NUL byte in a chunk is dropped. The decoder keeps its state between
    // chunks, so a three-byte UTF-8 character split 2+1 over two reads still comes out whole.
    const int zero = chunk.indexOf('\0');
    const QByteArray bytes = zero < 0 ? chunk : chunk.left(zero);
    editOutputInfo->insertPlainText(decoderOfRun->toUnicode(bytes));
    editOutputInfo->ensureCursorVisible();
}

void DPackMakerWidget::finishedPack(int exitCode)
{
    endRun(exitCode);
}

void DPackMakerWidget::onStartError(QProcess::ProcessError error)
{
    // Only a failed start is handled here, since that is the case that never reaches finished().
    if (error != QProcess::FailedToStart)
        return;
    editOutputInfo->insertPlainText(
        QStringLiteral("无法启动程序：%1\n%2").arg(processPack->program(), processPack->errorString()));
    endRun(exitCodeNotStarted);
}

QString DPackMakerWidget::packOutputPath() const
{
    // The child writes into the private folder when one was made, else straight to the shown
    // output path.
    if (privateOutput.isMade())
        return privateOutput.filePath(packFileName());
    return strOutDir + QLatin1Char('/') + packFileName();
}

void DPackMakerWidget::endRun(int exitCode)
{
    if (privateOutput.isMade()) {
        const QString name = packFileName();
        // Only a successful run whose package is present is moved onto its name, and a failed move
        // is reported in the output. The private folder is discarded in every case.
        if (exitCode == 0 && privateOutput.holds(name) && !privateOutput.placeInOutput(name))
            editOutputInfo->insertPlainText(QStringLiteral("\n无法把%1文件放到：%2").arg(texts.kind, strOutFilePath));
        privateOutput.discard();
    }
    editOutputInfo->insertPlainText(QStringLiteral("\n生成结束[处理进程返回码：%1]").arg(exitCode));
    editOutputInfo->ensureCursorVisible();
    // Closing makes isRunning() false again, which lets createPack start the next run.
    processPack->close();
    btnCreatePack->setEnabled(true);
}

void DPackMakerWidget::stopRunAndDiscard()
{
    if (processPack == nullptr)
        return;
    // Disconnected first, so signals from the ending child cannot reach endRun while this widget
    // is being destroyed.
    processPack->disconnect(this);
    // If the child's group did not end within the grace period, nothing is removed.
    if (!processPack->endGroupAndWait(endGraceMs))
        return;
    // What is unfinished lies in the maker's own folder; the name holds only a
    // whole package, the old one when there was one.
    if (privateOutput.isMade()) {
        privateOutput.discard();
        return;
    }
    // Whatever lies at the shown path now is unfinished, or the old package the
    // user agreed to replace.
    QFile::remove(strOutFilePath);
}

QString DPackMakerWidget::folderToOpen(const QString& shownPath)
{
    // Empty text gives an empty result, which openOutFilePath ignores.
    if (shownPath.isEmpty())
        return QString();
    const QFileInfo info(shownPath);
    // Without an existing file, the text is cut at its last slash with no further check:
    // "/out/x.deb" gives "/out", and text without a slash comes back unchanged.
    if (!info.exists() || !info.isFile()) {
        const int slash = shownPath.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? shownPath : shownPath.left(slash);
    }
    const QFileInfo folder(info.absolutePath());
    // For an existing file, its canonical folder is returned when readable, else empty.
    return folder.isReadable() ? folder.canonicalFilePath() : QString();
}

void DPackMakerWidget::openOutFilePath()
{
    // The folder is taken from the shown path, so it follows the last run's output location.
    const QString folder = folderToOpen(editOutFilePath->text());
    if (folder.isEmpty())
        return;
    DClearLibraryPath guard;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
