// The shipped files of skin/auto and skin/auto2: the fixed rows, row counts, indexes and the
// shapes that consumers rely on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "designtables/designtables.h"
#include "designtables/json.h"

namespace dt = orvel::designtables;

namespace {

// A row as JSON, for comparing whole rows with what the game design fixes.
using dt::to_json;

// The fixture holds no state. Its static helpers load a file on demand, so tests depend neither on
// each other nor on the order they run in.
class Tables : public testing::Test {
  protected:
    // The store is a local that ends with the call; the returned shared_ptr is what keeps the file
    // alive afterwards. Callers that take tables or rows from the file therefore keep the pointer
    // in a variable for as long as they use them.
    static std::shared_ptr<const dt::DesignTableFile> open(const char* subject,
                                                           dt::TableSet set = dt::TableSet::Base) {
        dt::DesignTableStore store(ORVEL_SKIN_DIR, set);
        return store.open(subject);
    }
    // `pos` is a zero-based position and not an id: in smallPve, position 0 holds the row with id
    // 1. The whole row is converted, so a comparison with it also fails on a field that is missing
    // or unexpected.
    static nlohmann::json row(const dt::DesignTableFile& f, const char* table, std::int64_t pos) {
        return to_json(f.table(table).at(pos));
    }
    // Each key is copied into a string of its own, so the list stays usable whatever happens to
    // the file.
    static std::vector<std::string> root_names(const dt::DesignTableFile& f) {
        std::vector<std::string> names;
        for (const auto& m : f.root().as_map()) names.emplace_back(m.key);
        return names;
    }
};

// The amount of a reward as the files store it, in text form. CampaignStages uses it in two ways:
// as the raw text in a row, and evaluated with a value for e2.
const char* kFormula = "$e2*0.12497+1000";

// The two entries differ in shape on purpose: the first has a formula under `type` and no `count`,
// the second a plain `count` and no `type`. Every stage row that CampaignStages compares in full
// carries this same list.
nlohmann::json stage_rwd() {
    return nlohmann::json::array(
        {{{"itemid", 2}, {"type", kFormula}}, {{"itemid", 5}, {"count", 5}}});
}

}  // namespace

// The variant pass matters for the subjects without a file in auto2 as well: those have to open
// through the fallback to auto.
TEST_F(Tables, EveryFileOfBothSetsOpens) {
    const char* subjects[] = {
        "achievement",  "hero",      "mainTask", "pve",        "story",   "boss",     "child",
        "coreLanguage", "dailyTask", "feast",    "government", "guide",   "guidesay", "help",
        "hunt",         "item",      "look",     "player",     "qiandao", "school",   "silkroad",
        "taofa",        "union",     "vip",      "wife",       "yamen",   "zw"};
    for (auto set : {dt::TableSet::Base, dt::TableSet::Variant}) {
        dt::DesignTableStore store(ORVEL_SKIN_DIR, set);
        for (const char* s : subjects) {
            auto f = store.open(s);
            // A file that opens but holds an empty root map counts as a failure too.
            EXPECT_FALSE(f->root().as_map().empty()) << s;
        }
    }
}

TEST_F(Tables, RootMapsAndRowCounts) {
    auto ach = open("achievement");
    // The matcher is exact in both directions, so an added root map fails as well as a missing
    // one; only their order is free.
    EXPECT_THAT(root_names(*ach),
                testing::UnorderedElementsAre("achieveName", "achieve", "achieveName_index",
                                              "achieve_index"));
    EXPECT_EQ(ach->table("achieveName").size(), 22u);
    EXPECT_EQ(ach->table("achieve").size(), 1099u);
    auto task = open("mainTask");
    EXPECT_THAT(root_names(*task), testing::UnorderedElementsAre("mainTask", "mainTask_index"));
    EXPECT_EQ(task->table("mainTask").size(), 415u);
    // The two sets may differ in values but not in shape, so the same row counts are required of
    // both.
    for (auto set : {dt::TableSet::Base, dt::TableSet::Variant}) {
        auto hero = open("hero", set);
        EXPECT_EQ(hero->table("nobility").size(), 7u);
        EXPECT_EQ(hero->table("pkSkill").size(), 8u);
        EXPECT_EQ(hero->table("epSkill").size(), 101u);
        auto pve = open("pve", set);
        EXPECT_EQ(pve->table("smallPve").size(), 8000u);
        EXPECT_EQ(pve->table("bigPve").size(), 200u);
        // The pointers refer to tables inside `hero` and `pve`, which stay in scope for the whole
        // loop.
        for (const auto* t :
             {&hero->table("nobility"), &hero->table("pkSkill"), &hero->table("epSkill"),
              &pve->table("smallPve"), &pve->table("bigPve")}) {
            // Without an index, an id has to be turned into a position by arithmetic: by_id(8000)
            // on smallPve must give the row at 7999.
            EXPECT_EQ(t->index(), nullptr);
            EXPECT_TRUE(t->keyed_by_position()) << t->name();
        }
    }
    EXPECT_EQ(open("story")->table("story").size(), 1136u);
}

