/*
 * Drives the application-installer wizard on top of DPackWizardBase: it builds the six pages,
 * gathers their fields into one TAppPackInfo, checks that record before a build, and runs the
 * build's on-disk steps. updateAppPackInfo fills the record from the wizard fields.
 * problemBeforeCreate checks the record and, when it passes, makes its paths canonical.
 * createStagingDir stores the new staging folder in appPkgPath. threadProcHandleObj then copies
 * and stages the files and hands over to buildImage. The wizard owns the record and hands it out
 * through getAppPackInfo.
 */
#include "DAppPackWizard.h"

#include "DAppPackChecks.h"
#include "DAppPackStaging.h"
#include "DPageAppAppearance.h"
#include "DPageAppFiles.h"
#include "DPageAppInfo.h"
#include "DPageAppOtherInfo.h"
#include "DPageAppTargetInstallDir.h"
#include "DPageCreateAppPackage.h"
#include "DRemovalGuard.h"
#include "biz/util/DRootInputCheck.h"
#include "biz/util/DRootPathCheck.h"

#include <QFileInfo>

#include <cstdio>

DAppPackWizard::DAppPackWizard(QWidget* parent)
    : DPackWizardBase(parent, DAppPackStaging::defaultTemplateRoot())
    , appPackInfo(new TAppPackInfo())
{
}

DAppPackWizard::~DAppPackWizard()
{
    // The build may still use appPackInfo, so it is stopped and waited for before the record is
    // deleted.
    stopBuildAndWait();
    delete appPackInfo;
}

void DAppPackWizard::initPageInfo()
{
    struct PageText {
        const char* title;
        const char* subtitle;
    };
    // Kept in the same order as pages below: entry i titles page i.
    static const PageText texts[] = {
        {"应用软件信息", "请填写应用软件的软件名、版本号、发行商等信息"},
        {"应用软件在目标机上的文件夹", "请设置应用软件安装时的默认上级目录、自身所处的文件夹名称等信息"},
        {"应用软件包含的文件信息", "请配置应用软件包含的文件夹、可运行文件、可运行文件依赖库等信息"},
        {"应用软件外观", "请配置应用软件的图标、桌面图标（开始菜单）的文件信息"},
        {"其他", "请配置生成的应用软件安装包的保存目录等信息"},
        {"生成安装包", "根据前续的配置，生成安装包"},
    };
    auto* pageCreateAppPackage = new DPageCreateAppPackage(this);
    // The create page also receives the build log, so it is made first and then used as the last
    // page.
    setLogPage(pageCreateAppPackage);
    DPageBaseInfo* const pages[] = {
        new DPageAppInfo(this),       new DPageAppTargetInstallDir(this), new DPageAppFiles(this),
        new DPageAppAppearance(this), new DPageAppOtherInfo(this),        pageCreateAppPackage,
    };
    // 6 is the length of both arrays; a page added to one array must also go into the other and
    // into this count.
    for (int i = 0; i < 6; ++i) {
        addPageInfo(texts[i].title, texts[i].subtitle, pages[i]);
    }
}

void DAppPackWizard::initWidgets()
{
    setWindowTitle(QStringLiteral("制作应用安装包 - 向导"));
    DPackWizardBase::initWidgets();
}

TAppPackInfo* DAppPackWizard::getAppPackInfo() const
{
    return appPackInfo;
}

void DAppPackWizard::updateAppPackInfo()
{
    // Fields are read by the names the pages registered; an unknown name gives an empty string or
    // false.
    const auto text = [this](const char* name) { return field(QLatin1String(name)).toString().toStdString(); };
    // Check boxes are stored as 1 or 0.
    const auto ticked = [this](const char* name) { return field(QLatin1String(name)).toBool() ? 1 : 0; };
    const auto fileName = [](const std::string& path) {
        return QFileInfo(QString::fromStdString(path)).fileName().toStdString();
    };

    TAppPackInfo& info = *appPackInfo;
    info.base.nameEng = text("appNameEng");
    info.base.nameChs = text("appNameChs");
    info.base.version = text("appVersion");
    info.base.publisher = text("appPublisher");
    info.base.website = text("appWebsite");
    info.base.author = text("appAuthor");
    info.base.email = text("appEmail");
    info.install.defaultParentDir = text("appInstallDefaultParentDir");
    info.install.dir = text("appInstallDir");
    info.files.localDir = text("appLocalFilesDir");
    info.files.mainExePath = text("appMainExePath");
    info.files.autoRun = ticked("appAutoRun");
    info.appearance.iconPath = text("appIconPath");
    info.appearance.desktopPath = text("appDesktopPath");
    info.appearance.shortcutOnDesktop = ticked("appCreateShortcutOnDesktop");
    info.appearance.shortcutOnStartMenu = ticked("appCreateShortcutOnStartMenu");
    info.other.installPkgPath = text("appInstallPackageFilePath");
    // Derived last, from the paths just read: "/home/u/icon.png" gives appIcon "icon.png", and an
    // empty path gives an empty name, which findProblem allows.
    info.install.appIcon = fileName(info.appearance.iconPath);
    info.install.desktopFile = fileName(info.appearance.desktopPath);
}

