// Finding tables, indexes and rows of an opened file.
#include <fmt/format.h>

#include <algorithm>

#include "designtables/designtables.h"

namespace orvel::designtables {

// Tables and indexes are found by a linear scan over their names, the first match winning; rows
// are found by position, id or category. The find functions report a miss as null or nullopt, and
// the throwing forms wrap them and turn a miss into a LookupError. An id goes through the table's
// index where it has one, else straight to a position. Rows come back as pointers, references or
// spans into existing storage, not copies.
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

// Binary search: by_id_ must be sorted by ascending id. The result is a row position, not a row.
std::optional<std::size_t> Index::find(std::int64_t id) const noexcept {
    auto it = std::lower_bound(by_id_.begin(), by_id_.end(), id,
                               [](const auto& e, std::int64_t k) { return e.first < k; });
    if (it == by_id_.end() || it->first != id) return std::nullopt;
    return it->second;
}

const Row* Table::find_at(std::int64_t pos) const noexcept {
    // Compared in 64 bits before the cast to size_t, so a large position cannot wrap into range
    // where size_t is narrower.
    if (pos < 0 || static_cast<std::uint64_t>(pos) >= rows_.size()) return nullptr;
    return &rows_[static_cast<std::size_t>(pos)];
}
const Row& Table::at(std::int64_t pos) const {
    if (const Row* r = find_at(pos)) return *r;
    throw LookupError(fmt::format("{}: {} has no row at position {} (it has {} rows)", source_,
                                  name_, pos, rows_.size()));
}

const Row* Table::find_by_id(std::int64_t id) const noexcept {
    // With an index its answer is final: a miss does not fall back to positions. The position is
    // not range-checked here, so index entries must lie within rows_.
    if (index_ != nullptr) {
        auto pos = index_->find(id);
        return pos ? &rows_[*pos] : nullptr;
    }
    // Id 1 is row 0. Testing id first also keeps id - 1 from overflowing at the lowest int64.
    if (by_position_ && id >= 1) return find_at(id - 1);
    return nullptr;
}
const Row& Table::by_id(std::int64_t id) const {
    if (const Row* r = find_by_id(id)) return *r;
    // Tells a table that cannot be searched by id from one that merely lacks this id.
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
    // Here each index entry pairs a category with the position of its last row.
    auto it = std::lower_bound(ids.begin(), ids.end(), c,
                               [](const auto& e, std::int64_t k) { return e.first < k; });
    if (it == ids.end() || it->first != c)
        throw LookupError(fmt::format("{}: {} has no category {}", source_, name_, c));
    // With entries (1, 2) and (2, 5), category 2 starts at 2 + 1 = 3 and spans 5 - 3 + 1 = 3 rows;
    // category 1 has no predecessor and starts at row 0.
    std::size_t first = it == ids.begin() ? 0 : std::prev(it)->second + 1;
    return rows_.subspan(first, it->second - first + 1);
}

}  // namespace orvel::designtables
