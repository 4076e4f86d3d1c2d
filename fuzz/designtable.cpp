// A design-table file from memory: parse it, then read it the ways the client does (tables by
// position and id, categories, item lists with amount formulas, the JSON writer).
#include <bit>
#include <cstdint>
#include <string>

#include "designtables/designtables.h"
#include "designtables/json.h"
#include "fuzz_support.h"

using namespace orvel::designtables;
using orvel::fuzz::expect;

namespace {

// Takes a value of any kind, so the caller can pass a row's members without knowing which of them
// hold item lists; what isn't a list is skipped.
void read_items(const Value& v, const FormulaVariables& vars) {
    if (!v.is_list()) return;
    try {
        // NaN is the one double unequal to itself, so comparing the count with itself catches it,
        // while an infinite count passes.
        for (const ItemInfo& item : to_item_infos(v, vars))
            expect(item.count == item.count, "an item count that is not a number");
    } catch (const DesignTableError& e) {
        orvel::fuzz::expect_message(e);
    }
}

// Takes each row's own id back through the table's lookups and compares ids, not row addresses, so
// a lookup may answer with another row that has the same id.
void read_table(const Table& t, const FormulaVariables& vars) {
    for (const Row& row : t.rows()) {
        expect(row.is_map(), "a row that is no map");
        for (const Member& m : row.as_map()) read_items(m.value, vars);
        const Value* id = row.find("id");
        // A row with no id, or with one that whole() can't give as a whole number, has nothing to
        // look up; its members have been read by then.
        auto whole = id ? id->whole() : std::nullopt;
        if (!whole) continue;
        try {
            const Row& found = t.by_id(*whole);
            expect(found.find("id") && found.find("id")->whole() == whole,
                   "by_id found a row of another id");
        } catch (const LookupError& e) {
            orvel::fuzz::expect_message(e);
        }
        // Has its own try block so that a LookupError from by_id doesn't keep the category from
        // being read.
        try {
            for (const Row& r : t.category(*whole))
                expect(r.find("id") && r.find("id")->whole() == whole,
                       "a category holds a row of another id");
        } catch (const LookupError& e) {
            orvel::fuzz::expect_message(e);
        }
    }
    // Positions just outside the table.
    expect(t.find_at(-1) == nullptr && t.find_at(static_cast<std::int64_t>(t.size())) == nullptr,
           "a row outside the table");
    if (const Index* ix = t.index()) {
        for (const Member& e : ix->entries()) (void)e.value.whole();
    }
}

// Every value in order, members in the order kept, numbers by their bits.
void dump(const Value& v, std::string& out) {
    switch (v.kind()) {
        case Value::Kind::Number:
            // Comparing bits keeps 0.0 and -0.0 apart, which == would not.
            out += "n" + std::to_string(std::bit_cast<std::uint64_t>(v.as_number())) + ";";
            break;
        case Value::Kind::Text:
            // The length keeps neighbours apart: without it the lists ["a", "tb"] and ["at", "b"]
            // would both give [tattb], but with it they give [t1:at2:tb] and [t2:att1:b].
            out += "t" + std::to_string(v.as_text().size()) + ":" + std::string(v.as_text());
            break;
        case Value::Kind::List:
            out += "[";
            for (const Value& item : v.as_list()) dump(item, out);
            out += "]";
            break;
        case Value::Kind::Map:
            out += "{";
            for (const Member& m : v.as_map()) {
                out += "k" + std::to_string(m.key.size()) + ":" + std::string(m.key);
                dump(m.value, out);
            }
            out += "}";
            break;
    }
}

// Folds a parse into one string, so two readers can be compared with ==; for a refused document
// the error message is part of the comparison.
std::string outcome(std::string_view bytes, DesignTableFile::Reader reader) {
    try {
        auto file = DesignTableFile::parse(bytes, "fuzz.json", reader);
        if (!file) return "declined";
        std::string out = "ok ";
        dump(file->root(), out);
        return out;
    } catch (const DesignTableError& e) {
        return std::string("error ") + e.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FormulaVariables vars{{"e1", 1}, {"e2", 100000}, {"lv", 60}};
    // The fast reader takes only what the reference reader takes, and lays it out alike.
    const std::string_view bytes = orvel::fuzz::as_text(data, size);
    const std::string fast = outcome(bytes, DesignTableFile::Reader::Fast);
    // When the fast reader declines there is nothing to compare. Otherwise values, member order
    // and error text must all match, and a reference reader that declines counts as a
    // disagreement.
    if (fast != "declined")
        expect(fast == outcome(bytes, DesignTableFile::Reader::Reference),
               "the fast reader and the reference reader disagree");
    try {
        auto file = DesignTableFile::parse(orvel::fuzz::as_text(data, size), "fuzz.json");
        for (const Member& m : file->root().as_map()) {
            if (const Table* t = file->find_table(m.key)) read_table(*t, vars);
            (void)file->find_index(m.key);
        }
        // What the JSON writer gives reads back as the same values.
        const nlohmann::json written = to_json(file->root());
        // Both sides are compared as nlohmann::json, whose objects are sorted by key, so member
        // order plays no part here, unlike in dump.
        auto again = DesignTableFile::parse(written.dump(), "fuzz-again.json");
        expect(to_json(again->root()) == written, "the JSON writer's output reads back otherwise");
    } catch (const DesignTableError& e) {
        orvel::fuzz::expect_message(e);
    }
    return 0;
}
