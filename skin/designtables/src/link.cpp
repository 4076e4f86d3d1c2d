// Linking a read file: the root map's tables (lists of rows that carry their positions as
// `_id`) and indexes ("<table>_index": "id_N" -> the position of the last row of id N), found
// and checked once, laid out in the file's memory.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "detail/file_data.h"

namespace orvel::designtables {
namespace detail {

namespace {

constexpr std::string_view kIndexSuffix = "_index";
using Entry = std::pair<std::int64_t, std::uint32_t>;

// "id_" followed by decimal digits without sign or leading 0 (at most 18: any fits).
[[gnu::always_inline]] inline std::optional<std::int64_t> index_key_id(std::string_view key) {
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

// Whether index entries (id, position) name exactly the last row of each id, for rows grouped
// by ascending id (`rows`: each row's id and position, in order). Entries have distinct ids
// (their keys are distinct and written one way), so as many entries as ids, each naming the
// last row of its id, are those rows.
bool follows_grouped(std::span<const Entry> entries, std::span<const Entry> rows) {
    std::size_t ids = 0;
    for (std::size_t pos = 0; pos < rows.size(); ++pos)
        if (pos + 1 == rows.size() || rows[pos + 1].first != rows[pos].first) ++ids;
    if (ids != entries.size()) return false;
    for (const auto& [id, pos] : entries)
        if (rows[pos].first != id || (pos + 1 < rows.size() && rows[pos + 1].first == id))
            return false;
    return true;
}

// Whether a key is the literal `word` (of up to seven bytes), compared as one word: keys can be
// read a word at a time (they lie in the file's padded bytes or in arena chunks, which end with
// slack).
template <std::size_t N>
[[gnu::always_inline]] inline bool is_key(std::string_view key, const char (&word)[N]) noexcept {
    static_assert(N >= 2 && N <= 8);
    constexpr std::size_t n = N - 1;
    if (key.size() != n) return false;
    std::uint64_t w;
    std::memcpy(&w, key.data(), sizeof w);
    // The literal's word made in registers, where the compiler folds it: copied into a word
    // in memory, its bytes would be read back as one word, a store-forwarding stall.
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
        k |= std::uint64_t{static_cast<unsigned char>(word[i])} << (8 * i);
    return (w & (~std::uint64_t{0} >> (64 - 8 * n))) == k;
}

// The field of a row under a short literal key, looked for in all its members; the place
// becomes the hint.
template <std::size_t N>
[[gnu::noinline]] const Value* find_row_field(std::span<const Member> members,
                                              const char (&key)[N], std::size_t& hint) {
    std::size_t at = members.size();
    if (members.size() > 32) {
        const std::string_view k(key, N - 1);
        const auto it =
            std::lower_bound(members.begin(), members.end(), k,
                             [](const Member& m, std::string_view w) { return m.key < w; });
        if (it != members.end() && it->key == k)
            at = static_cast<std::size_t>(it - members.begin());
    } else {
        for (std::size_t i = 0; i < members.size() && at == members.size(); ++i)
            if (is_key(members[i].key, key)) at = i;
    }
    if (at == members.size()) return nullptr;
    hint = at;
    return &members[at].value;
}

// Field of a row under a short literal key. Rows of a table mostly share their keys, and so
// their places in key order: the place where the row before had it is looked at first, and
// only where it is not there are the members searched, out of line.
template <std::size_t N>
[[gnu::always_inline]] inline const Value* row_field(const Value& row, const char (&key)[N],
                                                     std::size_t& hint) {
    const std::span<const Member> members = row.as_map();
    if (hint < members.size() && is_key(members[hint].key, key)) [[likely]]
        return &members[hint].value;
    return find_row_field(members, key, hint);
}

// Whether a value is the whole number n (below 2^53, where every whole number is exact): as
// whole() == n, in one comparison.
[[gnu::always_inline]] inline bool is_whole(const Value& v, std::size_t n) noexcept {
    return v.is_number() && v.as_number() == static_cast<double>(n);
}

// A whole number from 0 below a table's size (which is below 2^32), in one conversion.
[[gnu::always_inline]] inline std::optional<std::uint32_t> row_position(const Value& v,
                                                                        std::size_t rows) {
    const double pos = v.is_number() ? v.as_number() : -1;
    const auto at =
        static_cast<std::uint32_t>(pos >= 0 && pos < static_cast<double>(rows) ? pos : 0);
    if (static_cast<double>(at) != pos) return std::nullopt;
    return at;
}

bool is_table(const Value& v) {
    return v.is_list() && (v.size() == 0 || v.as_list().front().is_map());
}

}  // namespace

class Linker {
  public:
    explicit Linker(FileData& file) : file_(file), members_(file.root().as_map()) {}

