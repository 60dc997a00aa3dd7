#pragma once

#include "biz/model/DAppPackModel.h"
#include "biz/ui/DPackWizardBase.h"

#include <QString>

class DPageSelectDebFiles;

// The DEB-set installer wizard: three pages describe the set and order its .deb
// files; "生成" stages the tessel-gui installer directory and a build job turns
// it into "<folder>/<name>.installer".
class DDebSetPackWizard : public DPackWizardBase
{
    Q_OBJECT
public:
    explicit DDebSetPackWizard(QWidget* parent);
    ~DDebSetPackWizard() override;

    void initPageInfo() override;
    void initWidgets() override;

    TTesConfig* getAppPackInfo() const;
    void updateAppPackInfo();
    void removeAppPkgPath() override;

    DPageSelectDebFiles* getPageSelectDebFiles() const;

    // The worker's body, on the build job's thread.
    void threadProcHandleObj() override;

protected:
    QString problemBeforeCreate() override;
    DAppPackStaging::CreateResult createStagingDir() override;
    void prepareBuild() override;
    void afterBuild() override;

private:
    TTesConfig* appPackInfo = nullptr;
    DPageSelectDebFiles* pageSelectDebFiles = nullptr;

    // What the worker reads and writes, copied from the wizard when the build
    // starts, so nothing the GUI thread does later can change it under the worker.
    TTesConfig configOfBuild;
    QString strStagingOfBuild;
    QString strTemplateOfBuild;
};
