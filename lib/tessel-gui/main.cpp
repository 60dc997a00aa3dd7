/*
 * Sets the GTK3 theme before QApplication reads it, and loads the configuration that the window's
 * init needs before building the window. Then it runs the event loop.
 */
#include "lib/tessel-gui/DTesselGuiConfig.h"
#include "lib/tessel-gui/DTesselWindow.h"
#include "lib/velloc-gui/DVellocUtil.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORMTHEME", "gtk3");
    QApplication app(argc, argv);
    DVellocUtil::endForkParent();
    DTesselGuiConfig::getInstance().init();

    DTesselWindow window;
    window.setWindowIcon(QIcon(QStringLiteral(":/tessel/images/installer_system_icon.png")));
    window.init();
    window.show();
    app.exec();
    return 0;
}
