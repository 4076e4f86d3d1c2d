#pragma once
// Design tables: the game's fixed rules and texts, one JSON file per subject in a set folder
// (skin/auto, and skin/auto2 for the subjects it holds another version of).
//
// A file is one root map from names to design tables (lists of rows, each row a map that
// carries its position as `_id`) and design-table indexes ("<table>_index": "id_N" -> _id,
// naming the last row of id N). Values are numbers (64-bit reals), texts, lists and maps; a
// field that does not apply to a row is absent, and the reader sees it as absent.
//
// Everything read from a file is a view into memory owned by its DesignTableFile; keep the
// file (the shared_ptr the store hands out) alive while using its values.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::designtables {

// Every failure of this library. The subclasses tell the caller what kind of fault it was.
class DesignTableError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A file that is not valid JSON or not a sound design-table file; the message names the file
// and the place (line:column, or the path inside the file).
class ParseError : public DesignTableError {
    using DesignTableError::DesignTableError;
};
// A subject, table, index, position or id that is not there.
class LookupError : public DesignTableError {
    using DesignTableError::DesignTableError;
};
// A value asked for as a shape it does not have (a text read as a number, ...).
class TypeError : public DesignTableError {
    using DesignTableError::DesignTableError;
};

struct Member;
namespace detail {
class FileData;
class Linker;
}  // namespace detail

// One value of a design-table file. Cheap to copy: a view into the file's memory.
class Value {
  public:
    enum class Kind : std::uint8_t { Number, Text, List, Map };

    Value() = default;
    static Value number(double d) noexcept {
        return {Kind::Number, 0, std::bit_cast<std::uint64_t>(d)};
    }
    static Value text(const char* data, std::uint32_t size) noexcept {
        return {Kind::Text, size, reinterpret_cast<std::uintptr_t>(data)};
    }
    static Value list(const Value* items, std::uint32_t size) noexcept {
        return {Kind::List, size, reinterpret_cast<std::uintptr_t>(items)};
    }
    static Value map(const Member* members, std::uint32_t size) noexcept {
        return {Kind::Map, size, reinterpret_cast<std::uintptr_t>(members)};
    }

    Kind kind() const noexcept { return static_cast<Kind>(meta_ >> 32); }
    bool is_number() const noexcept { return kind() == Kind::Number; }
    bool is_text() const noexcept { return kind() == Kind::Text; }
    bool is_list() const noexcept { return kind() == Kind::List; }
    bool is_map() const noexcept { return kind() == Kind::Map; }
    // A number without fraction that fits an int64 (ids, positions, counts).
    std::optional<std::int64_t> whole() const noexcept {
        if (!is_number()) return std::nullopt;
        const double d = std::bit_cast<double>(word_);
        if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) return std::nullopt;
        const auto i = static_cast<std::int64_t>(d);
        if (static_cast<double>(i) != d) return std::nullopt;
        return i;
    }

    // Throw TypeError when the value has another shape.
    double as_number() const {
        if (!is_number()) [[unlikely]]
            wrong_kind("a number");
        return std::bit_cast<double>(word_);
    }
    std::string_view as_text() const {
        if (!is_text()) [[unlikely]]
            wrong_kind("a text");
        return {pointer<char>(), size_bits()};
    }
    std::span<const Value> as_list() const {
        if (!is_list()) [[unlikely]]
            wrong_kind("a list");
        return {pointer<Value>(), size_bits()};
    }
    std::span<const Member> as_map() const;  // sorted by key

    // Field of a map: nullptr where the map has no such key (or this is no map).
    const Value* find(std::string_view key) const noexcept;
    // Number of list items or map members; 0 for numbers and texts.
    std::size_t size() const noexcept { return is_list() || is_map() ? size_bits() : 0; }

  private:
    Value(Kind kind, std::uint32_t size, std::uint64_t word) noexcept
        : word_(word), meta_(size | static_cast<std::uint64_t>(kind) << 32) {}
    std::uint32_t size_bits() const noexcept { return static_cast<std::uint32_t>(meta_); }
    template <class T>
    const T* pointer() const noexcept {
        return reinterpret_cast<const T*>(static_cast<std::uintptr_t>(word_));
    }
    [[noreturn, gnu::cold]] void wrong_kind(const char* want) const;

    // Two plain words: the number's bits or the pointer to the text, items or members; and
    // the size (low half) with the kind. Values are copied all the time while a file is read,
    // and plain words stay in registers where a union with small fields goes through memory.
    std::uint64_t word_ = 0;
    std::uint64_t meta_ = 0;
};

struct Member {
    std::string_view key;
    Value value;
};

inline std::span<const Member> Value::as_map() const {
    if (!is_map()) [[unlikely]]
        wrong_kind("a map");
    return {pointer<Member>(), size_bits()};
}

// A design-table row is a map value.
using Row = Value;

class Index;

// One design table: its rows in order; row n has `_id` n.
class Table {
  public:
    std::string_view name() const noexcept { return name_; }
    std::size_t size() const noexcept { return rows_.size(); }
    std::span<const Row> rows() const noexcept { return rows_; }
    // The table's index (`<name>_index`), or nullptr.
    const Index* index() const noexcept { return index_; }
    // True where, without index, row n - 1 is the row of id n (key `id`, or `sid`).
    bool keyed_by_position() const noexcept { return by_position_; }

