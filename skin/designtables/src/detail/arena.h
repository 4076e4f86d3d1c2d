#pragma once
// The memory a file's values live in: chunks chained through their first bytes, so a file
// costs no bookkeeping allocation beyond its chunks. Values are laid out once and never moved
// or freed one by one; the chunks go with the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "check.h"

namespace orvel::designtables::detail {

// Bytes after each chunk that no value uses: they let the fast reader compare short texts a
// word at a time (see same_bytes).
inline constexpr std::size_t kSlack = 8;

class Arena {
  public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        while (chunks_ != nullptr) {
            void* prev;
            std::memcpy(&prev, chunks_, sizeof prev);
            ::operator delete(chunks_);
            chunks_ = prev;
        }
    }

    // Starts in memory that the owner holds (the file object's first chunk); `size` includes
    // the slack.
    void start(std::byte* first, std::size_t size, std::size_t chunk_size) noexcept {
        next_ = first;
        left_ = size - kSlack;
        chunk_size_ = chunk_size;
        DT_CHECK(chunks_ == nullptr && size > kSlack);
    }
    // The size of the chunk that comes after the current one (and grows from there).
    void set_chunk_size(std::size_t size) noexcept { chunk_size_ = size; }

    // The usual case inline; a new chunk out of line.
    [[gnu::always_inline]] void* allocate(std::size_t size, std::size_t align) {
        const std::size_t pad = padding(align);
        if (next_ == nullptr || pad + size > left_) [[unlikely]]
            return allocate_in_new_chunk(size, align);
        return take(pad, size);
    }

    template <class T>
    T* copy(const T* items, std::size_t n) {
        if (n == 0) return nullptr;
        auto* p = static_cast<T*>(allocate(sizeof(T) * n, alignof(T)));
        std::memcpy(static_cast<void*>(p), items, sizeof(T) * n);
        return p;
    }
    std::string_view copy_text(std::string_view s) { return {copy(s.data(), s.size()), s.size()}; }

  private:
    std::size_t padding(std::size_t align) const noexcept {
        return (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
    }
    void* take(std::size_t pad, std::size_t size) noexcept {
        DT_CHECK(pad + size <= left_);
        void* p = next_ + pad;
        next_ += pad + size;
        left_ -= pad + size;
        return p;
    }
    [[gnu::cold, gnu::noinline]] void* allocate_in_new_chunk(std::size_t size, std::size_t align) {
        const std::size_t chunk = std::max(size + align, chunk_size_);
        chunk_size_ = std::min<std::size_t>(chunk_size_ * 2, 16 << 20);
        void* block = ::operator new(sizeof(void*) + chunk + kSlack);
        std::memcpy(block, &chunks_, sizeof chunks_);
        chunks_ = block;
        next_ = static_cast<std::byte*>(block) + sizeof(void*);
        left_ = chunk;
        return take(padding(align), size);
    }

    void* chunks_ = nullptr;  // newest chunk; each starts with a pointer to the one before
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t chunk_size_ = 4096;
};

}  // namespace orvel::designtables::detail
