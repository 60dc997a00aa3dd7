/*
 * Saves the raw bytes of LD_LIBRARY_PATH when constructed and empties the variable, then the
 * destructor writes the saved bytes back.
 */
#include "DClearLibraryPath.h"

#include <QtGlobal>

namespace {
const char* const libraryPathName = "LD_LIBRARY_PATH";
}

DClearLibraryPath::DClearLibraryPath()
    : strLibraryPath(qgetenv(libraryPathName))
{
    qputenv(libraryPathName, QByteArray(""));
}

DClearLibraryPath::~DClearLibraryPath()
{
    qputenv(libraryPathName, strLibraryPath);
}
