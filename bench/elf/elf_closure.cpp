// Prints the dependency closure of each file given: a line "FILE:", then one
// line per library, a tab and the path found or the name with its marker.
#include "biz/util/DElfUtil.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> noFolders;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::string> closure;
        DElfUtil::getElfFileDepsInfo(argv[i], closure, noFolders);
        std::printf("%s:\n", argv[i]);
        for (const std::string& library : closure)
            std::printf("\t%s\n", library.c_str());
    }
    return 0;
}