QString DAppPackWizard::checkBeforeCreate(const TAppPackInfo& info)
{
    const QString localDir = QString::fromStdString(info.files.localDir);
    const QString mainExe = QString::fromStdString(info.files.mainExePath);
    // The folder was chosen pages ago: it may have gone, or become a file, since.
    const QFileInfo folder(localDir);
    if (!folder.isDir() || !folder.isReadable()) {
        return QStringLiteral("配置的“应用软件目录”不存在，或不是一个可读的文件夹：%1").arg(localDir);
    }
    // An empty main executable is let through here.
    if (!mainExe.isEmpty() && !DAppPackChecks::isInsideFolder(localDir, mainExe)) {
        return QStringLiteral("选择的主执行程序文件，应该位于配置的“应用软件目录”里");
    }
    // The English name also names the installer file, so it may not be empty.
    const DManifestRules::EProblem problem = DManifestRules::isPlainName(QString::fromStdString(info.base.nameEng))
                                                 ? DManifestRules::findProblem(info)
                                                 : DManifestRules::EProblem::NameEngNotPlain;
    const QString refused = DAppPackChecks::manifestProblemText(problem);
    if (!refused.isEmpty()) {
        return refused;
    }
    if (info.other.installPkgPath.empty()) {
        return QStringLiteral("请选择保存生成的应用软件安装包的目录");
    }
    // The build reads the application folder, the icon and the desktop file
    // and writes the installer, all by path.
    const QString iconPath = QString::fromStdString(info.appearance.iconPath);
    const QString desktopPath = QString::fromStdString(info.appearance.desktopPath);
    const QString refusedPlace =
        DRootPathCheck::refusal({localDir, iconPath, desktopPath, QString::fromStdString(info.other.installPkgPath)});
    if (!refusedPlace.isEmpty())
        return refusedPlace;
    // The copy reads the folder through its links, to files and folders
    // inside it or outside it.
    return DRootInputCheck::refusal({localDir}, DRootInputCheck::ELinks::followed, {iconPath, desktopPath});
}

QString DAppPackWizard::problemBeforeCreate()
{
    const QString problem = checkBeforeCreate(*appPackInfo);
    if (problem.isEmpty()) {
        // The canonical forms are stored only after the checks pass; a record that fails keeps the
        // paths as the user typed them.
        DAppPackChecks::useCanonicalFiles(*appPackInfo);
    }
    return problem;
}

DAppPackStaging::CreateResult DAppPackWizard::createStagingDir()
{
    // appPkgPath receives the directory even when a later step of the creation fails, so
    // removeAppPkgPath can still find it.
    return DAppPackStaging::createStagingDir(appPkgPath);
}

void DAppPackWizard::threadProcHandleObj()
{
    const QString staging = appPkgPath;
    QString reason;

    postReport(QStringLiteral("开始复制应用软件包含的文件"));
    int counter = 0;
    const DAppPackStaging::CopyResult copied = DAppPackStaging::copyDirectory(
        QString::fromStdString(appPackInfo->files.localDir), QStringLiteral("%1/%2/%3").arg(staging, "soft", "app"),
        true, counter, buildJob.stopRequestFlag(), QFileInfo(staging).canonicalFilePath(), &reason);
    if (copied == DAppPackStaging::CopyResult::Copied) {
        // The total is stored only after a full copy, so the manifest written below carries the
        // count of a complete copy.
        appPackInfo->install.filesTotalCount = counter;
    }
    // A false result from reportCopy ends the build here, before any template file is copied.
    if (!reportCopy(copied, counter, reason)) {
        return;
    }

    // && stops at the first failing step, and reason then holds that step's message.
    bool templated = DAppPackStaging::copyTemplateFiles(strTemplateRoot, staging, &reason)
                     && DAppPackStaging::copyAppearanceFiles(*appPackInfo, staging, &reason);
    // The manifest is written after the copy so that filesTotalCount is set; writeManifest gives
    // no reason, so one is made here.
    if (templated && !DAppPackStaging::writeManifest(*appPackInfo, staging)) {
        reason = QStringLiteral("无法写入文件：%1").arg(DAppPackStaging::manifestPath(staging));
        templated = false;
    }
    if (reportTemplate(templated, reason)) {
        buildImage(staging, DAppPackStaging::installerPath(*appPackInfo));
    }
}

bool DAppPackWizard::copyDirectory(const QString& srcPath, const QString& dstPath, bool coverFileIfExist,
                                   int& counter)
{
    // No skip path or reason is passed, and only a full copy counts as success, so Stopped and
    // Failed both give false.
    return DAppPackStaging::copyDirectory(srcPath, dstPath, coverFileIfExist, counter, buildJob.stopRequestFlag())
           == DAppPackStaging::CopyResult::Copied;
}

void DAppPackWizard::removeAppPkgPath()
{
    // A staging folder left behind costs disk space in /tmp: say so rather than
    // leave it unnoticed.
    if (!appPkgPath.isEmpty() && QFileInfo::exists(appPkgPath)
        && !DRemovalGuard::removeDirectory(appPkgPath))
        std::fprintf(stderr, "could not remove the staging folder %s\n", appPkgPath.toLocal8Bit().constData());
}
