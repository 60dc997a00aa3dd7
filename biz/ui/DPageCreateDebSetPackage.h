#pragma once

#include "biz/ui/DPageCreatePackageBase.h"

#include <QStringList>

struct TTesConfig;

// Page 3 of the DEB-set wizard: an overview of the configuration, with the
// packages in install order, and the log of the build.
class DPageCreateDebSetPackage : public DPageCreatePackageBase
{
    Q_OBJECT
public:
    explicit DPageCreateDebSetPackage(QWidget* parent);

    void updateAppPackInfo() override;

    // The overview's setting lines for a record (without the package lines).
    static QStringList overviewLines(const TTesConfig& config);
    // Rebuilds biz files from the published list model, top to bottom; returns
    // the paths in that order.
    static QStringList fillFilesFromList(TTesConfig& config);

protected:
    void enableCreate() override;
};
