// Reading a design-table file: nlohmann's SAX parser feeds a builder that lays every value
// out once in an arena owned by the file (no DOM, no per-value allocation), then the root
// map's tables and indexes are found and checked.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory_resource>
#include <nlohmann/json.hpp>
#include <sstream>

#include "designtables/designtables.h"

namespace orvel::designtables {

// ---------------------------------------------------------------------------------------------
// Value

Value Value::number(double d) noexcept {
    Value v(Kind::Number, 0);
    v.number_ = d;
    return v;
}
Value Value::text(const char* data, std::uint32_t size) noexcept {
    Value v(Kind::Text, size);
    v.text_ = data;
    return v;
}
Value Value::list(const Value* items, std::uint32_t size) noexcept {
    Value v(Kind::List, size);
    v.items_ = items;
    return v;
}
Value Value::map(const Member* members, std::uint32_t size) noexcept {
    Value v(Kind::Map, size);
    v.members_ = members;
    return v;
}

namespace {
const char* kind_name(Value::Kind k) {
    switch (k) {
        case Value::Kind::Number:
            return "a number";
        case Value::Kind::Text:
            return "a text";
        case Value::Kind::List:
            return "a list";
        case Value::Kind::Map:
            return "a map";
    }
    return "?";
}

[[noreturn]] void wrong_kind(Value::Kind have, const char* want) {
    throw TypeError(fmt::format("expected {} but the value is {}", want, kind_name(have)));
}

// Whole numbers that double holds exactly and int64 can hold.
std::optional<std::int64_t> to_whole(double d) {
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) return std::nullopt;
    auto i = static_cast<std::int64_t>(d);
    if (static_cast<double>(i) != d) return std::nullopt;
    return i;
}
}  // namespace

std::optional<std::int64_t> Value::whole() const noexcept {
    if (!is_number()) return std::nullopt;
    return to_whole(number_);
}
double Value::as_number() const {
    if (!is_number()) wrong_kind(kind_, "a number");
    return number_;
}
std::string_view Value::as_text() const {
    if (!is_text()) wrong_kind(kind_, "a text");
    return {text_, size_};
}
std::span<const Value> Value::as_list() const {
    if (!is_list()) wrong_kind(kind_, "a list");
    return {items_, size_};
}
std::span<const Member> Value::as_map() const {
    if (!is_map()) wrong_kind(kind_, "a map");
    return {members_, size_};
}

const Value* Value::find(std::string_view key) const noexcept {
    if (!is_map()) return nullptr;
    const Member* first = members_;
    const Member* last = members_ + size_;
    if (size_ <= 16) {
        for (const Member* m = first; m != last; ++m)
            if (m->key == key) return &m->value;
        return nullptr;
    }
    const Member* it = std::lower_bound(
        first, last, key, [](const Member& m, std::string_view k) { return m.key < k; });
    return it != last && it->key == key ? &it->value : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Arena and builder

DesignTableFile::Arena::~Arena() {
    while (chunks != nullptr) {
        void* prev;
        std::memcpy(&prev, chunks, sizeof prev);
        ::operator delete(chunks);
        chunks = prev;
    }
}

void* DesignTableFile::Arena::allocate(std::size_t size, std::size_t align) {
    std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(next) % align) % align;
    if (next == nullptr || pad + size > left) {
        std::size_t chunk = std::max(size + align, chunk_size);
        chunk_size = std::min<std::size_t>(chunk_size * 2, 16 << 20);
        void* block = ::operator new(sizeof(void*) + chunk);
        std::memcpy(block, &chunks, sizeof chunks);
        chunks = block;
        next = static_cast<std::byte*>(block) + sizeof(void*);
        left = chunk;
        pad = (align - reinterpret_cast<std::uintptr_t>(next) % align) % align;
    }
    void* p = next + pad;
    next += pad + size;
    left -= pad + size;
    return p;
}

template <class T>
T* DesignTableFile::Arena::copy(const T* items, std::size_t n) {
    if (n == 0) return nullptr;
    auto* p = static_cast<T*>(allocate(sizeof(T) * n, alignof(T)));
    std::memcpy(static_cast<void*>(p), items, sizeof(T) * n);
    return p;
}

std::string_view DesignTableFile::Arena::copy_text(std::string_view s) {
    return {copy(s.data(), s.size()), s.size()};
}

