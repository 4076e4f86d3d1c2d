// The store's operations on small fixtures: reading, lookups, index checks, errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "designtables/designtables.h"

namespace dt = orvel::designtables;
using testing::HasSubstr;

namespace {

// Names the text "fixture.json", which is why the expected messages further down begin with that
// name. Tests keep the returned pointer in a local for as long as they use tables, rows or values
// taken from it by reference.
std::shared_ptr<const dt::DesignTableFile> parse(const std::string& text) {
    return dt::DesignTableFile::parse(text, "fixture.json");
}

// Turns a refusal into its message, so a test can match on the text. Just ParseError is caught: an
// error of another kind leaves the function and fails the test. Text that parses gives "(no
// error)", which then shows up in the failed match.
std::string parse_error(const std::string& text) {
    try {
        // The parsed file is dropped at once; what counts here is whether the call throws.
        parse(text);
    } catch (const dt::ParseError& e) {
        return e.what();
    }
    return "(no error)";
}

// Two categories in grouped rows, an index by the index rule, a table without index.
const char* kGrouped = R"({
  "steps": [
    {"_id": 0, "id": 1, "need": 1, "rwd": [{"itemid": 65, "kind": 1, "count": 1}]},
    {"_id": 1, "id": 1, "need": 5},
    {"_id": 2, "id": 1, "need": 9},
    {"_id": 3, "id": 2, "need": 2, "rwd": []},
    {"_id": 4, "id": 2, "need": 7}
  ],
  "steps_index": {"id_1": 2, "id_2": 4},
  "ranks": [{"_id": 0, "id": 1}, {"_id": 1, "id": 2, "top": 1}],
  "skills": [{"_id": 0, "sid": 1}, {"_id": 1, "sid": 2}],
  "odd": [{"_id": 0, "id": 5}, {"_id": 1, "id": 9}],
  "cfg": {"rest": 30},
  "points": [350, 660]
})";

}  // namespace

// Lookups come in pairs: the find_ form answers null for a name that is absent or is no table,
// while the plain form throws LookupError.
TEST(DesignTableFile, TablesIndexesAndPlainEntries) {
    auto f = parse(kGrouped);
    EXPECT_EQ(f->table("steps").size(), 5u);
    // An ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(f->table("steps").index(), nullptr);
    EXPECT_EQ(f->table("steps").index()->name(), "steps_index");
    // An index counts distinct ids, not rows: five rows under ids 1 and 2 give a size of 2.
    EXPECT_EQ(f->index("steps_index").size(), 2u);
    EXPECT_EQ(f->find_table("cfg"), nullptr);     // a map, not a table
    EXPECT_EQ(f->find_table("points"), nullptr);  // a list of numbers, not a table
    EXPECT_EQ(f->find_index("ranks_index"), nullptr);
    EXPECT_THROW(f->table("nosuch"), dt::LookupError);
    EXPECT_THROW(f->index("nosuch_index"), dt::LookupError);
    // An entry that is neither table nor index is still reachable as a plain value through the
    // root.
    EXPECT_EQ(f->root().find("cfg")->find("rest")->as_number(), 30);
}

