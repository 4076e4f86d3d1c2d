// Reading a design-table file: a reader lays every value out once in an arena owned by the
// file (no DOM, no per-value allocation), then the root map's tables and indexes are found and
// checked. The fast reader walks simdjson's structural scan over the file's own copy of its
// bytes, where its texts stay; what it declines goes to the reference reader, nlohmann's SAX
// parser feeding a builder, which words every refusal.
#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory_resource>
#include <nlohmann/json.hpp>

#include "designtables/designtables.h"

namespace orvel::designtables {

// ---------------------------------------------------------------------------------------------
// Value

Value Value::number(double d) noexcept {
    return {Kind::Number, 0, std::bit_cast<std::uint64_t>(d)};
}
Value Value::text(const char* data, std::uint32_t size) noexcept {
    return {Kind::Text, size, reinterpret_cast<std::uintptr_t>(data)};
}
Value Value::list(const Value* items, std::uint32_t size) noexcept {
    return {Kind::List, size, reinterpret_cast<std::uintptr_t>(items)};
}
Value Value::map(const Member* members, std::uint32_t size) noexcept {
    return {Kind::Map, size, reinterpret_cast<std::uintptr_t>(members)};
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
    return to_whole(std::bit_cast<double>(word_));
}
double Value::as_number() const {
    if (!is_number()) wrong_kind(kind(), "a number");
    return std::bit_cast<double>(word_);
}
std::string_view Value::as_text() const {
    if (!is_text()) wrong_kind(kind(), "a text");
    return {reinterpret_cast<const char*>(static_cast<std::uintptr_t>(word_)), size_bits()};
}
std::span<const Value> Value::as_list() const {
    if (!is_list()) wrong_kind(kind(), "a list");
    return {reinterpret_cast<const Value*>(static_cast<std::uintptr_t>(word_)), size_bits()};
}
std::span<const Member> Value::as_map() const {
    if (!is_map()) wrong_kind(kind(), "a map");
    return {reinterpret_cast<const Member*>(static_cast<std::uintptr_t>(word_)), size_bits()};
}

const Value* Value::find(std::string_view key) const noexcept {
    if (!is_map()) return nullptr;
    const auto* first = reinterpret_cast<const Member*>(static_cast<std::uintptr_t>(word_));
    const Member* last = first + size_bits();
    if (size_bits() <= 16) {
        // The first bytes tell most keys apart without a call to memcmp.
        const char lead = key.empty() ? '\0' : key[0];
        for (const Member* m = first; m != last; ++m)
            if (m->key.size() == key.size() && (key.empty() || m->key[0] == lead) && m->key == key)
                return &m->value;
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

// Bytes after each arena chunk that no value uses (see same_bytes).
constexpr std::size_t kSlack = 8;

inline void* DesignTableFile::Arena::allocate(std::size_t size, std::size_t align) {
    std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(next) % align) % align;
    if (next == nullptr || pad + size > left) {
        std::size_t chunk = std::max(size + align, chunk_size);
        chunk_size = std::min<std::size_t>(chunk_size * 2, 16 << 20);
        // The slack lets the fast reader compare short texts a word at a time.
        void* block = ::operator new(sizeof(void*) + chunk + kSlack);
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

// Design tables nest a few levels (root, table, row, entry); a limit keeps every reader
// that walks values recursively safe from hostile files.
constexpr std::size_t kMaxDepth = 64;

// Whether two texts of the fast reader have the same bytes. Keys are short: whole words beat
// a call to memcmp. Reading a word from a text shorter than one is safe: the reader's texts
// lie in the file's copy of its bytes, which ends with simdjson's padding, or in arena chunks,
// which end with slack.
[[gnu::always_inline]] inline bool same_bytes(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n == 0) return true;
    if (n > 32 || std::endian::native != std::endian::little)
        return std::memcmp(a.data(), b.data(), n) == 0;
    std::uint64_t a0, b0;
    std::memcpy(&a0, a.data(), 8);
    std::memcpy(&b0, b.data(), 8);
    if (n <= 8) return ((a0 ^ b0) & (~std::uint64_t{0} >> (64 - 8 * n))) == 0;
    std::uint64_t a1, b1;  // the last eight bytes, overlapping the first
    std::memcpy(&a1, a.data() + n - 8, 8);
    std::memcpy(&b1, b.data() + n - 8, 8);
    if (n <= 16) return a0 == b0 && a1 == b1;
    // Up to 32 bytes: the first and the last sixteen, overlapping, all inside both texts.
    std::uint64_t a2, b2, a3, b3;
    std::memcpy(&a2, a.data() + 8, 8);
    std::memcpy(&b2, b.data() + 8, 8);
    std::memcpy(&a3, a.data() + n - 16, 8);
    std::memcpy(&b3, b.data() + n - 16, 8);
    return ((a0 ^ b0) | (a1 ^ b1) | (a2 ^ b2) | (a3 ^ b3)) == 0;
}

// Keys and short texts repeat from row to row ("army", "npc1"): the reference reader keeps
// one copy of each. Long texts are mostly unique and are copied as they come.
class TextTable {
  public:
    TextTable(DesignTableFile::Arena& arena, std::pmr::memory_resource* scratch)
        : arena_(arena), slots_(scratch) {}

    std::string_view intern(std::string_view s) {
        if (s.size() > 24) return arena_.copy_text(s);
        if (slots_.size() < 2 * (used_ + 1)) grow();
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash(s) & mask;; i = (i + 1) & mask) {
            if (slots_[i].data() == nullptr) {
                slots_[i] = arena_.copy_text(s);
                if (slots_[i].data() == nullptr) slots_[i] = kEmpty;  // "" needs a non-null mark
                ++used_;
                return slots_[i];
            }
            if (slots_[i] == s) return slots_[i];
        }
    }

  private:
    void grow() {
        std::pmr::vector<std::string_view> old(std::max<std::size_t>(16, slots_.size() * 2),
                                               slots_.get_allocator());
        old.swap(slots_);
        std::size_t mask = slots_.size() - 1;
        for (std::string_view t : old) {
            if (t.data() == nullptr) continue;
            std::size_t i = hash(t) & mask;
            while (slots_[i].data() != nullptr) i = (i + 1) & mask;
            slots_[i] = t;
        }
    }
    static constexpr std::string_view kEmpty{"", 0};
    static std::size_t hash(std::string_view s) noexcept {
        // FNV-1a
        std::uint64_t h = 14695981039346656037ull;
        for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }

    DesignTableFile::Arena& arena_;
    std::pmr::vector<std::string_view> slots_;  // open addressing; empty slots hold nullptr
    std::size_t used_ = 0;
};

// A number written without fraction or exponent.
bool is_integer_literal(std::string_view text) {
    return text.find_first_of(".eE") == std::string_view::npos;
}

// The reference reader's builder: nlohmann's SAX parser feeds it, and it words every refusal
// with the path of the value (smallPve[12].rwd[0]).
class Builder final : public nlohmann::json_sax<nlohmann::json> {
  public:
    // `scratch` serves the builder's working lists, which die with the parse.
    Builder(DesignTableFile::Arena& arena, TextTable& texts, std::string_view source,
            std::pmr::memory_resource* scratch)
        : arena_(arena),
          texts_(texts),
          source_(source),
          frames_(scratch),
          values_(scratch),
          members_(scratch) {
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
        // Whole numbers beyond 64-bit integers come here too: keep them only where exact.
        if (is_integer_literal(text) && fmt::format("{:.0f}", v) != text)
            return reject_number(text);
        return emit(Value::number(v));
    }
    bool string(string_t& s) override {
        if (s.size() > UINT32_MAX) return fail("text too long");
        std::string_view t = texts_.intern(s);
        return emit(Value::text(t.data(), static_cast<std::uint32_t>(t.size())));
    }
    bool binary(binary_t&) override { return reject("binary data"); }
    bool start_object(std::size_t) override {
        if (frames_.size() >= kMaxDepth) return too_deep();
        frames_.push_back({true, members_.size(), {}, 0});
        return true;
    }
    bool key(string_t& k) override {
        frames_.back().key = texts_.intern(k);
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
    bool too_deep() {
        error = fmt::format("{}: values nested more than {} levels deep", source_, kMaxDepth);
        return false;
    }
    bool reject_number(const std::string& text) {
        return fail(fmt::format("the number {} cannot be held exactly as a 64-bit real", text));
    }

    DesignTableFile::Arena& arena_;
    TextTable& texts_;
    std::string_view source_;
    std::pmr::vector<Frame> frames_;
    std::pmr::vector<Value> values_;
    std::pmr::vector<Member> members_;
};

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The keys of a map as they stand in the file, and their sorted order.
// What a shape keeps of each key, side by side: the reader looks at all of it per member.
struct ShapeKey {
    std::string_view key;  // as it stands in the first map of the shape
    bool plain;            // no quote or backslash in the key
    std::uint32_t rank;    // the key's place in key order
    // A plain key of up to 15 bytes and its closing quote as one or two words (little-endian
    // machines): 1 for the first `mask` bytes of head, 2 for head and the eight bytes ending
    // at the quote in tail; 0 compares the bytes.
    std::uint8_t words;
    std::uint64_t head, tail, mask;
};
struct Shape {
    std::vector<ShapeKey> keys;        // as they stand in the file
    std::vector<std::uint32_t> order;  // positions in key order
    int next = 0;                      // the slot of the map that came after one of this

    bool has_key(std::size_t k, std::string_view key) const noexcept {
        return k < keys.size() && same_bytes(keys[k].key, key);
    }
};
// The shapes of the maps last closed at one depth.
struct Shapes {
    static constexpr int kSlots = 8;
    std::array<Shape, kSlots> slot;
    int used = 0;
    int last = 0;            // the slot the last map closed here followed
    int oldest = 0;          // the slot to give up next once all are used
    std::uint64_t file = 0;  // the file read when these were learnt

    // Another shape whose first k keys are those of `shape` and whose next one is `key`;
    // -1 where none is.
    int follow(int shape, std::size_t k, std::string_view key) const noexcept {
        const auto& prefix = slot[shape].keys;
        for (int i = 0; i < used; ++i) {
            const Shape& s = slot[i];
            if (i == shape || !s.has_key(k, key)) continue;
            bool same = true;
            for (std::size_t j = 0; j < k && same; ++j)
                same = same_bytes(s.keys[j].key, prefix[j].key);
            if (same) return i;
        }
        return -1;
    }
};
struct SortKey {
    std::uint64_t prefix;
    std::uint32_t at;
};

// Copies a value or a member a word at a time. They are written a word at a time (from
// registers), and a wider read of words just stored would stall store-to-load forwarding.
template <class T>
[[gnu::always_inline]] inline void copy_words(T* dst, const T* src) noexcept {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 8 == 0);
    const auto* from = reinterpret_cast<const unsigned char*>(src);
    auto* to = reinterpret_cast<unsigned char*>(dst);
    for (std::size_t i = 0; i < sizeof(T); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, from + i, sizeof w);
        std::memcpy(to + i, &w, sizeof w);
    }
}

// A working stack of plain items for the fast reader: a push is one store while there is
// room; popping a map's or list's items back is setting the top.
template <class T>
class Stack {
  public:
    explicit Stack(std::vector<T>& storage) : storage_(storage) {
        if (storage_.empty()) storage_.resize(64);
        items_ = storage_.data();
        capacity_ = storage_.size();
    }
    std::size_t size() const noexcept { return top_; }
    T* at(std::size_t i) noexcept { return items_ + i; }
    void push(T item) {
        if (top_ == capacity_) [[unlikely]]
            grow();
        copy_words(items_ + top_++, &item);
    }
    void push_copy(const T* item) {
        if (top_ == capacity_) [[unlikely]]
            grow();
        copy_words(items_ + top_++, item);
    }
    void truncate(std::size_t n) noexcept { top_ = n; }

