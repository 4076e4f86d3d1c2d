#pragma once
// What the readers and the linker share: the file object with the memory its values live in,
// the limits every reader keeps, and the readers' entry points.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "arena.h"
#include "designtables/designtables.h"

namespace orvel::designtables::detail {

// Design tables nest a few levels (root, table, row, entry); a limit keeps every reader
// that walks values recursively safe from hostile files.
inline constexpr std::size_t kMaxDepth = 64;
// The largest file read, checked before reading: well above the largest shipped file (2 MB),
// far below what the values' 32-bit sizes and simdjson's scan could hold.
inline constexpr std::size_t kMaxFileSize = std::size_t{64} << 20;
// Zero bytes after a file's own copy of its bytes: the structural scan reads whole blocks,
// and the fast reader reads words, past the end.
inline constexpr std::size_t kPadding = 64;
// The first chunk of a file's memory, within its file object (which takes about 4 KB).
inline constexpr std::size_t kFirstChunk = 4096 - 176;

// A file and its values' memory. Files are made only here and handed out as the base class.
class FileData final : public DesignTableFile {
    struct Key {
        explicit Key() = default;
    };

  public:
    explicit FileData(Key) {}

    // A file whose values take about `arena_size` bytes.
    static std::shared_ptr<FileData> make(std::size_t arena_size, std::string_view source);
    // A file that keeps `size` bytes of its own, followed by kPadding zero bytes; `bytes` is
    // where to put them. The fast reader leaves texts in them.
    static std::shared_ptr<FileData> make_holding(std::size_t size, std::string_view source,
                                                  char*& bytes);

    Arena& arena() noexcept { return arena_; }
    void set_root(const Value& root) noexcept { root_ = root; }
    void set_tables(std::span<Table> tables) noexcept { tables_ = tables; }
    void set_indexes(std::span<Index> indexes) noexcept { indexes_ = indexes; }

  private:
    // The block of the file and its shared count, kept per thread for the next file when a
    // file is let go.
    static std::shared_ptr<FileData> make_file();
    void start_arena(std::size_t chunk_size, std::string_view source);

    Arena arena_;
    // The arena's first chunk: a file of up to about 1 KB keeps its bytes and all its values
    // in it, so that the file is one block (kept per thread for the next file, see make_file).
    alignas(16) std::array<std::byte, kFirstChunk> first_chunk_;
};

// Whole numbers that double holds exactly and int64 can hold.
inline std::optional<std::int64_t> to_whole(double d) noexcept {
    return Value::number(d).whole();
}

// Files of fewer structural positions than this (up to about 1 KB) have every map read
// without a shape: the order of the last map sorted serves the rows that repeat its keys, and
// learning shapes costs more than following them saves.
inline constexpr std::uint32_t kPlainMapsBelow = 256;

// The fast reader over a file's own padded bytes: false where it declines (the file is then
// left to the reference reader).
bool read_fast(FileData& file, const char* padded, std::size_t size);
// The reference reader: reads what the fast one declines and words every refusal.
std::shared_ptr<const DesignTableFile> read_reference(std::string_view bytes,
                                                      std::string_view source);
// Opens, reads and parses a file as load() does; nullptr where no regular file is there (a
// missing file or folder, or a folder of that name), DesignTableError where the path cannot be
// examined. One look at the disk for both.
std::shared_ptr<const DesignTableFile> load_if_present(const std::string& path);
// Finds the root map's tables and indexes and checks them; ParseError for a fault.
void link(FileData& file);

}  // namespace orvel::designtables::detail