// Uses the three ways to reach rows. With an index, an id gives the last row of its group and
// category() gives the whole group. Without one, an id n can stand for row n - 1, provided the
// rows' ids follow their positions.
TEST(DesignTableFile, RowsByPositionIdAndCategory) {
    auto f = parse(kGrouped);
    const dt::Table& steps = f->table("steps");
    // Through the index: id 1 names the last row of its group.
    EXPECT_EQ(steps.by_id(1).find("_id")->as_number(), 2);
    EXPECT_EQ(steps.by_id(2).find("_id")->as_number(), 4);
    EXPECT_EQ(steps.find_by_id(3), nullptr);
    EXPECT_THROW(steps.by_id(3), dt::LookupError);
    // Rows 0 to 2 carry id 1, so the category starts at row 0 while by_id(1) above gave row 2: the
    // two ends of one group.
    auto first = steps.category(1);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first.front().find("_id")->as_number(), 0);
    // The second group starts right after the last row of the first: rows 3 and 4.
    auto second = steps.category(2);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second.front().find("_id")->as_number(), 3);
    EXPECT_THROW(steps.category(3), dt::LookupError);
    // Positions.
    EXPECT_EQ(steps.at(4).find("need")->as_number(), 7);
    // Below the range, one past the last of five rows, and a position whose low 32 bits are all
    // zero: cut down to 32 bits, 2^40 would become 0 and wrongly find the first row.
    for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{5}, std::int64_t{1} << 40}) {
        EXPECT_EQ(steps.find_at(bad), nullptr);
        EXPECT_THROW(steps.at(bad), dt::LookupError);
    }
    // Without index: row n - 1, by id or by sid; else no lookup by id at all.
    EXPECT_EQ(f->table("ranks").by_id(2).find("top")->as_number(), 1);
    // The ends of the n - 1 rule in a table of two rows: id 0 would mean row -1 and id 3 would
    // mean row 2, and neither exists.
    EXPECT_EQ(f->table("ranks").find_by_id(0), nullptr);
    EXPECT_EQ(f->table("ranks").find_by_id(3), nullptr);
    EXPECT_EQ(f->table("skills").by_id(2).find("_id")->as_number(), 1);
    // Ids 5 and 9 at rows 0 and 1 do not equal position plus one, so the rule is not applied to
    // this table at all.
    EXPECT_FALSE(f->table("odd").keyed_by_position());
    // Under the n - 1 rule id 1 would have given row 0, whose id is really 5. Null shows that the
    // table does not fall back to positions.
    EXPECT_EQ(f->table("odd").find_by_id(1), nullptr);
    // A row with id 5 does exist, yet the lookup is refused rather than answered by a search
    // through the rows.
    EXPECT_THAT([&] { f->table("odd").by_id(5); },
                testing::ThrowsMessage<dt::LookupError>(HasSubstr("no index")));
    // Categories need an index, so this throws although a row of "ranks" has id 1.
    EXPECT_THROW(f->table("ranks").category(1), dt::LookupError);
}

// Rows out of id order: the index still names the last row of each id, and the rows hold no
// categories to take.
TEST(DesignTableFile, IndexedRowsOutOfIdOrder) {
    // Id 2 stands at rows 0 and 2 with id 1 between them. The index is valid, as it names the last
    // row of each id, so the file parses; the lack of grouping matters only once a category is
    // asked for.
    auto f = parse(R"({"t": [{"_id": 0, "id": 2}, {"_id": 1, "id": 1}, {"_id": 2, "id": 2}],
                       "t_index": {"id_1": 1, "id_2": 2}})");
    const dt::Table& t = f->table("t");
    EXPECT_EQ(t.by_id(1).find("_id")->as_number(), 1);
    EXPECT_EQ(t.by_id(2).find("_id")->as_number(), 2);
    // Id 1 has a single row, but the refusal covers the whole table: one split id is enough to
    // rule out categories for the others too.
    EXPECT_THAT([&] { t.category(1); },
                testing::ThrowsMessage<dt::LookupError>(HasSubstr("not grouped")));
}

// An absent field is a null pointer, distinct from a field that is present and empty. Callers must
// check for null before they dereference.
TEST(DesignTableFile, AbsentFieldsStayAbsent) {
    auto f = parse(kGrouped);
    const dt::Row& row = f->table("steps").at(1);
    EXPECT_EQ(row.find("rwd"), nullptr);
    EXPECT_EQ(row.find("need")->as_number(), 5);
    // An empty list is present and empty.
    const dt::Value* empty = f->table("steps").at(3).find("rwd");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->is_list());
    EXPECT_TRUE(dt::to_item_infos(*empty).empty());
    // Reading a value as the wrong kind throws; a number is not turned into text.
    EXPECT_THROW(row.find("need")->as_text(), dt::TypeError);
}

// whole() gives an optional integer, filled when the number has no fraction. The spelling does not
// matter: 1.5e10 is as whole as 15000000000. The value 9007199254740992 is 2^53; the next integer
// up falls between two 64-bit reals.
TEST(DesignTableFile, WholeNumbersAboveTwoToTheThirtyOneReadBackExactly) {
    auto f = parse(R"({"t": [{"_id": 0, "a": 15570000000, "b": 174687810000,
                              "c": 9007199254740992, "d": -17196533314, "e": 0.1, "g": 1.5e10}]})");
    const dt::Row& r = f->table("t").at(0);
    EXPECT_EQ(r.find("a")->whole(), 15570000000LL);
    EXPECT_EQ(r.find("b")->whole(), 174687810000LL);
    EXPECT_EQ(r.find("c")->whole(), 9007199254740992LL);
    EXPECT_EQ(r.find("d")->whole(), -17196533314LL);
    EXPECT_EQ(r.find("e")->as_number(), 0.1);
    // A fraction gives no integer at all, not a truncated 0.
    EXPECT_EQ(r.find("e")->whole(), std::nullopt);
    EXPECT_EQ(r.find("g")->whole(), 15000000000LL);
    // A whole number that a 64-bit real cannot hold is refused, not rounded.
    EXPECT_THAT(parse_error(R"({"t": [{"_id": 0, "a": 9007199254740993}]})"),
                HasSubstr("cannot be held exactly"));
}

