// deb_order FILE.deb...: runs the DEB-set wizard's analysis ("debinfo.sh" once
// per file, then the dependency ordering) without showing a window. Prints the
// ordered paths on standard output, one a line, and each file that left the
// list, with the reason, on standard error. With DEB_ORDER_TIMING set, the
// time of the whole analysis and of the ordering alone go to standard error.

#include "biz/ui/DPageSelectDebFiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardItemModel>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QStringList files = app.arguments().mid(1);
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: deb_order FILE.deb...\n");
        return 2;
    }

    DPageSelectDebFiles page(nullptr);
    page.init();
    // The build tree keeps debinfo.sh beside corvane-gui, one folder up.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/../../debinfo.sh");
    page.setDebInfoScriptPath(qEnvironmentVariableIsSet("DEB_ORDER_SCRIPT") ? qEnvironmentVariable("DEB_ORDER_SCRIPT")
                                                                            : QFileInfo(beside).canonicalFilePath());
    page.addDebFiles(files);
    if (page.getItemModel()->rowCount() != files.size()) {
        std::fprintf(stderr, "deb_order: unreadable files or repeated file names; %d of %d taken\n",
                     page.getItemModel()->rowCount(), int(files.size()));
    }

    QElapsedTimer whole;
    whole.start();
    QObject::connect(&page, &DPageSelectDebFiles::sigSortFinished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QMetaObject::invokeMethod(&page, &DPageSelectDebFiles::onclickSortDebFiles, Qt::QueuedConnection);
    app.exec();
    const qint64 wholeNs = whole.nsecsElapsed();

    for (int row = 0; row < page.getItemModel()->rowCount(); ++row) {
        const QString path = page.getItemModel()->item(row)->data(DPageSelectDebFiles::roleOfPath).toString();
        std::printf("%s\n", QFile::encodeName(path).constData());
    }
    for (const QString& line : page.getSortMessages()) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    }

    if (qEnvironmentVariableIsSet("DEB_ORDER_TIMING")) {
        // The ordering alone, again on the same records.
        auto& sorter = const_cast<DDebFilesSortByDepends&>(page.getSorter());
        const int rounds = 20;
        QElapsedTimer sortTime;
        sortTime.start();
        for (int i = 0; i < rounds; ++i) {
            sorter.toposort();
        }
        const double sortMs = double(sortTime.nsecsElapsed()) / rounds / 1e6;
        std::fprintf(stderr, "timing: %d files, analysis %.1f ms (%.2f ms per file), ordering %.3f ms\n",
                     int(files.size()), double(wholeNs) / 1e6, double(wholeNs) / 1e6 / files.size(), sortMs);
    }
    return page.getSortMessages().isEmpty() || page.getItemModel()->rowCount() > 0 ? 0 : 1;
}
