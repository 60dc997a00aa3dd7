/*
 * Reference counting where decrementRef stops at zero instead of going negative.
 */
#include "TRtDepLibInfoStat.h"

void TRtDepLibInfoStat::incrementRef()
{
    ++ref;
}

void TRtDepLibInfoStat::decrementRef()
{
    if (ref > 0)
        --ref;
}
