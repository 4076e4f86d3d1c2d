// The fast reader: the structural scan has checked the UTF-8, closed every text and found
// every structural character and the start of every other value; this walks those positions
// and lays the values out as the reference reader does. Texts without escapes stay where they
// stand in the file's copy of its bytes; the others are unescaped into the arena. It declines
// at anything it does not take as it stands: syntax faults, refused values, numbers it leaves
// to the reference, duplicate keys, deep nesting. The reference reader then decides and words
// the refusal.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detail/fast_scalars.h"
#include "detail/file_data.h"
#include "detail/scan.h"

namespace orvel::designtables::detail {

// Here, not in the scalar helpers' header: it would need the values' declarations there, and
// with them ahead of the helpers GCC inlines the walk worse (3 % more instructions per open of
// a small file).
[[gnu::cold]] bool large_whole(std::uint64_t v, bool negative, double& out) noexcept {
    if (!negative) {
        const double d = static_cast<double>(v);
        if (static_cast<std::uint64_t>(d) != v) return false;
        out = d;
        return true;
    }
    constexpr std::uint64_t kMin = std::uint64_t{1} << 63;
    if (v > kMin) return false;
    const std::int64_t i = v == kMin ? INT64_MIN : -static_cast<std::int64_t>(v);
    const double d = static_cast<double>(i);
    if (Value::number(d).whole() != i) return false;
    out = d;
    return true;
}

namespace {

// What a shape keeps of each key, side by side: the reader looks at all of it per member.
struct ShapeKey {
    std::string_view key;  // as it stands in the first map of the shape
    bool plain;            // no quote or backslash in the key
    std::uint32_t rank;    // the key's place in key order
    KeyWords words;
};
// The keys of a map as they stand in the file, and their sorted order.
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
#pragma GCC unroll 4
    for (std::size_t i = 0; i < sizeof(T); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, from + i, sizeof w);
        // Through a register: the loop vectoriser would otherwise read two words just stored
        // as one vector.
        asm("" : "+r"(w));
        std::memcpy(to + i, &w, sizeof w);
    }
}

// A working stack of plain items: a push is one store while there is room; popping a map's or
// list's items back is setting the top.
template <class T>
class Stack {
  public:
    explicit Stack(std::vector<T>& storage) : storage_(storage) {
        if (storage_.empty()) storage_.resize(64);
        items_ = storage_.data();
        capacity_ = storage_.size();
    }
    std::size_t size() const noexcept { return top_; }
    T* at(std::size_t i) noexcept {
        DT_CHECK(i <= top_);
        return items_ + i;
    }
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
    void truncate(std::size_t n) noexcept {
        DT_CHECK(n <= top_);
        top_ = n;
    }

  private:
    [[gnu::cold, gnu::noinline]] void grow() {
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
    StructuralScan scan;
    std::vector<Value> values;
    std::vector<Member> members;
    std::array<std::unique_ptr<Shapes>, kMaxDepth> shapes;
    std::uint64_t files = 0;  // files read, to tell shapes of an earlier file
    std::vector<SortKey> sort;
    std::string unescaped;
};

Workspace& workspace() {
    thread_local Workspace w;
    return w;
}

// Sorting networks of 2 to 8 items (the fewest exchanges known): the pairs of places compared
// and, where out of order, exchanged, in turn.
using Exchange = std::pair<std::uint8_t, std::uint8_t>;
template <std::size_t N>
constexpr auto kSortingNetwork = [] {
    if constexpr (N == 2) return std::array<Exchange, 1>{{{0, 1}}};
    if constexpr (N == 3) return std::array<Exchange, 3>{{{0, 2}, {0, 1}, {1, 2}}};
    if constexpr (N == 4) return std::array<Exchange, 5>{{{0, 2}, {1, 3}, {0, 1}, {2, 3}, {1, 2}}};
    if constexpr (N == 5)
        return std::array<Exchange, 9>{
            {{0, 3}, {1, 4}, {0, 2}, {1, 3}, {0, 1}, {2, 4}, {1, 2}, {3, 4}, {2, 3}}};
    if constexpr (N == 6)
        return std::array<Exchange, 12>{{{0, 5}, {1, 3}, {2, 4}, {1, 2}, {3, 4}, {0, 3},
                                         {2, 5}, {0, 1}, {2, 3}, {4, 5}, {1, 2}, {3, 4}}};
    if constexpr (N == 7)
        return std::array<Exchange, 16>{{{0, 6}, {2, 3}, {4, 5}, {0, 2}, {1, 4}, {3, 6},
                                         {0, 1}, {2, 5}, {3, 4}, {1, 2}, {4, 6}, {2, 3},
                                         {4, 5}, {1, 2}, {3, 4}, {5, 6}}};
    if constexpr (N == 8)
        return std::array<Exchange, 19>{{{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6},
                                         {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}, {2, 4}, {3, 5},
                                         {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}}};
}();


class FastReader {
  public:
    FastReader(Arena& arena, const char* bytes, std::size_t size, Workspace& w)
        : arena_(arena),
          bytes_(bytes),
          end_(bytes + size),
          backslash_(bytes),
          index_(w.scan.positions()),
          count_(w.scan.count()),
          scan_(w.scan),
          shapes_(w.shapes),
          file_(++w.files),
          sort_(w.sort),
          unescaped_(w.unescaped),
          values_(w.values),
          members_(w.members) {}

