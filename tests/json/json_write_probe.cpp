// Writes a default DEB-set configuration to the path given, for tests that
// need the write to run as another user. Exit 0: written; 1: refused; 2: usage.
#include "biz/model/DAppPackModel.h"
#include "biz/util/json/JsonUtil.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    return JsonUtil::writeJsonObjToFile(argv[1], TTesConfig()) ? 0 : 1;
}
