#include <QApplication>
#include <QIcon>

#include "resources/CorvaneResources.h"
#include "MdiMainWindow.h"

int main(int argc, char* argv[])
{
    // Must be in place before the application object reads it.
    qputenv("QT_QPA_PLATFORMTHEME", "gtk3");
    QApplication app(argc, argv);
    initCorvaneResources();

    MdiMainWindow window(nullptr);
    window.setWindowIcon(QIcon(QStringLiteral(":/corvane-gui/images/rainbow.ico")));
    window.init();
    window.showMaximized();
    return app.exec();
}
