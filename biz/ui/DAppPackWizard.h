#pragma once

#include "biz/model/DAppPackModel.h"
#include "biz/ui/DPackWizardBase.h"

#include <QString>

// The application-installer wizard: six pages describe the application, "生成"
// stages an installer directory and a worker turns it into "<folder>/<name>.installer".
class DAppPackWizard : public DPackWizardBase
{
    Q_OBJECT
public:
    explicit DAppPackWizard(QWidget* parent);
    ~DAppPackWizard() override;

    void initPageInfo() override;
    void initWidgets() override;

    TAppPackInfo* getAppPackInfo() const;
    void updateAppPackInfo();

    void threadProcHandleObj() override;
    bool copyDirectory(const QString& srcPath, const QString& dstPath, bool coverFileIfExist, int& counter);
    void removeAppPkgPath() override;

    // The checks "生成" makes before it starts; an empty result means go ahead.
    // As root, they include DRootPathCheck of what the build reads and writes.
    static QString checkBeforeCreate(const TAppPackInfo& info);

protected:
    QString problemBeforeCreate() override;
    DAppPackStaging::CreateResult createStagingDir() override;

private:
    TAppPackInfo* appPackInfo = nullptr;
};
