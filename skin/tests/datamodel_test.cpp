// The data model module: its table, and the trees that `new` of sc and cs build.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvel_data.h"

namespace {

using heskomvc::Array;
using heskomvc::EnumMember;
using heskomvc::Flavour;
using heskomvc::Record;
using heskomvc::Value;

// Shorthand for the module that each test starts from. A test builds its own tree with `sc.new_()`
// or `cs.new_()`, so what one test writes into a tree is not seen by another test.
const orvel::data::Module& orvel() {
    // The name before `::` is looked up among namespaces and types only, so this function having
    // the same name as the namespace causes no clash.
    return orvel::data::orvel();
}

// The value at a dotted path from a record; "$prototype" steps into an array's prototype.
// Throws when the path does not exist, so a wrong path fails the test that uses it.
Value at(const Record& root, std::string_view path) {
    // A Value holds a plain `Record*`, so the const of the root has to be cast away to start the
    // walk. It also means the helpers below can hand back a record that a test may write to. An
    // empty path skips the loop and gives the root itself.
    Value v = const_cast<Record*>(&root);
    while (!path.empty()) {
        // One step is cut off per round. "user.user.sex" gives step "user" with "user.sex" left,
        // then "user" with "sex" left. For the last step there is no dot, so `substr(0, npos)`
        // takes all of "sex" and the path becomes empty, which ends the loop.
        auto dot = path.find('.');
        auto step = path.substr(0, dot);
        path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
        // This step is accepted only while standing on an array. On anything else `std::get`
        // throws `std::bad_variant_access`, just as a field name does when the walk stands on a
        // number, a text or an array.
        if (step == "$prototype") {
            v = &std::get<Array*>(v)->prototype();
        } else {
            // `find` gives a null pointer for a key the record lacks. It is checked before the
            // dereference, and the exception names the single step that failed, not the whole
            // path.
            const Value* next = std::get<Record*>(v)->find(step);
            if (next == nullptr) throw std::out_of_range("no field " + std::string(step));
            v = *next;
        }
    }
    return v;
}
// Besides reaching the value, this checks its kind: `std::get` throws if the path ends on
// something other than a record. The reference points into the tree itself, so `set` on it changes
// the tree, and it must not be used after the tree is gone.
Record& recordAt(const Record& root, std::string_view path) {
    return *std::get<Record*>(at(root, path));
}
Array& arrayAt(const Record& root, std::string_view path) {
    return *std::get<Array*>(at(root, path));
}
// Numbers are read as double only, so a number field must be written as a double too, as in
// `set("sex", 5.0)`. A text field throws here, which lets a test tell the number 0 from a text.
double numberAt(const Record& root, std::string_view path) {
    return std::get<double>(at(root, path));
}
// The view refers to characters outside the temporary Value, so it can be returned after that
// Value is destroyed.
std::string_view textAt(const Record& root, std::string_view path) {
    return std::get<std::string_view>(at(root, path));
}

// Every record of a tree (prototypes included), each visited once per place it is held.
template <class F>
void forEachRecord(const Record& r, F&& f, int depth = 1) {
    // The record comes before whatever it holds, and the root has depth 1. `f` is passed on by
    // reference through the recursion, so one callback can gather counts over the whole tree. No
    // visited set is kept, so the walk relies on the records forming no cycle.
    f(r, depth);
    for (const auto& field : r.fields()) {
        if (auto* sub = std::get_if<Record*>(&field.value)) forEachRecord(**sub, f, depth + 1);
        // An array is entered through its prototype, not its elements. The prototype lies one
        // level below the record that holds the array; the array adds no level of its own.
        if (auto* a = std::get_if<Array*>(&field.value))
            forEachRecord((*a)->prototype(), f, depth + 1);
    }
}

// Gathers the addresses of records and arrays alike, hence the untyped pointers. The callback adds
// the arrays itself because the walk reports only records.
std::set<const void*> objectsOf(const Record& root) {
    std::set<const void*> seen;
    forEachRecord(root, [&](const Record& r, int) {
        seen.insert(&r);
        for (const auto& field : r.fields())
            if (auto* a = std::get_if<Array*>(&field.value)) seen.insert(*a);
    });
    return seen;
}

TEST(DataModel, ModuleTableHoldsTheRuntimeDescriptorsAndBothEntries) {
    // These compare addresses, so an equal copy of a descriptor would not pass. The table has to
    // point at the runtime's own objects.
    EXPECT_EQ(orvel().metaType, &heskomvc::heskoData::metaType);
    EXPECT_EQ(orvel().TYPE, &heskomvc::heskoData::TYPE);
    EXPECT_EQ(&orvel(), &orvel::data::orvel());  // loaded once
    // Two constructors per type, SCT_ then CST_, registered in schema order.
    auto keys = orvel::data::constructorKeys();
    auto types = orvel::data::schema();
    // A fatal check, because the loop below indexes `keys` up to `2 * types.size() - 1` and would
    // read past the end of a shorter list.
    ASSERT_EQ(keys.size(), 2 * types.size());
    // Type i owns the keys at 2i and 2i + 1: type 0 has keys 0 and 1, type 3 has keys 6 and 7.
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(keys[2 * i], "SCT_" + std::string(types[i].name));
        EXPECT_EQ(keys[2 * i + 1], "CST_" + std::string(types[i].name));
    }
    auto sc = orvel().sc.new_();
    auto cs = orvel().cs.new_();
    EXPECT_EQ(sc.root().type(), "SC");
    EXPECT_EQ(sc.root().flavour(), Flavour::data);
    EXPECT_EQ(cs.root().type(), "CS");
    EXPECT_EQ(cs.root().flavour(), Flavour::lite);
}

