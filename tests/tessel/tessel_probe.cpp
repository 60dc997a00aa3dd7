// Helper that the tessel tests start as a separate process: as another user
// (setpriv), as the instance that a root switch relaunches, or as a child
// told to end its fork parent.

#include "tests/fixtures/ProbeSupport.h"
#include "biz/model/DAppPackModel.h"
#include "lib/tessel-gui/DTesselGuiConfig.h"
#include "lib/tessel-gui/DTesselWindow.h"
#include "lib/velloc-gui/DVellocUtil.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using ProbeSupport::spawn;
using ProbeSupport::writeFile;

// The first steps of tessel-gui's start-up: the application object, then the
// end of the fork parent.
pid_t startUp(int argc, char** argv)
{
    // Lives until the process ends, as the one in tessel-gui's main does.
    new QApplication(argc, argv);
    return DVellocUtil::endForkParent();
}

// child RESULTDIR: what a relaunched tessel-gui does with FORKPID.
int runChild(int argc, char** argv, const std::string& resultDir)
{
    const pid_t signalled = startUp(argc, argv);
    const bool left = getenv("FORKPID") != nullptr;
    writeFile(resultDir + "/child.txt", std::to_string(signalled) + (left ? " env-left" : " env-gone"));
    return 0;
}

// fork-parent RESULTDIR TARGET [VALUE]: starts a child told to end TARGET
// ("parent": this process; "sleep": an unrelated sleep; "literal": VALUE as
// it stands; "unset": no FORKPID), then reports that it survived.
int runForkParent(const char* self, const std::string& resultDir, const std::string& target, const std::string& value)
{
    std::vector<std::string> environment{"PKEXEC_UID=" + std::to_string(getuid())};
    pid_t sleeper = -1;
    if (target == "parent") {
        environment.push_back("FORKPID=" + std::to_string(getpid()));
    } else if (target == "sleep") {
        sleeper = spawn({"sleep", "30"}, {});
        environment.push_back("FORKPID=" + std::to_string(sleeper));
    } else if (target == "literal") {
        environment.push_back("FORKPID=" + value);
    }
    const pid_t child = spawn({self, "child", resultDir}, environment);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    std::string report = "survived";
    if (sleeper > 0) {
        report += kill(sleeper, 0) == 0 ? " sleep-alive" : " sleep-gone";
        kill(sleeper, SIGTERM);
        waitpid(sleeper, &status, 0);
    }
    writeFile(resultDir + "/parent.txt", report);
    return 0;
}

// config FOLDER: reads or creates the configuration there and prints it.
int runConfig(int argc, char** argv, const QString& folder)
{
    startUp(argc, argv);
    DTesselGuiConfig::getInstance().init(folder);
    printf("%s\n", DTesselGuiConfig::getInstance().getConfig()->toJsonString().toUtf8().constData());
    return 0;
}

// window FOLDER: the window's state for the running user.
int runWindow(int argc, char** argv, const QString& folder)
{
    startUp(argc, argv);
    DTesselGuiConfig::getInstance().init(folder);
    DTesselWindow window;
    window.init();
    window.show();
    printf("user: %s\ninstall-enabled: %d\nroot-row: %d %d %d\nrows: %d\n",
           DVellocUtil::getCurrentUser().toUtf8().constData(), window.btnInstall->isEnabled() ? 1 : 0,
           window.labelChange2RootTip01->isVisible() ? 1 : 0, window.btnChange2Root->isVisible() ? 1 : 0,
           window.labelChange2RootTip02->isVisible() ? 1 : 0, window.itemModelPackage->rowCount());
    fflush(stdout);
    return 0;
}

// root-switch FOLDER: presses the root button at once. Started again by a
// stub pkexec, with FORKPID set, it ends its fork parent and records that in
// the file named by TESSEL_PROBE_MARK.
int runRootSwitch(int argc, char** argv, const QString& folder)
{
    startUp(argc, argv);
    DTesselGuiConfig::getInstance().init(folder);
    DTesselWindow window;
    window.init();
    window.show();
    QTimer::singleShot(0, &window, &DTesselWindow::onclickChange2Root);
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(3); });
    return qApp->exec();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (getenv("TESSEL_PROBE_MARK") && getenv("FORKPID")) {
        const std::string mark = getenv("TESSEL_PROBE_MARK");
        const pid_t signalled = startUp(argc, argv);
        writeFile(mark, "relaunched " + std::to_string(signalled) + " uid " + std::to_string(geteuid()));
        return 0;
    }
    if (mode == "child" && argc > 2)
        return runChild(argc, argv, argv[2]);
    if (mode == "fork-parent" && argc > 3)
        return runForkParent(argv[0], argv[2], argv[3], argc > 4 ? argv[4] : "");
    if (mode == "config" && argc > 2)
        return runConfig(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (mode == "window" && argc > 2)
        return runWindow(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (mode == "root-switch" && argc > 2)
        return runRootSwitch(argc, argv, QString::fromLocal8Bit(argv[2]));
    fprintf(stderr, "tessel_probe: unknown mode\n");
    return 2;
}
