#pragma once

#include "biz/ui/DPackMakerWidget.h"

// The .rpm maker: runs rpmpack.sh from corvane-gui's folder with the
// package's description as nine positional arguments.
class DRpmPackWidget : public DPackMakerWidget
{
    Q_OBJECT

public:
    // Used when the web address field is left empty.
    static const QString PlaceholderUrl;

    explicit DRpmPackWidget(QWidget* parent);

    // The description argument: every editor line trimmed and followed by the
    // two characters backslash and n; a stock text when all are blank.
    static QString descriptionArgument(const QStringList& editorLines);

    void initConnect() override;
    void initBiz() override;

    virtual bool produceRpmFileInfo();

public slots:
    void onclickCreateRpmPack(bool bChecked);
    void finishedRpmPack(int exitCode, QProcess::ExitStatus exitStatus);
    void readyReadStandardOutputRpmPack();
    void onclickOpenOutRpmFilePath();

protected:
    void initFormRows(QGridLayout* grid) override;
    bool producePackInfo() override;
    QString packFileName() const override;
    QStringList programArguments() const override;

private:
    QLineEdit* editAppRelease = nullptr;
    QLineEdit* editAppVendor = nullptr;
    QLineEdit* editAppUrl = nullptr;

    QString strAppRelease;
    QString strAppVendor;
    QString strAppPackager;
    QString strAppUrl;
    QString strAppDescription;
    QString strRpmFileName;
};