// The module keys of both roots, in declared order, each with its feature's record.
TEST(DataModel, RootsHoldTheModuleKeysInDeclaredOrder) {
    using Keys = std::vector<std::pair<std::string_view, std::string_view>>;
    // `std::get` throws if a root field is not a record, so building this list also proves that
    // the root holds nothing but records.
    auto keysOf = [](const Record& root) {
        Keys keys;
        for (const auto& f : root.fields())
            keys.emplace_back(f.key, std::get<Record*>(f.value)->type());
        return keys;
    };
    auto sc = orvel().sc.new_();
    // Comparing whole vectors checks order, count and pairing at once, so a key that is added,
    // dropped or moved fails here. The key cannot be derived from the type name: "recode" holds
    // SC_Code and "jingYing" holds SC_JyngYing.
    EXPECT_EQ(keysOf(sc.root()), (Keys{{"wordboss", "SC_WordBoss"},
                                       {"jghuodong", "SC_jghuodong"},
                                       {"nationalDay", "SC_NationalDay"},
                                       {"shop", "SC_Shop"},
                                       {"mail", "SC_Mail"},
                                       {"penalize", "SC_Penalize"},
                                       {"loginMod", "SC_loginMod"},
                                       {"bag", "SC_Bag"},
                                       {"jchuodong", "SC_jchuodong"},
                                       {"hero", "SC_Hero"},
                                       {"huanggong", "SC_HuangGong"},
                                       {"taofa", "SC_Taofa"},
                                       {"xghuodong", "SC_xghuodong"},
                                       {"son", "SC_Son"},
                                       {"jingYing", "SC_JyngYing"},
                                       {"school", "SC_School"},
                                       {"xunfang", "SC_XunFang"},
                                       {"club", "SC_Club"},
                                       {"yamen", "SC_Yamen"},
                                       {"jiulou", "SC_JiuLou"},
                                       {"xshuodong", "SC_xshuodong"},
                                       {"hanlin", "SC_HanLin"},
                                       {"order", "SC_Order"},
                                       {"notice", "SC_Notice"},
                                       {"item", "SC_Item"},
                                       {"hunt", "SC_Hunt"},
                                       {"cbhuodong", "SC_cbhuodong"},
                                       {"huodonglist", "SC_huodonglist"},
                                       {"wife", "SC_Wife"},
                                       {"recode", "SC_Code"},
                                       {"chenghao", "SC_ChengHao"},
                                       {"chengjiu", "SC_ChengJiu"},
                                       {"czhuodong", "SC_czhuodong"},
                                       {"system", "SC_System"},
                                       {"task", "SC_Task"},
                                       {"trade", "SC_Trade"},
                                       {"xianshi", "SC_XianShi"},
                                       {"chat", "SC_Chat"},
                                       {"daily", "SC_Daily"},
                                       {"ranking", "SC_Ranking"},
                                       {"derail", "SC_Derail"},
                                       {"fuli", "SC_FuLi"},
                                       {"user", "SC_User"},
                                       {"laofang", "SC_Laofang"},
                                       {"msgwin", "SC_MsgWin"}}));
    auto cs = orvel().cs.new_();
    // The two roots do not use the same keys for like features. The CS_Trade record is under
    // "silkroad" here, while the sc root has SC_Trade under "trade".
    EXPECT_EQ(
        keysOf(cs.root()),
        (Keys{{"wordboss", "CS_WordBoss"}, {"shop", "CS_Shop"},           {"mail", "CS_Mail"},
              {"hero", "CS_Hero"},         {"huanggong", "CS_HuangGong"}, {"login", "CS_Login"},
              {"taofa", "CS_Taofa"},       {"silkroad", "CS_Trade"},      {"son", "CS_Son"},
              {"school", "CS_School"},     {"xunfang", "CS_XunFang"},     {"club", "CS_Club"},
              {"yamen", "CS_Yamen"},       {"jiulou", "CS_JiuLou"},       {"guide", "CS_Guide"},
              {"hanlin", "CS_HanLin"},     {"order", "CS_Order"},         {"item", "CS_Item"},
              {"hunt", "CS_Hunt"},         {"wife", "CS_Wife"},           {"recode", "CS_Code"},
              {"chenghao", "CS_ChengHao"}, {"chengjiu", "CS_ChengJiu"},   {"task", "CS_Task"},
              {"chat", "CS_Chat"},         {"daily", "CS_Daily"},         {"ranking", "CS_Ranking"},
              {"qiandao", "CS_QianDao"},   {"fuli", "CS_FuLi"},           {"huodong", "CS_huodong"},
              {"user", "CS_User"},         {"laofang", "CS_Laofang"}}));
}