// The first two loops look only at the path that the store would choose for a subject. The last
// check opens a file and reads a value from it.
TEST_F(Tables, VariantSetServesHeroPveAndGovernmentOnly) {
    dt::DesignTableStore store(ORVEL_SKIN_DIR, dt::TableSet::Variant);
    const std::string skin = ORVEL_SKIN_DIR;
    for (const char* s : {"hero", "pve", "government"})
        EXPECT_EQ(store.file_for(s),
                  std::filesystem::path(skin) / "auto2" / (std::string(s) + ".json"));
    for (const char* s : {"achievement", "mainTask", "story", "item"})
        EXPECT_EQ(store.file_for(s),
                  std::filesystem::path(skin) / "auto" / (std::string(s) + ".json"));
    // This value tells the sets apart, since the base has 3300000000 in the same place. Both
    // exceed the range of a 32-bit int, hence the LL suffix.
    EXPECT_EQ(store.open("pve")->table("bigPve").at(199).find("hp")->whole(), 15570000000LL);
}

TEST_F(Tables, CampaignStages) {
    // The first four stages are the same in both sets, so these arrays serve both passes. The
    // `ep1` steps are uneven (2, 2, 1), which is why the values are listed and not computed.
    const char* labels[] = {"刺客", "家仆", "伙计", "官兵"};
    const int army[] = {800, 808, 816, 824};
    const int ep1[] = {80, 82, 84, 85};
    for (auto set : {dt::TableSet::Base, dt::TableSet::Variant}) {
        auto pve = open("pve", set);
        for (int i = 0; i < 4; ++i) {
            // For i = 0 this expects _id 0, id 1 and action "npc1": the position counts from 0,
            // while id, sindex, index and the action's number count from 1.
            EXPECT_EQ(row(*pve, "smallPve", i),
                      (nlohmann::json{{"_id", i},
                                      {"id", i + 1},
                                      {"bmap", 1},
                                      {"mmap", 1},
                                      {"sindex", i + 1},
                                      {"name", labels[i]},
                                      {"index", i + 1},
                                      {"action", "npc" + std::to_string(i + 1)},
                                      {"army", army[i]},
                                      {"ep1", ep1[i]},
                                      {"guan", 0},
                                      {"rwd", stage_rwd()}}));
        }
        // By the last stage the sets have moved far apart, but only in `army` and `ep1`; the other
        // fields of this row are shared.
        bool variant = set == dt::TableSet::Variant;
        EXPECT_EQ(row(*pve, "smallPve", 7999),
                  (nlohmann::json{{"_id", 7999},
                                  {"id", 8000},
                                  {"bmap", 200},
                                  {"mmap", 1000},
                                  {"sindex", 8},
                                  {"name", "家仆"},
                                  {"index", 2},
                                  {"action", "npc2"},
                                  {"army", variant ? 174687810000LL : 16654000LL},
                                  {"ep1", variant ? 17196533314LL : 1798632LL},
                                  {"guan", 0},
                                  {"rwd", stage_rwd()}}));
        // Row by id is row id - 1; the first reward entry's amount comes from the formula.
        const dt::Row& stage = pve->table("smallPve").by_id(8000);
        EXPECT_EQ(stage.find("sindex")->whole(), 8);
        const auto& rwd = stage.find("rwd")->as_list();
        // An absent field is reported as a null pointer, not as a zero or an empty value, so
        // callers have to test for it before they read.
        EXPECT_EQ(rwd[0].find("count"), nullptr);
        EXPECT_EQ(rwd[1].find("type"), nullptr);
        // ItemInfo lists kind, count and id in that order. The entry names no kind, so 1 is filled
        // in, and with e2 = 0 only the constant 1000 of the formula remains.
        EXPECT_EQ(dt::to_item_info(rwd[0], {{"e2", 0}}), (dt::ItemInfo{1, 1000, 2}));
        // 100000 * 0.12497 = 12497, and adding 1000 gives 13497.
        EXPECT_EQ(dt::to_item_info(rwd[0], {{"e2", 100000}}), (dt::ItemInfo{1, 13497, 2}));
        // An entry with a plain count needs no variables, so the second argument can be left out.
        EXPECT_EQ(dt::to_item_info(rwd[1]), (dt::ItemInfo{1, 5, 5}));
    }
}

