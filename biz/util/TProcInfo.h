#pragma once

// The members of a process-table record that the analysis reads: the fields
// of the same names in the procps record, filled from libproc2.
struct TProcInfo
{
    int tid = 0;
    int ppid = 0;
    int tgid = 0;
    char cmd[16] = {};
};
