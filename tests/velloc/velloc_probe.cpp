// Helper that the velloc tests start as a separate process: as another user
// (setpriv), inside a mount namespace, or as the instance that a root switch
// relaunches.

#include "tests/fixtures/ProbeSupport.h"
#include "biz/util/DWorkerGate.h"
#include "lib/velloc-gui/DInstallRules.h"
#include "lib/velloc-gui/DPageBaseInfo.h"
#include "lib/velloc-gui/DStopSignals.h"
#include "lib/velloc-gui/DVellocGuiConfig.h"
#include "lib/velloc-gui/DVellocUtil.h"
#include "lib/velloc-gui/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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

// child RESULTDIR: end the fork parent as velloc-gui does at start-up.
int runChild(const std::string& resultDir)
{
    const pid_t signalled = DVellocUtil::endForkParent();
    const bool left = getenv("FORKPID") != nullptr;
    writeFile(resultDir + "/child.txt", std::to_string(signalled) + (left ? " env-left" : " env-gone"));
    return 0;
}

// fork-parent RESULTDIR TARGET UIDMODE [VALUE]: starts a child that is told
// to end TARGET, then reports whether this process and a sibling survived.
int runForkParent(const char* self, const std::string& resultDir, const std::string& target,
                  const std::string& uidMode, const std::string& value)
{
    std::vector<std::string> environment;
    if (uidMode == "self")
        environment.push_back("PKEXEC_UID=" + std::to_string(getuid()));
    else if (uidMode == "other")
        environment.push_back("PKEXEC_UID=" + std::to_string(getuid() + 1));
    else if (uidMode == "garbage")
        environment.push_back("PKEXEC_UID=abc");

    pid_t sibling = -1;
    std::vector<std::string> childCommand{self, "child", resultDir};
    if (target == "parent") {
        environment.push_back("FORKPID=" + std::to_string(getpid()));
    } else if (target == "grandparent") {
        environment.push_back("FORKPID=" + std::to_string(getpid()));
        childCommand = {self, "middle", resultDir};
    } else if (target == "sibling") {
        sibling = spawn({self, "sleep"}, {});
        environment.push_back("FORKPID=" + std::to_string(sibling));
    } else if (target == "shell") {
        childCommand = {"/bin/sh", "-c", "FORKPID=$$ \"$0\" child \"$1\"; exit 0", self, resultDir};
    } else {
        environment.push_back("FORKPID=" + value);
    }
    const pid_t child = spawn(childCommand, environment);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    std::string report = "survived";
    if (sibling > 0) {
        report += kill(sibling, 0) == 0 ? " sibling-alive" : " sibling-gone";
        kill(sibling, SIGTERM);
        waitpid(sibling, &status, 0);
    }
    writeFile(resultDir + "/parent.txt", report);
    return 0;
}

// middle RESULTDIR: one more generation between the fork parent and the child.
int runMiddle(const char* self, const std::string& resultDir)
{
    // spawn() drops FORKPID and PKEXEC_UID; hand them on unchanged.
    std::vector<std::string> environment;
    for (const char* name : {"FORKPID", "PKEXEC_UID"}) {
        if (const char* value = getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    const pid_t child = spawn({self, "child", resultDir}, environment);
    int status = 0;
    waitpid(child, &status, 0);
    return 0;
}

// Closes every message box as soon as it opens and prints its text.
void closeMessageBoxes(QApplication& app)
{
    auto* timer = new QTimer(&app);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            printf("message: %s\n", box->text().toUtf8().constData());
            fflush(stdout);
            box->done(QMessageBox::Ok);
        }
    });
    timer->start(20);
}

// install TARGET: runs the window's install button on TARGET and waits for
// the worker's end. install-cancel-at TARGET COUNT: presses cancel once the
// worker is held after COUNT copied items. install-held TARGET COUNT MARK
// cancel|go-on|stop [HELDMARK]: holds the worker after COUNT copied items
// until the file MARK appears, then presses cancel or lets the worker go on;
// with stop, only a stop lets the worker go on, and its take-back waits until
// the window waits for it. HELDMARK is made once the worker is held. Exit 0
// when installed. A stop signal is handled as velloc-gui's main hands it on.
struct InstallHold
{
    int holdAt = -1;
    bool cancelWhenHeld = false;
    QString releaseMark;
    bool cancelAtMark = false;
    bool onlyStopReleases = false;
    QString heldMark;
};