TEST(DataModel, TreesShareNoRecord) {
    // The braced list needs one common type, so `sc.new_` and `cs.new_` must stay of the same type
    // for this loop to compile.
    for (auto make : {orvel().sc.new_, orvel().cs.new_}) {
        auto a = make();
        // Both trees must be alive together. If the first were destroyed before the second was
        // built, the second could reuse its addresses and look shared when it is not.
        auto b = make();
        auto inA = objectsOf(a.root());
        for (const void* p : objectsOf(b.root())) EXPECT_EQ(inA.count(p), 0u);
        // Within one tree every place holds its own record: no two fields share one.
        std::size_t places = 0;
        // `places` counts visits and `distinct` counts addresses. A record held by two fields
        // would be visited twice but stored once, leaving `distinct` smaller than `places`.
        std::set<const Record*> distinct;
        forEachRecord(a.root(), [&](const Record& r, int) {
            ++places;
            distinct.insert(&r);
        });
        EXPECT_EQ(distinct.size(), places);
    }
    // The addresses are checked above; from here the same rule is checked by effect, writing to
    // one tree and reading the other.
    auto a = orvel().sc.new_();
    auto b = orvel().sc.new_();
    recordAt(a.root(), "user.user").set("sex", 5.0);
    // The literal is wrapped so that the field keeps holding a `string_view`, the kind that
    // `textAt` reads.
    recordAt(a.root(), "msgwin.fight.map").set("title", std::string_view("changed"));
    EXPECT_EQ(numberAt(a.root(), "user.user.sex"), 5.0);
    // Still the default of 1 in the second tree, although the first now holds 5.
    EXPECT_EQ(numberAt(b.root(), "user.user.sex"), 1.0);
    EXPECT_EQ(textAt(b.root(), "msgwin.fight.map.title"), "");
    // "recode.exchange" holds a second SC_MsgWin within the same tree, so a write to "msgwin" must
    // not show up there either.
    EXPECT_EQ(textAt(a.root(), "recode.exchange.fight.map.title"), "");
}

TEST(DataModel, StateTreeIsDataFlavourThroughout) {
    auto sc = orvel().sc.new_();
    // The walk enters prototypes, so the flavour is checked on them too. Arrays carry a flavour of
    // their own and need the separate check inside the loop.
    forEachRecord(sc.root(), [](const Record& r, int) {
        EXPECT_EQ(r.flavour(), Flavour::data) << r.type();
        for (const auto& f : r.fields()) {
            if (auto* a = std::get_if<Array*>(&f.value)) {
                EXPECT_EQ((*a)->flavour(), Flavour::data) << r.type() << "." << f.key;
            }
        }
    });
    // The command tree is the opposite case: each record is lite and no field is an array. Its
    // walks therefore never pass through a prototype.
    auto cs = orvel().cs.new_();
    forEachRecord(cs.root(), [](const Record& r, int) {
        EXPECT_EQ(r.flavour(), Flavour::lite) << r.type();
        for (const auto& f : r.fields())
            EXPECT_FALSE(std::holds_alternative<Array*>(f.value)) << r.type() << "." << f.key;
    });
}