TEST_F(Tables, ChapterBosses) {
    auto base = open("pve");
    auto variant = open("pve", dt::TableSet::Variant);
    // These are copies, so erasing fields from them below leaves the loaded tables as they were.
    nlohmann::json first = row(*base, "bigPve", 0);
    nlohmann::json last = row(*base, "bigPve", 199);
    // The comma joins both erasures into one loop body. With `name` and `msg` gone, the
    // comparisons below fix every other field of the two rows.
    for (const char* k : {"name", "msg"}) first.erase(k), last.erase(k);
    EXPECT_EQ(first, (nlohmann::json{{"_id", 0},
                                     {"id", 1},
                                     {"bossname", "管家"},
                                     {"index", 2},
                                     {"poto", 2},
                                     {"hp", 15000},
                                     {"level", 0},
                                     {"back", 1},
                                     {"point", {350, 660}},
                                     {"bossStoryId", 1000}}));
    // This row has no `bossStoryId`, unlike the first one. The field is optional, and the loop
    // over the bosses below has to allow for that.
    EXPECT_EQ(last, (nlohmann::json{{"_id", 199},
                                    {"id", 200},
                                    {"bossname", "官兵"},
                                    {"index", 4},
                                    {"poto", 4},
                                    {"hp", 3300000000LL},
                                    {"level", 0},
                                    {"back", 8},
                                    {"point", {450, 650}}}));
    EXPECT_THAT(std::string(base->table("bigPve").at(199).find("msg")->as_text()),
                testing::StartsWith("【"));
    // The variant differs from the base in the hp of the last chapter only, of these two rows.
    nlohmann::json vlast = row(*variant, "bigPve", 199);
    // After the differing hp is checked, the base value is put in its place so that the rest of
    // the row can be compared at once. The base row is read afresh because `last` has lost its
    // name and msg.
    EXPECT_EQ(vlast["hp"], 15570000000LL);
    vlast["hp"] = 3300000000LL;
    EXPECT_EQ(vlast, row(*base, "bigPve", 199));
    EXPECT_EQ(row(*variant, "bigPve", 0), row(*base, "bigPve", 0));
    // Every boss story is a line of the story table (chapter 1's is 1000).
    auto story = open("story");
    EXPECT_NE(story->table("story").find_by_id(1000), nullptr);
    for (const auto* pve : {base.get(), variant.get()}) {
        // Both sets are walked, as each has its own bigPve table while they share one story table.
        for (const dt::Row& boss : pve->table("bigPve").rows()) {
            if (const dt::Value* id = boss.find("bossStoryId")) {
                // value() throws if the id is not a whole number, so a malformed id fails the test
                // and is not skipped.
                EXPECT_NE(story->table("story").find_by_id(id->whole().value()), nullptr)
                    << id->as_number();
            }
        }
    }
}

TEST_F(Tables, LateValuesSteeperInTheVariantSet) {
    auto base = open("pve");
    auto variant = open("pve", dt::TableSet::Variant);
    for (const char* field : {"army", "ep1"}) {
        // The running values start again for each field, because the end of `army` says nothing
        // about the start of `ep1`.
        double prev_b = 0, prev_v = 0;
        for (const dt::Row& r : base->table("smallPve").rows()) {
            double b = r.find(field)->as_number();
            // The variant row is found through the base row's `_id`, which equals its position, so
            // both values belong to the same stage.
            double v = variant->table("smallPve")
                           .at(r.find("_id")->whole().value())
                           .find(field)
                           ->as_number();
            // Equal neighbours are allowed; only a fall is an error. Since the values do not fall,
            // the last row holds the largest, 174687810000 for the variant's army, which a double
            // represents exactly.
            EXPECT_GE(b, prev_b);
            EXPECT_GE(v, prev_v);
            EXPECT_GE(v, b);
            prev_b = b, prev_v = v;
        }
    }
}