  private:
    void grow() {
        storage_.resize(capacity_ * 2);
        items_ = storage_.data();
        capacity_ = storage_.size();
    }
    std::vector<T>& storage_;
    T* items_;
    std::size_t capacity_;
    std::size_t top_ = 0;
};

// The fast reader's working memory, kept per thread from file to file as simdjson's own
// parser keeps its buffers: the structural scan, the stacks, the shapes. It grows to what the
// largest file read on the thread needed.
struct Workspace {
    std::unique_ptr<simdjson::internal::dom_parser_implementation> scan;
    std::vector<Value> values;
    std::vector<Member> members;
    std::array<std::unique_ptr<Shapes>, kMaxDepth> shapes;
    std::uint64_t files = 0;  // files read, to tell shapes of an earlier file
    std::vector<SortKey> sort;
    std::string unescaped;
    std::vector<std::pair<std::int64_t, std::uint32_t>> ids;  // a table's ids while linking
};

Workspace& workspace() {
    thread_local Workspace w;
    return w;
}

// The fast reader: simdjson's first stage has checked the UTF-8, closed every text and found
// every structural character and the start of every number; this walks those positions and
// lays the values out as the builder does. Texts without escapes stay where they stand in
// the file's copy of its bytes; the others are unescaped into the arena. It declines at anything it
// does not take as it stands: syntax faults, refused values, numbers it leaves to the reference,
// duplicate keys, deep nesting. The reference reader then decides and words the refusal.
class FastReader {
  public:
    FastReader(DesignTableFile::Arena& arena, const char* bytes, std::size_t size, Workspace& w)
        : arena_(arena),
          bytes_(bytes),
          end_(bytes + size),
          backslash_(bytes),
          index_(w.scan->structural_indexes.get()),
          count_(w.scan->n_structural_indexes),
          cursor_(index_),
          scan_(*w.scan),
          shapes_(w.shapes),
          file_(++w.files),
          sort_(w.sort),
          unescaped_(w.unescaped),
          values_(w.values),
          members_(w.members) {}

