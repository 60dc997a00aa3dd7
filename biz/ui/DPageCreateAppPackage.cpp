#include "DPageCreateAppPackage.h"

#include "DAppPackModel.h"
#include "DAppPackWizard.h"
#include "biz/ui/DBuildLog.h"

#include <QLabel>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

DPageCreateAppPackage::DPageCreateAppPackage(QWidget* parent)
    : DPageBaseInfo(parent)
{
}

void DPageCreateAppPackage::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DPageCreateAppPackage::initWidgets()
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("配置信息概览"), this));
    editOverview = new QTextEdit(this);
    editOverview->setObjectName(QStringLiteral("editOverview"));
    editOverview->setReadOnly(true);
    layout->addWidget(editOverview);
    layout->addWidget(new QLabel(QStringLiteral("处理过程"), this));
    editLog = new QTextEdit(this);
    editLog->setObjectName(QStringLiteral("editLog"));
    editLog->setReadOnly(true);
    layout->addWidget(editLog);
}

void DPageCreateAppPackage::initConnect()
{
}

void DPageCreateAppPackage::initBiz()
{
}

void DPageCreateAppPackage::updateHandleMessage(const QString& message, bool modifyLastLine)
{
    DBuildLog::appendToPane(editLog, message, modifyLastLine);
}

void DPageCreateAppPackage::clearHandleMessage()
{
    editLog->clear();
}

QStringList DPageCreateAppPackage::overviewLines(const TAppPackInfo& info)
{
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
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
    editOverview->clear();
    for (const QString& line : overviewLines(*packWizard->getAppPackInfo())) {
        DBuildLog::appendPlainParagraph(editOverview, line);
    }
}

void DPageCreateAppPackage::setVisible(bool visible)
{
    DPageBaseInfo::setVisible(visible);
    if (visible) {
        updateAppPackInfo();
        editOverview->moveCursor(QTextCursor::Start);
        editOverview->verticalScrollBar()->setValue(0);
        clearHandleMessage();
        if (auto* packWizard = qobject_cast<DAppPackWizard*>(wizard())) {
            packWizard->enableCreate(true);
        }
    } else {
        editOverview->clear();
    }
}

bool DPageCreateAppPackage::validatePage()
{
    return false;
}
