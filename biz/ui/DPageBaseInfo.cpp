/*
 * Empty default bodies of the build steps, so each page overrides only the steps it uses.
 */
#include "DPageBaseInfo.h"

DPageBaseInfo::DPageBaseInfo(QWidget* parent)
    : QWizardPage(parent)
{
}

void DPageBaseInfo::init()
{
}

void DPageBaseInfo::closeBiz()
{
}

void DPageBaseInfo::initWidgets()
{
}

void DPageBaseInfo::initConnect()
{
}

void DPageBaseInfo::initBiz()
{
}

void DPageBaseInfo::cleanupPage()
{
}
