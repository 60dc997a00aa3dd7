/*
 * End-to-end tests, run only as root with dpkg and dpkg-deb present, that install three made-up
 * packages through DTesselWindow and check they went in as base, mid, top. Each test builds the
 * packages with dpkg-deb and sets up a private dpkg database under a temporary root. A dpkg
 * wrapper, placed first in PATH, logs each .deb it is given. The tests then run the window's
 * install to its end and compare the logged order, the window's status cells and dpkg's view of
 * the private root. One test stages the installer by hand; the other drives the DEB-set wizard,
 * which must sort by dependency, and unpacks its output with unsquashfs.
 */
#include "TesselFixture.h"

#include "biz/ui/DDebSetPackWizard.h"
#include "biz/ui/DPageSelectDebFiles.h"
#include "lib/tessel-gui/DTesselGuiConfig.h"
#include "lib/tessel-gui/DTesselWindow.h"
#include "resources/CorvaneResources.h"
#include "tests/fixtures/NeedsRoot.h"

#include <QDir>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QStandardItem>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// One made-up package: its name and the text of its Depends field, which is empty for none.
struct TMadeUpPackage {
    QString name;
    QString depends;
};

// Three packages that must go in as base, mid, top.
const QList<TMadeUpPackage> kPackages{
    {"corvane-e2e-top", "corvane-e2e-mid (>= 1.0)"},
    {"corvane-e2e-base", ""},
    {"corvane-e2e-mid", "corvane-e2e-base"},
};

// Runs a tool with stdout and stderr merged into output. It returns -1 on a 60-second timeout or a
// crash, and the exit code otherwise.
int runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // On timeout, output is left untouched.
    if (!process.waitForFinished(60000))
        return -1;
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

class TestTesselEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void handStagedInstallerInstallsInOrder();
    void wizardBuiltInstallerInstallsInOrder();

private:
    // Builds the made-up packages into outFolder; returns their file names in
    // kPackages' order.
    QStringList buildPackages(const QString& outFolder);
    // An empty dpkg database under root and a dpkg in binFolder that works
    // on it and notes each package it is given in orderFile.
    void makePrivateDpkg(const QString& root, const QString& binFolder, const QString& orderFile);
    // Runs the window on appFolder as root would: presses "安装" and waits for
    // the end of the run.
    void installThroughWindow(const QString& appFolder, const QString& binFolder, QStringList& cells);
    void verifyInstalled(const QString& root, const QString& orderFile);

    // Holds every tree, package folder, private root and order file of both tests.
    QTemporaryDir temp;
};

void TestTesselEndToEnd::initTestCase()
{
    SKIP_UNLESS_ROOT(": the window installs only as root");
    // /usr/bin/dpkg is checked by its absolute path because the wrapper made by makePrivateDpkg
    // execs that path.
    if (QStandardPaths::findExecutable("dpkg-deb").isEmpty() || !QFileInfo("/usr/bin/dpkg").isExecutable())
        QSKIP("dpkg and dpkg-deb are needed");
    QVERIFY(temp.isValid());
}

QStringList TestTesselEndToEnd::buildPackages(const QString& outFolder)
{
    QStringList files;
    QDir().mkpath(outFolder);
    for (const TMadeUpPackage& package : kPackages) {
        // Each package gets a build tree with DEBIAN/control and one payload file, which
        // verifyInstalled reads back after install.
        const QString tree = temp.filePath("tree-" + package.name);
        QDir().mkpath(tree + "/DEBIAN");
        QDir().mkpath(tree + "/opt/corvane-e2e");
        QString control = QStringLiteral("Package: %1\nVersion: 1.0\nArchitecture: all\n"
                                         "Maintainer: Corvane Tests <tests@example.com>\n")
                              .arg(package.name);
        // The base package has no Depends line at all.
        if (!package.depends.isEmpty())
            control += QStringLiteral("Depends: %1\n").arg(package.depends);
        control += QStringLiteral("Description: made-up package for the DEB-set installer test\n");
        TesselFixture::writeFile(tree + "/DEBIAN/control", control.toUtf8());
        TesselFixture::writeFile(tree + "/opt/corvane-e2e/" + package.name + ".txt", package.name.toUtf8() + "\n");
        // The name_1.0_all.deb form is what verifyInstalled expects in the order file.
        const QString file = package.name + "_1.0_all.deb";
        QByteArray output;
        // --root-owner-group makes the archived files owned by root. A failed build only warns,
        // and the name is still returned, so the failure shows up in the later checks.
        const int rc = runTool("dpkg-deb", {"--root-owner-group", "-b", tree, outFolder + "/" + file}, &output);
        if (rc != 0)
            qWarning("dpkg-deb: %s", output.constData());
        files << file;
    }
    return files;
}