TEST(DesignTableFile, BadFilesNameTheFileAndThePlace) {
    struct Case {
        // A std::string and not a C string, because some cases hold NUL bytes: they are built with
        // an explicit length, which a plain literal would lose at the first NUL.
        std::string text;
        std::string message;
    };
    // The nesting case works out so: the root map is level 1 and the first bracket, at column 7,
    // is level 2, so column 70 holds the bracket that opens level 65. In the index cases an id
    // must name its last row, and with a single row the one valid position is 0, so 1 is already
    // out of range.
    const Case cases[] = {
        {"{\n  \"t\": [\n    {\"_id\": 0,, }\n  ]\n}", "fixture.json:3:15: syntax error"},
        {"{\"t\": [{\"_id\": 0, \"name\": \"\xff\"}]}", "fixture.json:1:"},
        {"", "fixture.json:1:1:"},
        {R"({"t": [{"_id": 0, "x": null}]})", "fixture.json:1:24: at t[0].x: null is no"},
        {R"({"t": [{"_id": 0, "x": [1, true]}]})", "fixture.json:1:28: at t[0].x[1]: true or false"},
        {"{\"t\": [{\"_id\": 0,\n  \"x\": false}]}", "fixture.json:2:8: at t[0].x: true or false"},
        {R"({"t": [{"_id": 0, "x": 1, "x": 2}]})", "fixture.json:1:8: at t[0].x: key \"x\" appears twice"},
        {R"([1, 2])", "fixture.json:1:1: the root is not a map"},
        {"\n  7", "fixture.json:2:3: the root is not a map"},
        {R"({"t": [{"_id": 0}, {"_id": 2}]})", "at t[1]._id: _id must be the row's position"},
        {R"({"t": [{"_id": 0}, {"id": 2}]})", "at t[1]: the row has no _id"},
        {R"({"t": [{"_id": 0}, 7]})", "at t[1]: a row is not a map"},
        // Indexes must follow their tables.
        {R"({"t": [{"_id": 0, "id": 1}, {"_id": 1, "id": 1}], "t_index": {"id_1": 0}})",
         "id 1 should name row 1"},
        {R"({"t": [{"_id": 0, "id": 1}], "t_index": {"id_1": 0, "id_2": 0}})",
         "id 2 is not an id of the table"},
        {R"({"t": [{"_id": 0, "id": 1}, {"_id": 1, "id": 2}], "t_index": {"id_1": 0}})",
         "id 2 should name row 1"},
        {R"({"t": [{"_id": 0, "id": 1}, {"_id": 1, "id": 2}], "t_index": {"id_1": 1, "id_2": 0}})",
         "id 1 should name row 0"},
        {R"({"t": [{"_id": 0, "id": 1}], "t_index": {"id_01": 0}})", "must be \"id_N\""},
        {R"({"t": [{"_id": 0, "id": 1}], "t_index": {"id_1": 1}})", "not a row position"},
        {R"({"t": [{"_id": 0, "id": 1}], "t_index": {"id_1": 3}})", "not a row position"},
        {R"({"t": [{"_id": 0, "id": 1}], "t_index": {"id_1": -1}})", "not a row position"},
        {R"({"t": [{"_id": 0, "id": 1}], "t_index": {"id_1": 0.5}})", "not a row position"},
        {R"({"t": [{"_id": 0, "id": 1}], "t_index": [0]})", "an index must be a map"},
        {R"({"t": [{"_id": 0}], "t_index": {}})", "an indexed row needs a whole id"},
        {"{\"t\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
         "fixture.json:1:70: values nested more than 64 levels"},
        // Numbers: beyond a real, or whole and inexact however written, at their place.
        {"{\"t\": [{\"_id\": 0,\n \"n\": 1e309}]}", "fixture.json:2:7: at t[0].n: the number 1e309 cannot"},
        {R"({"n": -1e400})", "fixture.json:1:7: at n: the number -1e400 cannot be held exactly"},
        {R"({"n": [9007199254740993]})", "fixture.json:1:8: at n[0]: the number 9007199254740993 cannot"},
        {R"({"n": 9007199254740993.0})", "at n: the number 9007199254740993.0 cannot be held exactly"},
        {R"({"n": 9.007199254740993e15})", "at n: the number 9.007199254740993e15 cannot"},
        {R"({"n": 90071992547409930e-1})", "at n: the number 90071992547409930e-1 cannot"},
        {R"({"n": 1e23})", "at n: the number 1e23 cannot be held exactly"},
        {R"({"n": 18446744073709551617.00})", "at n: the number 18446744073709551617.00 cannot"},
        // The whole input is the document: nothing but white space after the value.
        {std::string("{\"t\": []}\0", 10), "fixture.json:1:10: a NUL byte after the value"},
        {std::string("{\"t\": []}\n \0{\"u\": 1}", 20), "fixture.json:2:2: a NUL byte after the value"},
        {R"({"t": []} {})", "fixture.json:1:11: syntax error"},
        {R"({"t": []} x)", "fixture.json:1:11: syntax error"},
    };
    for (const Case& c : cases) EXPECT_THAT(parse_error(c.text), HasSubstr(c.message)) << c.text;
}

