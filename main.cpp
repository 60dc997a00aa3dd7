#include <QApplication>

#include "CorvaneResources.h"

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORMTHEME", "gtk3");
    QApplication app(argc, argv);
    initCorvaneResources();
    return 0;
}