TEST_F(Tables, ServantGrowth) {
    for (auto set : {dt::TableSet::Base, dt::TableSet::Variant}) {
        auto hero = open("hero", set);
        const char* names[] = {"布衣", "男爵", "子爵", "伯爵", "侯爵", "公爵", "王爵"};
        for (int i = 0; i < 7; ++i) {
            // Both limits grow by 50 per rank: from 100 and 50 at i = 0 to 400 and 350 at i = 6.
            nlohmann::json want{{"_id", i},
                                {"id", i + 1},
                                {"name", names[i]},
                                {"max_level", 100 + 50 * i},
                                {"maxeplv", 50 + 50 * i}};
            // The highest rank has nothing to advance to, so both fields are left out of its row.
            // The rank before it, i = 5, expects zzexp 1200 and need 175, 176, 177.
            if (i < 6) {
                want["zzexp"] = 200 * (i + 1);
                want["need"] = {160 + 3 * i, 161 + 3 * i, 162 + 3 * i};
            }
            EXPECT_EQ(row(*hero, "nobility", i), want);
        }
        const dt::Row& top = hero->table("nobility").by_id(7);
        EXPECT_EQ(top.find("need"), nullptr);
        EXPECT_EQ(top.find("zzexp"), nullptr);

        EXPECT_EQ(row(*hero, "pkSkill", 0), (nlohmann::json{{"_id", 0},
                                                            {"id", 1},
                                                            {"name", "辩才"},
                                                            {"comm", "暴击概率"},
                                                            {"condition", "%d技能经验"},
                                                            {"type", 1},
                                                            {"upItem", nlohmann::json::array()},
                                                            {"maxLevel", 100},
                                                            {"upgrade", 35},
                                                            {"up", 1},
                                                            {"base", 0}}));
        // The name is checked by its length alone and then removed, so that the rest of the row
        // can be compared whole. The size is in bytes: 4 characters of 3 bytes each in UTF-8 make
        // 12.
        nlohmann::json last = row(*hero, "pkSkill", 7);
        EXPECT_EQ(last["name"].get<std::string>().size(), 4u * 3);  // four characters
        last.erase("name");
        EXPECT_EQ(last, (nlohmann::json{{"_id", 7},
                                        {"id", 8},
                                        {"comm", "全属性加成"},
                                        {"condition", "匈奴王头颅(%d/1)"},
                                        {"type", 3},
                                        {"upItem", {{{"kind", 1}, {"count", 1}, {"id", 112}}}},
                                        {"maxLevel", 20},
                                        {"upgrade", 500},
                                        {"up", 1},
                                        {"base", 0}}));
        // An empty `upItem` list converts to an empty vector and is not an error. The row with id
        // 1 is the one at position 0, whose empty list is checked above.
        EXPECT_TRUE(dt::to_item_infos(*hero->table("pkSkill").by_id(1).find("upItem")).empty());
        EXPECT_EQ(dt::to_item_infos(*hero->table("pkSkill").by_id(8).find("upItem")),
                  (std::vector<dt::ItemInfo>{{1, 1, 112}}));

        EXPECT_EQ(
            row(*hero, "epSkill", 0),
            (nlohmann::json{{"_id", 0}, {"sid", 1}, {"name", "强身术"}, {"ep", 1}, {"star", 1}}));
        EXPECT_EQ(row(*hero, "epSkill", 100),
                  (nlohmann::json{
                      {"_id", 100}, {"sid", 101}, {"name", "金屋藏娇"}, {"ep", 4}, {"star", 7}}));
        // The rows of this table carry `sid` in place of `id`. The lookup below can therefore not
        // rest on an `id` field: 101 has to lead to position 100 by arithmetic.
        for (const dt::Row& r : hero->table("epSkill").rows()) EXPECT_EQ(r.find("id"), nullptr);
        EXPECT_EQ(hero->table("epSkill").by_id(101).find("_id")->whole(), 100);
    }
}