// A file beyond the size bound is refused before it is read: a sparse file of 2 GB costs no
// time. One at the bound is read and judged by its bytes (here "{}" and zeros).
TEST(DesignTableFile, FilesBeyondTheSizeBoundAreRefusedUnread) {
    // 64 << 20 is 67108864 bytes. The bound itself is allowed and one byte more is refused, which
    // is why both sizes are tried below.
    constexpr std::uintmax_t kBound = std::uintmax_t{64} << 20;
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("dt_size_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        std::uintmax_t size;
        const char* message;
    };
    // Sizes are computed as uintmax_t, since 2 << 30 would overflow a 32-bit int.
    for (const Case& c : {Case{kBound + 1, "holds 67108865 bytes, more than the 64 MB"},
                          Case{std::uintmax_t{2} << 30, "holds 2147483648 bytes, more than the 64 MB"},
                          Case{kBound, "sized.json:1:3: a NUL byte after the value"}}) {
        const auto path = dir / "sized.json";
        { std::ofstream(path, std::ios::binary) << "{}"; }
        // The stream above is a temporary, closed at the end of its statement, so both bytes are
        // written before the resize. Growing the file fills it with zeros, so the case at the
        // bound stops at column 3, just after "{}".
        std::filesystem::resize_file(path, c.size);
        try {
            // Reaching the next line means the load succeeded. ADD_FAILURE records that without
            // leaving the test, so the remaining sizes and the removal of the folder still run.
            dt::DesignTableFile::load(path);
            ADD_FAILURE() << c.size << " bytes read as a design-table file";
        } catch (const dt::ParseError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.size;
            EXPECT_THAT(e.what(), HasSubstr(path.string())) << c.size;
        }
    }
    std::filesystem::remove_all(dir);
    // The bound holds for text already in memory too, and the message carries the given name in
    // place of a path.
    EXPECT_THAT(parse_error(std::string(kBound + 1, ' ')),
                HasSubstr("fixture.json: the file holds 67108865 bytes, more than the 64 MB"));
}

// A file longer than its size says (as the kernel's own files are) is refused, never read as
// the bytes its size gave.
TEST(DesignTableFile, AFileLongerThanItsSizeIsRefused) {
    // Relies on Linux, where files under /proc report a size of 0 but yield bytes when read. The
    // whole message is compared, including that size.
    try {
        dt::DesignTableFile::load("/proc/self/status");
        ADD_FAILURE() << "read as a design-table file";
    } catch (const dt::DesignTableError& e) {
        EXPECT_STREQ(e.what(), "/proc/self/status: cannot read the file (it holds more than the "
                               "0 bytes its size gave)");
    }
}

