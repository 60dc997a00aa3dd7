#pragma once

/*
 * Reads and writes that do not stop half way: each call goes on after short
 * transfers and calls interrupted by a signal (EINTR) until count bytes have
 * been moved, the end of the file is reached, or an error occurs. Plain C, so
 * that the static installer runtime and the AppRun launcher use it too.
 *
 * Each returns the number of bytes moved. Less than count means: for reads,
 * the end of the file (errno is then 0) or an error (errno says which); for
 * writes, an error (errno says which; EIO when the system wrote nothing and
 * named no error).
 */

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t fdioReadFull(int fd, void* buffer, size_t count);
size_t fdioPreadFull(int fd, void* buffer, size_t count, off_t position);
size_t fdioWriteFull(int fd, const void* data, size_t count);
size_t fdioPwriteFull(int fd, const void* data, size_t count, off_t position);

#ifdef __cplusplus
}
#endif
