// root_input_check FOLDER...: runs the tools' input check over each folder,
// read whole with links kept (as the packages read it), as the user that
// runs it, and prints the time it took and its refusal, if any. Run as root
// over a folder of many files, e.g. 10,000 files at 0664 (root's private
// group may write them), to see what the account-file reads cost.

#include "biz/util/DRootInputCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList folders = app.arguments().mid(1);
    if (folders.isEmpty()) {
        std::fprintf(stderr, "usage: root_input_check FOLDER...\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    const QString refusal = DRootInputCheck::findRefusal(folders, DRootInputCheck::ELinks::kept, {});
    std::printf("%.3f s\n", static_cast<double>(timer.nsecsElapsed()) / 1e9);
    if (!refusal.isEmpty())
        std::printf("%s\n", refusal.toLocal8Bit().constData());
    return refusal.isEmpty() ? 0 : 1;
}
