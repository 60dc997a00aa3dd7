#pragma once

#include "biz/ui/DPageNameFields.h"

// Page 1: the application's names, version, publisher and contact data.
class DPageAppInfo : public DPageNameFields
{
    Q_OBJECT
public:
    explicit DPageAppInfo(QWidget* parent);

    void init() override;
    void initWidgets() override;
    void initConnect() override;
    void initBiz() override;
    // The English name names the installer and, on the end user's machine,
    // by default its folder: one plain file name, as velloc-gui demands.
    bool validatePage() override;
};
