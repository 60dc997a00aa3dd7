/*
 * Last page of the DEB-set wizard. When shown, it refreshes the DDebSetPackWizard's record and
 * writes one line per setting, then a heading and the package paths. It also copies those paths
 * into the record's biz files, taking them from the list model that DPageSelectDebFiles publishes.
 */
#include "biz/ui/DPageCreateDebSetPackage.h"

#include "biz/model/DAppPackModel.h"
#include "biz/ui/DDebSetPackWizard.h"
#include "biz/ui/DPageSelectDebFiles.h"

#include <QStandardItemModel>

DPageCreateDebSetPackage::DPageCreateDebSetPackage(QWidget* parent)
    : DPageCreatePackageBase(parent)
{
}

QStringList DPageCreateDebSetPackage::overviewLines(const TTesConfig& config)
{
    // Each line refers to its value in config rather than copying it, so the array is valid only
    // while config lives, which covers this call.
    struct Line {
        const char* label;
        const char* format;
        const std::string& value;
    };
    // Each entry carries its own format, so the tab count can differ with the label's length.
    const Line lines[] = {
        {"安装包界面显示的标题", "%1 \t\t: %2", config.base.title},
        {"DEB集合安装包名(英文)", "%1 \t\t: %2", config.biz.appNameEng},
        {"DEB集合安装包名(中文)", "%1 \t\t: %2", config.biz.appNameChs},
        {"DEB集合安装包版本号", "%1 \t\t: %2", config.biz.appVersion},
        {"DEB集合安装包发行商", "%1 \t\t: %2", config.biz.appPublisher},
        {"DEB集合安装包网址", "%1 \t\t\t: %2", config.biz.appWebsite},
        {"DEB集合安装包作者", "%1 \t\t\t: %2", config.biz.appAuthor},
        {"E-mail\t", "%1 \t\t\t: %2", config.biz.appEmail},
        {"DEB集合安装包图标文件", "%1 \t\t: %2", config.packWizardInfo.localIconPath},
        {"生成DEB集合安装包安装包的目录", "%1 \t: %2", config.packWizardInfo.installPkgPath},
    };
    QStringList result;
    for (const Line& line : lines) {
        result.append(QString::fromUtf8(line.format)
                          .arg(QString::fromUtf8(line.label), QString::fromStdString(line.value)));
    }
    return result;
}

QStringList DPageCreateDebSetPackage::fillFilesFromList(TTesConfig& config)
{
    QStringList paths;
    // Cleared first, so rebuilding on each show never doubles the list; with no published model
    // the result stays empty.
    config.biz.files.clear();
    const QStandardItemModel* model = config.packWizardInfo.itemModeFile;
    if (model == nullptr) {
        return paths;
    }
    for (int row = 0; row < model->rowCount(); ++row) {
        const QStandardItem* item = model->item(row);
        const QString path = item->data(DPageSelectDebFiles::roleOfPath).toString();
        paths.append(path);
        // Each file enters as its display name and path, in the model's row order, which after a
        // sort is the sorter's order.
        config.biz.files.emplace_back(item->text().toStdString(), path.toStdString());
    }
    return paths;
}

void DPageCreateDebSetPackage::updateAppPackInfo()
{
    auto* packWizard = qobject_cast<DDebSetPackWizard*>(wizard());
    if (packWizard == nullptr) {
        return;
    }
    packWizard->updateAppPackInfo();
    TTesConfig& config = *packWizard->getAppPackInfo();
    QStringList lines = overviewLines(config);
    lines.append(QStringLiteral("将要添加到安装包里的DEB文件："));
    lines.append(fillFilesFromList(config));
    setOverviewLines(lines);
}

void DPageCreateDebSetPackage::enableCreate()
{
    if (auto* packWizard = qobject_cast<DDebSetPackWizard*>(wizard())) {
        packWizard->enableCreate(true);
    }
}
