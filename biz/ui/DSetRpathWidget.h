#pragma once

#include "biz/ui/DBizWidget.h"

#include <QString>

class QLineEdit;
class QPushButton;

// The RPATH tool: shows the run path that an ELF file records and replaces it
// with the typed one, written as a DT_RPATH entry.
class DSetRpathWidget : public DBizWidget
{
    Q_OBJECT

public:
    explicit DSetRpathWidget(QWidget* parent);

    void init() override;
    void closeBiz() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;

    // The run path shown for a file: empty when the file has none, cannot be
    // read, or records one of 4096 bytes or more.
    static QString readRpath(const QString& path);
    // Writes rpath into file (made absolute, so no name reads as an option)
    // as a DT_RPATH entry; the result of pelfMain, 0 on success.
    static int writeRpath(const QString& file, const QString& rpath);

    // The steps after the file dialog, for a file already chosen.
    void applyChosenFile(const QString& chosen);

public slots:
    void onclickPelfSelFile(bool bChecked);
    void onclickModifyRpath(bool bChecked);

protected:
    QLineEdit* editPelfFile = nullptr;
    QPushButton* btnPelfSelFile = nullptr;
    QLineEdit* editRpath = nullptr;
    QPushButton* btnModifyRpath = nullptr;
    QLineEdit* editModifyResult = nullptr;
    QString cacheLastOpenFile;
};