    std::optional<Value> read() {
        if (count_ == 0 || at(cursor_) != '{') return std::nullopt;
        Value root = value(0);
        if (declined_ || cursor_ != index_ + count_) return std::nullopt;
        return root;
    }

  private:
    // The byte at the current structural position. Past the last one, simdjson's two closing
    // positions point at the padding, whose zero bytes match nothing below.
    char at(const std::uint32_t* pos) const { return bytes_[*pos]; }

    // Values travel in registers, not through memory: a flag marks the decline, and every
    // caller stops at it.
    Value decline() {
        declined_ = true;
        return {};
    }

    // Out of line, for maps and lists within others.
    Value value(std::size_t depth) {
        const std::uint32_t* pos = cursor_;
        const Value v = value_here(pos, depth);
        cursor_ = pos;
        return v;
    }

    [[gnu::always_inline]] Value value_here(const std::uint32_t*& pos, std::size_t depth) {
        switch (at(pos)) {
            case '{':
                return map(pos, depth);
            case '[':
                return list(pos, depth);
            case '"': {
                std::string_view s;
                if (!text(pos, s) || s.size() > UINT32_MAX) return decline();
                return Value::text(s.data(), static_cast<std::uint32_t>(s.size()));
            }
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                return number(pos);
            default:  // literals (refused) and syntax faults
                return decline();
        }
    }

    // Room for members or items in the arena, the common case inline.
    void* words(std::size_t size) {
        constexpr std::size_t kAlign = alignof(Member);
        static_assert(alignof(Value) == kAlign);
        auto& a = arena_;
        const std::size_t pad =
            (kAlign - reinterpret_cast<std::uintptr_t>(a.next) % kAlign) % kAlign;
        if (a.next == nullptr || pad + size > a.left) [[unlikely]]
            return a.allocate(size, kAlign);
        void* p = a.next + pad;
        a.next += pad + size;
        a.left -= pad + size;
        return p;
    }

    // Whether the text at the current position is `key` written without escapes: its bytes,
    // then the closing quote. (A key with no quote or backslash in it cannot be matched by
    // bytes that hold an escape.)
    bool key_here(const std::uint32_t* pos, const ShapeKey& sk) const noexcept {
        const std::string_view key = sk.key;
        const char* first = bytes_ + *pos + 1;
        // Words hold a plain key and its closing quote, which no escape can end early: where
        // they match, that quote closes the text (reading them is safe in the padding).
        if (sk.words != 0) {
            std::uint64_t w;
            std::memcpy(&w, first, sizeof w);
            if (sk.words == 1) return (w & sk.mask) == sk.head;
            std::uint64_t t;
            std::memcpy(&t, first + key.size() - 7, sizeof t);
            return w == sk.head && t == sk.tail;
        }
        // The text ends before the next structural position: no longer key can be there, and
        // the bytes that decide stay inside the file.
        if (key.size() >= static_cast<std::size_t>(bytes_ + pos[1] - first)) return false;
        return sk.plain && same_bytes(key, {first, key.size()}) && first[key.size()] == '"';
    }

    // Numbers and texts without the call into value(): most values are.
    [[gnu::always_inline]] Value scalar_or_value(const std::uint32_t*& pos, std::size_t depth) {
        const char c = at(pos);
        if (is_digit(c) || c == '-') return number(pos);
        if (c == '"') {
            std::string_view s;
            if (!text(pos, s) || s.size() > UINT32_MAX) return decline();
            return Value::text(s.data(), static_cast<std::uint32_t>(s.size()));
        }
        cursor_ = pos;
        const Value v = value(depth);
        pos = cursor_;
        return v;
    }

