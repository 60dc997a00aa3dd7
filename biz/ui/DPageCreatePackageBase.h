#pragma once

#include "biz/ui/DPageBaseInfo.h"

class QTextEdit;

// The last page of both installer wizards: an overview of the configuration and
// the build's log pane. Each wizard's page fills the overview.
class DPageCreatePackageBase : public DPageBaseInfo
{
    Q_OBJECT
public:
    explicit DPageCreatePackageBase(QWidget* parent);

    void init() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;

    virtual void updateHandleMessage(const QString& message, bool modifyLastLine);
    virtual void clearHandleMessage();
    // Refreshes the wizard's record and rewrites the overview.
    virtual void updateAppPackInfo() = 0;

    void setVisible(bool visible) override;
    // Always false: "生成" starts a build and never closes the wizard.
    bool validatePage() override;

protected:
    // Lets the wizard's "生成" button be clicked again.
    virtual void enableCreate() = 0;
    void setOverviewLines(const QStringList& lines);

private:
    QTextEdit* editOverview = nullptr;
    QTextEdit* editLog = nullptr;
};
