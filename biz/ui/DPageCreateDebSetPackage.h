#pragma once

#include "biz/ui/DPageBaseInfo.h"

#include <QStringList>

class QTextEdit;
struct TTesConfig;

// Page 3 of the DEB-set wizard: an overview of the configuration, with the
// packages in install order, and the log of the build.
class DPageCreateDebSetPackage : public DPageBaseInfo
{
    Q_OBJECT
public:
    explicit DPageCreateDebSetPackage(QWidget* parent);

    void init() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;

    virtual void updateHandleMessage(const QString& message, bool modifyLastLine);
    virtual void clearHandleMessage();
    virtual void updateAppPackInfo();

    void setVisible(bool visible) override;
    bool validatePage() override;

    // The overview's setting lines for a record (without the package lines).
    static QStringList overviewLines(const TTesConfig& config);
    // Rebuilds biz files from the published list model, top to bottom; returns
    // the paths in that order.
    static QStringList fillFilesFromList(TTesConfig& config);

private:
    QTextEdit* editOverview = nullptr;
    QTextEdit* editLog = nullptr;
};
