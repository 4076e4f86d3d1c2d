// The schema generator's checks: a bad schema is refused with the file and line of the fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvel_data.h"

namespace {

namespace fs = std::filesystem;

// `status` is what std::system returns, an encoded wait status on POSIX and not the plain exit
// code. The tests therefore only compare it with 0.
struct Result {
    int status;
    std::string err;
};

// Writes the schema files into a scratch folder and runs the generator on them.
Result generate(const std::vector<std::pair<std::string, std::string>>& files) {
    // A folder of its own per process and call: other builds may run this test at the same time.
    static int calls = 0;
    // The process id keeps parallel runs apart, and the counter keeps calls within one run apart:
    // the first call ends in _1, the second in _2.
    fs::path dir =
        fs::temp_directory_path() /
        ("datamodel_schema_test_" + std::to_string(::getpid()) + "_" + std::to_string(++calls));
    // An earlier process with the same id may have left a folder behind, and its files must not
    // mix with the new ones.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The output folder lies inside the scratch folder, so whatever is generated goes away with
    // it.
    std::string cmd = std::string(ORVEL_PYTHON) + " " + ORVEL_DATAMODEL_GEN + " --out-dir " +
                      (dir / "out").string();
    // The files reach the generator in the order given. This matters for a type declared in two
    // files, where the message has to name the second one.
    for (const auto& [name, text] : files) {
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before the generator reads it.
        std::ofstream(dir / name) << text;
        cmd += " " + (dir / name).string();
    }
    // std::system hands back no output, so the messages are sent to a file and read from there.
    cmd += " 2>" + (dir / "err.txt").string();
    int status = std::system(cmd.c_str());
    std::ostringstream err;
    // This must come before the folder is removed. With no messages the insertion only sets the
    // stream's fail bit, and str() still returns an empty string.
    err << std::ifstream(dir / "err.txt").rdbuf();
    fs::remove_all(dir);
    return {status, err.str()};
}

const std::string kRoots = "root sc: S data\nroot cs: C lite\n";

// One schema uses each kind of field, a continuation line, a type without fields, and types used
// before they are declared: S refers to T, and C to Null. It shows that the refusals below are not
// simply refusals of everything.
TEST(DatamodelSchema, GoodSchemaIsAccepted) {
    Result r = generate({{"a.schema", kRoots + "enum e.E: one, new\n"
                                               "S: x record T; y keyed array of T; z enum e.E\n"
                                               "C: q text \"NULL\"; n record Null\n"
                                               "T: a number 1;\n    b text \"\"\nNull:\n"}});
    // The generator's messages are printed on failure, as they are the only clue to what it
    // objected to.
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(DatamodelSchema, BadSchemasAreRefusedWithFileAndLine) {
    // Each case holds one fault in an otherwise acceptable schema, so that the refusal can be
    // traced to that fault.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        const char* expected;  // part of the message, starting with file:line
    };
    const Case cases[] = {
        {"unknown record type",
         {{"a.schema", kRoots + "S: x record T\nC:\n"}},
         "a.schema:3: unknown type 'T'"},
        {"unknown element type",
         {{"a.schema", kRoots + "S:\nC: a number 0;\n    x keyed array of T\n"}},
         "a.schema:5: unknown type 'T'"},
        {"unknown enum",
         {{"a.schema", kRoots + "S: s enum e.Missing\nC:\n"}},
         "a.schema:3: unknown enum 'e.Missing'"},
        {"repeated key",
         {{"a.schema", kRoots + "S: a number 0; b text \"\"; a number 1\nC:\n"}},
         "a.schema:3: key 'a' declared twice in type 'S'"},
        {"repeated key on a continuation line",
         {{"a.schema", kRoots + "S: a number 0;\n    a text \"\"\nC:\n"}},
         "a.schema:4: key 'a' declared twice"},
        {"repeated type across files",
         {{"a.schema", kRoots + "S:\nC:\n"}, {"b.schema", "\n\nS: a number 0\n"}},
         "b.schema:3: type 'S' declared twice"},
        {"direct cycle",
         {{"a.schema", kRoots + "S: me record S\nC:\n"}},
         "a.schema:3: cycle: S -> S"},
        {"cycle through an array prototype",
         {{"a.schema", kRoots + "S: t record T\nC:\nT: u array of U\nU: back keyed array of T\n"}},
         "cycle: T -> U -> T"},
        {"unreadable field",
         {{"a.schema", kRoots + "S: a numbr 0\nC:\n"}},
         "a.schema:3: cannot read a field"},
        {"missing root", {{"a.schema", "root sc: S data\nS:\n"}}, "no root 'cs'"},
        {"unknown root type",
         {{"a.schema", "root sc: S data\nroot cs: X lite\nS:\n"}},
         "a.schema:2: unknown root type 'X'"},
        {"not UTF-8",
         {{"a.schema", kRoots + "S: a text \"\xff\"\nC:\n"}},
         "a.schema:3: not UTF-8 text"},
        {"stray continuation",
         {{"a.schema", "    a number 0\n" + kRoots + "S:\nC:\n"}},
         "a.schema:1: continuation line without a type"},
    };
    // A case passes only if the generator both fails and names the expected fault. A failure for
    // another reason, such as a missing interpreter, would satisfy the first check but not the
    // second.
    for (const Case& c : cases) {
        Result r = generate(c.files);
        EXPECT_NE(r.status, 0) << c.what;
        // The search is for a substring, so a folder in front of the file name or further text
        // after the message does no harm.
        EXPECT_NE(r.err.find(c.expected), std::string::npos)
            << c.what << ": expected \"" << c.expected << "\" in:\n"
            << r.err;
    }
}

// ---------------------------------------------------------------------------------------------
// The schema as generated: counts found by reading the declarations.

using orvel::data::FieldDecl;
using orvel::data::Kind;
using orvel::data::TypeDecl;

// A linear search that returns a reference into the schema's own elements. An unknown name throws,
// so a misspelt type in a test fails at once and does not pass as a type without fields.
const TypeDecl& typeNamed(std::string_view name) {
    for (const TypeDecl& t : orvel::data::schema())
        if (t.name == name) return t;
    throw std::out_of_range("no type " + std::string(name));
}
// Only the exact key counts: a type with `rid` but no `id` gives false. The keying tests below
// rest on this.
bool declaresId(std::string_view type) {
    for (const FieldDecl& f : typeNamed(type).fields)
        if (f.key == "id") return true;
    return false;
}

TEST(DatamodelSchema, KindsAndDefaults) {
    auto types = orvel::data::schema();
    // Each type has two constructor keys, one per flavour, hence 2 * 444 = 888.
    EXPECT_EQ(types.size(), 444u);
    EXPECT_EQ(orvel::data::constructorKeys().size(), 888u);
    std::map<Kind, int> kinds;
    std::map<double, int> numbers;
    std::map<std::string_view, int> texts;
    int keyed = 0, fields = 0;
    std::vector<std::string> enumFields, empty;
    std::vector<std::pair<std::size_t, std::string_view>> sizes;
    std::set<std::string_view> names;
    for (const TypeDecl& t : types) {
        // insert() reports false for a name already present, so this catches duplicate types; the
        // same device catches duplicate keys within a type below.
        EXPECT_TRUE(names.insert(t.name).second) << t.name;
        if (t.fields.empty()) empty.emplace_back(t.name);
        // The field count comes first in the pair, so sorting orders by size and uses the name
        // only to break ties.
        sizes.emplace_back(t.fields.size(), t.name);
        std::set<std::string_view> keys;
        for (const FieldDecl& f : t.fields) {
            EXPECT_TRUE(keys.insert(f.key).second) << t.name << "." << f.key;
            ++fields;
            ++kinds[f.kind];
            if (f.kind == Kind::number) ++numbers[f.number];
            if (f.kind == Kind::text) ++texts[f.value];
            // Adding the flag counts 1 for a keyed array and 0 for the others.
            if (f.kind == Kind::array) keyed += f.keyed;
            if (f.kind == Kind::enumMember)
                enumFields.push_back(std::string(t.name) + "." + std::string(f.key) + ":" +
                                     std::string(f.value));
        }
    }
    // The five kinds add up to this total: 758 + 141 + 659 + 183 + 1 = 1742. A field that changes
    // kind moves two of the counts and leaves the total alone.
    EXPECT_EQ(fields, 1742);
    EXPECT_EQ(kinds[Kind::number], 758);
    EXPECT_EQ(kinds[Kind::text], 141);
    EXPECT_EQ(kinds[Kind::record], 659);
    EXPECT_EQ(kinds[Kind::array], 183);
    // The remaining 183 - 133 = 50 arrays are unkeyed.
    EXPECT_EQ(keyed, 133);
    EXPECT_EQ(kinds[Kind::enumMember], 1);
    // The counts here sum to the 758 number fields. Doubles are usable as map keys because the
    // defaults are whole numbers and so compare exactly.
    EXPECT_EQ(numbers, (std::map<double, int>{{0, 694},
                                              {1, 48},
                                              {2, 3},
                                              {3, 1},
                                              {9, 1},
                                              {10, 1},
                                              {20, 2},
                                              {22, 1},
                                              {100, 4},
                                              {1000, 2},
                                              {10000, 1}}));
    // 125 + 15 + 1 = 141, the number of text fields. "NULL" is an ordinary text of four letters
    // and is counted apart from the empty one.
    EXPECT_EQ(texts, (std::map<std::string_view, int>{{"", 125}, {"NULL", 15}, {"npc1", 1}}));
    EXPECT_EQ(enumFields, std::vector<std::string>{"SonInfo.state:orvel.SomState"});
    // Sorted so that the result does not depend on the order of declaration.
    std::sort(empty.begin(), empty.end());
    EXPECT_EQ(empty, (std::vector<std::string>{"CS_System", "G2dKillWin", "HitG2dWin", "Null"}));
    // Sorting through reverse iterators puts the largest types first.
    std::sort(sizes.rbegin(), sizes.rend());
    EXPECT_EQ(sizes[0], (std::pair<std::size_t, std::string_view>{88, "CS_huodong"}));
    EXPECT_EQ(sizes[1], (std::pair<std::size_t, std::string_view>{45, "SC"}));
    EXPECT_EQ(sizes[2], (std::pair<std::size_t, std::string_view>{37, "CS_Club"}));
}

// Every default that is neither 0 nor the empty text, field by field: a default moved to a
// like-named field of a like record keeps the counts above but not this list.
TEST(DatamodelSchema, EveryDefaultOtherThanZeroOrEmpty) {
    // The keys have the form Type.field, which is unique because type names and the keys within a
    // type are. The expected list has 64 entries, in agreement with the histogram above: 758
    // number fields less 694 zeros.
    std::map<std::string, double> numbers;
    std::map<std::string, std::string_view> texts;
    for (const TypeDecl& t : orvel::data::schema()) {
        for (const FieldDecl& f : t.fields) {
            std::string name = std::string(t.name) + "." + std::string(f.key);
            // Both filters also test the kind, so that `value`, which holds a type name for
            // records and arrays, is not taken for a default text.
            if (f.kind == Kind::number && f.number != 0) numbers[name] = f.number;
            if (f.kind == Kind::text && !f.value.empty()) texts[name] = f.value;
        }
    }
    // clang-format off
    const std::map<std::string, double> expectedNumbers = {
        // shared, player, account and system records
        {"ItemInfo.kind", 1}, {"ItemInfo.count", 1}, {"UserInfo.sex", 1}, {"UserInfo.job", 1},
        {"UserInfo.bmap", 1}, {"UserInfo.mmap", 1}, {"FuserData.sex", 1}, {"FuserData.job", 1},
        {"UserImage.sex", 1}, {"UserImage.job", 1}, {"Server.skin", 1}, {"Server.status", 1},
        {"ItemCount.num", 1}, {"jingYingIdCount.num", 1}, {"FightWin.win", 1},
        {"MapInfo.bgimg", 1}, {"FightMember.level", 1}, {"FightMember.index", 1},
        {"FightMember.itype", 1}, {"DerailList.blacklist", 1}, {"DerailList.status", 1},
        {"FightMember.e1", 100}, {"FightMember.e2", 100}, {"FightMember.coin", 100},
        {"FightMember.army", 1000}, {"FightMember.die", 1000}, {"FightMember.army_max", 10000},
        // household
        {"HeroInfo.level", 1}, {"HeroInfo.senior", 1}, {"SkilInfo.level", 1},
        {"EpSkilInfo.level", 1}, {"SskilInfo.level", 1}, {"SonBase.seat", 2},
        {"SchoolDate.desk", 1}, {"zwCdNum.itemid", 2}, {"zwCdNum.type", 1},
        {"WifeInfo.love", 1}, {"WifeInfo.state", 20}, {"WifeInfo.flower", 20},
        // feast
        {"jlshopList.discount", 10}, {"SyhInfo.sex", 1}, {"SyhInfo.job", 1},
        // combat, contests and rank lists
        {"WBMengGu.bo", 1}, {"HitMgwinWin.bo", 1}, {"HitMgfailWin.bo", 1},
        {"GerdanRankRwdWin.kill", 3}, {"HuntWin.hurt", 100}, {"HuntHdInfo.guanka", 1},
        {"HuntFirstScore.Scorerank", 1}, {"HuntOpen.status", 1}, {"HuntPlay.id", 1},
        {"RradeFightWin.win", 1},
        // alliance
        {"SapplyList.sex", 1}, {"SapplyList.job", 1},
        // activities
        {"Shdinfo.type", 1}, {"Shdallinfo.type", 1}, {"CanPlay.startTime", 9},
        {"CanPlay.endTime", 22},
        // progress, shop, payment and welfare
        {"Stmain.id", 1}, {"Srshop.beishu", 1}, {"Srshop.type", 1}, {"Sback.cs", 2},
        {"QianDaoDay.days", 1}, {"QQNum.status", 1},
    };
    // clang-format on
    EXPECT_EQ(numbers, expectedNumbers);
    // The one default that is neither empty nor "NULL" is set here, and the loop adds the fifteen
    // "NULL" fields. All of those lie in request records of the CS_ group.
    std::map<std::string, std::string_view> expectedTexts = {{"FightMember.army_type", "npc1"}};
    for (auto name :
         {"CS_Hunt.hunt", "CS_Hunt.paihang", "CS_Hunt.isOpen", "CS_Hunt.allDressRwd",
          "CS_Hunt.rankRwd", "CS_Taofa.paihang", "CS_Taofa.rootInfo", "CS_Taofa.taofa",
          "CS_HanLin.opendesk", "CS_HanLin.listinfo", "CS_HanLin.upskill", "CS_Trade.paihang",
          "CS_Trade.trade", "CS_Club.transList", "CS_Shop.shoplist"})
        expectedTexts[name] = "NULL";
    EXPECT_EQ(texts, expectedTexts);
}

TEST(DatamodelSchema, KeyingAgainstTheElementsId) {
    // The two ways in which keying can disagree with the element type. Both maps count by element
    // type, so a type held by several arrays shows up once with its number of uses.
    std::map<std::string_view, int> keyedWithoutId, unkeyedWithId;
    std::map<std::string_view, std::map<std::string, int>> uses;  // element -> how it is held
    int typesWithArrays = 0;
    for (const TypeDecl& t : orvel::data::schema()) {
        bool arrays = false;
        for (const FieldDecl& f : t.fields) {
            // Uses as a single record are counted before arrays are picked out, because `uses`
            // covers all three ways in which a type can be held.
            if (f.kind == Kind::record) ++uses[f.value]["record"];
            if (f.kind != Kind::array) continue;
            arrays = true;
            ++uses[f.value][f.keyed ? "keyed" : "unkeyed"];
            // Such an array is keyed although its element has no `id` field to key by. The
            // declaration decides the keying, and it cannot be worked out from the element type.
            if (f.keyed && !declaresId(f.value)) ++keyedWithoutId[f.value];
            if (!f.keyed && declaresId(f.value)) ++unkeyedWithId[f.value];
        }
        // This counts types and not arrays: a type with several arrays adds 1.
        typesWithArrays += arrays;
    }
    // Sums the uses over all element types.
    auto total = [](const std::map<std::string_view, int>& m) {
        int n = 0;
        for (const auto& [_, c] : m) n += c;
        return n;
    };
    EXPECT_EQ(total(keyedWithoutId), 36);
    // The four element types named here account for 12 + 3 + 2 + 2 = 19 of the 36 arrays.
    EXPECT_EQ(keyedWithoutId["Scblist"], 12);
    EXPECT_EQ(keyedWithoutId["Scbhdrwd"], 3);
    EXPECT_EQ(keyedWithoutId["Scbclubhdrwd"], 2);
    EXPECT_EQ(keyedWithoutId["FightMember"], 2);
    // The other 17 arrays each have an element type of their own, which completes the 36.
    int ones = 0;
    for (const auto& [_, c] : keyedWithoutId) ones += c == 1;
    EXPECT_EQ(ones, 17);
    // These also add up to 36: 8 + 24 + 1 + 1 + 2. The equal totals are a coincidence, as the next
    // test shows with two lists that have no field in common.
    EXPECT_EQ(unkeyedWithId, (std::map<std::string_view, int>{{"FuserData", 8},
                                                              {"ItemInfo", 24},
                                                              {"RootDetail", 1},
                                                              {"TfLevelInfo", 1},
                                                              {"fUserInfo", 2}}));
    // The same element type is keyed in some places and unkeyed in others, so no rule per type
    // could replace the declaration on each field.
    EXPECT_EQ(uses["ItemInfo"],
              (std::map<std::string, int>{{"keyed", 11}, {"record", 8}, {"unkeyed", 24}}));
    EXPECT_EQ(uses["fUserInfo"],
              (std::map<std::string, int>{{"keyed", 24}, {"record", 15}, {"unkeyed", 2}}));
    EXPECT_EQ(uses["SoneMarryDate"],
              (std::map<std::string, int>{{"keyed", 1}, {"record", 1}, {"unkeyed", 1}}));
    EXPECT_EQ(typesWithArrays, 94);  // the types whose two forms differ beyond the flavour
}

// The arrays whose keying goes against their element's `id`, field by field; every other array
// is keyed exactly when its element declares `id`. A keying moved between two like fields keeps
// the counts above but not these lists.
TEST(DatamodelSchema, EveryKeyingAgainstTheElementsId) {
    std::set<std::string> keyedWithoutId, unkeyedWithId;
    for (const TypeDecl& t : orvel::data::schema()) {
        for (const FieldDecl& f : t.fields) {
            // An array is in line with its element when both flags are equal: keyed with an `id`,
            // or unkeyed without one. What gets past this line disagrees, and its own `keyed` flag
            // then tells which of the two sets it belongs to.
            if (f.kind != Kind::array || f.keyed == declaresId(f.value)) continue;
            (f.keyed ? keyedWithoutId : unkeyedWithId)
                .insert(std::string(t.name) + "." + std::string(f.key));
        }
    }
    EXPECT_EQ(keyedWithoutId, (std::set<std::string>{"FightWin.members",
                                                     "SC_Son.qList",
                                                     "WifeWin.yjxo",
                                                     "JyngYingWin.haoshi",
                                                     "SC_JiuLou.yhshow",
                                                     "SC_Ranking.clubkuajf",
                                                     "YamenFightWin.log",
                                                     "SC_Hunt.rwd",
                                                     "HanLinWin.upskill",
                                                     "RradeFightWin.members",
                                                     "SC_Club.clubKuapklog",
                                                     "SC_Club.heroLog",
                                                     "SC_Club.clubKualooklog",
                                                     "SC_Club.clubLog",
                                                     "SCclubKuahit.list",
                                                     "SCclubKuaCszr.list",
                                                     "xsRankWin.xsRank",
                                                     "SC_cbhuodong.clublist",
                                                     "SC_cbhuodong.lovelist",
                                                     "SC_cbhuodong.yinlianglist",
                                                     "SC_cbhuodong.shililist",
                                                     "SC_cbhuodong.yamenlist",
                                                     "SC_cbhuodong.jiuloulist",
                                                     "SC_cbhuodong.shibinglist",
                                                     "SC_cbhuodong.guanqialist",
                                                     "SC_xghuodong.clublist",
                                                     "SC_Penalize.clublist",
                                                     "SC_NationalDay.clublist",
                                                     "rwdType.club",
                                                     "rwdType.my",
                                                     "Scbcfg.rwd",
                                                     "Scbclubcfg.rwd",
                                                     "XianShiAct.list",
                                                     "CHinfo.list",
                                                     "SC_Order.rshop",
                                                     "SC_Order.vipexp"}));
    EXPECT_EQ(unkeyedWithId,
              (std::set<std::string>{
                  "UserPveWin.items",       "UserPvbWin.items",       "UserPvb2Win.items",
                  "Scbhdrwd.member",        "XFNpcWin.items",         "SC_HuangGong.wang1now2",
                  "SC_HuangGong.wang2now2", "SC_HuangGong.wang3now2", "SC_HuangGong.wang4now2",
                  "SC_HuangGong.wang5now2", "SC_HuangGong.wang6now2", "SC_HuangGong.wang7now2",
                  "SC_Chat.blacklist",      "HitMgwinWin.items",      "GerdanKillWin.items",
                  "GerdanRankRwdWin.items", "YamenFightWin.items",    "HuntWin.items",
                  "YamenRwdtWin.jiade",     "YamenRwdtWin.items",     "TfRootInfo.info",
                  "TfPlayInfo.data",        "SC_HanLin.ting",         "HanLindesk.desks",
                  "SCclubKuapkrwd.club",    "SCclubKuapkrwd.member",  "SclubLog.items",
                  "Scbosspkwin.items",      "SC_xghuodong.bag",       "SC_Penalize.bag",
                  "SC_NationalDay.bag",     "XgReward.items",         "Shdrwd.items",
                  "Scbclubhdrwd.member",    "Scbclubhdrwd.mengzhu",   "ShopGiftList.items"}));
}

TEST(DatamodelSchema, CommandFieldsOfTheModuleRequestRecords) {
    // Commands are counted by form over all modules, and those that hold Null also by module, so
    // that one moved between modules is noticed.
    std::map<std::string, int> forms;
    std::map<std::string_view, int> nulls;
    std::set<std::string_view> modules;
    // The fields of CS are the modules, and the fields of each module's record are its commands.
    for (const FieldDecl& m : typeNamed("CS").fields) {
        // An ASSERT, because the value is looked up as a type name below and typeNamed throws for
        // anything else.
        ASSERT_EQ(m.kind, Kind::record);
        modules.insert(m.value);
        for (const FieldDecl& f : typeNamed(m.value).fields) {
            // A command is declared either as a record of parameters or as a text. A number, an
            // array or an enum here would belong to none of the forms counted below.
            ASSERT_TRUE(f.kind == Kind::record || f.kind == Kind::text) << m.value << "." << f.key;
            if (f.kind == Kind::text) {
                // Text commands are grouped by their default, with a readable label in place of
                // the empty text.
                ++forms[f.value.empty() ? "empty text" : std::string(f.value)];
            } else if (f.value == "Null") {
                // The record type Null is a different form from the text "NULL", and the two are
                // counted under different names.
                ++forms["Null"];
                ++nulls[m.value];
            } else {
                ++forms["parameter record"];
            }
        }
    }
    // Counted as distinct record types, so two modules sharing one type would lower this number.
    EXPECT_EQ(modules.size(), 32u);
    // That makes 15 + 38 + 6 + 224 = 283 commands. The 15 texts "NULL" are all that the whole
    // schema has, so the form occurs in module records only.
    EXPECT_EQ(forms,
              (std::map<std::string, int>{
                  {"NULL", 15}, {"Null", 38}, {"empty text", 6}, {"parameter record", 224}}));
    // The counts add up to the 38 Null commands above.
    EXPECT_EQ(nulls, (std::map<std::string_view, int>{{"CS_FuLi", 2},
                                                      {"CS_Guide", 3},
                                                      {"CS_Item", 1},
                                                      {"CS_QianDao", 1},
                                                      {"CS_School", 2},
                                                      {"CS_Son", 6},
                                                      {"CS_User", 10},
                                                      {"CS_Wife", 3},
                                                      {"CS_WordBoss", 5},
                                                      {"CS_Yamen", 5}}));
    // Parameter records whose only field holds Null (module records are not parameters).
    int oneFieldNull = 0;
    // The size is tested first, so fields[0] is read only when it exists. Each match adds 1.
    // Modules are left out because a module with a single Null command would have the same shape.
    for (const TypeDecl& t : orvel::data::schema())
        oneFieldNull += t.fields.size() == 1 && t.fields[0].kind == Kind::record &&
                        t.fields[0].value == "Null" && !modules.count(t.name);
    EXPECT_EQ(oneFieldNull, 26);
}

// Types that a root reaches through records and array prototypes.
std::set<std::string_view> reachedFrom(std::string_view root) {
    // The root counts as reached, so it is included in the sizes checked below.
    std::set<std::string_view> seen{root};
    std::vector<std::string_view> todo{root};
    // A type is queued only when it is first inserted into `seen`, so each one is expanded once
    // and the loop ends even where several records share a type.
    while (!todo.empty()) {
        auto t = todo.back();
        todo.pop_back();
        // Enum and text fields are skipped because their value is not the name of a type, and
        // typeNamed would throw on it.
        for (const FieldDecl& f : typeNamed(t).fields)
            if ((f.kind == Kind::record || f.kind == Kind::array) && seen.insert(f.value).second)
                todo.push_back(f.value);
    }
    return seen;
}

TEST(DatamodelSchema, TypesReachedFromNeitherRootStillExist) {
    // The two directions are followed separately, since a type may be reached from both.
    auto sc = reachedFrom("SC");
    auto cs = reachedFrom("CS");
    std::set<std::string_view> neither;
    for (const TypeDecl& t : orvel::data::schema())
        if (!sc.count(t.name) && !cs.count(t.name)) neither.insert(t.name);
    // With these 10 left out, 434 of the 444 types are reached. The two sizes below add up to 437,
    // so three types are shared by both roots.
    EXPECT_EQ(neither, (std::set<std::string_view>{"Ability", "CS_System", "CShopInfo", "CXxGuest",
                                                   "CXxInfo", "CXxbad", "G2dKillWin",
                                                   "HanLinFindwin", "HitG2dWin", "Resource"}));
    EXPECT_EQ(sc.size(), 279u);
    EXPECT_EQ(cs.size(), 158u);
}

// Compares all that a declaration says about a field. For records and arrays `value` is the type
// name, so two fields of like shape but different type are not the same.
bool sameField(const FieldDecl& a, const FieldDecl& b) {
    return a.key == b.key && a.kind == b.kind && a.keyed == b.keyed && a.number == b.number &&
           a.value == b.value;
}

// Types declared as another's fields, with some left out, have exactly those fields in the same
// order with the same kinds and defaults; they stay types of their own.
TEST(DatamodelSchema, TypesOfTheSameShape) {
    // With `without` empty and `firstOf` 0, the two types must agree in full.
    struct Case {
        const char* type;
        const char* like;
        std::set<std::string_view> without;  // fields of `like` that `type` lacks
        std::size_t firstOf;                 // when not 0: `type` has only the first n of `like`
    };
    const Case cases[] = {
        {"SClubInfo", "SClubList", {"rid", "allShiLi"}, 0},
        {"Shdinfo", "Shdallinfo", {"cd"}, 0},
        {"CdNum", "CdjyNum", {"max"}, 0},
        {"Scbhdrwd", "Scbclubhdrwd", {"mengzhu"}, 0},
        {"RradeFightWin", "FightWin", {}, 3},
        {"HanLinFindwin", "HanLinWinTif", {}, 0},
        {"fourEps", "FourEp", {}, 0},
        {"Pvb2Date", "CdLabel", {}, 0},
        {"SC_Penalize", "SC_xghuodong", {}, 0},
        {"SC_NationalDay", "SC_xghuodong", {}, 0},
        {"XgMyclubRid", "Scblist", {}, 0},
        {"Scbrid", "Scblist", {}, 0},
    };
    for (const Case& c : cases) {
        // The expected list is built from `like` in its own order: the named fields are dropped
        // first, and the rest is cut to length after that.
        std::vector<FieldDecl> expected;
        for (const FieldDecl& f : typeNamed(c.like).fields)
            if (!c.without.count(f.key)) expected.push_back(f);
        // For RradeFightWin this keeps the first three fields of FightWin.
        if (c.firstOf != 0) expected.resize(c.firstOf);
        auto actual = typeNamed(c.type).fields;
        // The sizes must agree before the loop indexes both lists, so a mismatch ends the test
        // here.
        ASSERT_EQ(actual.size(), expected.size()) << c.type;
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(sameField(actual[i], expected[i])) << c.type << " field " << i;
    }
    // The comparison above passes wherever the left-out field stands, because it is dropped before
    // comparing. These two checks fix its place.
    EXPECT_EQ(typeNamed("Shdallinfo").fields[1].key, "cd");  // inserted after `news`
    EXPECT_EQ(typeNamed("CdjyNum").fields[1].key, "max");    // the second field
}

// Each feature group's file holds the types and fields that its listing states.
TEST(DatamodelSchema, TypesAndFieldsPerFeatureFile) {
    // For each file, the number of types comes first and the number of fields second. A file seen
    // for the first time starts at zero for both.
    std::map<std::string_view, std::pair<int, int>> perFile;
    for (const TypeDecl& t : orvel::data::schema()) {
        ++perFile[t.file].first;
        perFile[t.file].second += static_cast<int>(t.fields.size());
    }
    // The columns add up to the totals checked earlier, 444 types and 1742 fields. A type moved
    // from one file to another keeps those totals and is noticed only here.
    EXPECT_EQ(perFile, (std::map<std::string_view, std::pair<int, int>>{
                           {"orvel_data.schema", {13, 94}},
                           {"orvel_data_shared.schema", {63, 247}},
                           {"orvel_data_household.schema", {72, 252}},
                           {"orvel_data_feast_chat_mail.schema", {37, 129}},
                           {"orvel_data_combat.schema", {86, 334}},
                           {"orvel_data_alliance.schema", {65, 252}},
                           {"orvel_data_activity.schema", {55, 306}},
                           {"orvel_data_progress.schema", {53, 128}},
                       }));
}

}  // namespace
