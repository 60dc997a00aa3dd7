#pragma once

#include "DPageBaseInfo.h"

#include <QStringList>

class QTextEdit;
struct TAppPackInfo;

// Page 6: an overview of the configuration and the log of the build.
class DPageCreateAppPackage : public DPageBaseInfo
{
    Q_OBJECT
public:
    explicit DPageCreateAppPackage(QWidget* parent);

    void init() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;

    virtual void updateHandleMessage(const QString& message, bool modifyLastLine);
    virtual void clearHandleMessage();
    virtual void updateAppPackInfo();

    void setVisible(bool visible) override;
    bool validatePage() override;

    // The overview's lines for a record.
    static QStringList overviewLines(const TAppPackInfo& info);

private:
    QTextEdit* editOverview = nullptr;
    QTextEdit* editLog = nullptr;
};