TEST(DataModel, KeyingIsDeclaredFieldByField) {
    auto sc = orvel().sc.new_();
    const Record& root = sc.root();
    // `path` leads to an array in the sc tree, `keyed` says whether that array has a key field,
    // and `element` is the type name of its prototype.
    struct Case {
        const char* path;
        bool keyed;
        const char* element;
    };
    // Keyed although the element declares no id, unkeyed although it does, and the plain cases.
    for (const Case& c : {
             Case{"msgwin.fight.members", true, "FightMember"},
             Case{"user.pvb", true, "FightList"},
             Case{"user.win.pvewin.items", false, "ItemInfo"},
             Case{"user.win.pvbwin.items", false, "ItemInfo"},
             Case{"user.win.pvb2win.items", false, "ItemInfo"},
             Case{"user.win.pvb2win.damagelist", true, "Pvb2Herodamage"},
             Case{"item.hecheng", false, "HeChengList"},
             Case{"item.itemList", true, "ItemInfo"},
             Case{"notice.list", false, "NoticeMsg"},
             Case{"system.server_list", true, "Server"},
             Case{"son.qList", true, "SoneMarryDate"},
             Case{"son.cList.list", false, "SoneMarryDate"},
             Case{"wife.win.yjxo", true, "Syjxo"},
             Case{"jingYing.win.haoshi", true, "JyngYingWinHaoShiWin"},
             Case{"xunfang.win.xfAll.$prototype.items", false, "ItemInfo"},
             Case{"huanggong.wang1", true, "fUserInfo"},
             Case{"huanggong.wang1now2", false, "FuserData"},
             Case{"jiulou.yhshow", true, "SjyInfo"},
             Case{"chat.blacklist", false, "FuserData"},
             Case{"ranking.clubkuajf", true, "SCclubkuajf"},
             Case{"hunt.rwd", true, "Scbhdrwd"},
             Case{"hunt.rwdLog", false, "HuntLog"},
             Case{"wordboss.rwdLog", true, "fUserInfo"},
             Case{"taofa.rootInfo.info", false, "RootDetail"},
             Case{"taofa.playInfo.data", false, "TfLevelInfo"},
             Case{"hanlin.ting", false, "fUserInfo"},
             Case{"club.heroLog", true, "SheroLog"},
             Case{"club.uidLog.list", false, "jslist"},
             Case{"club.clubKuapkrwd.club", false, "ItemInfo"},
             Case{"cbhuodong.lovelist", true, "Scblist"},
             Case{"xghuodong.bag", false, "ItemInfo"},
             Case{"penalize.cfg.rwd.club", true, "Scbclubhdrwd"},
             Case{"chenghao.chInfo.list", true, "CHlist"},
             Case{"order.rshop", true, "Srshop"},
             Case{"shop.giftlist.list.$prototype.items", false, "ItemInfo"},
             Case{"fuli.wxqq.qq.items", true, "ItemInfo"},
         }) {
        // `arrayAt` throws if the path is wrong or ends on another kind of value. That ends the
        // test at once, while a failed EXPECT below lets the remaining cases run.
        const Array& a = arrayAt(root, c.path);
        EXPECT_EQ(a.keyed(), c.keyed) << c.path;
        // Wherever an array is keyed the key is "id"; an unkeyed one must give an empty optional.
        // The type is spelled out because a bare text and `nullopt` have no common type for the
        // conditional.
        EXPECT_EQ(a.keyName(), c.keyed ? std::optional<std::string_view>("id") : std::nullopt)
            << c.path;
        EXPECT_EQ(a.prototype().type(), c.element) << c.path;
        // A new array has no elements. Its prototype exists all the same and is not counted in the
        // size.
        EXPECT_EQ(a.size(), 0u) << c.path;
    }
}

TEST(DataModel, PrototypeOfFightMembersIsACompleteMember) {
    auto sc = orvel().sc.new_();
    const Record& m = arrayAt(sc.root(), "msgwin.fight.members").prototype();
    // The array is keyed by "id", yet its prototype has no such field. Keying is therefore a
    // property of the array and cannot be worked out from the element type.
    EXPECT_EQ(m.find("id"), nullptr);
    // Here the result of `find` is dereferenced directly, without the null check that `at` makes,
    // so these fields have to exist for the test to run properly.
    EXPECT_EQ(std::get<double>(*m.find("army")), 1000);
    EXPECT_EQ(std::get<double>(*m.find("die")), 1000);
    EXPECT_EQ(std::get<double>(*m.find("army_max")), 10000);
    EXPECT_EQ(std::get<std::string_view>(*m.find("army_type")), "npc1");
    for (auto k : {"e1", "e2", "coin"}) EXPECT_EQ(std::get<double>(*m.find(k)), 100) << k;
    for (auto k : {"level", "index", "itype"}) EXPECT_EQ(std::get<double>(*m.find(k)), 1) << k;
    const Record& user = *std::get<Record*>(*m.find("user"));
    EXPECT_EQ(user.type(), "fUserInfo");
    // The nested user is built in full inside the prototype, with all 11 fields, and is not left
    // as a null or an empty record.
    EXPECT_EQ(user.size(), 11u);
}

