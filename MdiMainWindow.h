#pragma once

#include <QMainWindow>

class QCloseEvent;
class QDateTime;
class QDockWidget;
class QMdiArea;
class QPushButton;
class QStatusBar;
class DMdiSubWinManager;
class DRtCheckDepsWidget;
class DStaticCheckDepsWidget;

// corvane-gui's main window: the button bar along the top, the tool area with
// the two analysis tools, and the status row with help and build information.
class MdiMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MdiMainWindow(QWidget* parent);

    virtual void init();
    virtual void initWidgets();
    virtual void initDockWidget();
    virtual void initWidgetsStatusBar();
    virtual void initMdiArea();
    virtual void initConnect();
    virtual void initBiz();
    virtual void initTimer();

    static QDateTime buildDateTime();
    // The status row's build information; an invalid build time leaves its piece empty.
    static QString buildInfoText(const QDateTime& built, int glibcMajor, int glibcMinor,
                                 const QString& runningGlibcVersion);

public slots:
    void onclickSetRpath(bool bChecked);
    void onclickAppPack(bool bChecked);
    void onclickDebPack(bool bChecked);
    void onclickRpmPack(bool bChecked);
    void onclickDebSetPack(bool bChecked);
    void onclickSquashfsPack(bool bChecked);

protected:
    void closeEvent(QCloseEvent* event) override;

    QDockWidget* dockRoot = nullptr;
    QMdiArea* mdiArea = nullptr;
    DStaticCheckDepsWidget* widgetStaticCheckDeps = nullptr;
    DRtCheckDepsWidget* widgetRtCheckDeps = nullptr;
    QPushButton* btnStaticCheckDeps = nullptr;
    QPushButton* btnRtCheckDeps = nullptr;
    QPushButton* btnSetRpath = nullptr;
    QPushButton* btnAppPack = nullptr;
    QPushButton* btnDebPack = nullptr;
    QPushButton* btnRpmPack = nullptr;
    QPushButton* btnDebSetPack = nullptr;
    QPushButton* btnSquashfsPack = nullptr;
    DMdiSubWinManager* subWinManager = nullptr;
    QDockWidget* dockStatus = nullptr;
    QStatusBar* statusBarInfo = nullptr;
};
