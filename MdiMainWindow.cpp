/*
 * Builds the main window in a fixed order: a top button bar, a QMdiArea holding two resident tools
 * switched by DMdiSubWinManager, and a bottom status row with a help button and build information.
 * The constructor creates nothing, so init must run once before the window is used; until then
 * every member pointer is null. Each remaining button opens a modal dialog or wizard that its slot
 * creates on the stack. Closing the window passes closeBiz to the resident tools before the base
 * handler runs.
 */
#include "MdiMainWindow.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <gnu/libc-version.h>

#include "biz/ui/DAppPackWizard.h"
#include "biz/ui/DDebPackDlg.h"
#include "biz/ui/DRpmPackDlg.h"
#include "biz/ui/DDebSetPackWizard.h"
#include "DHelpDlg.h"
#include "DMdiSubWinManager.h"
#include "biz/ui/DMkSquashfsPackDlg.h"
#include "biz/ui/DRtCheckDepsWidget.h"
#include "biz/ui/DSetRpathDlg.h"
#include "biz/ui/DStaticCheckDepsWidget.h"

// The build stamp comes from the build system, which honours SOURCE_DATE_EPOCH,
// so reproducible builds show a reproducible time.
#ifndef CORVANE_BUILD_DATE
#define CORVANE_BUILD_DATE ""
#endif

namespace {
// Gap in pixels set between the three groups of buttons in the bar.
const int buttonGroupSpacing = 20;
const char* const buildStampFormat = "yyyy-MM-dd HH:mm:ss";
}

MdiMainWindow::MdiMainWindow(QWidget* parent)
    : QMainWindow(parent)
{
}

// initConnect reaches buttons that initWidgets creates, so it must follow it.
void MdiMainWindow::init()
{
    initWidgets();
    initConnect();
    initBiz();
    initTimer();
}

void MdiMainWindow::initWidgets()
{
    setWindowTitle(QStringLiteral("Corvane"));
    setMinimumSize(1024, 600);
    // The tool area registers its tools with buttons 0 and 1, so the bar comes first.
    initDockWidget();
    initMdiArea();
    initWidgetsStatusBar();
}

void MdiMainWindow::initDockWidget()
{
    dockRoot = new QDockWidget(this);
    dockRoot->setObjectName(QStringLiteral("quorrelDockRoot"));
    // An empty title widget hides the dock's title bar, and with no features the dock cannot be
    // moved, floated or closed.
    dockRoot->setTitleBarWidget(new QWidget(dockRoot));
    dockRoot->setFeatures(QDockWidget::NoDockWidgetFeatures);
    addDockWidget(Qt::TopDockWidgetArea, dockRoot);

    auto* content = new QWidget(dockRoot);
    auto* outerLayout = new QVBoxLayout(content);
    auto* buttonLayout = new QHBoxLayout();
    outerLayout->addLayout(buttonLayout);
    dockRoot->setWidget(content);

    btnStaticCheckDeps = new QPushButton(QStringLiteral("静态分析"), content);
    btnRtCheckDeps = new QPushButton(QStringLiteral("运行时分析"), content);
    btnSetRpath = new QPushButton(QStringLiteral("RPATH设置"), content);
    btnAppPack = new QPushButton(QStringLiteral("制作应用安装包"), content);
    btnDebPack = new QPushButton(QStringLiteral("制作DEB包"), content);
    btnRpmPack = new QPushButton(QStringLiteral("制作RPM包"), content);
    btnDebSetPack = new QPushButton(QStringLiteral("制作DEB集合安装包"), content);
    btnSquashfsPack = new QPushButton(QStringLiteral("制作SQUASHFS文件"), content);

    buttonLayout->addWidget(btnStaticCheckDeps);
    buttonLayout->addWidget(btnRtCheckDeps);
    buttonLayout->addWidget(btnSetRpath);
    buttonLayout->addSpacing(buttonGroupSpacing);
    buttonLayout->addWidget(btnAppPack);
    buttonLayout->addWidget(btnDebPack);
    buttonLayout->addWidget(btnRpmPack);
    buttonLayout->addSpacing(buttonGroupSpacing);
    buttonLayout->addWidget(btnDebSetPack);
    buttonLayout->addWidget(btnSquashfsPack);
    buttonLayout->addStretch();
}

void MdiMainWindow::initMdiArea()
{
    mdiArea = new QMdiArea(this);
    mdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(mdiArea);

    // The tools are parented to the window first; QMdiArea::addSubWindow, called by addSubWin,
    // then places each in its own subwindow.
    widgetStaticCheckDeps = new DStaticCheckDepsWidget(this);
    widgetRtCheckDeps = new DRtCheckDepsWidget(this);

    subWinManager = new DMdiSubWinManager(mdiArea, this);
    subWinManager->addSubWin(std::string(), btnStaticCheckDeps, widgetStaticCheckDeps);
    subWinManager->addSubWin(std::string(), btnRtCheckDeps, widgetRtCheckDeps);

    // The tools build their widgets only once they sit in the tool area.
    widgetStaticCheckDeps->init();
    widgetRtCheckDeps->init();

    // Clicking through the manager maximises the first tool and hides the other, so the window
    // opens on the first tool.
    subWinManager->clickSubWin(btnStaticCheckDeps);
}