// Defaults that are not 0 or the empty text, and like fields of like records that differ.
TEST(DataModel, DefaultsOtherThanZero) {
    auto sc = orvel().sc.new_();
    auto cs = orvel().cs.new_();
    // `state` picks the tree: true reads from sc, false from cs. Several paths differ only in the
    // record, as "user.user.bmap" with 1 and "user.fuser.bmap" with 0, so a default belongs to the
    // record type and not to the field name.
    struct Case {
        bool state;
        const char* path;
        double number;
    };
    for (const Case& c : {
             Case{true, "user.user.sex", 1},
             Case{true, "user.user.job", 1},
             Case{true, "user.user.bmap", 1},
             Case{true, "user.user.mmap", 1},
             Case{true, "user.user.smap", 0},
             Case{true, "user.fuser.sex", 1},
             Case{true, "user.fuser.job", 1},
             Case{true, "user.fuser.bmap", 0},
             Case{true, "user.fuser.mmap", 0},
             Case{true, "user.fuser.smap", 0},
             Case{true, "user.guide.bmap", 0},
             Case{true, "msgwin.items.$prototype.kind", 1},
             Case{true, "msgwin.items.$prototype.count", 1},
             Case{true, "msgwin.items.$prototype.id", 0},
             Case{true, "msgwin.fight.win", 1},
             Case{true, "msgwin.fight.map.bgimg", 1},
             Case{true, "msgwin.fight.members.$prototype.user.sex", 0},
             Case{true, "system.server_list.$prototype.skin", 1},
             Case{true, "system.server_list.$prototype.status", 1},
             Case{true, "system.server_list.$prototype.state", 0},
             Case{true, "derail.list.blacklist", 1},
             Case{true, "derail.list.status", 1},
             Case{false, "user.zhengWuLing.num", 1},
             Case{false, "user.jingYingLing.num", 1},
             Case{false, "user.jingYingLing.jyid", 0},
             Case{false, "user.resetImage.sex", 1},
             Case{false, "user.resetImage.job", 1},
             Case{false, "item.useitem.count", 0},
             Case{false, "item.useforhero.count", 0},
             Case{false, "guide.setUinfo.sex", 0},
         }) {
        // `numberAt` also fails the case if the field holds a text. A wrong number is reported
        // with its path and the loop goes on.
        EXPECT_EQ(numberAt(c.state ? sc.root() : cs.root(), c.path), c.number) << c.path;
    }
    // Texts, and numbers where a text might be expected (and the other way round).
    EXPECT_EQ(textAt(sc.root(), "loginMod.loginAccount.num1"), "");
    EXPECT_EQ(textAt(sc.root(), "loginMod.loginAccount.token"), "");
    EXPECT_EQ(textAt(cs.root(), "login.loginAccount.openkey"), "");
    // A number in spite of its name; `textAt` would throw here.
    EXPECT_EQ(numberAt(sc.root(), "user.fuser.clubname"), 0);
    EXPECT_EQ(textAt(sc.root(), "derail.list.switch"), "");
    EXPECT_EQ(textAt(sc.root(), "club.uidLog.kill"), "");
    EXPECT_EQ(textAt(sc.root(), "club.clubKuaWin.fname"), "");
    EXPECT_EQ(textAt(sc.root(), "fuli.wxqq.wx.num"), "");
    // The same key can hold different kinds of value. "items" is the number 0 in this prototype
    // but an ItemInfo record in the "penalize.shop" one.
    EXPECT_EQ(numberAt(sc.root(), "xianshi.goeat.list.$prototype.items"), 0);
    EXPECT_EQ(recordAt(sc.root(), "penalize.shop.$prototype.items").type(), "ItemInfo");
    EXPECT_EQ(recordAt(sc.root(), "penalize.shop.$prototype.need").type(), "ItemInfo");
    // Likewise "need" is a plain number here and a record in "penalize.shop".
    EXPECT_EQ(numberAt(sc.root(), "penalize.exchange.list.$prototype.need"), 0);
}

