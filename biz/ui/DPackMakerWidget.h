#pragma once

#include "biz/ui/DBizWidget.h"
#include "biz/util/DPrivateOutputFolder.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class DPackProcess;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextDecoder;
class QTextEdit;

// What the .deb and .rpm makers share: the form's common fields, the output
// folder rule, the overwrite question, the outside program's run with its live
// output, and the result row. Each maker adds its fields, its checks and its
// command line.
class DPackMakerWidget : public DBizWidget
{
    Q_OBJECT

public:
    // The words that differ between the makers, all shown to the user except
    // the object-name stem ("Deb", "Rpm") and the program's file name.
    struct TTexts {
        QString kind;            // "deb" or "rpm", as in "deb文件" and ".deb"
        QString objectStem;      // "Deb" or "Rpm": btnCreateDebPack, processDebPack, ...
        QString guidelineText;
        QString guidelineUrl;
        QString programName;     // looked for in corvane-gui's folder
    };

    // Used when the e-mail field is left empty.
    static const QString PlaceholderEmail;

    DPackMakerWidget(QWidget* parent, TTexts texts);
    // A build still running is ended and its unfinished package removed.
    ~DPackMakerWidget() override;

    void init() override;
    void closeBiz() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;

    // The application folder and the output folder; as root, neither may be
    // a place another user can change (DRootPathCheck).
    virtual bool produceAppDir();

    // Where the outside program is looked for; corvane-gui's folder unless set.
    void setToolFolder(const QString& folder);
    bool isRunning() const;

    // The steps after the folder dialog, for a folder already chosen.
    void applyChosenAppDir(const QString& chosen);
    // The folder that "打开目录" opens for the result path shown; empty for none.
    static QString folderToOpen(const QString& shownPath);
    // Whether every byte of the name in the local encoding is in allowed.
    static bool nameUsesOnly(const QString& name, const char* allowed);
    // The first of the texts that holds a line break, or -1.
    static int indexOfMultiLine(const QStringList& texts);
    // One decoding step of the child's output: bytes up to a zero byte, through
    // the run's decoder, so a character split across reads stays whole.
    void appendOutput(const QByteArray& chunk);

public slots:
    void onclickSelAppDir();

protected:
    // The rows of the grid, which differ between the makers.
    virtual void initFormRows(QGridLayout* grid) = 0;
    // The checks and values after produceAppDir(); false when one has failed
    // (it has shown its message).
    virtual bool producePackInfo() = 0;
    virtual QString packFileName() const = 0;
    virtual QStringList programArguments() const = 0;
    // Whether the outside program writes the package by path into a folder
    // of the maker's own (DPrivateOutputFolder), from which it is renamed
    // onto its name, rather than leaving it there itself.
    virtual bool writesThroughPrivateFolder() const { return false; }
    // Where the outside program is to write the package in the current run.
    QString packOutputPath() const;

    // The slots' work, behind each maker's own slot names.
    void createPack();
    void readyReadOutput();
    void finishedPack(int exitCode);
    void openOutFilePath();

    void showError(const QString& text);
    QLineEdit* newLineEdit(const QString& name, const QString& placeholder, int maxLength);
    QLabel* newLabel(const QString& text);
    // The description editor's lines (text blocks), as typed.
    QStringList descriptionEditorLines() const;
    // Text of a single-line field, or the fallback when it is empty.
    static QString textOr(const QLineEdit* edit, const QString& fallback);

    const TTexts texts;

    QLineEdit* editAppDir = nullptr;
    QPushButton* btnSelAppDir = nullptr;
    QLineEdit* editAppName = nullptr;
    QLineEdit* editAppVersion = nullptr;
    QLineEdit* editAppArch = nullptr;
    QLineEdit* editAppMaintainer = nullptr;
    QLineEdit* editAppEmail = nullptr;
    QPlainTextEdit* editAppDesc = nullptr;
    QPushButton* btnCreatePack = nullptr;
    QTextEdit* editOutputInfo = nullptr;
    QLineEdit* editOutFilePath = nullptr;
    QPushButton* btnOpenOutFilePath = nullptr;
    QString cacheLastOpenDir;
    DPackProcess* processPack = nullptr;

    QString strAppDir;
    QString strOutDir;
    QString strAppName;
    QString strAppVersion;
    QString strAppArch;
    QString strAppEmail;

private:
    void onStartError(QProcess::ProcessError error);
    void endRun(int exitCode);
    void stopRunAndDiscard();

    QString toolFolder;
    QString strOutFilePath;
    std::unique_ptr<QTextDecoder> decoderOfRun;
    DPrivateOutputFolder privateOutput;
};