    std::optional<Value> read() {
        if (count_ == 0 || bytes_[*index_] != '{') return std::nullopt;
        hand_over(index_);
        Value root = value(0);
        if (declined_) return std::nullopt;
        if (take_back() != index_ + count_) return std::nullopt;
        return root;
    }

  private:
    // The byte at a structural position. Past the last one, the scan's two closing positions
    // point at the padding, whose zero bytes match nothing below.
    char at(const std::uint32_t* pos) const {
        DT_CHECK(pos >= index_ && pos < index_ + count_ + 2);
        return bytes_[*pos];
    }

    // The position lives in one place at a time: a local of each step inlined into another
    // (kept in a register), handed to the reader across calls out of line and taken back after.
    void hand_over(const std::uint32_t* pos) noexcept {
        DT_CHECK(cursor_ == nullptr && pos >= index_ && pos <= index_ + count_ + 1);
        cursor_ = pos;
    }
    const std::uint32_t* take_back() noexcept {
        const std::uint32_t* pos = cursor_;
        DT_CHECK(pos != nullptr);
#ifndef NDEBUG
        cursor_ = nullptr;
#endif
        return pos;
    }

    // Values travel in registers, not through memory: a flag marks the decline, and every
    // caller stops at it. Cold, so that the paths to it leave the walk's hot code compact.
    [[gnu::cold, gnu::noinline]] Value decline() {
        declined_ = true;
        return {};
    }

    // Out of line, for maps and lists within others.
    Value value(std::size_t depth) {
        const std::uint32_t* pos = take_back();
        const Value v = value_here(pos, depth);
        hand_over(pos);
        return v;
    }

