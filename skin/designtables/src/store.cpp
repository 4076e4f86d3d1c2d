#include <fmt/format.h>

#include <cmath>

#include "designtables/designtables.h"
#include "designtables/formula.h"
#include "detail/file_data.h"

namespace orvel::designtables {

const char* set_folder(TableSet set) noexcept {
    return set == TableSet::Variant ? "auto2" : "auto";
}

std::optional<TableSet> set_from_folder(std::string_view name) noexcept {
    if (name == "auto") return TableSet::Base;
    if (name == "auto2") return TableSet::Variant;
    return std::nullopt;
}

DesignTableStore::DesignTableStore(std::filesystem::path skin_dir, TableSet set)
    : skin_dir_(std::move(skin_dir)),
      set_(set),
      folders_{(skin_dir_ / set_folder(TableSet::Base) / "").string(),
               (skin_dir_ / set_folder(TableSet::Variant) / "").string()} {}

namespace {
// A subject is a plain file name: no folders, no way out of the set folder.
bool is_subject_name(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

// Whether a set folder holds the file; a path that cannot be examined (a symlink loop, a folder
// that cannot be searched) is a fault of the skin, not a missing file.
bool holds_file(const std::filesystem::path& path) {
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (ec && st.type() != std::filesystem::file_type::not_found)
        throw DesignTableError(
            fmt::format("{}: cannot examine the file: {}", path.string(), ec.message()));
    return st.type() == std::filesystem::file_type::regular;
}
}  // namespace

void DesignTableStore::check_subject(std::string_view subject) const {
    // orvel_data shares the base folder but is the data model, not a design-table file.
    if (!is_subject_name(subject) || subject == "orvel_data")
        throw LookupError(fmt::format("\"{}\" is no design-table subject", subject));
}

LookupError DesignTableStore::missing(std::string_view subject) const {
    // The variant set falls back to the base set: name every folder searched.
    std::string searched = (skin_dir_ / set_folder(TableSet::Base)).string();
    if (set_ == TableSet::Variant)
        searched = (skin_dir_ / set_folder(TableSet::Variant)).string() + " or " + searched;
    return LookupError(fmt::format("no design-table file \"{}\" in {}", subject, searched));
}

std::filesystem::path DesignTableStore::file_for(std::string_view subject) const {
    check_subject(subject);
    const std::string file = std::string(subject) + ".json";
    const auto base_dir = skin_dir_ / set_folder(TableSet::Base);
    const auto variant_dir = skin_dir_ / set_folder(TableSet::Variant);
    if (set_ == TableSet::Variant && holds_file(variant_dir / file)) return variant_dir / file;
    if (!holds_file(base_dir / file)) throw missing(subject);
    return base_dir / file;
}

std::shared_ptr<const DesignTableFile> DesignTableStore::open(std::string_view subject) {
    check_subject(subject);
    // One look at the disk per file: opening it tells whether it is there (no stat first), and
    // a file opened before is not looked for again.
    std::string path;
    auto open_in = [&](TableSet set) -> std::shared_ptr<const DesignTableFile> {
        const std::string& folder = folders_[set == TableSet::Variant ? 1 : 0];
        path.clear();
        path.reserve(folder.size() + subject.size() + 5);
        path.append(folder).append(subject).append(".json");
        if (auto it = cache_.find(path); it != cache_.end()) return it->second;
        auto file = detail::load_if_present(path);
        if (file) cache_.emplace(path, file);
        return file;
    };
    if (set_ == TableSet::Variant)
        if (auto file = open_in(TableSet::Variant)) return file;
    if (auto file = open_in(TableSet::Base)) return file;
    throw missing(subject);
}

ItemInfo to_item_info(const Value& entry, const FormulaVariables& vars) {
    if (!entry.is_map()) throw TypeError("an item entry must be a map");
    auto number = [](const Value* v, const char* field) {
        if (!v->is_number())
            throw TypeError(fmt::format("item entry field {} is not a number", field));
        return v->as_number();
    };
    ItemInfo info;
    if (const Value* id = entry.find("itemid")) {
        info.id = number(id, "itemid");
    } else if (const Value* id2 = entry.find("id")) {
        info.id = number(id2, "id");
    } else {
        throw TypeError("an item entry needs an itemid or an id");
    }
    if (const Value* kind = entry.find("kind")) info.kind = number(kind, "kind");
    const Value* count = entry.find("count");
    const Value* formula = entry.find("type");
    if (count != nullptr && formula != nullptr)
        throw TypeError("an item entry holds a count or an amount formula (type), not both");
    if (count != nullptr) {
        info.count = number(count, "count");
    } else if (formula != nullptr) {
        if (!formula->is_text())
            throw TypeError("an item entry's amount formula (type) is not a text");
        info.count = std::round(evaluate_formula(formula->as_text(), vars));
    } else {
        throw TypeError("an item entry needs a count or an amount formula (type)");
    }
    return info;
}

std::vector<ItemInfo> to_item_infos(const Value& list, const FormulaVariables& vars) {
    std::vector<ItemInfo> out;
    for (const Value& entry : list.as_list()) out.push_back(to_item_info(entry, vars));
    return out;
}

}  // namespace orvel::designtables
