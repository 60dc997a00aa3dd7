// Writes one console line and stays alive until its standard input ends, so a
// test can see whether the line left the process before it exits.
#include "biz/ui/DBuildLog.h"

#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    DBuildLog::printConsoleLine(QString::fromUtf8(argv[1]));
    while (std::getchar() != EOF) {
    }
    return 0;
}
