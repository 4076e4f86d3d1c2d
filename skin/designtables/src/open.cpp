// Opening a design-table file: its bytes read once into the file's own memory, then the fast
// reader, and the reference reader for what the fast one declines.
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// Reads all `size` bytes; false where the file gives fewer.
bool read_all(int fd, char* to, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, to, size);
        if (n < 0 && errno == EINTR) continue;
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

void FileData::start_arena(std::size_t chunk_size, std::string_view source) {
    // A small file's values fit in the file object's own first chunk.
    arena_.start(first_chunk_.data(), first_chunk_.size(), chunk_size);
    source_ = arena_.copy_text(source);
}

std::shared_ptr<FileData> FileData::make(std::size_t arena_size, std::string_view source) {
    // One allocation for the file and its shared count.
    auto file = std::make_shared<FileData>(Key{});
    file->start_arena(std::max<std::size_t>(1024, arena_size + source.size()), source);
    return file;
}

std::shared_ptr<FileData> FileData::make_holding(std::size_t size, std::string_view source,
                                                 char*& bytes) {
    auto file = std::make_shared<FileData>(Key{});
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
