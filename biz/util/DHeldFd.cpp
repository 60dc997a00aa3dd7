/*
 * Keeps one descriptor as an int, with -1 meaning none. The destructor and move assignment both
 * close through reset, so a descriptor is closed by its last holder unless release hands it out
 * first.
 */
#include "biz/util/DHeldFd.h"

#include <cerrno>

#include <unistd.h>

DHeldFd::DHeldFd(int fd) : held(fd) {}

DHeldFd::~DHeldFd()
{
    reset();
}

DHeldFd::DHeldFd(DHeldFd&& other) noexcept : held(other.release()) {}

DHeldFd& DHeldFd::operator=(DHeldFd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

bool DHeldFd::isOpen() const
{
    return held >= 0;
}

int DHeldFd::get() const
{
    return held;
}

int DHeldFd::release()
{
    const int fd = held;
    held = -1;
    return fd;
}

void DHeldFd::reset(int fd)
{
    // The caller may still be about to read why the last call failed.
    const int savedErrno = errno;
    if (held >= 0)
        ::close(held);
    errno = savedErrno;
    held = fd;
}