TEST_F(Tables, MainTasks) {
    auto f = open("mainTask");
    const dt::Table& tasks = f->table("mainTask");
    // `set` is a vector because its length varies with the task: one number for most of the rows
    // below, a pair for tasks 4 and 5.
    struct Fixed {
        int id, type;
        std::vector<int> set;
        int item, count;
        const char *jump, *val;
    };
    const Fixed fixed[] = {
        {1, 1, {3}, 2, 100000, "view", "game.huaan.HuaanView"},
        {2, 2, {3}, 3, 100000, "view", "game.huaan.HuaanView"},
        {3, 3, {3}, 4, 100000, "view", "game.huaan.HuaanView"},
        {4, 4, {1, 10}, 2, 100000, "command", "game.player.PlayerCommand.servant"},
        {5, 4, {2, 10}, 2, 100000, "command", "game.player.PlayerCommand.servant"},
        {415, 8, {2000000}, 77, 1, "command", "game.player.PlayerCommand.servant"},
    };
    for (const Fixed& t : fixed) {
        // `r` is not const, so reading a key that is absent yields a null. A missing field then
        // shows up as a failed comparison and not as an undefined access.
        nlohmann::json r = to_json(tasks.by_id(t.id));
        EXPECT_EQ(r["_id"], t.id - 1);
        EXPECT_EQ(r["type"], t.type);
        EXPECT_EQ(r["set"], nlohmann::json(t.set));
        EXPECT_EQ(r["rwd"], (nlohmann::json{{{"id", t.item}, {"count", t.count}}}));
        EXPECT_EQ(r["jumpTo"], (nlohmann::json{{"type", t.jump}, {"val", t.val}}));
        EXPECT_TRUE(r["msg"].is_string() && r["name"].is_string());
    }
    // This reward names its item `id`, where the stage rewards use `itemid`. Both spellings have
    // to convert, and the kind is again filled in as 1.
    EXPECT_EQ(dt::to_item_info(tasks.by_id(415).find("rwd")->as_list()[0]),
              (dt::ItemInfo{1, 1, 77}));
    const dt::Index& index = f->index("mainTask_index");
    EXPECT_EQ(index.size(), 415u);
    // Together with the size, this loop fixes the index completely: 415 entries, each id n at
    // position n - 1, with no gap and no extra key.
    for (std::int64_t n = 1; n <= 415; ++n) EXPECT_EQ(index.find(n), std::size_t(n - 1));
    // Ids just outside either end give an empty result and do not throw.
    EXPECT_EQ(index.find(0), std::nullopt);
    EXPECT_EQ(index.find(416), std::nullopt);
}

TEST_F(Tables, Achievements) {
    auto f = open("achievement");
    const char* titles[] = {"累计登录天数", "官品等级",     "累计势力",       "累计门客数量",
                            "关卡胜利次数", "经营商产次数", "经营农产次数",   "招募士兵次数",
                            "处理政务次数", "VIP等级",      "衙门出战次数",   "书院学习次数",
                            "惩戒犯人次数", "累计红颜数量", "随机传唤次数",   "累计寻访次数",
                            "累计子嗣数量", "累计联姻次数", "匈奴王击杀次数", "帮会建设次数",
                            "围剿胜利次数", "宴会赴宴次数"};
    // The position of the last row of each category. A category starts right after the one before
    // it ends, so category 2 covers positions 30 to 46, which is 17 rows. The final 1098 is the
    // last of the 1099 rows.
    const int last[] = {29,  46,  106, 158, 358, 398, 438, 478, 518, 527, 567,
                        627, 667, 692, 732, 772, 812, 852, 868, 898, 998, 1098};
    const dt::Table& names = f->table("achieveName");
    const dt::Table& steps = f->table("achieve");
    int first = 0;
    for (int c = 1; c <= 22; ++c) {
        EXPECT_EQ(names.by_id(c).find("title")->as_text(), titles[c - 1]);
        EXPECT_EQ(names.by_id(c).find("_id")->whole(), c - 1);
        // Many rows share one category id, and the index keeps the position of the last of them. A
        // lookup by id alone therefore gives a category's final step; category() is the way to get
        // them all.
        EXPECT_EQ(f->index("achieve_index").find(c), std::size_t(last[c - 1]));
        auto rows = steps.category(c);
        // This has to be an ASSERT, since front() below needs at least one row. Category 1 gives
        // 29 - 0 + 1 = 30.
        ASSERT_EQ(rows.size(), std::size_t(last[c - 1] - first + 1)) << c;
        EXPECT_EQ(rows.front().find("_id")->whole(), first);
        // The threshold starts at 0 for each category, so the first step must need more than
        // nothing and each later one more than the step before it.
        double need = 0;
        for (std::size_t s = 0; s < rows.size(); ++s) {
            EXPECT_EQ(rows[s].find("id")->whole(), c);
            // Steps are numbered from 1 within their own category, so `rid` is not unique across
            // the table.
            EXPECT_EQ(rows[s].find("rid")->whole(), std::int64_t(s + 1));
            EXPECT_GT(rows[s].find("need")->as_number(), need);
            need = rows[s].find("need")->as_number();
            for (const auto& item : dt::to_item_infos(*rows[s].find("rwd")))
                EXPECT_EQ(item.kind, 1);
        }
        first = last[c - 1] + 1;
    }
    // Worked from the positions above: 527 - 518 = 9 and 358 - 158 = 200.
    EXPECT_EQ(steps.category(10).size(), 9u);
    EXPECT_EQ(steps.category(5).size(), 200u);
    EXPECT_EQ(steps.by_id(1).find("_id")->whole(), 29);  // the last step of category 1
    EXPECT_EQ(row(*f, "achieve", 0),
              (nlohmann::json{{"_id", 0},
                              {"id", 1},
                              {"rid", 1},
                              {"need", 1},
                              {"rwd",
                               {{{"itemid", 65}, {"kind", 1}, {"count", 1}},
                                {{"itemid", 66}, {"kind", 1}, {"count", 1}}}}}));
    EXPECT_EQ(row(*f, "achieve", 1098),
              (nlohmann::json{{"_id", 1098},
                              {"id", 22},
                              {"rid", 100},
                              {"need", 750},
                              {"rwd", {{{"itemid", 81}, {"kind", 1}, {"count", 5}}}}}));
}

