#pragma once

#include <memory>
#include <vector>

// Allocator that leaves new bytes uninitialised: blocks are filled by a read
// straight away, so zeroing them first would only cost time.
template <typename T>
struct TDefaultInitAllocator : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = TDefaultInitAllocator<U>;
    };
    TDefaultInitAllocator() = default;
    template <typename U>
    TDefaultInitAllocator(const TDefaultInitAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// One block of file bytes as DElfUtil::get_data returns it: the bytes read
// followed by one NUL.
using TElfDataBlock = std::vector<unsigned char, TDefaultInitAllocator<unsigned char>>;