TEST(DataModel, SonStateIsTheFirstMemberOfSomState) {
    auto sc = orvel().sc.new_();
    const Record& son = arrayAt(sc.root(), "son.sonList").prototype();
    // An enum field holds a member: a pointer to its enumeration and a position within it. It is
    // neither a number nor a text, so `numberAt` and `textAt` would both throw on it.
    auto state = std::get<EnumMember>(*son.find("state"));
    EXPECT_EQ(state.enumeration->name(), "orvel.SomState");
    // Positions count from 1, not 0. Position 1 is therefore "tName", and with 10 members the last
    // one, "huen", is at 10.
    EXPECT_EQ(state.position, 1);
    EXPECT_EQ(state.name(), "tName");
    EXPECT_EQ(state.enumeration->size(), 10u);
    EXPECT_EQ(state.enumeration->memberName(10), "huen");
    // FourEp and fourEps are two separate types, one for the son and one for the spouse, and must
    // not be merged because of their like names.
    EXPECT_EQ(recordAt(son, "ep").type(), "FourEp");
    EXPECT_EQ(recordAt(son, "spouse.ep").type(), "fourEps");
}

TEST(DataModel, ThreeEnumsMadeInOrderWithTheirMembers) {
    using Members = std::vector<std::string_view>;
    auto decls = orvel::data::enumDecls();
    // Fatal, since the fixed indexes 0 to 2 below would run past a shorter list. The order of the
    // declarations is part of what is checked.
    ASSERT_EQ(decls.size(), 3u);
    EXPECT_EQ(decls[0].name, "orvel.ErrorCode");
    EXPECT_EQ(Members(decls[0].members.begin(), decls[0].members.end()),
              (Members{"noNum", "noFood"}));
    EXPECT_EQ(decls[1].name, "orvel.ServerState");
    EXPECT_EQ(Members(decls[1].members.begin(), decls[1].members.end()),
              (Members{"no", "normal", "crowded", "full", "line", "new", "bloken"}));
    EXPECT_EQ(decls[2].name, "orvel.SomState");
    EXPECT_EQ(Members(decls[2].members.begin(), decls[2].members.end()),
              (Members{"tName", "baby", "Child", "Student", "loser", "request", "pass", "timeout",
                       "ok", "huen"}));
    // The enum a tree holds is the one made from that declaration.
    auto sc = orvel().sc.new_();
    const auto* somState =
        std::get<EnumMember>(*arrayAt(sc.root(), "son.sonList").prototype().find("state"))
            .enumeration;
    // The sizes must agree before the loop uses the enumeration's size to index the declared
    // members.
    ASSERT_EQ(somState->size(), decls[2].members.size());
    // The two sides count differently: `memberName` starts at 1 and the declared list at 0, so
    // name 1 is compared with member 0 and name 10 with member 9.
    for (int i = 1; i <= static_cast<int>(somState->size()); ++i)
        EXPECT_EQ(somState->memberName(i), decls[2].members[static_cast<std::size_t>(i - 1)]);
}

TEST(DataModel, TheThreeFormsOfACommandWithoutParametersStayDistinct) {
    auto cs = orvel().cs.new_();
    // Code that reads commands cannot use one test for "no parameters": "user.pve" holds a record
    // of type Null without fields, while "hunt.hunt" holds the text "NULL".
    const Value pve = at(cs.root(), "user.pve");
    const Value hunt = at(cs.root(), "hunt.hunt");
    const Value rwd = at(cs.root(), "huodong.hd280Rwd");
    // Fatal so that the `std::get<Record*>` calls below are reached only when the value really is
    // a record.
    ASSERT_TRUE(std::holds_alternative<Record*>(pve));
    EXPECT_EQ(std::get<Record*>(pve)->type(), "Null");
    EXPECT_EQ(std::get<Record*>(pve)->size(), 0u);
    EXPECT_EQ(std::get<std::string_view>(hunt), "NULL");
    EXPECT_EQ(std::get<std::string_view>(rwd), "");
    EXPECT_EQ(textAt(cs.root(), "club.transList"), "NULL");
    EXPECT_EQ(textAt(cs.root(), "shop.shoplist"), "NULL");
    // A parameter record whose one field holds Null is not Null itself.
    EXPECT_EQ(recordAt(cs.root(), "mail.getMail").type(), "GmType");
    // The outer record is a normal GmType, and only its "mid" holds Null. The same key under
    // "mail.delMails" is the number 0, so the two "mid" fields cannot be read alike.
    EXPECT_EQ(recordAt(cs.root(), "mail.getMail.mid").type(), "Null");
    EXPECT_EQ(numberAt(cs.root(), "mail.delMails.mid"), 0);
    EXPECT_EQ(recordAt(cs.root(), "club.clubRand.CRand").type(), "Null");
}