    // Row at a 0-based position (its `_id`).
    const Row* find_at(std::int64_t pos) const noexcept;
    const Row& at(std::int64_t pos) const;
    // Row of an id: through the index where the table has one, else at position id - 1
    // where the rows are keyed by position; nullptr (or LookupError) otherwise.
    const Row* find_by_id(std::int64_t id) const noexcept;
    const Row& by_id(std::int64_t id) const;
    // The rows of category c of an indexed table whose rows come grouped by ascending id
    // (`achieve`): from one after the index entry of the category before c (from 0 for the
    // first) through the entry of c. LookupError where c is missing or rows are not grouped.
    std::span<const Row> category(std::int64_t c) const;

  private:
    friend class detail::Linker;
    std::string_view name_;
    std::string_view source_;
    std::span<const Row> rows_;
    const Index* index_ = nullptr;
    bool by_position_ = false;
    bool grouped_ = false;  // ids never fall from row to row
};

// A design-table index: "id_N" -> position of the last row of id N.
class Index {
  public:
    std::string_view name() const noexcept { return name_; }
    std::size_t size() const noexcept { return by_id_.size(); }
    std::optional<std::size_t> find(std::int64_t id) const noexcept;
    // The entries as they stand in the file ("id_N" -> number).
    std::span<const Member> entries() const noexcept { return value_.as_map(); }

  private:
    friend class detail::Linker;
    friend class Table;
    std::string_view name_;
    Value value_;
    std::span<const std::pair<std::int64_t, std::uint32_t>> by_id_;  // sorted by id, in the arena
};

// One opened design-table file. Not copyable; held by shared_ptr.
class DesignTableFile {
  public:
    // Reads and parses a file; ParseError names the file and the place of a fault. Reading
    // keeps working memory per thread (the structural scan, stacks) sized to the largest file
    // read on that thread, as simdjson's own parser does. A file of more than 64 MB is refused
    // before it is read.
    static std::shared_ptr<const DesignTableFile> load(const std::filesystem::path& path);
    // Parses bytes; `source` names them in messages.
    static std::shared_ptr<const DesignTableFile> parse(std::string_view bytes,
                                                        std::string_view source);

    // Two readers stand behind parse(): a fast one (simdjson's structural scan and a builder
    // of our own), which declines anything it does not take as it stands, and the reference
    // reader (nlohmann's parser), which reads what the fast one declines and words every
    // refusal. Tests compare them; parse() uses Both.
    enum class Reader : std::uint8_t { Both, Fast, Reference };
    // As parse(); with Reader::Fast, nullptr where the fast reader declines.
    static std::shared_ptr<const DesignTableFile> parse(std::string_view bytes,
                                                        std::string_view source, Reader reader);

    DesignTableFile(const DesignTableFile&) = delete;
    DesignTableFile& operator=(const DesignTableFile&) = delete;

    std::string_view source() const noexcept { return source_; }
    // The root map.
    const Value& root() const noexcept { return root_; }
    const Table* find_table(std::string_view name) const noexcept;
    const Table& table(std::string_view name) const;
    const Index* find_index(std::string_view name) const noexcept;
    const Index& index(std::string_view name) const;

  private:
    // Files are made by the readers only, as the class that also holds their memory.
    friend class detail::FileData;
    DesignTableFile() = default;
    ~DesignTableFile() = default;

    std::string_view source_;
    Value root_;
    std::span<Table> tables_;    // in the file's memory
    std::span<Index> indexes_;   // in the file's memory
};

// The two sets: skin/auto and skin/auto2.
enum class TableSet { Base, Variant };
const char* set_folder(TableSet set) noexcept;                       // "auto", "auto2"
std::optional<TableSet> set_from_folder(std::string_view) noexcept;  // inverse

// Opens design-table files by subject from the set in use: the variant set's file where the
// variant set is in use and holds the subject, else the base set's. Files stay cached once
// opened. One thread at a time.
class DesignTableStore {
  public:
    explicit DesignTableStore(std::filesystem::path skin_dir, TableSet set = TableSet::Base);

    void use_set(TableSet set) noexcept { set_ = set; }
    TableSet set_in_use() const noexcept { return set_; }

    // The file a subject opens from under the set in use; LookupError for a name that is no
    // design-table subject or a subject with no file.
    std::filesystem::path file_for(std::string_view subject) const;
    // Opens (or returns the cached) file of a subject.
    std::shared_ptr<const DesignTableFile> open(std::string_view subject);

  private:
    void check_subject(std::string_view subject) const;
    LookupError missing(std::string_view subject) const;

    std::filesystem::path skin_dir_;
    TableSet set_;
    std::array<std::string, 2> folders_;  // of the base and the variant set, ending in '/'
    std::map<std::string, std::shared_ptr<const DesignTableFile>, std::less<>> cache_;
};

// An item with an amount (kind 1, count 1, id 0 by default).
struct ItemInfo {
    double kind = 1;
    double count = 1;
    double id = 0;
    bool operator==(const ItemInfo&) const = default;
};

using FormulaVariables = std::map<std::string, double, std::less<>>;

// An item entry in any of the tables' spellings: the id from `itemid` or `id`, the kind from
// `kind` (1 where absent), the count from `count` or, in its place, the amount formula in
// `type` evaluated with `vars` and rounded to the nearest whole number (halves away from 0).
// An entry with both or neither of `count` and `type`, or without an id, is a TypeError.
ItemInfo to_item_info(const Value& entry, const FormulaVariables& vars = {});
// Every entry of a list of item entries (an empty list gives none).
std::vector<ItemInfo> to_item_infos(const Value& list, const FormulaVariables& vars = {});

}  // namespace orvel::designtables
