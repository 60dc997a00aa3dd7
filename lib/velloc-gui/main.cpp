#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORMTHEME", "gtk3");
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    return app.exec();
}
