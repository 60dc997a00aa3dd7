/*
 * Holds the on-disk steps of a DEB-set build as static helpers with no shared state. They check
 * the record, copy the .deb files into soft/app, copy tessel-gui's template files and the icon,
 * set the build values, and write the JSON configuration with fixed modes. The wizard calls them
 * in the order copyDebFiles, applyBuildValues, copyTemplateFiles, copyIcon, writeConfig, so the
 * configuration sees both the copied count and the staged icon name. Failing steps pass their
 * reason back through an optional QString pointer.
 */
#include "biz/ui/DDebSetStaging.h"

#include "biz/util/json/JsonUtil.h"
#include "biz/model/DManifestRules.h"
#include "biz/ui/DAppPackChecks.h"
#include "biz/util/DRootInputCheck.h"
#include "biz/util/DRootPathCheck.h"

#include <QFileInfo>

#include <sys/stat.h>

// The reason is written only when the caller asks for one, and every reason parameter defaults to
// null.
static void setReason(QString* reason, const QString& text)
{
    if (reason != nullptr) {
        *reason = text;
    }
}

QString DDebSetStaging::stagingTemplate()
{
    // The trailing XXXXXX follows the mkdtemp template form.
    return QStringLiteral("/tmp/debsetpack-XXXXXX");
}

QString DDebSetStaging::defaultTemplateRoot()
{
    // The leading colon makes this a Qt resource path, so the template files come from the
    // application's resources.
    return QStringLiteral(":/tessel-gui/tessel-gui");
}

QString DDebSetStaging::checkBeforeCreate(const TTesConfig& config)
{
    const QString name = QString::fromStdString(config.biz.appNameEng);
    // Example: ".myset" is refused by the startsWith test even when it is otherwise a plain name.
    if (!DManifestRules::isPlainName(name) || name.startsWith(QLatin1Char('.'))) {
        return QStringLiteral("安装包名（英文）用作安装包的文件名，不能以“.”开头，也不能包含“/”或控制字符");
    }
    if (config.packWizardInfo.installPkgPath.empty()) {
        return QStringLiteral("请选择保存生成的安装包的目录");
    }
    // The build reads the .deb files and the icon and writes the installer,
    // all by path.
    QStringList read{QString::fromStdString(config.packWizardInfo.localIconPath)};
    for (const auto& entry : config.packWizardInfo.mapFiles) {
        read.append(QString::fromStdString(entry.second));
    }
    // The output folder and all read paths go through DRootPathCheck together, but only the read
    // paths go on to DRootInputCheck, with links kept.
    const QString refused =
        DRootPathCheck::refusal(QStringList{QString::fromStdString(config.packWizardInfo.installPkgPath)} + read);
    if (!refused.isEmpty())
        return refused;
    return DRootInputCheck::refusal({}, DRootInputCheck::ELinks::kept, read);
}

DAppPackStaging::CopyResult DDebSetStaging::copyDebFiles(const TTesConfig& config, const QString& stagingPath,
                                                         int& count, const std::atomic<bool>* stop, QString* reason)
{
    // count is reset first, so it stays correct when the loop ends early.
    count = 0;
    // soft/app matches the filesdir that applyBuildValues writes, "$ORIGIN/../../soft/app".
    const QString folder = QStringLiteral("%1/%2/%3").arg(stagingPath, QStringLiteral("soft"), QStringLiteral("app"));
    for (const auto& entry : config.packWizardInfo.mapFiles) {
        // The stop flag is read before each file, so a file already being copied is finished.
        // Files copied so far stay in place, and count says how many there are.
        if (stop != nullptr && stop->load()) {
            return DAppPackStaging::CopyResult::Stopped;
        }
        const QString name = QString::fromStdString(entry.first);
        // The map key becomes the staged file name, so it must be a single plain component; the
        // map value is the source path.
        if (!DManifestRules::isPlainName(name)) {
            setReason(reason, QStringLiteral("文件名无效：%1").arg(name));
            return DAppPackStaging::CopyResult::Failed;
        }
        // On failure, copyFile fills in reason itself.
        if (!DAppPackStaging::copyFile(QString::fromStdString(entry.second), folder + QLatin1Char('/') + name, false,
                                       reason)) {
            return DAppPackStaging::CopyResult::Failed;
        }
        ++count;
    }
    return DAppPackStaging::CopyResult::Copied;
}

