// Opening a design-table file: its bytes read once into the file's own memory, then the fast
// reader, and the reference reader for what the fast one declines.
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define ORVEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVEL_ASAN 1
#endif
#endif
#ifndef ORVEL_ASAN
#define ORVEL_ASAN 0
#endif
#if ORVEL_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "detail/file_data.h"

namespace orvel::designtables {

namespace {

// Refused before a byte is read or copied.
void check_size(std::size_t size, std::string_view source) {
    if (size > detail::kMaxFileSize)
        throw ParseError(fmt::format("{}: the file holds {} bytes, more than the {} MB a "
                                     "design-table file may hold",
                                     source, size, detail::kMaxFileSize >> 20));
}

// A file open for reading, closed with it.
class OpenFile {
  public:
    explicit OpenFile(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const noexcept { return fd_; }

  private:
    int fd_;
};

// One read, made again where a signal cut it short.
ssize_t read_once(int fd, char* to, std::size_t size) {
    ssize_t n;
    do n = ::read(fd, to, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// Reads all `size` bytes; false where the file gives fewer.
bool read_all(int fd, char* to, std::size_t size) {
    while (size > 0) {
        const ssize_t n = read_once(fd, to, size);
        if (n <= 0) return false;
        to += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads and parses the open file `in` of `path`, sized by `st`.
std::shared_ptr<const DesignTableFile> read_open_file(const OpenFile& in, const struct stat& st,
                                                      std::string_view path) {
    const auto size = static_cast<std::size_t>(st.st_size);
    check_size(size, path);
    char* bytes = nullptr;
    auto file = detail::FileData::make_holding(size, path, bytes);
    if (!read_all(in.fd(), bytes, size))
        throw DesignTableError(fmt::format("{}: cannot read the file", path));
    // A file that grew since its size was taken (or, as the kernel's own files, holds more
    // than its size says) is refused, never cut to that size.
    char more;
    const ssize_t past = read_once(in.fd(), &more, 1);
    if (past < 0) throw DesignTableError(fmt::format("{}: cannot read the file", path));
    if (past > 0)
        throw DesignTableError(fmt::format(
            "{}: cannot read the file (it holds more than the {} bytes its size gave)", path, size));
    if (detail::read_fast(*file, bytes, size)) return file;
    return detail::read_reference({bytes, size}, path);
}

}  // namespace

std::shared_ptr<const DesignTableFile> DesignTableFile::load(const std::filesystem::path& path) {
    const std::string source = path.string();
    OpenFile in(source.c_str());
    if (in.fd() < 0) throw LookupError(fmt::format("{}: cannot open the file", source));
    struct stat st;
    if (::fstat(in.fd(), &st) != 0 || !S_ISREG(st.st_mode))
        throw DesignTableError(fmt::format("{}: cannot read the file", source));
    return read_open_file(in, st, source);
}

namespace detail {

std::shared_ptr<const DesignTableFile> load_if_present(const std::string& path) {
    OpenFile in(path.c_str());
    struct stat st;
    if (in.fd() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return nullptr;
        throw DesignTableError(
            fmt::format("{}: cannot examine the file: {}", path, std::strerror(errno)));
    }
    if (::fstat(in.fd(), &st) != 0)
        throw DesignTableError(
            fmt::format("{}: cannot examine the file: {}", path, std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return nullptr;  // a folder of that name holds no table
    return read_open_file(in, st, path);
}

}  // namespace detail

std::shared_ptr<const DesignTableFile> DesignTableFile::parse(std::string_view bytes,
                                                              std::string_view source) {
    return parse(bytes, source, Reader::Both);
}

std::shared_ptr<const DesignTableFile> DesignTableFile::parse(std::string_view bytes,
                                                              std::string_view source,
                                                              Reader reader) {
    check_size(bytes.size(), source);
    if (reader != Reader::Reference) {
        char* copy = nullptr;
        auto file = detail::FileData::make_holding(bytes.size(), source, copy);
        if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
        if (detail::read_fast(*file, copy, bytes.size())) return file;
        if (reader == Reader::Fast) return nullptr;
    }
    return detail::read_reference(bytes, source);
}

namespace detail {

namespace {

// The block of a file object (the file, its shared count and its first chunk) is kept per
// thread when a file is let go, for the next file made on that thread: where files are opened
// and dropped one after another, as a loop over files does, none costs a trip to the
// allocator, as simdjson's parser keeps its document from one parse to the next. One block is
// kept, of the one size files are made of. The slot is trivially destructible, so that it
// stays usable while the thread's other objects go (any of them may let a file go); the
// block is freed when the thread ends, by an object made the first time one is kept.
struct SpareBlock {
    void* block = nullptr;
    bool armed = false;   // the release at the thread's end is registered
    bool closed = false;  // the thread is ending: blocks go straight back
};
constinit thread_local SpareBlock spare_block;

struct SpareBlockRelease {
    SpareBlockRelease() noexcept {}
    ~SpareBlockRelease() {
        spare_block.closed = true;
        ::operator delete(spare_block.block);
        spare_block.block = nullptr;
    }
};
thread_local SpareBlockRelease spare_block_release;

[[gnu::noinline]] void arm_spare_block() {
    static_cast<void>(&spare_block_release);  // made, and its release registered, here
    spare_block.armed = true;
}

// Allocates the one block of a file object (allocate_shared's control block and file).
template <class T>
struct FileBlockAllocator {
    using value_type = T;
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

    FileBlockAllocator() = default;
    template <class U>
    FileBlockAllocator(const FileBlockAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n == 1 && spare_block.block != nullptr) [[likely]] {
            void* block = std::exchange(spare_block.block, nullptr);
            unpoison(block, sizeof(T));
            return static_cast<T*>(block);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 1 && spare_block.block == nullptr && !spare_block.closed) [[likely]] {
            if (!spare_block.armed) [[unlikely]]
                arm_spare_block();
            poison(p, sizeof(T));
            spare_block.block = p;
            return;
        }
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const FileBlockAllocator<U>&) const noexcept {
        return true;
    }

  private:
    // Under the address sanitizer, a kept block is out of bounds until it is taken again.
    static void poison(void* p, std::size_t size) noexcept {
#if ORVEL_ASAN
        ASAN_POISON_MEMORY_REGION(p, size);
#else
        static_cast<void>(p), static_cast<void>(size);
#endif
    }
    static void unpoison(void* p, std::size_t size) noexcept {
#if ORVEL_ASAN
        ASAN_UNPOISON_MEMORY_REGION(p, size);
#else
        static_cast<void>(p), static_cast<void>(size);
#endif
    }
};

}  // namespace

std::shared_ptr<FileData> FileData::make_file() {
    return std::allocate_shared<FileData>(FileBlockAllocator<FileData>{}, Key{});
}

void FileData::start_arena(std::size_t chunk_size, std::string_view source) {
    // A small file's values fit in the file object's own first chunk.
    arena_.start(first_chunk_.data(), first_chunk_.size(), chunk_size);
    source_ = arena_.copy_text(source);
}

std::shared_ptr<FileData> FileData::make(std::size_t arena_size, std::string_view source) {
    // One block for the file and its shared count.
    auto file = make_file();
    file->start_arena(std::max<std::size_t>(1024, arena_size + source.size()), source);
    return file;
}

std::shared_ptr<FileData> FileData::make_holding(std::size_t size, std::string_view source,
                                                 char*& bytes) {
    auto file = make_file();
    // The bytes come first: where they leave the first chunk, they get a chunk that mostly
    // holds the values too (design tables take 2 to 3.3 times their size in values; see
    // read_fast for the chunks after).
    file->start_arena(size + kPadding + size / 2 * 7, source);
    bytes = static_cast<char*>(file->arena_.allocate(size + kPadding, 8));
    std::memset(bytes + size, 0, kPadding);
    return file;
}

}  // namespace detail
}  // namespace orvel::designtables
