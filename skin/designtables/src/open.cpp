// Opening a design-table file: its bytes read once into the file's own memory, then the fast
// reader, and the reference reader for what the fast one declines.
#include <fmt/format.h>

#include <cstring>
#include <fstream>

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

}  // namespace

std::shared_ptr<const DesignTableFile> DesignTableFile::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LookupError(fmt::format("{}: cannot open the file", path.string()));
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (end < 0 || !in)
        throw DesignTableError(fmt::format("{}: cannot read the file", path.string()));
    const auto size = static_cast<std::size_t>(end);
    const std::string source = path.string();
    check_size(size, source);
    char* bytes = nullptr;
    auto file = detail::FileData::make_holding(size, source, bytes);
    in.read(bytes, static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(in.gcount()) != size)
        throw DesignTableError(fmt::format("{}: cannot read the file", source));
    if (detail::read_fast(*file, bytes, size)) return file;
    return detail::read_reference({bytes, size}, source);
}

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
