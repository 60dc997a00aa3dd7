#pragma once

// One open descriptor, closed when the holder goes or takes another, so that
// a walk that may stop at any step closes what it holds in one place.
// Move-only.
class DHeldFd
{
public:
    DHeldFd() = default;
    explicit DHeldFd(int fd);
    ~DHeldFd();
    DHeldFd(DHeldFd&& other) noexcept;
    DHeldFd& operator=(DHeldFd&& other) noexcept;
    DHeldFd(const DHeldFd&) = delete;
    DHeldFd& operator=(const DHeldFd&) = delete;

    bool isOpen() const;
    int get() const;
    // Hands the descriptor over to the caller; the holder is empty afterwards.
    int release();
    // Closes what is held (keeping errno as it was) and holds fd instead.
    void reset(int fd = -1);

private:
    int held = -1;
};