void MdiMainWindow::initWidgetsStatusBar()
{
    dockStatus = new QDockWidget(this);
    dockStatus->setTitleBarWidget(new QWidget(dockStatus));
    dockStatus->setFeatures(QDockWidget::NoDockWidgetFeatures);
    addDockWidget(Qt::BottomDockWidgetArea, dockStatus);

    auto* content = new QWidget(dockStatus);
    auto* layout = new QHBoxLayout(content);
    dockStatus->setWidget(content);

    statusBarInfo = new QStatusBar(this);
    layout->addWidget(statusBarInfo, 1);

    auto* btnHelp = new QPushButton(QStringLiteral("  帮助...  "), statusBarInfo);
    auto* labelBuildInfo = new QLabel(statusBarInfo);
    auto* labelFiller = new QLabel(statusBarInfo);

    // The filler label takes all the stretch, which pushes the help button and the build label to
    // the right end of the status bar.
    statusBarInfo->addWidget(labelFiller, 1);
    statusBarInfo->addWidget(btnHelp, 0);
    statusBarInfo->addWidget(labelBuildInfo, 0);

    // Puts the glibc version the program was compiled against beside the one the running system
    // reports, so the two can be compared.
    labelBuildInfo->setText(buildInfoText(buildDateTime(), __GLIBC__, __GLIBC_MINOR__,
                                          QString::fromLatin1(gnu_get_libc_version())));

    btnHelp->setFlat(true);
    QFont boldFont = btnHelp->font();
    boldFont.setBold(true);
    btnHelp->setFont(boldFont);

    // Each click builds a fresh, parentless help dialog, runs it modally and destroys it, so the
    // page is read from resources anew every time.
    connect(btnHelp, &QPushButton::clicked, this, [] {
        DHelpDlg dialog(nullptr);
        dialog.init();
        dialog.exec();
    });
}

// The two tool buttons are absent here because addSubWin already connected them to the manager.
void MdiMainWindow::initConnect()
{
    connect(btnSetRpath, &QPushButton::clicked, this, &MdiMainWindow::onclickSetRpath);
    connect(btnAppPack, &QPushButton::clicked, this, &MdiMainWindow::onclickAppPack);
    connect(btnDebPack, &QPushButton::clicked, this, &MdiMainWindow::onclickDebPack);
    connect(btnRpmPack, &QPushButton::clicked, this, &MdiMainWindow::onclickRpmPack);
    connect(btnDebSetPack, &QPushButton::clicked, this, &MdiMainWindow::onclickDebSetPack);
    connect(btnSquashfsPack, &QPushButton::clicked, this, &MdiMainWindow::onclickSquashfsPack);
}

void MdiMainWindow::initBiz()
{
}

void MdiMainWindow::initTimer()
{
}

QDateTime MdiMainWindow::buildDateTime()
{
    // A stamp not exactly in buildStampFormat yields an invalid QDateTime, which buildInfoText
    // shows as an empty time.
    return QDateTime::fromString(QStringLiteral(CORVANE_BUILD_DATE), QString::fromLatin1(buildStampFormat));
}

// The pieces are joined with two spaces: the build time, then the compiled major and minor joined
// by a dot, then the running version as given.
QString MdiMainWindow::buildInfoText(const QDateTime& built, int glibcMajor, int glibcMinor,
                                     const QString& runningGlibcVersion)
{
    // An invalid date-time formats as an empty string, which is the wanted result.
    return QStringLiteral("发布时间: ") + built.toString(QString::fromLatin1(buildStampFormat))
        + QStringLiteral("  GLIBC版本: %1.%2").arg(glibcMajor).arg(glibcMinor)
        + QStringLiteral("  当前系统GLIBC版本: %1").arg(runningGlibcVersion);
}

void MdiMainWindow::closeEvent(QCloseEvent* event)
{
    // The resident tools are told to close their work before the event goes to the base class; the
    // modal dialogs need nothing, as none outlives its slot.
    if (subWinManager)
        subWinManager->closeBiz();
    QMainWindow::closeEvent(event);
}

// Each tool opens as a modal dialog that lives only inside its slot, so no
// state of one opening survives to the next.

void MdiMainWindow::onclickSetRpath(bool /*bChecked*/)
{
    DSetRpathDlg dlg(nullptr);
    dlg.init();
    dlg.exec();
}

void MdiMainWindow::onclickAppPack(bool /*bChecked*/)
{
    DAppPackWizard wizard(nullptr);
    wizard.init();
    wizard.exec();
}

void MdiMainWindow::onclickDebPack(bool /*bChecked*/)
{
    DDebPackDlg dialog(nullptr);
    dialog.init();
    dialog.exec();
}

void MdiMainWindow::onclickRpmPack(bool /*bChecked*/)
{
    DRpmPackDlg dialog(nullptr);
    dialog.init();
    dialog.exec();
}

void MdiMainWindow::onclickDebSetPack(bool /*bChecked*/)
{
    DDebSetPackWizard wizard(nullptr);
    wizard.init();
    wizard.exec();
}

void MdiMainWindow::onclickSquashfsPack(bool /*bChecked*/)
{
    // This dialog alone gets the main window as parent; the other slots pass nullptr.
    DMkSquashfsPackDlg dlg(this);
    dlg.init();
    dlg.exec();
}