int runInstall(int argc, char** argv, const QString& target, const InstallHold& hold)
{
    DStopSignals::setUpProcess();
    DVellocGuiConfig::getInstance().init();
    QApplication app(argc, argv);
    closeMessageBoxes(app);
    DWorkerGate gate(hold.holdAt, hold.onlyStopReleases);
    MainWindow window;
    DStopSignals::stopWindowBySignals(window);
    if (hold.holdAt >= 0)
        window.setWorkerGate(&gate);
    window.init();
    window.show();
    window.page()->editInstallDir->setText(target);
    window.onclickCreate();
    QElapsedTimer clock;
    clock.start();
    // A cancelled or failed installation is over once its worker has taken
    // back what it made.
    while ((window.installState() == installing || (window.isInstallStarted() && !window.isWorkerDone()))
           && clock.elapsed() < 60000) {
        if (hold.cancelWhenHeld && window.installState() == installing && gate.isHolding())
            window.onclickCancel();
        if (!hold.heldMark.isEmpty() && gate.isHolding() && !QFile::exists(hold.heldMark))
            writeFile(QFile::encodeName(hold.heldMark).toStdString(), "held");
        if (!hold.releaseMark.isEmpty() && !hold.onlyStopReleases && window.installState() == installing
            && QFile::exists(hold.releaseMark)) {
            if (hold.cancelAtMark)
                window.onclickCancel();
            else
                gate.open();
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    window.timerProcRefresh();
    // The end message of a cancelled or failed installation does not block.
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
        if (box->isVisible())
            printf("message: %s\n", box->text().toUtf8().constData());
    }
    printf("state: %d\ncounter: %d\nentry: %s\nbutton: %s\n", static_cast<int>(window.installState()),
           window.copiedCount(), DVellocGuiConfig::getInstance().getTargetDesktopFilePath().toUtf8().constData(),
           window.createButton()->text().toUtf8().constData());
    fflush(stdout);
    return window.installState() == installed ? 0 : 1;
}

// root-switch: presses the root button at once. Started again by a stub
// pkexec, with FORKPID set, it ends its fork parent and records that in the
// file named by VELLOC_PROBE_MARK.
int runRelaunched(const std::string& markFile)
{
    const pid_t signalled = DVellocUtil::endForkParent();
    writeFile(markFile, "relaunched " + std::to_string(signalled));
    return 0;
}

int runRootSwitch(int argc, char** argv)
{
    DStopSignals::setUpProcess();
    DVellocGuiConfig::getInstance().init();
    QApplication app(argc, argv);
    MainWindow window;
    DStopSignals::stopWindowBySignals(window);
    window.init();
    window.show();
    QTimer::singleShot(0, window.page(), &DPageBaseInfo::onclickChange2Root);
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (getenv("VELLOC_PROBE_MARK") && getenv("FORKPID"))
        return runRelaunched(getenv("VELLOC_PROBE_MARK"));
    if (mode == "child" && argc > 2)
        return runChild(argv[2]);
    if (mode == "middle" && argc > 2)
        return runMiddle(argv[0], argv[2]);
    if (mode == "sleep") {
        sleep(20);
        return 0;
    }
    if (mode == "fork-parent" && argc > 4)
        return runForkParent(argv[0], argv[2], argv[3], argv[4], argc > 5 ? argv[5] : "");
    if (mode == "writable" && argc > 2) {
        printf("%d\n", DInstallRules::isInstallDirUsable(QString::fromLocal8Bit(argv[2])) ? 1 : 0);
        return 0;
    }
    if (mode == "whoami") {
        printf("[%s]\n", DVellocUtil::getCurrentUser().toUtf8().constData());
        return 0;
    }
    if (mode == "install" && argc > 2)
        return runInstall(argc, argv, QString::fromLocal8Bit(argv[2]), InstallHold());
    if (mode == "install-cancel-at" && argc > 3) {
        InstallHold hold;
        hold.holdAt = atoi(argv[3]);
        hold.cancelWhenHeld = true;
        return runInstall(argc, argv, QString::fromLocal8Bit(argv[2]), hold);
    }
    if (mode == "install-held" && argc > 5) {
        InstallHold hold;
        hold.holdAt = atoi(argv[3]);
        hold.releaseMark = QString::fromLocal8Bit(argv[4]);
        hold.cancelAtMark = std::string(argv[5]) == "cancel";
        hold.onlyStopReleases = std::string(argv[5]) == "stop";
        if (argc > 6)
            hold.heldMark = QString::fromLocal8Bit(argv[6]);
        return runInstall(argc, argv, QString::fromLocal8Bit(argv[2]), hold);
    }
    if (mode == "root-switch")
        return runRootSwitch(argc, argv);
    fprintf(stderr, "velloc_probe: unknown mode\n");
    return 2;
}
