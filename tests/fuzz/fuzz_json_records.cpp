// Reads arbitrary text as an application manifest and as a DEB-set
// configuration. Whatever the text, a record's own JSON must read back into
// a fresh record as the same text.
#include "biz/model/DAppPackModel.h"

#include <cstdint>
#include <cstdlib>

namespace {

template <typename Record>
void checkStable(const QString& text)
{
    Record first;
    first.fromJsonString(text);
    const QString written = first.toJsonString();
    Record second;
    second.fromJsonString(written);
    if (second.toJsonString() != written)
        std::abort();
}

} // namespace

// Qt 5.15's JSON parser itself loses a few bytes on some malformed texts;
// leak checks would report Qt and slow every run down.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    checkStable<TAppPackInfo>(text);
    checkStable<TTesConfig>(text);
    return 0;
}