TEST(DataModel, FieldsOfOneTypeHoldSeparateRecords) {
    auto cs = orvel().cs.new_();
    // Comparing addresses shows that the two fields hold different records; the write of 9 below
    // then shows that it does not reach the other one.
    EXPECT_NE(&recordAt(cs.root(), "silkroad.play"), &recordAt(cs.root(), "silkroad.rootPlay"));
    recordAt(cs.root(), "silkroad.play").set("gid", 9.0);
    EXPECT_EQ(numberAt(cs.root(), "silkroad.rootPlay.gid"), 0);
    // The key and the type name differ here: "kuaPKzr" is built from CSkuaPKBack, yet keeps a
    // record apart from the one under "kuaPKBack".
    EXPECT_EQ(recordAt(cs.root(), "club.kuaPKzr").type(), "CSkuaPKBack");
    EXPECT_NE(&recordAt(cs.root(), "club.kuaPKzr"), &recordAt(cs.root(), "club.kuaPKBack"));
    auto sc = orvel().sc.new_();
    // The same check across two features of the state tree: the "pass" set under "taofa" must
    // leave the one under "trade" at 0.
    recordAt(sc.root(), "taofa.win").set("pass", 3.0);
    EXPECT_EQ(numberAt(sc.root(), "trade.win.pass"), 0);
    EXPECT_NE(&recordAt(sc.root(), "xghuodong.cfg"), &recordAt(sc.root(), "penalize.cfg"));
}

TEST(DataModel, RecordsHoldExactlyTheirDeclaredKeys) {
    auto sc = orvel().sc.new_();
    auto cs = orvel().cs.new_();
    EXPECT_EQ(recordAt(sc.root(), "club.clubKuapklog.$prototype.in").type(), "SCinandpk");
    EXPECT_EQ(recordAt(sc.root(), "wordboss.ge2dan").find("bo"), nullptr);
    // Keys are case-sensitive, and these two differ in one letter only: "g2dKill" inside "win" is
    // a record, while "g2dkill" one level up is an array.
    EXPECT_EQ(recordAt(sc.root(), "wordboss.win.g2dKill").type(), "GerdanKillWin");
    EXPECT_TRUE(std::holds_alternative<Array*>(at(sc.root(), "wordboss.g2dkill")));
    EXPECT_NE(recordAt(sc.root(), "hunt.firstScore").find("Score"), nullptr);
    EXPECT_EQ(recordAt(sc.root(), "hunt.firstScore").find("score"), nullptr);
    EXPECT_EQ(recordAt(sc.root(), "trade").type(), "SC_Trade");
    EXPECT_EQ(recordAt(sc.root(), "jingYing").type(), "SC_JyngYing");
    EXPECT_EQ(sc.root().find("silkroad"), nullptr);
    EXPECT_EQ(recordAt(cs.root(), "silkroad").type(), "CS_Trade");
    EXPECT_EQ(cs.root().find("trade"), nullptr);

    const Record& club = recordAt(sc.root(), "club");
    int records = 0, keyed = 0;
    for (const auto& f : club.fields()) {
        // Each bool adds 0 or 1. The 12 records and 11 keyed arrays make up all 23 fields, so the
        // club record directly holds no unkeyed array, number or text.
        records += std::holds_alternative<Record*>(f.value);
        if (auto* a = std::get_if<Array*>(&f.value)) keyed += (*a)->keyed();
    }
    EXPECT_EQ(club.size(), 23u);
    EXPECT_EQ(records, 12);
    EXPECT_EQ(keyed, 11);

    const Record& huodong = recordAt(cs.root(), "huodong");
    int params = 0, empty = 0;
    for (const auto& f : huodong.fields()) {
        // The same kind of sum: 82 parameter records and 6 empty texts account for all 88 fields,
        // so no field holds the text "NULL" or a number.
        params += std::holds_alternative<Record*>(f.value);
        if (auto* t = std::get_if<std::string_view>(&f.value)) empty += t->empty();
    }
    EXPECT_EQ(huodong.size(), 88u);
    EXPECT_EQ(params, 82);
    EXPECT_EQ(empty, 6);
    for (auto missing : {"hd281Info", "hd281Rwd", "hd250Rwd", "hd257Rwd"})
        EXPECT_EQ(huodong.find(missing), nullptr) << missing;
}

// What one tree holds, found by walking it.
struct Census {
    // `records` counts places, with the root and the prototypes included, while `types` keeps each
    // type name once. `depth` is the deepest level reached, the root being level 1.
    std::size_t records = 0, arrays = 0, enums = 0;
    int depth = 0;
    std::set<std::string_view> types;
};
Census census(const Record& root) {
    Census c;
    forEachRecord(root, [&](const Record& r, int depth) {
        ++c.records;
        c.types.insert(r.type());
        c.depth = std::max(c.depth, depth);
        for (const auto& f : r.fields()) {
            c.arrays += std::holds_alternative<Array*>(f.value);
            c.enums += std::holds_alternative<EnumMember>(f.value);
        }
    });
    return c;
}

