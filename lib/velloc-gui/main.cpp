/*
 * Starts the installer: sets up stop-signal handling for the process and loads its configuration,
 * then builds the wizard, ties stop signals to it, initializes it, shows it and runs the event
 * loop.
 */
#include "DStopSignals.h"
#include "DVellocGuiConfig.h"
#include "DVellocUtil.h"
#include "MainWindow.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    DStopSignals::setUpProcess();
    // Must be in place before the application object below reads it.
    qputenv("QT_QPA_PLATFORMTHEME", "gtk3");
    DVellocUtil::endForkParent();
    DVellocGuiConfig::getInstance().init();

    QApplication app(argc, argv);
    MainWindow window;
    window.setWindowIcon(QIcon(QStringLiteral(":/velloc/images/installer_system_icon.png")));
    DStopSignals::stopWindowBySignals(window);
    window.init();
    window.show();
    app.exec();
    return 0;
}
