#pragma once
// Blocks of one size handed out again: the objects that the playback makes and drops at every
// step (actions, their run states, rich-text elements) do not each go to the allocator.
//
// Like the clock that runs them (engine/director.h), these objects live on the client's one
// script thread. A block given back is kept for the next object of its size and never
// returned, so the lists hold at most as many blocks as were ever alive at once. Under
// AddressSanitizer every block goes to the allocator and back, so that a use after its object
// died is still caught (and kept blocks are not taken for leaks).
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define ORVEL_POOL_KEEPS_BLOCKS 0
#else
#define ORVEL_POOL_KEEPS_BLOCKS 1
#endif

namespace engine::pool {

template <std::size_t Size>
class FreeList {
    static_assert(Size >= sizeof(void*) && Size % alignof(std::max_align_t) == 0);

  public:
    static void* take() {
        if (!ORVEL_POOL_KEEPS_BLOCKS || !head_) return ::operator new(Size);
        Block* b = head_;
        head_ = b->next;
        return b;
    }
    static void give(void* p) {
        if (!ORVEL_POOL_KEEPS_BLOCKS) {
            ::operator delete(p);
            return;
        }
        auto* b = static_cast<Block*>(p);
        b->next = head_;
        head_ = b;
    }

  private:
    struct Block {
        Block* next;
    };
    static inline Block* head_ = nullptr;
};

constexpr std::size_t blockSize(std::size_t n) {
    constexpr std::size_t a = alignof(std::max_align_t);
    return (n + a - 1) / a * a;
}

// An allocator of single objects from the free list of their size.
template <class T>
struct Allocator {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    using value_type = T;
    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&) {}
    T* allocate(std::size_t n) {
        if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(FreeList<blockSize(sizeof(T))>::take());
    }
    void deallocate(T* p, std::size_t n) {
        if (n != 1) {
            ::operator delete(p);
            return;
        }
        FreeList<blockSize(sizeof(T))>::give(p);
    }
    template <class U>
    bool operator==(const Allocator<U>&) const {
        return true;
    }
};

// make_shared from the pool: the object and its counts in one pooled block.
template <class T, class... Args>
std::shared_ptr<T> make(Args&&... args) {
    return std::allocate_shared<T>(Allocator<T>{}, std::forward<Args>(args)...);
}

}  // namespace engine::pool