bool DDebSetStaging::copyTemplateFiles(const QString& templateRoot, const QString& stagingPath, QString* reason)
{
    const QVector<DAppPackStaging::TemplateFile> files = {
        {QStringLiteral("tessel-gui.png"), false},
        {QStringLiteral("tessel-gui.desktop"), false},
        {QStringLiteral("AppRun"), true},
        {QStringLiteral("usr/bin/tessel-gui"), true},
        {QStringLiteral("usr/bin/bizInstallDeb.sh"), true},
        {QStringLiteral("usr/lib/") + QStringLiteral(CORVANE_PROC2_SONAME), false},
    };
    if (!DAppPackStaging::copyTemplateList(templateRoot, stagingPath, files, reason)) {
        return false;
    }
    // tessel-gui runs no script that group or others may write; the mode is set
    // here rather than taken from the template folder.
    const QString script = stagingPath + QStringLiteral("/usr/bin/bizInstallDeb.sh");
    // The script's mode is set after the copy, replacing whatever mode copyTemplateList left on
    // it.
    if (!setMode(script, installScriptMode)) {
        setReason(reason, QStringLiteral("无法设置文件权限：%1").arg(script));
        return false;
    }
    return true;
}

bool DDebSetStaging::copyIcon(TTesConfig& config, const QString& stagingPath, QString* reason)
{
    const QString iconPath = QString::fromStdString(config.packWizardInfo.localIconPath);
    // With no icon, the staged name is cleared so that the configuration names none, and this
    // counts as success.
    if (iconPath.isEmpty()) {
        config.biz.appIcon.clear();
        return true;
    }
    const QString name = QString::fromStdString(config.packWizardInfo.localIconFileName);
    // The name must be one plain component so the copy stays inside soft/images.
    if (!DManifestRules::isPlainName(name)) {
        setReason(reason, QStringLiteral("图标文件名无效：%1").arg(name));
        return false;
    }
    if (!DAppPackStaging::copyFile(iconPath, QStringLiteral("%1/%2").arg(stagingPath, QStringLiteral("soft/images/%1").arg(name)),
                                   false, reason)) {
        return false;
    }
    // appIcon is set only after the copy has succeeded.
    config.biz.appIcon = config.packWizardInfo.localIconFileName;
    return true;
}

void DDebSetStaging::applyBuildValues(TTesConfig& config, int copiedCount)
{
    // bizScript names the script that copyTemplateFiles stages in usr/bin. filesdir, read from
    // usr/bin where the configuration is written, leads up two levels to soft/app.
    config.base.bizScript = "bizInstallDeb.sh";
    config.base.filesdir = {"$ORIGIN/../../soft/app"};
    config.base.filessuffix = {"*.deb"};
    config.packWizardInfo.filesTotalCount = copiedCount;
}

QString DDebSetStaging::configPath(const QString& stagingPath)
{
    return QStringLiteral("%1/%2").arg(stagingPath, QStringLiteral("usr/bin/tessel-conf.json"));
}

bool DDebSetStaging::writeConfig(const TTesConfig& config, const QString& stagingPath)
{
    // The new file's mode follows the umask, and tessel-gui refuses a
    // configuration that group or others may write.
    const QString path = configPath(stagingPath);
    // setMode runs only if writing succeeded, and either failure returns false with no reason.
    return JsonUtil::writeJsonObjToFile(path.toStdString(), config) && setMode(path, configMode);
}

bool DDebSetStaging::setMode(const QString& path, unsigned mode)
{
    // encodeName gives the path's bytes in the local file-system encoding, and chmod returns 0 on
    // success.
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

QString DDebSetStaging::installerPath(const TTesConfig& config)
{
    // Example: the output folder /out and the name myset give /out/myset.installer.
    return QStringLiteral("%1/%2.installer")
        .arg(QString::fromStdString(config.packWizardInfo.installPkgPath),
             QString::fromStdString(config.biz.appNameEng));
}