TEST_F(Tables, StoryLines) {
    auto f = open("story");
    const dt::Table& story = f->table("story");
    struct Case {
        std::int64_t id, pos;
    };
    // Ids follow positions only at the start: 812 is at 811, but 101075 is at 1038. No fixed
    // offset fits the whole table, so lookups by id have to go through the index.
    for (Case c :
         {Case{1, 0}, Case{812, 811}, Case{101075, 1038}, Case{101099, 1062}, Case{200004, 1135}})
        EXPECT_EQ(story.by_id(c.id).find("_id")->whole(), c.pos) << c.id;
    // Taking an id for a position fails: there is no row 101075.
    EXPECT_EQ(story.find_at(101075), nullptr);
    // There are 1136 rows, so position 813 exists while id 813 does not. A lookup that fell back
    // to the position would wrongly return a row here.
    EXPECT_EQ(story.find_by_id(813), nullptr);

    nlohmann::json first = row(*f, "story", 0);
    // The text is copied out before it is erased, because its ending is checked after the row
    // comparison.
    std::string txt = first["txt"];
    first.erase("txt");
    EXPECT_EQ(first, (nlohmann::json{{"_id", 0},
                                     {"id", 1},
                                     {"bg", "assetsRes/res/drama/stage/1.jpg"},
                                     {"speed", 0.1},
                                     {"skip", 1},
                                     {"r", 0},
                                     {"s", 1},
                                     {"x", 0},
                                     {"eff", 0},
                                     {"img2", 0}}));
    EXPECT_THAT(txt, testing::EndsWith("……"));
    nlohmann::json last = row(*f, "story", 1135);
    std::string last_txt = last["txt"];
    // `say` is present here but not in the first row, whose full comparison would have failed on
    // it.
    EXPECT_TRUE(last["say"].is_string());
    for (const char* k : {"txt", "say"}) last.erase(k);
    EXPECT_EQ(last, (nlohmann::json{{"_id", 1135},
                                    {"id", 200004},
                                    {"bg", "assetsRes/res/drama/stage/12.jpg"},
                                    {"speed", 0.1},
                                    {"skip", 0},
                                    {"r", 0},
                                    {"s", 1},
                                    {"x", 0},
                                    {"eff", 0},
                                    {"img2", 0}}));
    EXPECT_EQ(std::count(last_txt.begin(), last_txt.end(), '\n'), 1);
    EXPECT_THAT(last_txt, testing::HasSubstr("【"));
    // Strictly rising ids are also unique ids, and starting from 0 makes them all positive.
    double prev = 0;
    for (const dt::Row& r : story.rows()) {
        EXPECT_GT(r.find("id")->as_number(), prev);
        prev = r.find("id")->as_number();
        EXPECT_THAT(std::string(r.find("bg")->as_text()),
                    testing::MatchesRegex("assetsRes/res/drama/stage/[0-9]+\\.jpg"));
    }
}