    [[gnu::always_inline]] Value map(const std::uint32_t*& pos, std::size_t depth) {
        if (depth >= kMaxDepth) return decline();
        ++pos;
        if (at(pos) == '}') {
            ++pos;
            return Value::map(nullptr, 0);
        }
        if (depth == 0 || plain_maps_) {
            const std::size_t start = members_.size();
            for (;;) {
                std::string_view key;
                if (at(pos) != '"' || !text(pos, key) || at(pos) != ':') return decline();
                ++pos;
                const Value v = scalar_or_value(pos, depth + 1);
                if (declined_) return {};
                members_.push({key, v});
                char c = at(pos);
                ++pos;
                if (c == '}') break;
                if (c != ',') return decline();
            }
            return plain_map(start);
        }
        // Rows of a table mostly repeat the keys of an earlier row at the same depth in the
        // same order (pve's rewards alternate between two): while they do, the keys are
        // recognised in place and their sorted order is known without sorting again.
        if (!shapes_[depth]) shapes_[depth] = std::make_unique<Shapes>();
        Shapes& shapes = *shapes_[depth];
        // Shapes of an earlier file point into its arena: forget them on first use here
        // (cheaper for small files than clearing every depth up front).
        if (shapes.file != file_) [[unlikely]] {
            shapes.used = shapes.last = shapes.oldest = 0;
            shapes.file = file_;
        }
        // The shape that followed the last one here the last time it came is the best guess.
        int shape = shapes.used > 0 ? shapes.slot[shapes.last].next : -1;
        Shape* s = shape >= 0 ? &shapes.slot[shape] : nullptr;
        // The keys of the shape followed (none where s is null).
        ShapeKey* sk = s != nullptr ? s->keys.data() : nullptr;
        std::size_t sn = s != nullptr ? s->keys.size() : 0;
        const std::size_t start = members_.size();
        // While the map keeps to the shape guessed, members go straight to their places in
        // key order in the arena; a map that leaves the shape moves them back to the stack.
        // What that leaves unused in the arena is bounded by the size of the file.
        Member* direct = nullptr;
        if (sn != 0 && wasted_ <= waste_limit_)
            direct = static_cast<Member*>(words(sizeof(Member) * sn));
        std::size_t k = 0;
        for (;; ++k) {
            std::string_view key;
            if (at(pos) != '"') return decline();
            if (k < sn && key_here(pos, sk[k])) {
                ++pos;  // the key the shape expects, as it stands
            } else {
                if (!text(pos, key)) return decline();
                if (s != nullptr && !s->has_key(k, key)) {
                    if (direct != nullptr) {
                        spill(direct, sk, sn, k);
                        direct = nullptr;
                    }
                    shape = shapes.follow(shape, k, key);
                    s = shape >= 0 ? &shapes.slot[shape] : nullptr;
                    sk = s != nullptr ? s->keys.data() : nullptr;
                    sn = s != nullptr ? s->keys.size() : 0;
                }
            }
            if (at(pos) != ':') return decline();
            ++pos;
            // Rows of a shape share its keys.
            if (s != nullptr) key = sk[k].key;
            const Value v = scalar_or_value(pos, depth + 1);
            if (declined_) return {};
            if (direct != nullptr) {
                direct[sk[k].rank] = {key, v};
            } else {
                members_.push({key, v});
            }
            char c = at(pos);
            ++pos;
            if (c == '}') break;
            if (c != ',') return decline();
        }
        if (direct != nullptr) {
            if (k + 1 == sn) {
                shapes.slot[shapes.last].next = shape;
                shapes.last = shape;
                return Value::map(direct, static_cast<std::uint32_t>(sn));
            }
            spill(direct, sk, sn, k + 1);  // fewer keys than the shape
        }
        const std::size_t n = members_.size() - start;
        if (n > UINT32_MAX) return decline();
        if (shape < 0 || n != shapes.slot[shape].keys.size()) {
            shape = learn(shapes, start, n);
            if (shape < 0) return decline();
        }
        if (shapes.used > 0) shapes.slot[shapes.last].next = shape;
        shapes.last = shape;
        const std::uint32_t* order = shapes.slot[shape].order.data();
        auto* p = static_cast<Member*>(words(sizeof(Member) * n));
        const Member* read = members_.at(start);
        for (std::size_t j = 0; j < n; ++j) copy_words(p + j, read + order[j]);
        members_.truncate(start);
        return Value::map(p, static_cast<std::uint32_t>(n));
    }

    // Moves the first `count` members of a map read straight into the arena (at their
    // places in key order of a shape of `sn` keys) to the stack, in the order of the file.
    void spill(const Member* direct, const ShapeKey* sk, std::size_t sn, std::size_t count) {
        for (std::size_t j = 0; j < count; ++j) members_.push_copy(direct + sk[j].rank);
        wasted_ += sizeof(Member) * sn;
    }

    // The first eight bytes of a key, zero filled, as a number that sorts as they do (a word
    // can be read from any key: see same_bytes).
    static std::uint64_t key_prefix(std::string_view key) noexcept {
        const std::size_t n = key.size();
        if (n == 0) return 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::uint64_t w;
            std::memcpy(&w, key.data(), sizeof w);
            if (n < 8) w &= ~std::uint64_t{0} >> (64 - 8 * n);
            return __builtin_bswap64(w);
        } else {
            std::uint64_t prefix = 0;
            for (std::size_t b = 0; b < 8; ++b)
                prefix = prefix << 8 | (b < n ? static_cast<unsigned char>(key[b]) : 0u);
            return prefix;
        }
    }

