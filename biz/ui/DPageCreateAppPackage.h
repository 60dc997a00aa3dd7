#pragma once

#include "biz/ui/DPageCreatePackageBase.h"

#include <QStringList>

struct TAppPackInfo;

// Page 6: an overview of the configuration and the log of the build.
class DPageCreateAppPackage : public DPageCreatePackageBase
{
    Q_OBJECT
public:
    explicit DPageCreateAppPackage(QWidget* parent);

    void updateAppPackInfo() override;

    // The overview's lines for a record.
    static QStringList overviewLines(const TAppPackInfo& info);

protected:
    void enableCreate() override;
};
