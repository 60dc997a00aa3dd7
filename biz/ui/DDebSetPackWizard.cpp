/*
 * Drives the DEB-set installer wizard: three pages fill a TTesConfig record, which
 * problemBeforeCreate checks before a build may start. prepareBuild copies the record, the staging
 * path and the template root into the OfBuild fields. threadProcHandleObj then copies the .deb
 * files, sets the build values, stages the template and icon, writes the configuration and builds
 * the image, reporting each step through the base's report helpers. afterBuild copies the values
 * the build set back into the record, and removeAppPkgPath deletes the staging folder.
 */
#include "biz/ui/DDebSetPackWizard.h"

#include "biz/ui/DDebSetStaging.h"
#include "biz/ui/DPageCreateDebSetPackage.h"
#include "biz/ui/DPageDebSetPackInfo.h"
#include "biz/ui/DPageSelectDebFiles.h"
#include "biz/ui/DRemovalGuard.h"

#include <QFileInfo>

#include <cstdio>

DDebSetPackWizard::DDebSetPackWizard(QWidget* parent)
    : DPackWizardBase(parent, DDebSetStaging::defaultTemplateRoot())
    , appPackInfo(new TTesConfig())
{
}

DDebSetPackWizard::~DDebSetPackWizard()
{
    // The build job is stopped and waited for before anything is freed, so no build step runs
    // while the wizard is torn down.
    stopBuildAndWait();
    delete appPackInfo;
}

void DDebSetPackWizard::initPageInfo()
{
    struct PageText {
        const char* title;
        const char* subtitle;
    };
    // The titles and subtitles are listed in page order.
    static const PageText texts[] = {
        {"安装包信息", "填写需要制作的安装包包名、版本号、发行商等信息"},
        {"选择打包到安装包的deb文件", "在本地磁盘目录里，选择打包到安装包里的deb文件"},
        {"生成安装包", "根据前续的配置，生成deb集合安装包"},
    };
    pageSelectDebFiles = new DPageSelectDebFiles(this);
    auto* pageCreateDebSetPackage = new DPageCreateDebSetPackage(this);
    setLogPage(pageCreateDebSetPackage);
    DPageBaseInfo* const pages[] = {new DPageDebSetPackInfo(this), pageSelectDebFiles, pageCreateDebSetPackage};
    // The bound of 3 matches the sizes of both texts and pages.
    for (int i = 0; i < 3; ++i) {
        addPageInfo(texts[i].title, texts[i].subtitle, pages[i]);
    }
}

void DDebSetPackWizard::initWidgets()
{
    setWindowTitle(QStringLiteral("制作DEB集合安装包 - 打包向导"));
    DPackWizardBase::initWidgets();
}

TTesConfig* DDebSetPackWizard::getAppPackInfo() const
{
    return appPackInfo;
}

void DDebSetPackWizard::updateAppPackInfo()
{
    // Each wizard field is read by its name and stored in the record as a std::string.
    const auto text = [this](const char* name) { return field(QLatin1String(name)).toString().toStdString(); };
    TTesConfig& config = *appPackInfo;
    config.biz.appNameEng = text("appNameEng");
    config.biz.appNameChs = text("appNameChs");
    config.biz.appVersion = text("appVersion");
    config.biz.appPublisher = text("appPublisher");
    config.biz.appWebsite = text("appWebsite");
    config.biz.appAuthor = text("appAuthor");
    config.biz.appEmail = text("appEmail");
    const QString iconPath = field(QStringLiteral("appIconPath")).toString();
    config.packWizardInfo.localIconPath = iconPath.toStdString();
    // Only the file name of the icon is kept for staging: "/a/b/icon.png" gives "icon.png". An
    // empty path leaves the name empty.
    config.packWizardInfo.localIconFileName =
        iconPath.isEmpty() ? std::string() : QFileInfo(iconPath).fileName().toStdString();
    config.packWizardInfo.installPkgPath = text("appInstallPackageFilePath");
    config.base.title = text("appInstallPackageTitle");
}

DPageSelectDebFiles* DDebSetPackWizard::getPageSelectDebFiles() const
{
    return pageSelectDebFiles;
}

