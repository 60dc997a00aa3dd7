#include "DPageAppInfo.h"

#include "DAppPackChecks.h"
#include "DErrorBox.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

DPageAppInfo::DPageAppInfo(QWidget* parent)
    : DPageBaseInfo(parent)
{
}

void DPageAppInfo::init()
{
    initWidgets();
    initConnect();
    initBiz();
}

void DPageAppInfo::initWidgets()
{
    struct Row {
        const char* label;
        const char* placeholder;
        int maxLength;
        QLineEdit** edit;
    };
    const Row rows[] = {
        {"* 应用软件名（英文，用于安装包等）", "例如：MyApp", 64, &editNameEng},
        {"* 应用软件名（中文，用于安装显示等）", "例如：我的应用", 64, &editNameChs},
        {"应用软件版本号（可选的）", "例如：1.0.0", 64, &editVersion},
        {"应用软件发行商（可选的）", "例如：示例软件有限公司", 128, &editPublisher},
        {"应用软件网址（可选的）", "例如：https://www.example.com", 254, &editWebsite},
        {"应用软件作者（可选的）", "例如：norwen", 64, &editAuthor},
        {"* E-mail", "例如：none@example.com", 254, &editEmail},
    };

    auto* layout = new QGridLayout(this);
    int gridRow = 0;
    for (int i = 0; i < int(sizeof(rows) / sizeof(rows[0])); ++i) {
        auto* edit = new QLineEdit(this);
        edit->setPlaceholderText(QString::fromUtf8(rows[i].placeholder));
        edit->setMaxLength(rows[i].maxLength);
        *rows[i].edit = edit;
        layout->addWidget(new QLabel(QString::fromUtf8(rows[i].label), this), gridRow, 0);
        layout->addWidget(edit, gridRow, 1);
        ++gridRow;
        if (i == 1) {
            layout->addWidget(new QLabel(this), gridRow, 0, 1, 2);
            ++gridRow;
        }
    }
    editEmail->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral(".+@.+")), editEmail));
}

void DPageAppInfo::initConnect()
{
}

void DPageAppInfo::initBiz()
{
    const auto mandatory = [](const char* name) { return QStringLiteral("%1%2").arg(QLatin1String(name), "*"); };
    registerField(mandatory("appNameEng"), editNameEng);
    registerField(mandatory("appNameChs"), editNameChs);
    registerField(QStringLiteral("appVersion"), editVersion);
    registerField(QStringLiteral("appPublisher"), editPublisher);
    registerField(QStringLiteral("appWebsite"), editWebsite);
    registerField(QStringLiteral("appAuthor"), editAuthor);
    registerField(mandatory("appEmail"), editEmail);
}

bool DPageAppInfo::validatePage()
{
    if (DManifestRules::isPlainName(editNameEng->text()))
        return true;
    DErrorBox::show(this, DAppPackChecks::manifestProblemText(DManifestRules::EProblem::NameEngNotPlain));
    return false;
}
