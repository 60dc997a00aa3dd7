/*
 * Holds one process-wide set of the C library's own file names and answers isGlibcSo by exact,
 * case-sensitive lookup in it. The set takes each versioned pattern with the running library's
 * version string put in for %1, and each fixed soname as it stands.
 */
#include "DGlibcSo.h"

#include <gnu/libc-version.h>

DGlibcSo& DGlibcSo::getInstance()
{
    // A function-local static is built on the first call only, and the language makes that first
    // construction happen once even when several threads call at the same time.
    static DGlibcSo instance;
    return instance;
}

bool DGlibcSo::isGlibcSo(const QString& name) const
{
    return setOfNames.contains(name);
}

DGlibcSo::DGlibcSo()
{
    static const char* const versioned[] = {
        "libnss_files-%1.so", "libnsl-%1.so",     "libpthread-%1.so",  "libcrypt-%1.so",
        "libutil-%1.so",      "libc-%1.so",       "libnss_nisplus-%1.so", "librt-%1.so",
        "libnss_compat-%1.so", "libanl-%1.so",    "libnss_dns-%1.so",  "libnss_hesiod-%1.so",
        "libnss_nis-%1.so",   "libcidn-%1.so",    "libm-%1.so",        "libdl-%1.so",
        "ld-%1.so",           "libresolv-%1.so",  "libmvec-%1.so",     "libBrokenLocale-%1.so",
    };
    static const char* const sonames[] = {
        "ld-linux-x86-64.so.2", "libanl.so.1",       "libBrokenLocale.so.1", "libcidn.so.1",
        "libcrypt.so.1",        "libc.so.6",         "libdl.so.2",           "libm.so.6",
        "libmvec.so.1",         "libnsl.so.1",       "libnss_compat.so.2",   "libnss_dns.so.2",
        "libnss_files.so.2",    "libnss_hesiod.so.2", "libnss_nisplus.so.2", "libnss_nis.so.2",
        "libpthread.so.0",      "libresolv.so.2",    "librt.so.1",           "libutil.so.1",
    };
    const QString version = QString::fromLatin1(gnu_get_libc_version());
    for (const char* pattern : versioned)
        setOfNames.insert(QString::fromLatin1(pattern).arg(version));
    for (const char* name : sonames)
        setOfNames.insert(QString::fromLatin1(name));
    bFilled = true;
}
