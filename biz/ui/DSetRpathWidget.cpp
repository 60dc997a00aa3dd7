/*
 * Builds the RPATH form and drives it. Choosing a file fills the path field and shows the run path
 * read from that file. Pressing modify writes the typed run path back through the bundled patchelf
 * code. Before writing, the path goes through DRootPathCheck and then DRootInputCheck, and the
 * first refusal text is shown in an error box instead of writing. The result line says success
 * only when pelfMain returns 0.
 */
#include "biz/ui/DSetRpathWidget.h"

#include "biz/ui/DClearLibraryPath.h"
#include "biz/ui/DErrorBox.h"
#include "biz/util/DRootInputCheck.h"
#include "biz/util/DRootPathCheck.h"
#include "lib/patchelf/patchelf_wrapper.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The buffer the run path is read into; a run path that does not fit with a
// byte to spare is not shown at all rather than shown cut.
const int rpathBufferSize = 4096;
}

DSetRpathWidget::DSetRpathWidget(QWidget* parent)
    : DBizWidget(parent)
{
}

void DSetRpathWidget::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DSetRpathWidget::closeBiz() {}
void DSetRpathWidget::initBiz() {}

void DSetRpathWidget::initWidgets()
{
    auto* layout = new QVBoxLayout(this);

    auto* fileRow = new QHBoxLayout();
    editPelfFile = new QLineEdit(this);
    editPelfFile->setObjectName(QStringLiteral("editPelfFile"));
    btnPelfSelFile = new QPushButton(QStringLiteral("选择可执行文件..."), this);
    btnPelfSelFile->setObjectName(QStringLiteral("btnPelfSelFile"));
    fileRow->addWidget(new QLabel(QStringLiteral("可执行文件"), this));
    fileRow->addWidget(editPelfFile, 1);
    fileRow->addWidget(btnPelfSelFile);
    layout->addLayout(fileRow);

    auto* rpathRow = new QHBoxLayout();
    editRpath = new QLineEdit(this);
    editRpath->setObjectName(QStringLiteral("editRpath"));
    btnModifyRpath = new QPushButton(QStringLiteral("修改RPATH"), this);
    btnModifyRpath->setObjectName(QStringLiteral("btnModifyRpath"));
    rpathRow->addWidget(new QLabel(QStringLiteral("RPATH"), this));
    rpathRow->addWidget(editRpath, 1);
    rpathRow->addWidget(btnModifyRpath);
    layout->addLayout(rpathRow);

    auto* resultRow = new QHBoxLayout();
    editModifyResult = new QLineEdit(this);
    editModifyResult->setObjectName(QStringLiteral("editModifyResult"));
    editModifyResult->setReadOnly(true);
    resultRow->addWidget(new QLabel(QStringLiteral("修改结果"), this));
    resultRow->addWidget(editModifyResult, 1);
    layout->addLayout(resultRow);

    layout->addStretch();
}

void DSetRpathWidget::initConnect()
{
    connect(btnPelfSelFile, &QPushButton::clicked, this, &DSetRpathWidget::onclickPelfSelFile);
    connect(btnModifyRpath, &QPushButton::clicked, this, &DSetRpathWidget::onclickModifyRpath);
}

QString DSetRpathWidget::readRpath(const QString& path)
{
    // The buffer is zero-filled and sized to rpathBufferSize, which is the same size passed as the
    // limit below.
    QByteArray buffer(rpathBufferSize, '\0');
    const int length = pelfGetRpath(path.toLocal8Bit().constData(), buffer.data(), rpathBufferSize);
    // A length below 1 means no run path or an error. A length equal to the buffer size leaves no
    // room to spare, so the value may be cut. With 4096, a 4095-byte path is shown and a 4096-byte
    // one is dropped.
    if (length < 1 || length >= rpathBufferSize)
        return QString();
    return QString::fromUtf8(buffer.constData(), length);
}

int DSetRpathWidget::writeRpath(const QString& file, const QString& rpath)
{
    // This only fills argv[0], which an argument parser treats as the program name rather than an
    // option.
    QByteArray programName("xxx");
    QByteArray forceOption("--force-rpath");
    QByteArray setOption("--set-rpath");
    QByteArray runPath = rpath.toLocal8Bit();
    QByteArray filePath = QByteArray::fromStdString(pelfAbsolutePath(file.toLocal8Bit().toStdString()));
    // argv points into the QByteArrays above, so they must stay alive until pelfMain returns. argc
    // 5 counts the entries before the trailing nullptr, which follows the argv[argc] == nullptr
    // convention.
    char* argv[] = {programName.data(), forceOption.data(), setOption.data(), runPath.data(), filePath.data(),
                    nullptr};
    return pelfMain(5, argv);
}

void DSetRpathWidget::applyChosenFile(const QString& chosen)
{
    // Only the canonical form is cached, as the next start folder of the dialog. The field keeps
    // the path exactly as chosen.
    cacheLastOpenFile = QFileInfo(chosen).canonicalFilePath();
    editPelfFile->setText(chosen);
    editRpath->clear();
    // Cleared so that a result left over from the previous file never describes the new one.
    editModifyResult->clear();
    editRpath->setText(readRpath(chosen));
}

void DSetRpathWidget::onclickPelfSelFile(bool /*bChecked*/)
{
    DClearLibraryPath clearLibraryPath;
    const QString start = cacheLastOpenFile.isEmpty() ? QDir::homePath() : cacheLastOpenFile;
    const QString chosen = QFileDialog::getOpenFileName(this, tr("选择可执行文件"), start, QStringLiteral("all files(*)"));
    // A cancelled dialog returns an empty name, and all fields stay as they were.
    if (chosen.isEmpty())
        return;
    applyChosenFile(chosen);
}

void DSetRpathWidget::onclickModifyRpath(bool /*bChecked*/)
{
    // Cleared first, so a refusal or a failed write never leaves the previous success message
    // showing.
    editModifyResult->clear();
    // The file is rewritten by its path: its folders, and the file if it is
    // a link, must be no other user's.
    QString refused = DRootPathCheck::refusal({editPelfFile->text()});
    // What the file says is read and written back by root.
    if (refused.isEmpty())
        refused = DRootInputCheck::refusal({}, DRootInputCheck::ELinks::kept, {editPelfFile->text()});
    if (!refused.isEmpty()) {
        DErrorBox::show(this, refused);
        return;
    }
    // The file is used as typed, and editRpath may be empty. The value is passed to pelfMain
    // unchanged.
    const int result = writeRpath(editPelfFile->text(), editRpath->text());
    editModifyResult->setText(result == 0 ? QStringLiteral("修改成功") : QStringLiteral("修改失败"));
}