TEST(DataModel, TreeSizes) {
    auto sc = orvel().sc.new_();
    Census s = census(sc.root());
    // Of these 769 records, 302 are array prototypes. One more is the root, which leaves 466 held
    // directly by a field. A change to a type used in many places moves this total by more than
    // one.
    EXPECT_EQ(s.records, 769u);
    EXPECT_EQ(s.types.size(), 279u);
    EXPECT_EQ(s.arrays, 302u);  // one prototype each
    EXPECT_EQ(s.depth, 6);
    EXPECT_EQ(s.enums, 1u);
    // One of the deepest paths: root 1, nationalDay 2, cfg 3, rwd 4, the prototype of club 5, rand
    // 6.
    EXPECT_EQ(recordAt(sc.root(), "nationalDay.cfg.rwd.club.$prototype.rand").type(), "srand");
    EXPECT_EQ(sc.root().size(), 45u);

    auto cs = orvel().cs.new_();
    Census c = census(cs.root());
    EXPECT_EQ(c.records, 385u);
    EXPECT_EQ(c.types.size(), 158u);
    EXPECT_EQ(c.arrays, 0u);
    EXPECT_EQ(c.depth, 4);
    EXPECT_EQ(c.enums, 0u);
    EXPECT_EQ(cs.root().size(), 32u);

    std::vector<std::string_view> both;
    // `set_intersection` needs both ranges sorted, which a `std::set` guarantees. The result is in
    // the same order, with capitals before small letters, so "wifeId" comes last.
    std::set_intersection(s.types.begin(), s.types.end(), c.types.begin(), c.types.end(),
                          std::back_inserter(both));
    EXPECT_EQ(both, (std::vector<std::string_view>{"SonId", "UserGuide", "wifeId"}));
}

TEST(DataModel, ReservedWordsAndOddSpellingsAreOrdinaryKeys) {
    auto sc = orvel().sc.new_();
    EXPECT_NE(recordAt(sc.root(), "derail.list").find("switch"), nullptr);
    // The key has three r's in a row and is kept as spelled. The last check of this test makes
    // sure that no field named "error" stands beside it.
    EXPECT_EQ(recordAt(sc.root(), "system.errror").type(), "errrMsg");
    EXPECT_NE(recordAt(sc.root(), "user.win.pvewin").find("deil"), nullptr);
    EXPECT_EQ(recordAt(sc.root(), "system").find("error"), nullptr);
}

TEST(DataModel, CommandsWithoutParametersHoldTheirOwnEmptyRecords) {
    auto cs = orvel().cs.new_();
    const Record& user = recordAt(cs.root(), "user");
    std::set<const Record*> nulls;
    for (const auto& f : user.fields()) {
        // `std::get` throws on any other kind, so the loop also requires that each field of the
        // user commands is a record.
        const Record& param = *std::get<Record*>(f.value);
        if (param.type() == "Null") {
            EXPECT_EQ(param.size(), 0u) << f.key;
            // The set holds addresses, so two commands sharing one Null record would bring the
            // count below 10.
            nulls.insert(&param);
        }
    }
    EXPECT_EQ(nulls.size(), 10u);  // ten commands, ten separate records
    EXPECT_EQ(recordAt(cs.root(), "user.pve").type(), "Null");
    const Record& guide = recordAt(cs.root(), "guide.guide");
    EXPECT_EQ(guide.type(), "UserGuide");
    // UserGuide is one of the types found in both trees. The flavour comes from the tree being
    // built: lite here, data in the state tree.
    EXPECT_EQ(guide.flavour(), Flavour::lite);
    EXPECT_EQ(guide.size(), 4u);
}

TEST(DataModel, TwoMessageWindowsWithEightRecordsEach) {
    auto sc = orvel().sc.new_();
    const Record& a = recordAt(sc.root(), "msgwin");
    const Record& b = recordAt(sc.root(), "recode.exchange");
    EXPECT_NE(&a, &b);
    for (const Record* w : {&a, &b}) {
        int records = 0;
        // The walk starts with the window itself, so 8 means the window and 7 records below it.
        // Equal counts show that the window under "recode.exchange" is built as fully as the one
        // at the root.
        forEachRecord(*w, [&](const Record&, int) { ++records; });
        EXPECT_EQ(w->type(), "SC_MsgWin");
        EXPECT_EQ(records, 8);
    }
}

}  // namespace
