/*
 * Last page of the application wizard. Each time it is shown, the base class asks it to refresh
 * the DAppPackWizard's record, turn it into one "label : value" line per setting, and re-enable
 * the wizard's create button. Outside a DAppPackWizard both steps do nothing.
 */
#include "DPageCreateAppPackage.h"

#include "biz/model/DAppPackModel.h"
#include "DAppPackWizard.h"

DPageCreateAppPackage::DPageCreateAppPackage(QWidget* parent)
    : DPageCreatePackageBase(parent)
{
}

QStringList DPageCreateAppPackage::overviewLines(const TAppPackInfo& info)
{
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    // Values and labels are two parallel lists of 17 entries in the same order; flags are written
    // as numbers by QString::number.
    const QStringList values = {
        text(info.base.nameEng),
        text(info.base.nameChs),
        text(info.base.version),
        text(info.base.publisher),
        text(info.base.website),
        text(info.base.author),
        text(info.base.email),
        text(info.install.defaultParentDir),
        text(info.install.dir),
        text(info.files.localDir),
        text(info.files.mainExePath),
        QString::number(info.files.autoRun),
        text(info.appearance.iconPath),
        text(info.appearance.desktopPath),
        QString::number(info.appearance.shortcutOnDesktop),
        QString::number(info.appearance.shortcutOnStartMenu),
        text(info.other.installPkgPath),
    };
    static const char* const labels[] = {
        "应用软件名(英文)", "应用软件名(中文)",     "应用软件版本号",       "应用软件发行商",
        "应用软件网址",     "应用软件作者",         "E-mail\t",             "安装时的默认上级目录",
        "安装文件夹名称",   "应用软件目录",         "主运行文件\t",         "安装完后可选运行",
        "应用软件图标文件", "应用软件桌面文件",     "在桌面上创建快捷方式", "在开始菜单上创建快捷方式",
        "生成应用软件安装包的目录",
    };
    QStringList lines;
    for (int i = 0; i < values.size(); ++i) {
        // Entries 15 and 16, the two longest labels, get one tab less so their colons line up
        // about as well as the rest.
        const QString format = i < 15 ? QStringLiteral("%1 \t\t: %2") : QStringLiteral("%1 \t: %2");
        lines.append(format.arg(QString::fromUtf8(labels[i]), values[i]));
    }
    return lines;
}

void DPageCreateAppPackage::updateAppPackInfo()
{
    auto* packWizard = qobject_cast<DAppPackWizard*>(wizard());
    if (packWizard == nullptr) {
        return;
    }
    packWizard->updateAppPackInfo();
    setOverviewLines(overviewLines(*packWizard->getAppPackInfo()));
}

void DPageCreateAppPackage::enableCreate()
{
    if (auto* packWizard = qobject_cast<DAppPackWizard*>(wizard())) {
        packWizard->enableCreate(true);
    }
}