// An entry names its item by "itemid" or "id", may leave out "kind", which then counts as 1, and
// gives its amount as "count" or as a formula in "type". The expected ItemInfo values are in the
// order kind, count, item id.
TEST(ItemEntries, AllSpellingsToItemInfo) {
    auto f = parse(R"({"t": [{"_id": 0, "rwd": [
        {"itemid": 65, "kind": 1, "count": 3},
        {"kind": 2, "count": 1, "id": 112},
        {"id": 2, "count": 100000},
        {"itemid": 5, "count": 5},
        {"itemid": 2, "type": "$e2*0.12497+1000"}]}]})");
    const dt::Value& rwd = *f->table("t").at(0).find("rwd");
    // The second argument gives the formula variables by name, without the dollar sign. For e2 =
    // 100000 the last entry is 100000 * 0.12497 + 1000 = 13497.
    auto items = dt::to_item_infos(rwd, {{"e2", 100000}});
    // An ASSERT, since the lines below index into the list.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], (dt::ItemInfo{1, 3, 65}));
    EXPECT_EQ(items[1], (dt::ItemInfo{2, 1, 112}));
    EXPECT_EQ(items[2], (dt::ItemInfo{1, 100000, 2}));
    EXPECT_EQ(items[3], (dt::ItemInfo{1, 5, 5}));
    EXPECT_EQ(items[4], (dt::ItemInfo{1, 13497, 2}));  // rounded to a whole count
    EXPECT_EQ(dt::to_item_info(rwd.as_list()[4], {{"e2", 0}}).count, 1000);
    EXPECT_EQ(dt::to_item_info(rwd.as_list()[4], {{"e2", 4}}).count, 1000);  // 1000.49988
    // Together with the line above this pins rounding to the nearest whole: .49988 goes down and
    // .62485 goes up, so neither truncation nor rounding up would pass both.
    EXPECT_EQ(dt::to_item_info(rwd.as_list()[4], {{"e2", 5}}).count, 1001);  // 1000.62485
}

// Each entry breaks one rule: both amount fields, no amount, no item id, an id that is text, a
// formula that is a number, a variable that was not supplied, and an entry that is no map.
TEST(ItemEntries, MalformedEntriesAreErrors) {
    const char* bad[] = {
        R"({"t": [{"_id": 0, "e": {"itemid": 2, "count": 1, "type": "1"}}]})",
        R"({"t": [{"_id": 0, "e": {"itemid": 2}}]})",
        R"({"t": [{"_id": 0, "e": {"count": 2}}]})",
        R"({"t": [{"_id": 0, "e": {"itemid": "2", "count": 2}}]})",
        R"({"t": [{"_id": 0, "e": {"itemid": 2, "type": 7}}]})",
        R"({"t": [{"_id": 0, "e": {"itemid": 2, "type": "$e9+1"}}]})",
        R"({"t": [{"_id": 0, "e": 5}]})",
    };
    for (const char* text : bad) {
        // These files parse without error, because the entry rules are applied at conversion and
        // not at reading. The parse stays outside EXPECT_THROW, so a refusal there cannot pass for
        // the expected one.
        auto f = parse(text);
        EXPECT_THROW(dt::to_item_info(*f->table("t").at(0).find("e"), {{"e2", 1}}),
                     dt::DesignTableError)
            << text;
    }
}

// Gives each test its own folder tree with a base set in "auto" and a variant set in "auto2". The
// "set" field of the single row tells which folder served a file: 1 for base, 2 for variant. "pve"
// is in both sets, "story" in the base set alone.
class StoreSets : public testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name together keep tests apart when they run in parallel.
        dir_ = std::filesystem::temp_directory_path() /
               ("dt_store_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        // The folders must come first: an ofstream does not create missing directories, and
        // write() would then leave no file behind.
        std::filesystem::create_directories(dir_ / "auto");
        std::filesystem::create_directories(dir_ / "auto2");
        write("auto/pve.json", R"({"which": [{"_id": 0, "set": 1}]})");
        write("auto2/pve.json", R"({"which": [{"_id": 0, "set": 2}]})");
        write("auto/story.json", R"({"which": [{"_id": 0, "set": 1}]})");
        // Present on disk on purpose, so that when the store turns this name down the cause is the
        // name and not a missing file.
        write("auto/orvel_data.json", R"({})");
        write("auto/broken.json", "{\"which\": [\n  {\"_id\": 0,}\n]}");
    }
    // Runs after a failed assertion as well. remove_all deletes a symbolic link itself without
    // following it, so the link that points to itself is no obstacle.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Takes a path relative to the test's folder. The temporary stream is closed at the end of the
    // statement, so the store can read the file straight away.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
    }
    // The number is returned by value, so nothing refers to the opened file once the call is over.
    double set_of(dt::DesignTableStore& store, const char* subject) {
        return store.open(subject)->table("which").at(0).find("set")->as_number();
    }
    std::filesystem::path dir_;
};

