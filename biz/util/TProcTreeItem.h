#pragma once

#include "TProcInfo.h"

#include <memory>
#include <string>
#include <vector>

// One process of a snapshot; always held through std::shared_ptr.
struct TProcTreeItem
{
    TProcInfo procInfo;
    // Ascending process id; a null entry is a child removed by pruning.
    std::vector<std::shared_ptr<TProcTreeItem>> children;
    std::string exeAbsPath;
    bool bVisible = false;
    bool bMatched = false;
};
