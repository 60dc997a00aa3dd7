/*
 * Page that collects the seven name and contact fields through the shared grid, and refuses to go
 * on until the English name passes DManifestRules::isPlainName, showing that rule's problem text
 * in an error box otherwise.
 */
#include "DPageAppInfo.h"

#include "DAppPackChecks.h"
#include "DErrorBox.h"

#include <QGridLayout>
#include <QLineEdit>

DPageAppInfo::DPageAppInfo(QWidget* parent)
    : DPageNameFields(parent)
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
    // One label and example per field, in the grid's fixed order; a leading '*' marks the fields
    // that are registered as mandatory.
    static const TFieldText texts[fieldCount] = {
        {"* 应用软件名（英文，用于安装包等）", "例如：MyApp"},
        {"* 应用软件名（中文，用于安装显示等）", "例如：我的应用"},
        {"应用软件版本号（可选的）", "例如：1.0.0"},
        {"应用软件发行商（可选的）", "例如：示例软件有限公司"},
        {"应用软件网址（可选的）", "例如：https://www.example.com"},
        {"应用软件作者（可选的）", "例如：norwen"},
        {"* E-mail", "例如：none@example.com"},
    };
    setLayout(buildNameGrid(texts));
}

void DPageAppInfo::initConnect()
{
}

void DPageAppInfo::initBiz()
{
    registerNameFields();
}

bool DPageAppInfo::validatePage()
{
    if (DManifestRules::isPlainName(editNameEng->text()))
        return true;
    DErrorBox::show(this, DAppPackChecks::manifestProblemText(DManifestRules::EProblem::NameEngNotPlain));
    return false;
}