    void run() {
        // One look over the root's members counts the tables and their indexes; the rows of
        // every table are checked before any index, as the refusals come in that order.
        std::size_t tables = 0, indexes = 0;
        for (const Member& m : members_) {
            if (!is_table(m.value)) continue;
            ++tables;
            indexes += index_of(&m) != nullptr;
        }
        if (tables == 0) return;
        find_tables(tables);
        if (indexes != 0) find_indexes(indexes);
    }

  private:
    ParseError bad(std::string_view entry, const std::string& what) const {
        return ParseError(fmt::format("{}: at {}: {}", file_.source(), entry, what));
    }

    // Tables: lists whose items are maps. A list of other values is a plain entry. Tables
    // live in the file's memory too: they are plain views.
    void find_tables(std::size_t count) {
        static_assert(std::is_trivially_destructible_v<Table>);
        auto* tables =
            static_cast<Table*>(file_.arena().allocate(sizeof(Table) * count, alignof(Table)));
        std::size_t made = 0;
        for (const Member& m : members_) {
            if (!is_table(m.value)) continue;
            const auto rows = m.value.as_list();
            // Whether ids (or, where the first row has no id, sids) run 1, 2, 3 ... with
            // the rows: such a table is found by position where it has no index.
            bool by_sid = false, by_position = !rows.empty();
            std::size_t at_id_pos = 0, at_id = 0;
            for (std::size_t pos = 0; pos < rows.size(); ++pos) {
                const Value& row = rows[pos];
                if (!row.is_map())
                    throw bad(fmt::format("{}[{}]", m.key, pos), "a row is not a map");
                const Value* id_pos = row_field(row, "_id", at_id_pos);
                if (id_pos == nullptr)
                    throw bad(fmt::format("{}[{}]", m.key, pos), "the row has no _id");
                if (!is_whole(*id_pos, pos))
                    throw bad(fmt::format("{}[{}]._id", m.key, pos),
                              "_id must be the row's position");
                if (by_position) {
                    const Value* id =
                        by_sid ? row_field(row, "sid", at_id) : row_field(row, "id", at_id);
                    if (pos == 0 && id == nullptr) {
                        by_sid = true;
                        id = row_field(row, "sid", at_id);
                    }
                    by_position = id && is_whole(*id, pos + 1);
                }
            }
            Table* t = new (tables + made++) Table();
            t->name_ = m.key;
            t->source_ = file_.source();
            t->rows_ = rows;
            t->by_position_ = by_position;
        }
        DT_CHECK(made == count);
        tables_ = {tables, made};
        file_.set_tables(tables_);
    }

    // Indexes: "<table>_index" beside a table; they and their entries live in the file's
    // memory too, the rows' ids are gathered in working memory.
    void find_indexes(std::size_t count) {
        static_assert(std::is_trivially_destructible_v<Index>);
        // The tables stand in the order of their members.
        auto* indexes =
            static_cast<Index*>(file_.arena().allocate(sizeof(Index) * count, alignof(Index)));
        std::size_t made = 0, next_table = 0;
        for (const Member& m : members_) {
            if (!is_table(m.value)) continue;
            Table& t = tables_[next_table++];
            DT_CHECK(t.name_.data() == m.key.data());
            const Member* im = index_of(&m);
            if (im == nullptr) continue;
            Index* ix = new (indexes + made++) Index();
            ix->name_ = im->key;
            ix->value_ = im->value;
            ix->by_id_ = index_entries(t, *im);
            t.index_ = ix;
            t.by_position_ = false;  // an indexed table is found through its index
        }
        DT_CHECK(made == count);
        file_.set_indexes({indexes, made});
    }