QString DDebSetPackWizard::problemBeforeCreate()
{
    QString problem = DDebSetStaging::checkBeforeCreate(*appPackInfo);
    // The checks run in order and the first problem wins: the record check, then a sort still
    // running on the file page, then missing installer runtime data.
    if (problem.isEmpty() && pageSelectDebFiles->isSorting()) {
        problem = QStringLiteral("DEB文件列表正在排序，请等排序结束后再生成");
    }
    if (problem.isEmpty() && appImageRuntimeData.isEmpty()) {
        problem = QStringLiteral("读取安装器运行时失败，无法生成安装包");
    }
    return problem;
}

DAppPackStaging::CreateResult DDebSetPackWizard::createStagingDir()
{
    return DAppPackStaging::createStagingDir(appPkgPath, DDebSetStaging::stagingTemplate(),
                                             DDebSetStaging::stagingRootMode);
}

void DDebSetPackWizard::prepareBuild()
{
    // The copy is taken on the GUI thread before the build starts. Clearing itemModeFile leaves
    // the copy with no pointer shared with the GUI's record.
    configOfBuild = *appPackInfo;
    configOfBuild.packWizardInfo.itemModeFile = nullptr;
    strStagingOfBuild = appPkgPath;
    strTemplateOfBuild = strTemplateRoot;
}

// Runs on the build job's thread; it reads and writes only the copies made
// when the build started, and reports by posting events.
void DDebSetPackWizard::threadProcHandleObj()
{
    const QString& staging = strStagingOfBuild;
    QString reason;

    postReport(QStringLiteral("开始复制应用软件包含的文件"));
    int count = 0;
    const DAppPackStaging::CopyResult copied =
        DDebSetStaging::copyDebFiles(configOfBuild, staging, count, buildJob.stopRequestFlag(), &reason);
    // reportCopy deals with the failed and stopped cases, and a false return ends the worker
    // before anything else is staged.
    if (!reportCopy(copied, count, reason)) {
        return;
    }

    // The build values are set after the copy, because filesTotalCount takes the number of files
    // actually copied.
    DDebSetStaging::applyBuildValues(configOfBuild, count);
    // The chain stops at the first failing step, which leaves its reason in reason. The
    // configuration is written last, so it records the icon name that copyIcon set.
    bool templated = DDebSetStaging::copyTemplateFiles(strTemplateOfBuild, staging, &reason)
                     && DDebSetStaging::copyIcon(configOfBuild, staging, &reason);
    if (templated && !DDebSetStaging::writeConfig(configOfBuild, staging)) {
        // writeConfig gives no reason of its own, so the message names the file's path.
        reason = QStringLiteral("无法写入文件：%1").arg(DDebSetStaging::configPath(staging));
        templated = false;
    }
    // The image is built only when every staging step has succeeded, and it is written to "<output
    // folder>/<English name>.installer".
    if (reportTemplate(templated, reason)) {
        buildImage(staging, DDebSetStaging::installerPath(configOfBuild));
    }
}

// The record keeps the values of its last build.
void DDebSetPackWizard::afterBuild()
{
    // Only the fields the build sets are copied back: the base values, the staged icon name and
    // the file count. The other fields keep whatever the GUI holds.
    appPackInfo->base = configOfBuild.base;
    appPackInfo->biz.appIcon = configOfBuild.biz.appIcon;
    appPackInfo->packWizardInfo.filesTotalCount = configOfBuild.packWizardInfo.filesTotalCount;
}

// The name is forgotten once removed, so a later call can never remove a folder
// that someone else has made under the same name since.
void DDebSetPackWizard::removeAppPkgPath()
{
    // An empty path means nothing was staged or it has already been removed.
    if (appPkgPath.isEmpty()) {
        return;
    }
    // A folder that is already gone is not an error. A failed removal is only reported on stderr,
    // and the name is cleared either way.
    if (QFileInfo::exists(appPkgPath) && !DRemovalGuard::removeOwnDirectory(appPkgPath)) {
        std::fprintf(stderr, "could not remove the staging folder %s\n", appPkgPath.toLocal8Bit().constData());
    }
    appPkgPath.clear();
}
