#pragma once

// One entry of a wizard's page list. Each program defines its own
// DPageBaseInfo; the entry never owns the page it points to.

#include <QString>

class DPageBaseInfo;

struct TAppPackPageInfo {
    QString sideMsg;
    QString title;
    QString subtitle;
    DPageBaseInfo* pageObj = nullptr;
};
