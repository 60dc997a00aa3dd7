#pragma once

class QStandardItem;

// Reference count and list row of one library in an analysis window's
// dependency list: the row exists exactly while some tree node names the library.
struct TRtDepLibInfoStat
{
    int ref = 0;
    // Column-0 item of the library's row, owned by the list's model.
    QStandardItem* depsListItem = nullptr;

    void incrementRef();
    void decrementRef();
};