TEST_F(StoreSets, VariantFileWhereTheVariantSetHoldsTheSubject) {
    dt::DesignTableStore store(dir_);
    EXPECT_EQ(store.set_in_use(), dt::TableSet::Base);
    EXPECT_EQ(set_of(store, "pve"), 1);
    EXPECT_EQ(set_of(store, "story"), 1);
    // Switches a store that has already opened "pve" from the base set. The next open must give
    // the variant's row, so a file kept from before may not answer for the subject alone.
    store.use_set(dt::TableSet::Variant);
    EXPECT_EQ(set_of(store, "pve"), 2);
    EXPECT_EQ(set_of(store, "story"), 1);  // base file under either set
    // A folder where the variant file would be holds no table: the base file serves.
    std::filesystem::create_directories(dir_ / "auto2" / "child.json");
    write("auto/child.json", R"({"which": [{"_id": 0, "set": 1}]})");
    EXPECT_EQ(set_of(store, "child"), 1);
    EXPECT_EQ(store.file_for("pve"), dir_ / "auto2" / "pve.json");
    store.use_set(dt::TableSet::Base);
    EXPECT_EQ(set_of(store, "pve"), 1);
    // Compares the pointers, not the contents: both calls must hand back the same parsed file.
    EXPECT_EQ(store.open("pve"), store.open("pve"));  // cached
}

// Tells apart the ways an open can fail: a name refused by its form, a good name without a file, a
// file that does not parse, and a path that cannot be examined.
TEST_F(StoreSets, MissingAndUnsafeSubjects) {
    dt::DesignTableStore store(dir_, dt::TableSet::Variant);
    // A name that is no plain file name (or names the data model beside the tables) is refused
    // as such, before any look at the disk; a plain one that names no file is missing. Names
    // may take 64 bytes.
    const std::string longest(64, 'a');
    // The name of 64 bytes gets as far as the search and fails there; with one more letter, in the
    // next list, it is refused by its form.
    for (const std::string& subject : {std::string("nosuch"), longest})
        EXPECT_THAT([&] { store.open(subject); },
                    testing::ThrowsMessage<dt::LookupError>(HasSubstr("no design-table file")))
            << subject;
    for (const std::string& subject : {std::string(), std::string("../auto/pve"),
                                       std::string("auto/pve"), std::string("pve.json"),
                                       std::string(".."), std::string("orvel_data"),
                                       longest + "a"})
        EXPECT_THAT([&] { store.open(subject); },
                    testing::ThrowsMessage<dt::LookupError>(HasSubstr("is no design-table subject")))
            << subject;
    EXPECT_THAT([&] { store.open("broken"); },
                testing::ThrowsMessage<dt::ParseError>(HasSubstr("broken.json:2:13:")));
    // Constructing a store on a folder that does not exist succeeds; the error comes with the
    // first open.
    dt::DesignTableStore nowhere(dir_ / "missing");
    EXPECT_THROW(nowhere.open("pve"), dt::LookupError);
    // A path that cannot be examined is reported as the store's own error.
    std::filesystem::create_symlink("loop.json", dir_ / "auto2" / "loop.json");
    EXPECT_THAT([&] { store.open("loop"); },
                testing::ThrowsMessage<dt::DesignTableError>(HasSubstr("loop.json")));
}

// The variant set falls back to the base set, so a missing file was missing from both.
TEST_F(StoreSets, MissingFileNamesEveryFolderSearched) {
    const std::string base = (dir_ / "auto").string();
    const std::string variant = (dir_ / "auto2").string();
    struct Case {
        dt::TableSet set;
        std::string message;
    };
    // Folders are listed in the order searched, the variant's before the base's.
    const Case cases[] = {
        {dt::TableSet::Base, "no design-table file \"nosuch\" in " + base},
        {dt::TableSet::Variant, "no design-table file \"nosuch\" in " + variant + " or " + base},
    };
    for (const Case& c : cases) {
        dt::DesignTableStore store(dir_, c.set);
        try {
            // Finding the file is enough to raise the error; nothing needs to be opened or parsed.
            store.file_for("nosuch");
            ADD_FAILURE() << "no error for a missing file";
        } catch (const dt::LookupError& e) {
            // The whole text is compared, so an extra folder in the base set's message would fail
            // too.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// The two functions are inverses over the known sets. A folder name that belongs to no set gives
// an empty optional instead of falling back to the base set.
TEST(TableSets, FolderNames) {
    EXPECT_STREQ(dt::set_folder(dt::TableSet::Base), "auto");
    EXPECT_STREQ(dt::set_folder(dt::TableSet::Variant), "auto2");
    EXPECT_EQ(dt::set_from_folder("auto2"), dt::TableSet::Variant);
    EXPECT_EQ(dt::set_from_folder("auto3"), std::nullopt);
}