    // The index of the table of member `table`: the root's members are in key order, so the
    // keys that extend the table's name come right after it.
    const Member* index_of(const Member* table) const {
        const std::string_view name = table->key;
        const Member* end = members_.data() + members_.size();
        for (const Member* m = table + 1; m != end && m->key.starts_with(name); ++m)
            if (m->key.size() == name.size() + kIndexSuffix.size() &&
                m->key.ends_with(kIndexSuffix))
                return m;
        return nullptr;
    }

    // The usual index: rows of rising ids, each named by one entry. Its entries in id order
    // are then the rows as they stand, in one look at each row and each entry, without the
    // rows' ids gathered apart. False for any other index (nothing is refused here): the
    // general check decides it and words the refusal.
    static bool rows_by_rising_id(const Table& t, std::span<const Member> entries,
                                  Entry* by_id) {
        const std::span<const Row> rows = t.rows_;
        if (entries.size() != rows.size()) return false;
        std::size_t at_id = 0;
        for (std::size_t pos = 0; pos < rows.size(); ++pos) {
            const Value* id = row_field(rows[pos], "id", at_id);
            const auto whole = id ? id->whole() : std::nullopt;
            if (!whole || (pos > 0 && *whole <= by_id[pos - 1].first)) return false;
            new (by_id + pos) Entry(*whole, static_cast<std::uint32_t>(pos));
        }
        // Entries have distinct ids (see follows_grouped): as many as the rows, each naming a
        // row of its id, they name every row once.
        for (const Member& e : entries) {
            const auto id = index_key_id(e.key);
            const auto at = row_position(e.value, rows.size());
            if (!id || !at || by_id[*at].first != *id) return false;
        }
        return true;
    }

    // The entries of a table's index, sorted by id, checked against the rows.
    std::span<const Entry> index_entries(Table& t, const Member& im) {
        const std::string_view key = im.key;
        if (!im.value.is_map())
            throw bad(key, "an index must be a map from \"id_N\" to a position");
        const auto entries = im.value.as_map();
        auto* by_id = static_cast<Entry*>(
            file_.arena().allocate(sizeof(Entry) * entries.size(), alignof(Entry)));
        if (rows_by_rising_id(t, entries, by_id)) {
            t.grouped_ = true;
            return {by_id, entries.size()};
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Member& e = entries[i];
            auto id = index_key_id(e.key);
            if (!id) throw bad(fmt::format("{}.{}", key, e.key), "an index key must be \"id_N\"");
            const auto at = row_position(e.value, t.rows_.size());
            if (!at)
                throw bad(fmt::format("{}.{}", key, e.key), "not a row position of the table");
            new (by_id + i) Entry(*id, *at);
        }
        const std::span<Entry> ids(by_id, entries.size());
        // The index rule: one entry per id, naming the last row of that id.
        std::vector<Entry>& last = rows_;
        last.clear();
        last.reserve(t.rows_.size());
        std::size_t at_id = 0;
        for (std::size_t pos = 0; pos < t.rows_.size(); ++pos) {
            const Value* id = row_field(t.rows_[pos], "id", at_id);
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
            DT_CHECK(n == ids.size());
            return ids;
        }
        // Files list index entries by ascending id as a rule.
        if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
        if (!t.grouped_) std::stable_sort(last.begin(), last.end(), by_id_order);
        auto end = std::unique(last.rbegin(), last.rend(), [](const auto& a, const auto& b) {
                       return a.first == b.first;
                   }).base();
        last.erase(last.begin(), end);
        if (!std::equal(last.begin(), last.end(), ids.begin(), ids.end())) {
            auto [a, b] = std::mismatch(last.begin(), last.end(), ids.begin(), ids.end());
            std::string what = a != last.end()
                                   ? fmt::format("id {} should name row {}", a->first, a->second)
                                   : fmt::format("id {} is not an id of the table", b->first);
            throw bad(key, "the index does not follow its table: " + what);
        }
        return ids;
    }

    FileData& file_;
    const std::span<const Member> members_;
    std::span<Table> tables_;
    // A table's rows' ids and positions, kept per thread from file to file.
    static thread_local std::vector<Entry> rows_;
};

thread_local std::vector<Entry> Linker::rows_;

void link(FileData& file) {
    Linker(file).run();
}

}  // namespace detail
}  // namespace orvel::designtables