    [[gnu::always_inline]] Value value_here(const std::uint32_t*& pos, std::size_t depth) {
        switch (at(pos)) {
            case '{':
                return map(pos, depth);
            case '[':
                return list(pos, depth);
            case '"':
                return text_value(pos);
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

    // Numbers and texts without the call into value(): most values are.
    [[gnu::always_inline]] Value scalar_or_value(const std::uint32_t*& pos, std::size_t depth) {
        const char c = at(pos);
        if (is_digit(c) || c == '-') return number(pos);
        if (c == '"') return text_value(pos);
        hand_over(pos);
        const Value v = value(depth);
        pos = take_back();
        return v;
    }

    [[gnu::always_inline]] Value number(const std::uint32_t*& pos) {
        const char* first = bytes_ + *pos;
        ++pos;
        double d;
        if (!read_number(first, bytes_ + *pos, d)) return decline();
        return Value::number(d);
    }

    [[gnu::always_inline]] Value text_value(const std::uint32_t*& pos) {
        std::string_view s;
        if (!text(pos, s) || s.size() > UINT32_MAX) return decline();
        return Value::text(s.data(), static_cast<std::uint32_t>(s.size()));
    }

    // Room for members or items in the arena.
    void* words(std::size_t size) {
        static_assert(alignof(Value) == alignof(Member));
        return arena_.allocate(size, alignof(Member));
    }

    // Whether the text at the current position is `key` written without escapes: its bytes,
    // then the closing quote.
    bool key_here(const std::uint32_t* pos, const ShapeKey& sk) const noexcept {
        const std::string_view key = sk.key;
        const char* first = bytes_ + *pos + 1;
        // Words reach at most 16 bytes past the opening quote: inside the padded bytes.
        if (sk.words.words != 0) return matches_key_words(first, key.size(), sk.words);
        // The text ends before the next structural position: no longer key can be there, and
        // the bytes that decide stay inside the file.
        if (key.size() >= static_cast<std::size_t>(bytes_ + pos[1] - first)) return false;
        DT_CHECK(first + key.size() < end_);
        return sk.plain && same_bytes(key, {first, key.size()}) && first[key.size()] == '"';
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
                if (declined_) [[unlikely]]
                    return {};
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
        // Shapes of an earlier file point into its memory: forget them on first use here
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
            if (s != nullptr) {
                DT_CHECK(k < sn);
                key = sk[k].key;
            }
            const Value v = scalar_or_value(pos, depth + 1);
            if (declined_) [[unlikely]]
                return {};
            if (direct != nullptr) {
                DT_CHECK(sk[k].rank < sn);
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
                DT_CHECK(in_key_order(direct, sn));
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
        DT_CHECK(in_key_order(p, n));
        return Value::map(p, static_cast<std::uint32_t>(n));
    }

    // A map's members in strictly rising key order: what every map read must come to.
    static bool in_key_order(const Member* m, std::size_t n) noexcept {
        for (std::size_t j = 1; j < n; ++j)
            if (!(m[j - 1].key < m[j].key)) return false;
        return true;
    }

    // Moves the first `count` members of a map read straight into the arena (at their
    // places in key order of a shape of `sn` keys) to the stack, in the order of the file.
    void spill(const Member* direct, const ShapeKey* sk, std::size_t sn, std::size_t count) {
        DT_CHECK(count <= sn);
        for (std::size_t j = 0; j < count; ++j) members_.push_copy(direct + sk[j].rank);
        wasted_ += sizeof(Member) * sn;
    }

    // The order of N keys, by a sorting network (fixed exchanges, without a branch to
    // mispredict) over words that hold each key's prefix without the last four bits and its
    // position in them (so no two are equal); false where two keys' words do not tell them
    // apart (the insertion sort then decides).
    template <std::size_t N>
    [[gnu::always_inline]] static bool network_order(const Member* m,
                                                     std::uint8_t* order) noexcept {
        static_assert(N >= 2 && N <= 8);
        std::array<std::uint64_t, N> word;
        for (std::size_t i = 0; i < N; ++i)
            word[i] = (key_prefix(m[i].key) & ~std::uint64_t{15}) | i;
#pragma GCC unroll 19
        for (const auto& [a, b] : kSortingNetwork<N>) {
            const std::uint64_t lo = std::min(word[a], word[b]);
            const std::uint64_t hi = std::max(word[a], word[b]);
            word[a] = lo;
            word[b] = hi;
        }
        bool tie = false;
        for (std::size_t j = 0; j < N; ++j) {
            order[j] = static_cast<std::uint8_t>(word[j] & 15);
            if (j > 0) tie |= (word[j - 1] ^ word[j]) < 16;
        }
        return !tie;
    }

    // Puts the positions of n (2 to 16) members in key order into `order`; false for a
    // duplicate key. Sorting by the first eight bytes as a number settles most comparisons of
    // short keys; equal prefixes fall back to the whole keys. (Zero fill keeps the prefix
    // order consistent with the order of the keys.)
    static bool order_few(const Member* m, std::size_t n, std::uint8_t* order) noexcept {
        DT_CHECK(n >= 2 && n <= 16);
        // Most maps: sorted without a branch to mispredict (see network_order).
        switch (n) {
            case 2:
                if (network_order<2>(m, order)) return true;
                break;
            case 3:
                if (network_order<3>(m, order)) return true;
                break;
            case 4:
                if (network_order<4>(m, order)) return true;
                break;
            case 5:
                if (network_order<5>(m, order)) return true;
                break;
            case 6:
                if (network_order<6>(m, order)) return true;
                break;
            case 7:
                if (network_order<7>(m, order)) return true;
                break;
            case 8:
                if (network_order<8>(m, order)) return true;
                break;
            default:
                break;
        }
        return order_by_insertion(m, n, order);
    }

    // A plain insertion sort, without the general sort's set-up, over prefixes and positions
    // kept apart (moving them as one 16-byte item just stored as two would stall on every
    // move). Out of line: its frame would otherwise be set up for every sorting network.
    [[gnu::noinline]] static bool order_by_insertion(const Member* m, std::size_t n,
                                                     std::uint8_t* order) noexcept {
        std::array<std::uint64_t, 16> prefix;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t xp = key_prefix(m[i].key);
            std::size_t j = i;
            for (; j > 0 &&
                   (xp != prefix[j - 1] ? xp < prefix[j - 1] : m[i].key < m[order[j - 1]].key);
                 --j) {
                prefix[j] = prefix[j - 1];
                order[j] = order[j - 1];
            }
            prefix[j] = xp;
            order[j] = static_cast<std::uint8_t>(i);
        }
        for (std::size_t j = 1; j < n; ++j)
            if (prefix[j - 1] == prefix[j] && m[order[j - 1]].key == m[order[j]].key)
                return false;
        return true;
    }

    // Puts the positions of n members in key order into sort_; false for a duplicate key.
    bool order_keys(const Member* m, std::size_t n) {
        sort_.resize(n);
        SortKey* keys = sort_.data();
        if (n <= 16) {
            std::array<std::uint8_t, 16> order;
            if (n == 1) {
                order[0] = 0;
            } else if (!order_few(m, n, order.data())) {
                return false;
            }
            for (std::size_t j = 0; j < n; ++j) keys[j].at = order[j];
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

    // The root map, which is the only one at its depth, or any map of a small file: its
    // members in key order, without a shape to learn. Rows of a small table mostly repeat the
    // keys of the row before: the order of the last map sorted serves again where its keys
    // come back as they were (and so again without a duplicate).
    Value plain_map(std::size_t start) {
        const std::size_t n = members_.size() - start;
        if (n > UINT32_MAX) return decline();
        const Member* m = members_.at(start);
        auto* p = static_cast<Member*>(words(sizeof(Member) * n));
        if (n == 1) {
            copy_words(p, m);
        } else if (same_keys_as_last_sorted(m, n)) {
            for (std::size_t j = 0; j < n; ++j) copy_words(p + j, m + last_order_[j]);
        } else if (n <= kLastSorted) {
            // Ordered straight into the record of the last map sorted.
            last_count_ = 0;
            if (!order_few(m, n, last_order_.data())) return decline();
            for (std::size_t j = 0; j < n; ++j) copy_words(p + j, m + last_order_[j]);
            for (std::size_t j = 0; j < n; ++j) last_keys_[j] = {m[j].key.data(), m[j].key.size()};
            last_count_ = n;
        } else {
            if (!order_keys(m, n)) return decline();
            for (std::size_t j = 0; j < n; ++j) copy_words(p + j, m + sort_[j].at);
            last_count_ = 0;
        }
        members_.truncate(start);
        DT_CHECK(in_key_order(p, n));
        return Value::map(p, static_cast<std::uint32_t>(n));
    }

    static constexpr std::size_t kLastSorted = 16;  // keys of the last map sorted, at most
    bool same_keys_as_last_sorted(const Member* m, std::size_t n) const noexcept {
        if (n != last_count_) return false;
        for (std::size_t j = 0; j < n; ++j)
            if (!same_bytes(m[j].key, {last_keys_[j].data, last_keys_[j].size})) return false;
        return true;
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
            // A key left in the file's bytes holds no escape, and so no quote or backslash;
            // one unescaped into the arena is matched by its text, not in place.
            const bool plain = key.data() >= bytes_ && key.data() < end_;
            DT_CHECK(!plain || is_plain_key(key));
            shape.keys[i] = {key, plain, 0, key_words(key, plain)};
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
            if (declined_) [[unlikely]]
                return {};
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
        // The first backslash found lies before this text only once the reader has passed it.
        if (backslash_ < stop) [[unlikely]] {
            if (backslash_ < first) find_backslash(first);
            if (backslash_ < stop) {
                out = escaped_text(first, bytes_ + *pos);
                return out.data() != nullptr;
            }
        }
        if (*stop != '"' || stop < first) return false;
        out = {first, static_cast<std::size_t>(stop - first)};
        return true;
    }

    [[gnu::noinline]] void find_backslash(const char* from) noexcept {
        const void* b = std::memchr(from, '\\', static_cast<std::size_t>(end_ - from));
        backslash_ = b != nullptr ? static_cast<const char*>(b) : end_;
    }

    // A text with a backslash ahead of its end; null data where it is declined. Returned in
    // registers, so that the caller's text need not live in memory.
    [[gnu::noinline]] std::string_view escaped_text(const char* first, const char* next) {
        const char* stop = find_quote_or_backslash(first);
        if (*stop == '"') return {first, static_cast<std::size_t>(stop - first)};
        // The text ends before the next structural position. Unescaping may write whole
        // blocks past the end.
        const auto bound = static_cast<std::size_t>(next - first);
        if (unescaped_.size() < bound + kPadding) unescaped_.resize(bound + kPadding);
        char* dst = unescaped_.data();
        char* end = scan_.unescape(first, dst);
        if (end == nullptr) return {};
        // A backslash came before the closing quote: an escape, so at least one byte.
        DT_CHECK(end > dst && end <= dst + bound);
        return arena_.copy_text({dst, static_cast<std::size_t>(end - dst)});
    }

    Arena& arena_;
    const char* bytes_;
    const char* end_;
    const char* backslash_;  // the first backslash from here on, or end_
    const std::uint32_t* index_;
    std::uint32_t count_;
    // The current structural position while it is handed across a call out of line (see
    // hand_over); null while a step holds it, in debug builds.
    const std::uint32_t* cursor_ = nullptr;
    bool declined_ = false;
    std::size_t wasted_ = 0;  // arena bytes given to maps that left their shape
    std::size_t waste_limit_ = 8 * std::size_t{count_};
    bool plain_maps_ = count_ < kPlainMapsBelow;
    std::size_t last_count_ = 0;  // keys of the last plain map sorted (0: none kept)
    // Plain words, left unset until a map is kept: a reader is made for every file.
    struct KeyRef {
        const char* data;
        std::size_t size;
    };
    std::array<KeyRef, kLastSorted> last_keys_;
    std::array<std::uint8_t, kLastSorted> last_order_;
    const StructuralScan& scan_;
    std::array<std::unique_ptr<Shapes>, kMaxDepth>& shapes_;
    std::uint64_t file_;
    std::vector<SortKey>& sort_;
    std::string& unescaped_;
    Stack<Value> values_;
    Stack<Member> members_;
};

}  // namespace

bool read_fast(FileData& file, const char* padded, std::size_t size) {
    Workspace& w = workspace();
    if (!w.scan.scan(padded, size)) return false;
    // Values take about 8 bytes a structural position (a member, 32 bytes, spans a key, a
    // colon, a value and a comma), besides the texts with escapes: a chunk after this one
    // mostly holds them all.
    file.arena().set_chunk_size(std::max<std::size_t>(1024, 8 * std::size_t{w.scan.count()}));
    FastReader reader(file.arena(), padded, size, w);
    auto root = reader.read();
    if (!root) return false;
    file.set_root(*root);
    link(file);
    return true;
}

}  // namespace orvel::designtables::detail