namespace {

// Line and column (1-based) of a byte offset.
std::pair<std::size_t, std::size_t> line_column(std::string_view bytes, std::size_t offset) {
    offset = std::min(offset, bytes.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (bytes[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// nlohmann's messages start "[json.exception.parse_error.101] parse error at line 1, column 5: ";
// keep what follows, since we name the place ourselves.
std::string parse_detail(const std::string& what) {
    auto at = what.find("column ");
    if (at != std::string::npos) {
        auto colon = what.find(": ", at);
        if (colon != std::string::npos) return what.substr(colon + 2);
    }
    return what;
}

class Builder final : public nlohmann::json_sax<nlohmann::json> {
  public:
    // `scratch` serves the builder's working lists, which die with the parse.
    Builder(DesignTableFile::Arena& arena, std::string_view source,
            std::pmr::memory_resource* scratch)
        : arena_(arena),
          source_(source),
          frames_(scratch),
          values_(scratch),
          members_(scratch),
          texts_(scratch) {
        frames_.reserve(16);
        values_.reserve(64);
        members_.reserve(64);
    }

    std::optional<Value> root;
    std::string error;  // set where a callback stopped the parse

    bool null() override { return reject("null"); }
    bool boolean(bool) override { return reject("true or false"); }
    bool number_integer(number_integer_t v) override {
        double d = static_cast<double>(v);
        if (to_whole(d) != v) return reject_number(std::to_string(v));
        return emit(Value::number(d));
    }
    bool number_unsigned(number_unsigned_t v) override {
        double d = static_cast<double>(v);
        if (!(d < 1.8446744073709552e19) || static_cast<number_unsigned_t>(d) != v)
            return reject_number(std::to_string(v));
        return emit(Value::number(d));
    }
    bool number_float(number_float_t v, const string_t& text) override {
        if (!std::isfinite(v)) return reject_number(text);
        return emit(Value::number(v));
    }
    bool string(string_t& s) override {
        if (s.size() > UINT32_MAX) return fail("text too long");
        std::string_view t = intern(s);
        return emit(Value::text(t.data(), static_cast<std::uint32_t>(t.size())));
    }
    bool binary(binary_t&) override { return reject("binary data"); }
    bool start_object(std::size_t) override {
        if (frames_.size() >= kMaxDepth) return too_deep();
        frames_.push_back({true, members_.size(), {}, 0});
        return true;
    }
    bool key(string_t& k) override {
        frames_.back().key = intern(k);
        return true;
    }
    bool end_object() override {
        Frame f = frames_.back();
        auto begin = members_.begin() + static_cast<std::ptrdiff_t>(f.start);
        std::sort(begin, members_.end(),
                  [](const Member& a, const Member& b) { return a.key < b.key; });
        auto dup = std::adjacent_find(
            begin, members_.end(), [](const Member& a, const Member& b) { return a.key == b.key; });
        if (dup != members_.end()) return fail(fmt::format("key \"{}\" appears twice", dup->key));
        std::size_t n = members_.size() - f.start;
        if (n > UINT32_MAX) return fail("map too large");
        const Member* p = arena_.copy(members_.data() + f.start, n);
        members_.resize(f.start);
        frames_.pop_back();
        return emit(Value::map(p, static_cast<std::uint32_t>(n)));
    }
    bool start_array(std::size_t) override {
        if (frames_.size() >= kMaxDepth) return too_deep();
        frames_.push_back({false, values_.size(), {}, 0});
        return true;
    }
    bool end_array() override {
        Frame f = frames_.back();
        std::size_t n = values_.size() - f.start;
        if (n > UINT32_MAX) return fail("list too large");
        const Value* p = arena_.copy(values_.data() + f.start, n);
        values_.resize(f.start);
        frames_.pop_back();
        return emit(Value::list(p, static_cast<std::uint32_t>(n)));
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        // The caller, which has the bytes, turns the offset into a line and column.
        error = parse_detail(ex.what());
        syntax_error_at = position;
        return false;
    }
    std::optional<std::size_t> syntax_error_at;

  private:
    struct Frame {
        bool is_map;
        std::size_t start;
        std::string_view key;
        std::size_t count;  // items so far (for paths in messages)
    };

    bool emit(Value v) {
        if (frames_.empty()) {
            root = v;
            return true;
        }
        Frame& f = frames_.back();
        if (f.is_map) {
            members_.push_back({f.key, v});
        } else {
            values_.push_back(v);
        }
        ++f.count;
        return true;
    }

    // Path of the value being read: smallPve[12].rwd[0].
    std::string path() const {
        std::string p;
        for (const Frame& f : frames_) {
            if (f.is_map) {
                if (!p.empty()) p += '.';
                p += f.key;
            } else {
                p += fmt::format("[{}]", f.count);
            }
        }
        return p.empty() ? "the root" : p;
    }
    bool fail(const std::string& what) {
        error = fmt::format("{}: at {}: {}", source_, path(), what);
        return false;
    }
    bool reject(const char* what) {
        return fail(fmt::format("{} is no design-table value (numbers, texts, lists, maps)", what));
    }
    // Design tables nest a few levels (root, table, row, entry); a limit keeps every reader
    // that walks values recursively safe from hostile files.
    static constexpr std::size_t kMaxDepth = 64;
    bool too_deep() {
        error = fmt::format("{}: values nested more than {} levels deep", source_, kMaxDepth);
        return false;
    }
    bool reject_number(const std::string& text) {
        return fail(fmt::format("the number {} cannot be held exactly as a 64-bit real", text));
    }

    // Keys and short texts repeat from row to row ("army", "npc1"): keep one copy of each.
    // Long texts are mostly unique and are copied as they come.
    std::string_view intern(const std::string& s) {
        if (s.size() > 24) return arena_.copy_text(s);
        if (texts_.size() < 2 * (texts_used_ + 1)) grow_texts();
        std::size_t mask = texts_.size() - 1;
        for (std::size_t i = short_hash(s) & mask;; i = (i + 1) & mask) {
            if (texts_[i].data() == nullptr) {
                texts_[i] = arena_.copy_text(s);
                if (texts_[i].data() == nullptr) texts_[i] = kEmpty;  // "" needs a non-null mark
                ++texts_used_;
                return texts_[i];
            }
            if (texts_[i] == s) return texts_[i];
        }
    }
    void grow_texts() {
        std::pmr::vector<std::string_view> old(std::max<std::size_t>(64, texts_.size() * 2),
                                               texts_.get_allocator());
        old.swap(texts_);
        std::size_t mask = texts_.size() - 1;
        for (std::string_view t : old) {
            if (t.data() == nullptr) continue;
            std::size_t i = short_hash(t) & mask;
            while (texts_[i].data() != nullptr) i = (i + 1) & mask;
            texts_[i] = t;
        }
    }
    static constexpr std::string_view kEmpty{"", 0};
    // Interned texts are at most 24 bytes: FNV-1a inline beats the library's general hash.
    static std::size_t short_hash(std::string_view s) noexcept {
        std::uint64_t h = 14695981039346656037ull;
        for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }

    DesignTableFile::Arena& arena_;
    std::string_view source_;
    std::pmr::vector<Frame> frames_;
    std::pmr::vector<Value> values_;
    std::pmr::vector<Member> members_;
    std::pmr::vector<std::string_view> texts_;  // open addressing; empty slots hold nullptr
    std::size_t texts_used_ = 0;
};

// "id_" followed by decimal digits without sign or leading 0.
std::optional<std::int64_t> index_key_id(std::string_view key) {
    if (key.size() < 4 || key.substr(0, 3) != "id_") return std::nullopt;
    std::string_view digits = key.substr(3);
    if (digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (ec != std::errc() || end != digits.data() + digits.size() || id < 0) return std::nullopt;
    return id;
}

constexpr std::string_view kIndexSuffix = "_index";

}  // namespace

// ---------------------------------------------------------------------------------------------
// DesignTableFile

DesignTableFile::~DesignTableFile() = default;

std::shared_ptr<const DesignTableFile> DesignTableFile::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LookupError(fmt::format("{}: cannot open the file", path.string()));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw DesignTableError(fmt::format("{}: cannot read the file", path.string()));
    return parse(bytes.str(), path.string());
}

std::shared_ptr<const DesignTableFile> DesignTableFile::parse(std::string_view bytes,
                                                              std::string_view source) {
    // One allocation for the file and its shared count.
    auto file = std::make_shared<DesignTableFile>(Key{});
    // The values take about as much memory as the text they come from.
    file->arena_.chunk_size = std::max<std::size_t>(1024, bytes.size() + source.size());
    file->source_ = file->arena_.copy_text(source);
    // A small file's working lists fit on the stack; larger ones spill to the heap.
    std::array<std::byte, 8192> scratch_bytes;
    std::pmr::monotonic_buffer_resource scratch(scratch_bytes.data(), scratch_bytes.size());
    Builder builder(file->arena_, file->source_, &scratch);
    bool ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder,
                                        nlohmann::json::input_format_t::json, true);
    if (!ok || !builder.root) {
        if (builder.syntax_error_at) {
            // nlohmann counts the bytes read, the faulty one included.
            std::size_t at = *builder.syntax_error_at;
            auto [line, column] = line_column(bytes, at > 0 ? at - 1 : 0);
            throw ParseError(fmt::format("{}:{}:{}: {}", source, line, column, builder.error));
        }
        throw ParseError(builder.error.empty() ? fmt::format("{}: not a JSON document", source)
                                               : builder.error);
    }
    if (!builder.root->is_map())
        throw ParseError(fmt::format("{}: the root is not a map of tables", source));
    file->root_ = *builder.root;
    file->link();
    return file;
}

void DesignTableFile::link() {
    auto bad = [this](std::string_view entry, const std::string& what) {
        return ParseError(fmt::format("{}: at {}: {}", source_, entry, what));
    };
    const auto members = root_.as_map();
    auto is_table = [](const Value& v) {
        return v.is_list() && (v.size() == 0 || v.as_list().front().is_map());
    };
    tables_.reserve(static_cast<std::size_t>(std::count_if(
        members.begin(), members.end(), [&](const Member& m) { return is_table(m.value); })));
    // Tables: lists whose items are maps. A list of other values is a plain entry.
    for (const Member& m : members) {
        if (!m.value.is_list()) continue;
        auto rows = m.value.as_list();
        if (!rows.empty() && !rows.front().is_map()) continue;
        Table t;
        t.name_ = m.key;
        t.source_ = source_;
        t.rows_ = rows;
        for (std::size_t pos = 0; pos < rows.size(); ++pos) {
            const Value& row = rows[pos];
            if (!row.is_map()) throw bad(fmt::format("{}[{}]", m.key, pos), "a row is not a map");
            const Value* id = row.find("_id");
            if (id == nullptr) throw bad(fmt::format("{}[{}]", m.key, pos), "the row has no _id");
            if (id->whole() != static_cast<std::int64_t>(pos))
                throw bad(fmt::format("{}[{}]._id", m.key, pos), "_id must be the row's position");
        }
        tables_.push_back(t);
    }
    // Indexes: "<table>_index" beside a table.
    auto index_of = [&members](const Table& t) -> const Member* {
        for (const Member& m : members)
            if (m.key.size() == t.name_.size() + kIndexSuffix.size() &&
                m.key.starts_with(t.name_) && m.key.ends_with(kIndexSuffix))
                return &m;
        return nullptr;
    };
    // Tables point into indexes_, which must not grow after the first.
    indexes_.reserve(static_cast<std::size_t>(std::count_if(
        tables_.begin(), tables_.end(), [&](const Table& t) { return index_of(t) != nullptr; })));
    for (Table& t : tables_) {
        const Member* im = index_of(t);
        if (im == nullptr) continue;
        const Value* v = &im->value;
        std::string_view key = im->key;
        if (!v->is_map()) throw bad(key, "an index must be a map from \"id_N\" to a position");
        Index ix;
        ix.name_ = key;
        ix.value_ = *v;
        for (const Member& e : v->as_map()) {
            auto id = index_key_id(e.key);
            if (!id) throw bad(fmt::format("{}.{}", key, e.key), "an index key must be \"id_N\"");
            auto pos = e.value.whole();
            if (!pos || *pos < 0 || static_cast<std::size_t>(*pos) >= t.rows_.size())
                throw bad(fmt::format("{}.{}", key, e.key), "not a row position of the table");
            ix.by_id_.emplace_back(*id, static_cast<std::uint32_t>(*pos));
        }
        std::sort(ix.by_id_.begin(), ix.by_id_.end());
        // The index rule: one entry per id, naming the last row of that id.
        std::vector<std::pair<std::int64_t, std::uint32_t>> last;
        last.reserve(t.rows_.size());
        for (std::size_t pos = 0; pos < t.rows_.size(); ++pos) {
            const Value* id = t.rows_[pos].find("id");
            auto whole = id ? id->whole() : std::nullopt;
            if (!whole)
                throw bad(fmt::format("{}[{}]", t.name_, pos), "an indexed row needs a whole id");
            last.emplace_back(*whole, static_cast<std::uint32_t>(pos));
        }
        std::stable_sort(last.begin(), last.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        auto end = std::unique(last.rbegin(), last.rend(), [](const auto& a, const auto& b) {
                       return a.first == b.first;
                   }).base();
        last.erase(last.begin(), end);
        if (last != ix.by_id_) {
            auto [a, b] =
                std::mismatch(last.begin(), last.end(), ix.by_id_.begin(), ix.by_id_.end());
            std::string what = a != last.end()
                                   ? fmt::format("id {} should name row {}", a->first, a->second)
                                   : fmt::format("id {} is not an id of the table", b->first);
            throw bad(key, "the index does not follow its table: " + what);
        }
        indexes_.push_back(std::move(ix));
        t.index_ = &indexes_.back();
        t.grouped_ = std::is_sorted(t.rows_.begin(), t.rows_.end(), [](const Row& a, const Row& b) {
            return *a.find("id")->whole() < *b.find("id")->whole();
        });
    }
    // Tables without index are found by position where ids (or sids) run 1, 2, 3 ...
    for (Table& t : tables_) {
        if (t.index_ != nullptr || t.rows_.empty()) continue;
        const char* key = t.rows_.front().find("id") ? "id" : "sid";
        bool ok = true;
        for (std::size_t pos = 0; pos < t.rows_.size() && ok; ++pos) {
            const Value* id = t.rows_[pos].find(key);
            ok = id && id->whole() == static_cast<std::int64_t>(pos + 1);
        }
        t.by_position_ = ok;
    }
}

const Table* DesignTableFile::find_table(std::string_view name) const noexcept {
    for (const Table& t : tables_)
        if (t.name() == name) return &t;
    return nullptr;
}
const Table& DesignTableFile::table(std::string_view name) const {
    if (const Table* t = find_table(name)) return *t;
    throw LookupError(fmt::format("{}: no design table \"{}\"", source_, name));
}
const Index* DesignTableFile::find_index(std::string_view name) const noexcept {
    for (const Index& ix : indexes_)
        if (ix.name() == name) return &ix;
    return nullptr;
}
const Index& DesignTableFile::index(std::string_view name) const {
    if (const Index* ix = find_index(name)) return *ix;
    throw LookupError(fmt::format("{}: no design-table index \"{}\"", source_, name));
}

// ---------------------------------------------------------------------------------------------
// Table and Index

std::optional<std::size_t> Index::find(std::int64_t id) const noexcept {
    auto it = std::lower_bound(by_id_.begin(), by_id_.end(), id,
                               [](const auto& e, std::int64_t k) { return e.first < k; });
    if (it == by_id_.end() || it->first != id) return std::nullopt;
    return it->second;
}

const Row* Table::find_at(std::int64_t pos) const noexcept {
    if (pos < 0 || static_cast<std::uint64_t>(pos) >= rows_.size()) return nullptr;
    return &rows_[static_cast<std::size_t>(pos)];
}
const Row& Table::at(std::int64_t pos) const {
    if (const Row* r = find_at(pos)) return *r;
    throw LookupError(fmt::format("{}: {} has no row at position {} (it has {} rows)", source_,
                                  name_, pos, rows_.size()));
}

const Row* Table::find_by_id(std::int64_t id) const noexcept {
    if (index_ != nullptr) {
        auto pos = index_->find(id);
        return pos ? &rows_[*pos] : nullptr;
    }
    if (by_position_ && id >= 1) return find_at(id - 1);
    return nullptr;
}
const Row& Table::by_id(std::int64_t id) const {
    if (const Row* r = find_by_id(id)) return *r;
    if (index_ == nullptr && !by_position_)
        throw LookupError(fmt::format(
            "{}: {} has no index and its ids do not run 1, 2, 3 ...: rows are found by position",
            source_, name_));
    throw LookupError(fmt::format("{}: {} has no row of id {}", source_, name_, id));
}

std::span<const Row> Table::category(std::int64_t c) const {
    if (index_ == nullptr)
        throw LookupError(fmt::format("{}: {} has no index to find categories by", source_, name_));
    if (!grouped_)
        throw LookupError(fmt::format("{}: the rows of {} are not grouped by ascending category",
                                      source_, name_));
    // Grouped rows: a category starts one after the last row of the category before it.
    const auto& ids = index_->by_id_;
    auto it = std::lower_bound(ids.begin(), ids.end(), c,
                               [](const auto& e, std::int64_t k) { return e.first < k; });
    if (it == ids.end() || it->first != c)
        throw LookupError(fmt::format("{}: {} has no category {}", source_, name_, c));
    std::size_t first = it == ids.begin() ? 0 : std::prev(it)->second + 1;
    return rows_.subspan(first, it->second - first + 1);
}

}  // namespace orvel::designtables
