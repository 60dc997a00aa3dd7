#include "biz/ui/DDebSetPackWizard.h"

#include "biz/ui/DBuildLog.h"
#include "biz/ui/DCreateAppEvent.h"
#include "biz/ui/DDebSetStaging.h"
#include "biz/ui/DErrorBox.h"
#include "biz/ui/DPageCreateDebSetPackage.h"
#include "biz/ui/DPageDebSetPackInfo.h"
#include "biz/ui/DPageSelectDebFiles.h"
#include "biz/ui/DRemovalGuard.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <cstdio>

DDebSetPackWizard::DDebSetPackWizard(QWidget* parent)
    : QWizard(parent)
    , appPackInfo(new TTesConfig())
    , strTemplateRoot(DDebSetStaging::defaultTemplateRoot())
{
}

DDebSetPackWizard::~DDebSetPackWizard()
{
    stopBuildAndWait();
    delete appPackInfo;
}

void DDebSetPackWizard::init()
{
    initPageInfo();
    initWidgets();
    initConnect();
    initBiz();
}

void DDebSetPackWizard::initPageInfo()
{
    struct PageText {
        const char* title;
        const char* subtitle;
    };
    static const PageText texts[] = {
        {"安装包信息", "填写需要制作的安装包包名、版本号、发行商等信息"},
        {"选择打包到安装包的deb文件", "在本地磁盘目录里，选择打包到安装包里的deb文件"},
        {"生成安装包", "根据前续的配置，生成deb集合安装包"},
    };
    pageSelectDebFiles = new DPageSelectDebFiles(this);
    pageCreateDebSetPackage = new DPageCreateDebSetPackage(this);
    DPageBaseInfo* const pages[] = {new DPageDebSetPackInfo(this), pageSelectDebFiles, pageCreateDebSetPackage};
    for (int i = 0; i < 3; ++i) {
        TAppPackPageInfo entry;
        entry.sideMsg = QString::fromUtf8(texts[i].title);
        entry.title = QString::fromUtf8(texts[i].title);
        entry.subtitle = QString::fromUtf8(texts[i].subtitle);
        entry.pageObj = pages[i];
        itemsOfPage.append(entry);
    }
}

void DDebSetPackWizard::initWidgets()
{
    setWindowTitle(QStringLiteral("制作DEB集合安装包 - 打包向导"));
    setMinimumSize(1024, 768);

    for (int i = 0; i < itemsOfPage.size(); ++i) {
        const TAppPackPageInfo& entry = itemsOfPage[i];
        entry.pageObj->setTitle(QStringLiteral("%1/%2 %3").arg(i + 1).arg(itemsOfPage.size()).arg(entry.title));
        entry.pageObj->setSubTitle(entry.subtitle);
        entry.pageObj->init();
        setPage(i, entry.pageObj);
    }

    setButtonText(QWizard::BackButton, QStringLiteral("上一步"));
    setButtonText(QWizard::NextButton, QStringLiteral("下一步"));
    setButtonText(QWizard::CancelButton, QStringLiteral("取消"));

    btnCreate = new QPushButton(QStringLiteral("生成"), this);
    setButton(QWizard::FinishButton, btnCreate);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    setButton(QWizard::CancelButton, btnCancel);

    setOption(QWizard::NoBackButtonOnStartPage, true);
}

void DDebSetPackWizard::initConnect()
{
    connect(btnCreate, &QPushButton::clicked, this, &DDebSetPackWizard::onclickCreate);
    connect(btnCancel, &QPushButton::clicked, this, &DDebSetPackWizard::onclickCancel);
    connect(&timerRefresh, &QTimer::timeout, this, &DDebSetPackWizard::timerProcRefresh);
}

void DDebSetPackWizard::initBiz()
{
    appImageRuntimeData.clear();
    QFile runtime(QStringLiteral(":/appimage/runtime-static"));
    if (!runtime.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = runtime.readAll();
    if (bytes.size() == runtime.size()) {
        appImageRuntimeData = bytes;
    }
}

void DDebSetPackWizard::closeBiz()
{
}

void DDebSetPackWizard::enableCreate(bool enable)
{
    btnCreate->setEnabled(enable);
}

TTesConfig* DDebSetPackWizard::getAppPackInfo() const
{
    return appPackInfo;
}

void DDebSetPackWizard::updateAppPackInfo()
{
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
    config.packWizardInfo.localIconFileName =
        iconPath.isEmpty() ? std::string() : QFileInfo(iconPath).fileName().toStdString();
    config.packWizardInfo.installPkgPath = text("appInstallPackageFilePath");
    config.base.title = text("appInstallPackageTitle");
}

void DDebSetPackWizard::setTemplateRoot(const QString& root)
{
    strTemplateRoot = root;
}

QString DDebSetPackWizard::getAppPkgPath() const
{
    return appPkgPath;
}

DPageSelectDebFiles* DDebSetPackWizard::getPageSelectDebFiles() const
{
    return pageSelectDebFiles;
}

bool DDebSetPackWizard::event(QEvent* e)
{
    if (e->type() == DCreateAppEvent::typeOfReport) {
        updateHandleMessage(static_cast<DCreateAppEvent*>(e)->getMessage(), false);
        e->accept();
        return true;
    }
    return QWizard::event(e);
}

void DDebSetPackWizard::closeEvent(QCloseEvent* e)
{
    closeBiz();
    QWizard::closeEvent(e);
}

void DDebSetPackWizard::updateHandleMessage(const QString& message, bool modifyLastLine)
{
    DBuildLog::printConsoleLine(message);
    pageCreateDebSetPackage->updateHandleMessage(message, modifyLastLine);
}

void DDebSetPackWizard::resetCreateButton()
{
    btnCreate->setText(QStringLiteral("生成"));
    btnCreate->setEnabled(true);
}

void DDebSetPackWizard::onclickCreate()
{
    const QString problem = DDebSetStaging::checkBeforeCreate(*appPackInfo);
    if (!problem.isEmpty()) {
        DErrorBox::show(this, problem);
        return;
    }
}

void DDebSetPackWizard::timerProcRefresh()
{
}

void DDebSetPackWizard::stopBuildAndWait()
{
    timerRefresh.stop();
    removeAppPkgPath();
}

void DDebSetPackWizard::onclickCancel()
{
    if (isVisible()) {
        QWizard::reject();
    }
    stopBuildAndWait();
}

// Every way out (cancel button, Escape, close button) comes here. The dialog
// disappears first; exec() cannot return before the worker has ended.
void DDebSetPackWizard::reject()
{
    QWizard::reject();
    stopBuildAndWait();
}

// The name is forgotten once removed, so a later call can never remove a folder
// that someone else has made under the same name since.
void DDebSetPackWizard::removeAppPkgPath()
{
    if (appPkgPath.isEmpty()) {
        return;
    }
    if (QFileInfo::exists(appPkgPath) && !DRemovalGuard::removeOwnDirectory(appPkgPath)) {
        std::fprintf(stderr, "could not remove the staging folder %s\n", appPkgPath.toLocal8Bit().constData());
    }
    appPkgPath.clear();
}