void TestTesselEndToEnd::makePrivateDpkg(const QString& root, const QString& binFolder, const QString& orderFile)
{
    // These are the folders a dpkg database needs. Empty status and available files mean nothing
    // is installed.
    for (const char* folder : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/log"})
        QDir().mkpath(root + "/" + QLatin1String(folder));
    TesselFixture::writeFile(root + "/var/lib/dpkg/status", "");
    TesselFixture::writeFile(root + "/var/lib/dpkg/available", "");
    QDir().mkpath(binFolder);
    // The wrapper appends the base name of each .deb argument to the order file, in call order. It
    // then execs the real dpkg with --root and --log aimed at the private root, so the host's
    // database is not touched.
    const QString wrapper = QStringLiteral("#!/bin/sh\n"
                                           "for a in \"$@\"; do case \"$a\" in *.deb) basename -- \"$a\" >> '%1';; esac; done\n"
                                           "exec /usr/bin/dpkg --root='%2' --log='%2/var/log/dpkg.log' \"$@\"\n")
                                .arg(orderFile, root);
    TesselFixture::writeFile(binFolder + "/dpkg", wrapper.toUtf8(), 0755);
}

void TestTesselEndToEnd::installThroughWindow(const QString& appFolder, const QString& binFolder, QStringList& cells)
{
    const QByteArray savedPath = qgetenv("PATH");
    // binFolder goes first so the install script finds the wrapper before the real dpkg; PATH is
    // restored once the run ends.
    qputenv("PATH", QFile::encodeName(binFolder) + ":" + savedPath);
    DTesselGuiConfig::getInstance().init(appFolder);
    {
        // The window lives in this block so it is destroyed before the method returns.
        DTesselWindow window;
        window.init();
        window.show();
        window.onclickInstall();
        // This polls the window's finished flag for up to 120 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(window.flagOfFinished, 120000);
        qputenv("PATH", savedPath);
        // Each row's status cell is collected. A log lacking dpkg's "Setting up" line only warns.
        // section('_', 0, 0) turns corvane-e2e-base_1.0_all.deb into corvane-e2e-base.
        for (const TSoftInfo& soft : window.itemsOfSoft) {
            cells << soft.tableItemStatus->text();
            const QByteArray log = TesselFixture::readFile(soft.logfilepath);
            if (soft.status != TSoftInfo::eFinished)
                qWarning("%s", log.constData());
            else if (!log.contains("Setting up " + soft.filename.section('_', 0, 0).toUtf8()))
                qWarning("log of %s lacks dpkg's output:\n%s", qPrintable(soft.filename), log.constData());
        }
        // The progress bar's text goes last, after the three row cells.
        cells << window.progressBarInstall->text();
    }
}

void TestTesselEndToEnd::verifyInstalled(const QString& root, const QString& orderFile)
{
    // Each package must reach dpkg exactly once, in dependency order.
    QCOMPARE(TesselFixture::readFile(orderFile),
             QByteArray("corvane-e2e-base_1.0_all.deb\ncorvane-e2e-mid_1.0_all.deb\ncorvane-e2e-top_1.0_all.deb\n"));
    for (const QString& name : QStringList{"corvane-e2e-base", "corvane-e2e-mid", "corvane-e2e-top"}) {
        QByteArray status;
        // dpkg -s on the private root must succeed, report the package installed, and the payload
        // file must hold its name.
        QCOMPARE(runTool("/usr/bin/dpkg", {"--root=" + root, "-s", name}, &status), 0);
        QVERIFY2(status.contains("Status: install ok installed\n"), status.constData());
        QCOMPARE(TesselFixture::readFile(root + "/opt/corvane-e2e/" + name + ".txt"), name.toUtf8() + "\n");
    }
}

void TestTesselEndToEnd::handStagedInstallerInstallsInOrder()
{
    // The layout a DEB-set build stages, made by hand: the install script of
    // the source tree, the configuration with the packages in dependency order.
    const QString image = temp.filePath("handstaged");
    // No placeholder package files are made, since buildPackages writes the real ones into
    // soft/app.
    const QString appFolder = TesselFixture::makeInstallerFolder(image, {});
    buildPackages(image + "/soft/app");
    // The install script comes from the source tree named by CORVANE_SOURCE_DIR, with read and
    // execute for everyone.
    const QString script = qEnvironmentVariable("CORVANE_SOURCE_DIR") + "/scripts/bizInstallDeb.sh";
    QVERIFY(QFile::copy(script, appFolder + "/bizInstallDeb.sh"));
    QVERIFY(QFile::setPermissions(appFolder + "/bizInstallDeb.sh", QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                                        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    // The hand-written configuration lists the packages already in dependency order.
    QVERIFY(TesselFixture::writeConfig(
        appFolder, TesselFixture::config({"corvane-e2e-base_1.0_all.deb", "corvane-e2e-mid_1.0_all.deb",
                                          "corvane-e2e-top_1.0_all.deb"},
                                         "bizInstallDeb.sh")));

    const QString root = temp.filePath("handstaged-root");
    const QString orderFile = temp.filePath("handstaged-order.txt");
    makePrivateDpkg(root, temp.filePath("handstaged-bin"), orderFile);
    QStringList cells;
    installThroughWindow(appFolder, temp.filePath("handstaged-bin"), cells);
    // Three finished rows and a progress bar reporting all three installed.
    QCOMPARE(cells, (QStringList{"安装完成", "安装完成", "安装完成", "100%  (全部3个安装成功)"}));
    verifyInstalled(root, orderFile);
}

void TestTesselEndToEnd::wizardBuiltInstallerInstallsInOrder()
{
    // The resources must be loaded for the runtime file to be found. Its size is the offset at
    // which the squashfs image starts in the built installer.
    initCorvaneResources();
    QFile runtimeFile(QStringLiteral(":/appimage/runtime-static"));
    const qint64 runtimeSize = runtimeFile.size();
    const QString unsquashfs = QStandardPaths::findExecutable("unsquashfs");
    if (runtimeSize <= 0 || unsquashfs.isEmpty())
        QSKIP("the runtime resource or unsquashfs is missing");

    // corvane-gui's wizard gets the packages in name order, which is not the
    // order they install in, sorts them by their dependencies and builds.
    const QString debDir = temp.filePath("wizard-debs");
    buildPackages(debDir);
    const QString outputDir = temp.filePath("wizard-out");
    QDir().mkpath(outputDir);
    DDebSetPackWizard wizard(nullptr);
    wizard.init();
    wizard.show();
    // These fill the first page's fields; the installer is written as outputDir/E2ESet.installer.
    wizard.setField("appNameEng", "E2ESet");
    wizard.setField("appNameChs", QStringLiteral("端到端软件集"));
    wizard.setField("appInstallPackageFilePath", outputDir);
    wizard.next();
    DPageSelectDebFiles& page = *wizard.getPageSelectDebFiles();
    // Package details come from the debinfo.sh script in the build folder.
    page.setDebInfoScriptPath(qEnvironmentVariable("CORVANE_BINARY_DIR") + "/debinfo.sh");
    page.addDebDir(debDir);
    QSignalSpy sorted(&page, &DPageSelectDebFiles::sigSortFinished);
    page.onclickSortDebFiles();
    // The signal may already have fired during the call, so the spy is checked before waiting.
    QVERIFY(!sorted.isEmpty() || sorted.wait(120000));
    wizard.next();
    // Sorting must have let the wizard reach page 2.
    QCOMPARE(wizard.currentId(), 2);
    wizard.button(QWizard::FinishButton)->click();
    // The finish button's text turning to 完成 is the sign that the build has ended.
    QTRY_COMPARE_WITH_TIMEOUT(wizard.button(QWizard::FinishButton)->text(), QStringLiteral("完成"), 120000);
    const QString installer = outputDir + "/E2ESet.installer";
    // On failure, the wizard's log is printed.
    QVERIFY2(QFileInfo(installer).isExecutable(),
             qPrintable(wizard.findChild<QTextEdit*>(QStringLiteral("editLog"))->toPlainText()));

    // The image as the installer's runtime would unpack it, run by root.
    const QString image = temp.filePath("wizard-image");
    // -o skips the runtime at the front of the installer, so only the image is unpacked.
    QCOMPARE(runTool(unsquashfs, {"-no-progress", "-o", QString::number(runtimeSize), "-d", image, installer}), 0);
    const QString appFolder = image + "/usr/bin";
    QVERIFY(QFileInfo(appFolder + "/tessel-gui").isExecutable());
    const QString root = temp.filePath("wizard-root");
    const QString orderFile = temp.filePath("wizard-order.txt");
    makePrivateDpkg(root, temp.filePath("wizard-bin"), orderFile);
    // APPDIR points at the unpacked image for the run and is removed afterwards.
    qputenv("APPDIR", QFile::encodeName(image));
    QStringList cells;
    installThroughWindow(appFolder, temp.filePath("wizard-bin"), cells);
    qunsetenv("APPDIR");
    QCOMPARE(cells, (QStringList{"安装完成", "安装完成", "安装完成", "100%  (全部3个安装成功)"}));
    verifyInstalled(root, orderFile);
}

QTEST_MAIN(TestTesselEndToEnd)
#include "TestTesselEndToEnd.moc"