    // Puts the positions of n members in key order into sort_; false for a duplicate key.
    bool order_keys(const Member* m, std::size_t n) {
        // Sorting by the first eight bytes as a number settles most comparisons of short keys;
        // equal prefixes fall back to the whole keys. (Zero fill keeps the prefix order
        // consistent with the order of the keys.)
        sort_.resize(n);
        SortKey* keys = sort_.data();
        if (n <= 16) {
            // Rows have a handful of keys: a plain insertion sort, without the general
            // sort's set-up, over prefixes and positions kept apart (moving them as one
            // 16-byte item just stored as two would stall on every move).
            std::array<std::uint64_t, 16> prefix;
            std::array<std::uint32_t, 16> at;
            if (n <= 8) {
                // Fewer still: each key's place is the number of keys before it, counted
                // without a branch to mispredict, where no two prefixes are equal.
                for (std::size_t i = 0; i < n; ++i) prefix[i] = key_prefix(m[i].key);
                bool tie = false;
                for (std::size_t i = 0; i < n; ++i) {
                    std::uint32_t rank = 0;
                    for (std::size_t j = 0; j < n; ++j) {
                        rank += prefix[j] < prefix[i];
                        tie |= (j != i) & (prefix[j] == prefix[i]);
                    }
                    keys[rank & 15].at = static_cast<std::uint32_t>(i);
                }
                if (!tie) return true;
            }
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t xp = key_prefix(m[i].key);
                std::size_t j = i;
                for (; j > 0 &&
                       (xp != prefix[j - 1] ? xp < prefix[j - 1] : m[i].key < m[at[j - 1]].key);
                     --j) {
                    prefix[j] = prefix[j - 1];
                    at[j] = at[j - 1];
                }
                prefix[j] = xp;
                at[j] = static_cast<std::uint32_t>(i);
            }
            for (std::size_t j = 0; j < n; ++j) {
                keys[j].at = at[j];
                if (j > 0 && prefix[j - 1] == prefix[j] && m[at[j - 1]].key == m[at[j]].key)
                    return false;
            }
            return true;
        }
        for (std::size_t i = 0; i < n; ++i)
            keys[i] = {key_prefix(m[i].key), static_cast<std::uint32_t>(i)};
        std::sort(keys, keys + n, [m](const SortKey& a, const SortKey& b) {
            return a.prefix != b.prefix ? a.prefix < b.prefix : m[a.at].key < m[b.at].key;
        });
        for (std::size_t j = 1; j < n; ++j)
            if (keys[j - 1].prefix == keys[j].prefix && m[keys[j - 1].at].key == m[keys[j].at].key)
                return false;
        return true;
    }

    static constexpr std::uint32_t kPlainMapsBelow = 64;  // structural positions

    // The root map, which is the only one at its depth, or any map of a small file: its
    // members in key order, without a shape to learn.
    Value plain_map(std::size_t start) {
        const std::size_t n = members_.size() - start;
        if (n > UINT32_MAX) return decline();
        const Member* m = members_.at(start);
        auto* p = static_cast<Member*>(words(sizeof(Member) * n));
        if (n == 1) {
            copy_words(p, m);
        } else {
            if (!order_keys(m, n)) return decline();
            for (std::size_t j = 0; j < n; ++j) copy_words(p + j, m + sort_[j].at);
        }
        members_.truncate(start);
        return Value::map(p, static_cast<std::uint32_t>(n));
    }

    // Keeps a map's keys and their sorted order as a shape of its depth, in place of the
    // oldest; -1 for a duplicate key.
    int learn(Shapes& shapes, std::size_t start, std::size_t n) {
        const Member* m = members_.at(start);
        if (!order_keys(m, n)) return -1;
        const int slot = shapes.used < Shapes::kSlots ? shapes.used++ : shapes.oldest;
        if (slot == shapes.oldest && shapes.used == Shapes::kSlots)
            shapes.oldest = (shapes.oldest + 1) % Shapes::kSlots;
        Shape& shape = shapes.slot[slot];
        shape.next = slot;
        shape.keys.resize(n);
        shape.order.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::string_view key = m[i].key;
            ShapeKey& sk = shape.keys[i];
            sk = {key,
                  std::none_of(key.begin(), key.end(), [](char c) { return c == '"' || c == '\\'; }),
                  0,
                  0,
                  0,
                  0,
                  0};
            if (std::endian::native == std::endian::little && sk.plain && key.size() < 16) {
                // Built in registers: bytes stored and read back as a word would stall.
                const std::size_t len = key.size();
                constexpr std::uint64_t kQuote = '"';
                std::uint64_t w = 0;
                if (len != 0) std::memcpy(&w, key.data(), sizeof w);  // see same_bytes
                if (len < 8) {
                    sk.words = 1;
                    sk.mask = ~std::uint64_t{0} >> (64 - 8 * (len + 1));
                    sk.head = (len == 0 ? 0 : w & (~std::uint64_t{0} >> (64 - 8 * len))) |
                              kQuote << (8 * len);
                } else {
                    sk.words = 2;
                    sk.head = w;
                    std::uint64_t last;
                    std::memcpy(&last, key.data() + len - 8, sizeof last);
                    sk.tail = last >> 8 | kQuote << 56;
                }
            }
            shape.order[i] = sort_[i].at;
        }
        for (std::size_t j = 0; j < n; ++j)
            shape.keys[sort_[j].at].rank = static_cast<std::uint32_t>(j);
        return slot;
    }

    [[gnu::always_inline]] Value list(const std::uint32_t*& pos, std::size_t depth) {
        if (depth >= kMaxDepth) return decline();
        ++pos;
        if (at(pos) == ']') {
            ++pos;
            return Value::list(nullptr, 0);
        }
        const std::size_t start = values_.size();
        for (;;) {
            Value v = scalar_or_value(pos, depth + 1);
            if (declined_) return {};
            values_.push(v);
            char c = at(pos);
            ++pos;
            if (c == ']') break;
            if (c != ',') return decline();
        }
        const std::size_t n = values_.size() - start;
        if (n > UINT32_MAX) return decline();
        auto* p = static_cast<Value*>(words(sizeof(Value) * n));
        const Value* read = values_.at(start);
        for (std::size_t j = 0; j < n; ++j) copy_words(p + j, read + j);
        values_.truncate(start);
        return Value::list(p, static_cast<std::uint32_t>(n));
    }

    // The text that starts at the current position: its bytes as they stand where it holds
    // no escape, else unescaped into the arena.
    [[gnu::always_inline]] bool text(const std::uint32_t*& pos, std::string_view& out) {
        const char* first = bytes_ + *pos + 1;
        ++pos;
        // Without a backslash on the way, quotes open and close texts in turn, and every
        // opening one is a structural position: the closing quote is the last byte before
        // the next position but for white space. Texts come in file order, so finding the
        // next backslash costs one pass over the file in all.
        const char* stop = bytes_ + *pos - 1;
        while (is_space(*stop)) --stop;
        if (backslash_ < first) [[unlikely]]
            find_backslash(first);
        if (backslash_ < stop) [[unlikely]]
            return escaped_text(first, bytes_ + *pos, out);
        if (*stop != '"' || stop < first) return false;
        out = {first, static_cast<std::size_t>(stop - first)};
        return true;
    }

    [[gnu::noinline]] void find_backslash(const char* from) noexcept {
        const void* b = std::memchr(from, '\\', static_cast<std::size_t>(end_ - from));
        backslash_ = b != nullptr ? static_cast<const char*>(b) : end_;
    }

    // A text with a backslash ahead of its end.
    [[gnu::noinline]] bool escaped_text(const char* first, const char* next,
                                        std::string_view& out) {
        const char* stop = find_quote_or_backslash(first);
        if (*stop == '"') {
            out = {first, static_cast<std::size_t>(stop - first)};
            return true;
        }
        // The text ends before the next structural position. simdjson's unescaping writes
        // whole blocks past the end.
        const auto bound = static_cast<std::size_t>(next - first);
        if (unescaped_.size() < bound + simdjson::SIMDJSON_PADDING)
            unescaped_.resize(bound + simdjson::SIMDJSON_PADDING);
        auto* dst = reinterpret_cast<std::uint8_t*>(unescaped_.data());
        std::uint8_t* end = scan_.parse_string(reinterpret_cast<const std::uint8_t*>(first), dst);
        if (end == nullptr) return false;
        out = arena_.copy_text({unescaped_.data(), static_cast<std::size_t>(end - dst)});
        return true;
    }

    // The first quote or backslash from p on, eight bytes at a time: simdjson's first stage
    // found the text closed, and the padding makes reading past its end safe.
    static const char* find_quote_or_backslash(const char* p) noexcept {
        if constexpr (std::endian::native == std::endian::little) {
            constexpr std::uint64_t kOnes = 0x0101010101010101ull;
            constexpr std::uint64_t kHighs = 0x8080808080808080ull;
            for (;; p += 8) {
                std::uint64_t w;
                std::memcpy(&w, p, sizeof w);
                const std::uint64_t q = w ^ (kOnes * '"');
                const std::uint64_t b = w ^ (kOnes * '\\');
                // The lowest flagged byte is always a true match.
                const std::uint64_t hit = (((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHighs;
                if (hit != 0) return p + std::countr_zero(hit) / 8;
            }
        } else {
            while (*p != '"' && *p != '\\') ++p;
            return p;
        }
    }

    static constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

    // How many of the eight bytes from p on are digits before the first other byte (the
    // padded input makes reading them safe). A byte is a digit where its high half is 3 and
    // stays 3 with 6 added; a carry out of a byte only disturbs the bytes after it.
    static int leading_digits(const char* p) noexcept {
        if constexpr (std::endian::native != std::endian::little) {
            int n = 0;
            while (n < 8 && is_digit(p[n])) ++n;
            return n;
        } else {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);
            constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThrees = 0x3030303030303030ull;
            const std::uint64_t bad =
                ((w & kHigh) ^ kThrees) | (((w + 0x0606060606060606ull) & kHigh) ^ kThrees);
            return bad == 0 ? 8 : std::countr_zero(bad) / 8;
        }
    }
    // The value of the first len (1 to 8) digits from p on, eight at a time as simdjson does.
    static std::uint64_t eight_digits(const char* p, int len) noexcept {
        if constexpr (std::endian::native != std::endian::little) {
            std::uint64_t v = 0;
            for (int i = 0; i < len; ++i) v = v * 10 + static_cast<std::uint64_t>(p[i] - '0');
            return v;
        } else {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);
            // Digits less '0', the first len moved to the top: zeros lead.
            w = (w - 0x3030303030303030ull) << (8 * (8 - len));
            w = w * 10 + (w >> 8);
            constexpr std::uint64_t kMask = 0x000000FF000000FFull;
            constexpr std::uint64_t kMul1 = 100 + (1000000ull << 32);
            constexpr std::uint64_t kMul2 = 1 + (10000ull << 32);
            return (((w & kMask) * kMul1) + (((w >> 16) & kMask) * kMul2)) >> 32;
        }
    }

    // JSON's number grammar, kept to the rules of the builder: a whole number is taken only
    // where a 64-bit real holds it exactly; whole numbers of more than 19 digits are left to
    // the reference.
    [[gnu::always_inline]] Value number(const std::uint32_t*& pos) {
        const char* first = bytes_ + *pos;
        ++pos;
        const char* next = bytes_ + *pos;
        const char* p = first;
        const bool negative = *p == '-';
        if (negative) ++p;
        if constexpr (std::endian::native == std::endian::little) {
            // The usual number: up to eight digits right before the next structural position.
            // Its length is known from that position, so the digits are checked and read at
            // once, without first counting them.
            const auto span = static_cast<std::size_t>(next - p);
            if (span - 1 < 8) {
                std::uint64_t w;
                std::memcpy(&w, p, sizeof w);  // inside the padded bytes
                constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull;
                constexpr std::uint64_t kThrees = 0x3030303030303030ull;
                const std::uint64_t bad =
                    (((w & kHigh) ^ kThrees) | (((w + 0x0606060606060606ull) & kHigh) ^ kThrees)) &
                    (~std::uint64_t{0} >> (64 - 8 * span));
                if (bad == 0 && (*p != '0' || span == 1)) {
                    const auto v =
                        static_cast<std::int64_t>(eight_digits(p, static_cast<int>(span)));
                    return Value::number(static_cast<double>(negative ? -v : v));
                }
            }
        }
        const char* digits = p;
        // A leading 0 stands alone; one branch for both, since 0 and other values mix.
        const int len = leading_digits(p);
        if (len == 0 || (*p == '0' && len > 1)) return decline();
        std::uint64_t v = eight_digits(p, len);
        p += len;
        if (len == 8)
            while (is_digit(*p) && p - digits < 20)
                v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
        if (p - digits > 19) return decline();
        if (*p != '.' && *p != 'e' && *p != 'E') {
            if (p != next) {
                while (is_space(*p)) ++p;
                if (p != next) return decline();
            }
            // Up to 2^53 every whole number is exact.
            if (v <= kExact)
                return Value::number(static_cast<double>(negative ? -static_cast<std::int64_t>(v)
                                                                  : static_cast<std::int64_t>(v)));
            if (!negative) {
                double d = static_cast<double>(v);
                if (static_cast<std::uint64_t>(d) != v) return decline();
                return Value::number(d);
            }
            constexpr std::uint64_t kMin = std::uint64_t{1} << 63;
            if (v > kMin) return decline();
            std::int64_t i = v == kMin ? INT64_MIN : -static_cast<std::int64_t>(v);
            double d = static_cast<double>(i);
            if (to_whole(d) != i) return decline();
            return Value::number(d);
        }
        const char* end = next;
        while (end > p && is_space(end[-1])) --end;
        // A fraction short enough for the mantissa to stay exact is one division by an exact
        // power of ten, which rounds correctly (0.1, 0.12497); others go to from_chars.
        std::uint64_t mantissa = v;
        int scale = 0;
        bool exact = true;
        if (*p == '.') {
            const char* f = ++p;
            while (p < end && is_digit(*p)) {
                if (mantissa < kExact / 10) {
                    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
                    ++scale;
                } else {
                    exact = false;
                }
                ++p;
            }
            if (p == f) return decline();
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            exact = false;
            ++p;
            if (p < end && (*p == '+' || *p == '-')) ++p;
            const char* e = p;
            while (p < end && is_digit(*p)) ++p;
            if (p == e) return decline();
        }
        if (p != end) return decline();
        if (exact && scale <= 22) {
            const double d = static_cast<double>(mantissa) / kPowersOfTen[scale];
            return Value::number(negative ? -d : d);
        }
        double d = 0;
        auto [stop, ec] = std::from_chars(first, end, d);
        if (ec != std::errc() || stop != end || !std::isfinite(d)) return decline();
        return Value::number(d);
    }

    DesignTableFile::Arena& arena_;
    const char* bytes_;
    const char* end_;
    const char* backslash_;  // the first backslash from here on, or end_
    const std::uint32_t* index_;
    std::uint32_t count_;
    // The current structural position between calls out of line; inside them it is a local
    // (`pos`), which stays in a register where a member would go through memory.
    const std::uint32_t* cursor_;
    bool declined_ = false;
    std::size_t wasted_ = 0;  // arena bytes given to maps that left their shape
    std::size_t waste_limit_ = 8 * std::size_t{count_};
    // In a small file, learning shapes costs more than following them saves.
    bool plain_maps_ = count_ < kPlainMapsBelow;
    const simdjson::internal::dom_parser_implementation& scan_;
    std::array<std::unique_ptr<Shapes>, kMaxDepth>& shapes_;
    std::uint64_t file_;
    std::vector<SortKey>& sort_;
    std::string& unescaped_;
    Stack<Value> values_;
    Stack<Member> members_;
};

