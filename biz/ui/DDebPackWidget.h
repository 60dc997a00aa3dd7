#pragma once

#include "biz/ui/DPackMakerWidget.h"

// The .deb maker: writes DEBIAN/control from the form when the folder has
// none, then runs dpkg-deb from corvane-gui's folder on the folder.
class DDebPackWidget : public DPackMakerWidget
{
    Q_OBJECT

public:
    struct TControlFields {
        QString name;
        QString version;
        QString arch;
        QString maintainer;
        QString email;
        QStringList description;
    };

    explicit DDebPackWidget(QWidget* parent);

    // The description lines from the editor's lines: each trimmed, blank ones
    // kept, and a stock line appended when all are blank.
    static QStringList descriptionLines(const QStringList& editorLines);
    // The bytes of DEBIAN/control for the fields.
    static QByteArray controlContent(const TControlFields& fields);

    void initConnect() override;
    void initBiz() override;

    virtual bool produceDebFileInfo();
    virtual bool produceDebControlInfo();

public slots:
    void onclickCreateDebPack(bool bChecked);
    void finishedDebPack(int exitCode, QProcess::ExitStatus exitStatus);
    void readyReadStandardOutputDebPack();
    void onclickOpenOutDebFilePath();

protected:
    void initFormRows(QGridLayout* grid) override;
    bool producePackInfo() override;
    QString packFileName() const override;
    QStringList programArguments() const override;
    bool writesThroughPrivateFolder() const override;

private:
    QString strAppMaintainer;
    QStringList itemsOfDescription;
    QString strDebFileName;
};