// simdjson's first stage, grown to the file; nullptr where the machine has no implementation
// of it or the file is beyond simdjson's size.
simdjson::internal::dom_parser_implementation* scanner(Workspace& w, std::size_t size) {
    auto& scan = w.scan;
    if (size >= simdjson::SIMDJSON_MAXSIZE_BYTES) return nullptr;
    std::size_t capacity = std::max<std::size_t>(size, 4096);
    if (!scan) {
        if (simdjson::get_active_implementation()->create_dom_parser_implementation(
                capacity, simdjson::DEFAULT_MAX_DEPTH, scan) != simdjson::SUCCESS) {
            scan.reset();
            return nullptr;
        }
    } else if (scan->capacity() < size && scan->set_capacity(capacity) != simdjson::SUCCESS) {
        scan.reset();
        return nullptr;
    }
    return scan.get();
}

// "id_" followed by decimal digits without sign or leading 0 (at most 18: any fits).
std::optional<std::int64_t> index_key_id(std::string_view key) {
    if (key.size() < 4 || key.size() > 21 || key[0] != 'i' || key[1] != 'd' || key[2] != '_')
        return std::nullopt;
    if (key.size() > 4 && key[3] == '0') return std::nullopt;
    std::int64_t id = 0;
    for (std::size_t i = 3; i < key.size(); ++i) {
        const char c = key[i];
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return id;
}

constexpr std::string_view kIndexSuffix = "_index";

// Whether index entries (id, position) name exactly the last row of each id, for rows grouped
// by ascending id (`rows`: each row's id and position, in order). Entries have distinct ids
// (their keys are distinct and written one way), so as many entries as ids, each naming the
// last row of its id, are those rows.
bool follows_grouped(std::span<const std::pair<std::int64_t, std::uint32_t>> entries,
                     std::span<const std::pair<std::int64_t, std::uint32_t>> rows) {
    std::size_t ids = 0;
    for (std::size_t pos = 0; pos < rows.size(); ++pos)
        if (pos + 1 == rows.size() || rows[pos + 1].first != rows[pos].first) ++ids;
    if (ids != entries.size()) return false;
    for (const auto& [id, pos] : entries)
        if (rows[pos].first != id || (pos + 1 < rows.size() && rows[pos + 1].first == id))
            return false;
    return true;
}

// Field of a map under a short literal key: the bytes compared inline, which on the small rows
// of most files beats the general find().
template <std::size_t N>
const Value* field(const Value& map, const char (&key)[N]) {
    constexpr std::size_t n = N - 1;
    if (map.size() > 32) return map.find({key, n});
    for (const Member& m : map.as_map())
        if (m.key.size() == n && std::memcmp(m.key.data(), key, n) == 0) return &m.value;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DesignTableFile

DesignTableFile::~DesignTableFile() = default;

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
    char* bytes = nullptr;
    auto file = make_holding(size, source, bytes);
    in.read(bytes, static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(in.gcount()) != size)
        throw DesignTableError(fmt::format("{}: cannot read the file", source));
    if (file->read_fast(bytes, size)) return file;
    return parse_reference({bytes, size}, source);
}

std::shared_ptr<const DesignTableFile> DesignTableFile::parse(std::string_view bytes,
                                                              std::string_view source) {
    return parse(bytes, source, Reader::Both);
}

std::shared_ptr<const DesignTableFile> DesignTableFile::parse(std::string_view bytes,
                                                              std::string_view source,
                                                              Reader reader) {
    if (reader != Reader::Reference) {
        char* copy = nullptr;
        auto file = make_holding(bytes.size(), source, copy);
        if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
        if (file->read_fast(copy, bytes.size())) return file;
        if (reader == Reader::Fast) return nullptr;
    }
    return parse_reference(bytes, source);
}

void DesignTableFile::start_arena(std::size_t chunk_size, std::string_view source) {
    // A small file's values fit in the file object's own first chunk.
    arena_.next = first_chunk_.data();
    arena_.left = first_chunk_.size() - kSlack;
    arena_.chunk_size = chunk_size;
    source_ = arena_.copy_text(source);
}

std::shared_ptr<DesignTableFile> DesignTableFile::make(std::size_t arena_size,
                                                       std::string_view source) {
    // One allocation for the file and its shared count.
    auto file = std::make_shared<DesignTableFile>(Key{});
    file->start_arena(std::max<std::size_t>(1024, arena_size + source.size()), source);
    return file;
}

std::shared_ptr<DesignTableFile> DesignTableFile::make_holding(std::size_t size,
                                                               std::string_view source,
                                                               char*& bytes) {
    auto file = std::make_shared<DesignTableFile>(Key{});
    // The bytes come first: where they leave the first chunk, they get a chunk that mostly
    // holds the values too (design tables take 2 to 3.3 times their size in values; see
    // read_fast for the chunks after).
    file->start_arena(size + simdjson::SIMDJSON_PADDING + size / 2 * 7, source);
    bytes = static_cast<char*>(file->arena_.allocate(size + simdjson::SIMDJSON_PADDING, 8));
    std::memset(bytes + size, 0, simdjson::SIMDJSON_PADDING);
    return file;
}

bool DesignTableFile::read_fast(const char* padded, std::size_t size) {
    Workspace& w = workspace();
    auto* scan = scanner(w, size);
    if (scan == nullptr || scan->stage1(reinterpret_cast<const std::uint8_t*>(padded), size,
                                        simdjson::stage1_mode::regular) != simdjson::SUCCESS)
        return false;
    // Values take about 8 bytes a structural position (a member, 32 bytes, spans a key, a
    // colon, a value and a comma), besides the texts with escapes: a chunk after this one
    // mostly holds them all.
    arena_.chunk_size = std::max<std::size_t>(1024, 8 * std::size_t{scan->n_structural_indexes});
    FastReader reader(arena_, padded, size, w);
    auto root = reader.read();
    if (!root) return false;
    root_ = *root;
    link();
    return true;
}

std::shared_ptr<const DesignTableFile> DesignTableFile::parse_reference(std::string_view bytes,
                                                                        std::string_view source) {
    // The values take about as much memory as the text they come from.
    auto file = make(bytes.size(), source);
    std::array<std::byte, 8192> scratch_bytes;
    std::pmr::monotonic_buffer_resource scratch(scratch_bytes.data(), scratch_bytes.size());
    TextTable texts(file->arena_, &scratch);
    Builder builder(file->arena_, texts, file->source_, &scratch);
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
    // Tables live in the arena too: they are plain views.
    static_assert(std::is_trivially_destructible_v<Table>);
    const auto table_count = static_cast<std::size_t>(std::count_if(
        members.begin(), members.end(), [&](const Member& m) { return is_table(m.value); }));
    auto* tables =
        static_cast<Table*>(arena_.allocate(sizeof(Table) * table_count, alignof(Table)));
    std::size_t made = 0;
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
            const Value* id = field(row, "_id");
            if (id == nullptr) throw bad(fmt::format("{}[{}]", m.key, pos), "the row has no _id");
            if (id->whole() != static_cast<std::int64_t>(pos))
                throw bad(fmt::format("{}[{}]._id", m.key, pos), "_id must be the row's position");
        }
        new (tables + made++) Table(t);
    }
    tables_ = {tables, made};
    // Indexes: "<table>_index" beside a table.
    auto index_of = [&members](const Table& t) -> const Member* {
        for (const Member& m : members)
            if (m.key.size() == t.name_.size() + kIndexSuffix.size() &&
                m.key.starts_with(t.name_) && m.key.ends_with(kIndexSuffix))
                return &m;
        return nullptr;
    };
    // Indexes live in the arena too; the rows' ids are gathered in working memory.
    using Entry = std::pair<std::int64_t, std::uint32_t>;
    static_assert(std::is_trivially_destructible_v<Index>);
    const auto index_count = static_cast<std::size_t>(std::count_if(
        tables_.begin(), tables_.end(), [&](const Table& t) { return index_of(t) != nullptr; }));
    auto* indexes =
        index_count == 0
            ? nullptr
            : static_cast<Index*>(arena_.allocate(sizeof(Index) * index_count, alignof(Index)));
    std::size_t indexed = 0;
    std::vector<Entry>& last = workspace().ids;
    for (Table& t : tables_) {
        const Member* im = index_of(t);
        if (im == nullptr) continue;
        const Value* v = &im->value;
        std::string_view key = im->key;
        if (!v->is_map()) throw bad(key, "an index must be a map from \"id_N\" to a position");
        const auto entries = v->as_map();
        auto* by_id =
            static_cast<Entry*>(arena_.allocate(sizeof(Entry) * entries.size(), alignof(Entry)));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Member& e = entries[i];
            auto id = index_key_id(e.key);
            if (!id) throw bad(fmt::format("{}.{}", key, e.key), "an index key must be \"id_N\"");
            auto pos = e.value.whole();
            if (!pos || *pos < 0 || static_cast<std::size_t>(*pos) >= t.rows_.size())
                throw bad(fmt::format("{}.{}", key, e.key), "not a row position of the table");
            new (by_id + i) Entry(*id, static_cast<std::uint32_t>(*pos));
        }
        const std::span<Entry> ids(by_id, entries.size());
        // The index rule: one entry per id, naming the last row of that id.
        last.clear();
        last.reserve(t.rows_.size());
        for (std::size_t pos = 0; pos < t.rows_.size(); ++pos) {
            const Value* id = field(t.rows_[pos], "id");
            auto whole = id ? id->whole() : std::nullopt;
            if (!whole)
                throw bad(fmt::format("{}[{}]", t.name_, pos), "an indexed row needs a whole id");
            last.emplace_back(*whole, static_cast<std::uint32_t>(pos));
        }
        // Rows grouped by ascending id need no sorting (and are what category() reads).
        const auto by_id_order = [](const auto& a, const auto& b) { return a.first < b.first; };
        t.grouped_ = std::is_sorted(last.begin(), last.end(), by_id_order);
        if (t.grouped_ && follows_grouped(ids, last)) {
            // The entries, in key order, are those of the rows; in id order they are the
            // last row of each id, which the rows give without sorting.
            std::size_t n = 0;
            for (std::size_t pos = 0; pos < last.size(); ++pos)
                if (pos + 1 == last.size() || last[pos + 1].first != last[pos].first)
                    ids[n++] = last[pos];
        } else {
            // Files list index entries by ascending id as a rule.
            if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
            if (!t.grouped_) std::stable_sort(last.begin(), last.end(), by_id_order);
            auto end = std::unique(last.rbegin(), last.rend(), [](const auto& a, const auto& b) {
                           return a.first == b.first;
                       }).base();
            last.erase(last.begin(), end);
            if (!std::equal(last.begin(), last.end(), ids.begin(), ids.end())) {
                auto [a, b] = std::mismatch(last.begin(), last.end(), ids.begin(), ids.end());
                std::string what =
                    a != last.end() ? fmt::format("id {} should name row {}", a->first, a->second)
                                    : fmt::format("id {} is not an id of the table", b->first);
                throw bad(key, "the index does not follow its table: " + what);
            }
        }
        Index* ix = new (indexes + indexed++) Index();
        ix->name_ = key;
        ix->value_ = *v;
        ix->by_id_ = ids;
        t.index_ = ix;
    }
    indexes_ = {indexes, indexed};
    // Tables without index are found by position where ids (or sids) run 1, 2, 3 ...
    for (Table& t : tables_) {
        if (t.index_ != nullptr || t.rows_.empty()) continue;
        const bool by_sid = field(t.rows_.front(), "id") == nullptr;
        bool ok = true;
        for (std::size_t pos = 0; pos < t.rows_.size() && ok; ++pos) {
            const Value* id = by_sid ? field(t.rows_[pos], "sid") : field(t.rows_[pos], "id");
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
