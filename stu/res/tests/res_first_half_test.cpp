// The first half of the main catalogue stu/res/res: the root and the groups beijing to
// government, 289 nodes from the root to Sprite_256. The second half adds nodes after these
// and one later top-level `look`, so nothing here counts the root's children or reads `look`.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "scenes/scene.h"

namespace {

using nlohmann::json;

// Checks the nodes built by one scene module against a compact table of rows, which expand() turns
// into one expectation per node in creation order. The suite builds the module once, prints it to
// JSON and flattens that tree in pre-order, so a node's id is also its position in the flattened
// list, with the root at 0 and the first table row at 1. Most tests walk expectations and printed
// nodes side by side by that id, while others go through the result table to see which node a name
// leads to. Coordinates stay decimal strings and are calculated as whole ten-thousandths, so
// comparisons are exact. The shared state is set up before the first test and only read
// afterwards.
constexpr const char* kModule = "stu/res/res";
constexpr const char* kPlaceholder = "Default/Sprite.png";

// One line of the catalogue's tables. `depth` places it in the tree: a node's parent is the
// nearest group above it with depth - 1 (depth 1 is a child of the root). A run expands into
// one image node per file, named Sprite_<number>, Sprite_<number + 1>, ... and tagged
// likewise, all at the run's position; "@" is the placeholder. Width 0 means the size is the
// image's own and not fixed here.
struct Row {
    enum Kind { kGroup, kImage, kRun } kind;
    int depth;
    const char* name;   // group or image; unused for a run
    const char* where;  // image: its path; run: its folder
    const char* files;  // run: comma-separated file names in attach order
    int number;         // run: first image counter
    int tag;            // first tag
    const char* x;
    const char* y;
    int w = 0, h = 0;
};

// Builds a group row by position in the aggregate, so the order of the fields in Row must stay in
// step with this and the two helpers below. Coordinates are text so that no digit is lost to
// floating point.
Row G(int depth, const char* name, int tag, const char* x, const char* y) {
    return {Row::kGroup, depth, name, nullptr, nullptr, 0, tag, x, y};
}
Row I(int depth, const char* name, const char* path, int tag, const char* x, const char* y,
      int w = 0, int h = 0) {
    return {Row::kImage, depth, name, path, nullptr, 0, tag, x, y, w, h};
}
Row R(int depth, const char* folder, const char* files, int number, int tag, const char* x,
      const char* y, int w = 0, int h = 0) {
    return {Row::kRun, depth, nullptr, folder, files, number, tag, x, y, w, h};
}

// The names are in text order, not numeric order, so "10" comes before "2". In the run starting at
// 203, Sprite_203 is 1.png, Sprite_204 is 10.png and Sprite_212 is 2.png.
constexpr const char* kStr18 = "1,10,11,12,13,14,15,16,17,18,2,3,4,5,6,7,8,9";

// The tables of the catalogue, root excluded, in creation order.
const std::vector<Row>& catalogue() {
    // Row order is creation order, and ids follow from it, so inserting or moving a row shifts the
    // id of each node after it. A run has one size for all its files, which is why it is split
    // where the size changes or a placeholder stands: npcwhole is 140 to 146, then "@" at 147,
    // then 148 to 156. Numbers and tags are written out rather than derived because they have
    // gaps: the images jump from 114 to 119 and the tags from 1054 to 1059. Images with their own
    // names also use up numbers, as btn61d_13 does before Sprite_14.
    static const std::vector<Row> rows = {
        // beijing
        G(1, "beijing", 917, "-34.0851", "0.1331"),
        I(2, "beijing162_1", "assetsRes/res/beijing/beijing162.png", 918, "-28.8440", "15.8594",
          104, 114),
        I(2, "beijing216_2", "assetsRes/res/beijing/beijing216.png", 919, "13.0885", "10.6175"),
        G(2, "shiye", 920, "2.6062", "13.2371"),
        R(3, "assetsRes/res/beijing/shiye/", "1,2,3,4", 3, 921, "-31.4642", "-102.0783", 481, 311),
        // ep: two sizes in one run
        G(1, "ep", 925, "262.0660", "76.1365"),
        R(2, "assetsRes/res/ep/", "1,2", 7, 926, "-73.3971", "-18.2125", 78, 78),
        R(2, "assetsRes/res/ep/", "3,4", 9, 928, "-73.3971", "-18.2125", 79, 79),
        // btn
        G(1, "btn", 930, "-39.3267", "28.9620"),
        I(2, "btn38_11", "assetsRes/res/btn/btn38.png", 931, "-104.8468", "39.4452"),
        I(2, "btn61c_12", "assetsRes/res/btn/btn61c.png", 932, "-120.5716", "76.1365"),
        I(2, "btn61d_13", "assetsRes/res/btn/btn61d.png", 933, "-120.5716", "76.1365"),
        // child
        G(1, "child", 934, "-18.3602", "7.9955"),
        G(2, "chengnian", 935, "-57.6723", "0.1331"),
        G(3, "boy", 942, "-81.2596", "42.0660"),
        R(4, "assetsRes/res/child/chengnian/boy/", "1,2,3,4", 14, 944, "-55.0515", "42.0660", 530,
          530),
        R(4, "assetsRes/res/child/chengnian/boy/", "5,6,7", 18, 948, "-55.0515", "42.0660", 500,
          500),
        G(3, "girl", 943, "7.8479", "52.5493"),
        R(4, "assetsRes/res/child/chengnian/girl/", "1,2,3,4,5,6,7", 21, 951, "-26.2226",
          "102.3445"),
        G(2, "baby", 936, "-55.0515", "47.3076"),
        R(3, "assetsRes/res/child/baby/", "1", 28, 958, "-104.8468", "44.6868"),
        G(2, "childshadow", 937, "-120.5716", "13.2371"),
        R(3, "assetsRes/res/child/childshadow/", "1,2", 29, 959, "-18.3602", "63.0325"),
        G(2, "rongyuName", 938, "26.1935", "60.4116"),
        R(3, "assetsRes/res/child/rongyuName/", "1,2,3,4,5,6,7", 31, 961, "-68.1555", "110.2070"),
        G(2, "rongyuTitle", 939, "86.4720", "10.6163"),
        R(3, "assetsRes/res/child/rongyuTitle/", "1,2,3,4,5,6,7", 38, 968, "-39.3267", "52.5493",
          51, 107),
        G(2, "weichengnian", 940, "75.9888", "28.9620"),
        G(3, "boy", 975, "68.1264", "44.6868"),
        R(4, "assetsRes/res/child/weichengnian/boy/", "1,2,3,4,5", 45, 977, "-7.8770", "26.3412"),
        G(3, "girl", 976, "47.1599", "34.2036"),
        R(4, "assetsRes/res/child/weichengnian/girl/", "1,2,3,4,5", 50, 982, "-81.2596", "68.2740"),
        G(2, "talent", 941, "31.4351", "5.3747"),
        R(3, "assetsRes/res/child/talent/", "1,2,3,4,5", 55, 987, "-57.6723", "28.9620"),
        // look and dwelling
        G(1, "look", 992, "26.1935", "10.6163"),
        G(2, "npc", 993, "-52.4307", "42.0660"),
        R(3, "assetsRes/res/look/npc/", "1,15,17,18,19,24,26,28,3,31,4,6,8,9", 60, 997, "-47.1891",
          "73.5157", 460, 494),
        G(2, "for", 994, "-107.4676", "39.4452"),
        R(3, "assetsRes/res/look/for/", "1j,10j,11j,12j,2j,3j,4j,5j,6j,7j,8j,9j", 74, 1011,
          "-36.7058", "91.8613", 706, 670),
        G(2, "houseName", 995, "-115.3300", "94.4821"),
        R(3, "assetsRes/res/look/houseName/", "@", 86, 1023, "-57.6723", "47.3076", 46, 46),
        R(3, "assetsRes/res/look/houseName/", "10,11,12,2,3,4,5,6,7,8,9", 87, 1024, "-57.6723",
          "47.3076", 54, 146),
        G(2, "houseName1", 996, "13.0895", "83.9989"),
        R(3, "assetsRes/res/look/houseName1/", "1,10,11,12,2,3,4,5,6,7,8,9", 98, 1035, "-70.7763",
          "83.9989", 157, 40),
        G(1, "dwelling", 1047, "28.8143", "70.8949"),
        G(2, "npcName", 1048, "-73.3971", "15.8580"),
        R(3, "assetsRes/res/dwelling/npcName/", "1", 110, 1050, "-31.4642", "131.1734", 38, 74),
        R(3, "assetsRes/res/dwelling/npcName/", "@", 111, 1051, "-31.4642", "131.1734", 46, 46),
        R(3, "assetsRes/res/dwelling/npcName/", "4,5,6", 112, 1052, "-31.4642", "131.1734", 38, 74),
        // plat: the inner plat inside the outer one
        G(1, "plat", 1059, "-68.1555", "112.8278"),
        G(2, "plat", 1060, "-18.3602", "21.0995"),
        R(3, "assetsRes/res/plat/plat/", "1j,10j,11j,2j,3j,4j,5j,6j,7j,8j,9j", 119, 1067,
          "-136.2965", "220.2808", 743, 755),
        G(3, "naccompellation1", 1061, "-112.7092", "110.2070"),
        R(4, "assetsRes/res/plat/naccompellation1/", "1,10,2,3,4,5,6,7,8,9", 130, 1078, "-36.7058",
          "217.6600", 217, 63),
        G(3, "npcwhole", 1062, "-102.2260", "78.7573"),
        R(4, "assetsRes/res/plat/npcwhole/", "1,10,11,12,13,14,15", 140, 1088, "-0.0146", "42.0660",
          460, 494),
        R(4, "assetsRes/res/plat/npcwhole/", "@", 147, 1095, "-0.0146", "42.0660", 46, 46),
        R(4, "assetsRes/res/plat/npcwhole/", "17,2,3,4,5,6,7,8,9", 148, 1096, "-0.0146", "42.0660",
          460, 494),
        G(3, "npcpart", 1063, "70.7472", "42.0660"),
        R(4, "assetsRes/res/plat/npcpart/", "1,10,11,12,13,14,15,16,17,2,3,4,5,6,7,8,9", 157, 1105,
          "2.6062", "112.8278", 200, 200),
        G(3, "npccompellation", 1064, "2.6062", "78.7573"),
        R(4, "assetsRes/res/plat/npccompellation/", "1,2,3,4", 174, 1122, "-55.0515", "186.2103",
          371, 65),
        R(4, "assetsRes/res/plat/npccompellation/", "5,6,7,8,9", 178, 1126, "-55.0515", "186.2103",
          411, 64),
        G(3, "dramawhole", 1065, "5.2271", "86.6197"),
        R(4, "assetsRes/res/plat/dramawhole/", "1,2,3", 183, 1131, "-31.4642", "152.1398", 460,
          494),
        R(4, "assetsRes/res/plat/dramawhole/", "@", 186, 1134, "-31.4642", "152.1398", 46, 46),
        G(3, "strongholdplat", 1066, "86.4720", "89.2405"),
        R(4, "assetsRes/res/plat/strongholdplat/", "1j,2j,3j,4j,5j,6j", 187, 1135, "-65.5347",
          "165.2439", 681, 753),
        // figure and government
        G(1, "figure", 1141, "-0.0146", "120.6902"),
        G(2, "figure23", 1142, "-144.1589", "170.4855"),
        R(3, "assetsRes/res/figure/23/", "1,10,2,3,4,5,6,7,8,9", 193, 1143, "-86.5012", "225.5224",
          48, 39),
        G(1, "government", 1153, "13.0895", "78.7573"),
        G(2, "compellation", 1154, "-52.4307", "104.9653"),
        R(3, "assetsRes/res/government/compellation/", kStr18, 203, 1157, "-47.1891", "123.3110",
          96, 30),
        G(2, "compellation1", 1155, "36.6767", "10.6163"),
        R(3, "assetsRes/res/government/compellation1/", kStr18, 221, 1175, "-73.3971", "131.1734",
          54, 132),
        G(2, "risejob", 1156, "62.8848", "115.4485"),
        R(3, "assetsRes/res/government/risejob/", kStr18, 239, 1193, "-23.6018", "165.2439", 314,
          51),
    };
    return rows;
}

// One node as the tests expect it, with a run already split into its files. It has no parent or
// id: the parent follows from depth, and the id is the position in the expanded list plus one.
struct Expected {
    int depth;
    bool group;
    std::string name;
    int tag;
    std::string image;  // empty for a group
    std::string x, y;
    // Zero for a group, and also for an image whose size is open; the tests tell the two apart by
    // the group flag.
    int w = 0, h = 0;
};

// Files are numbers; "Nj" is N.jpg, else N.png.
std::vector<Expected> expand() {
    std::vector<Expected> out;
    for (const Row& r : catalogue()) {
        if (r.kind == Row::kGroup) {
            out.push_back({r.depth, true, r.name, r.tag, "", r.x, r.y});
        } else if (r.kind == Row::kImage) {
            out.push_back({r.depth, false, r.name, r.tag, r.where, r.x, r.y, r.w, r.h});
        } else {
            std::string files = r.files;
            int k = 0;
            // For the last name no comma is found, so end becomes the length of the text and start
            // moves one past it, which ends the loop. With "1,2" start goes 0, 2, 4 and the length
            // is 3. The counter k moves once per file and numbers both names and tags.
            for (std::size_t start = 0; start <= files.size(); ++k) {
                std::size_t end = files.find(',', start);
                if (end == std::string::npos) end = files.size();
                std::string f = files.substr(start, end - start);
                start = end + 1;
                std::string path;
                if (f == "@") {
                    // The folder is ignored for a placeholder, but the node still uses up a number
                    // and a tag, so the next run has to start one further on.
                    path = kPlaceholder;
                } else if (f.back() == 'j') {
                    // The marker letter is cut off before the extension is added: "10j" becomes
                    // 10.jpg in the run's folder. Testing the last character requires that no name
                    // in the list is empty.
                    path = std::string(r.where) + f.substr(0, f.size() - 1) + ".jpg";
                } else {
                    path = std::string(r.where) + f + ".png";
                }
                // The second ep run starts at number 9 and tag 928, so its files 3 and 4 become
                // Sprite_9 with tag 928 and Sprite_10 with tag 929.
                out.push_back({r.depth, false, "Sprite_" + std::to_string(r.number + k), r.tag + k,
                               path, r.x, r.y, r.w, r.h});
            }
        }
    }
    return out;
}

// A written number in ten-thousandths, exactly ("-28.8440" -> -288440).
std::int64_t units(const std::string& s) {
    // The sign is taken from the text and put back at the end, because the whole part alone can't
    // carry it: "-0.0146" has whole part 0 and must still give -146. The text needs to be
    // non-empty and contain a dot.
    bool neg = s[0] == '-';
    std::size_t dot = s.find('.');
    std::string whole = s.substr(neg ? 1 : 0, dot - (neg ? 1 : 0));
    std::string frac = s.substr(dot + 1);
    // Brings the fraction to four digits so that it counts ten-thousandths: "5" would become
    // "5000". Digits beyond the fourth are dropped.
    frac.resize(4, '0');
    std::int64_t v = std::stoll(whole) * 10000 + std::stoll(frac);
    return neg ? -v : v;
}

// The inverse of units(), with four decimals in each case, so results can be compared as text with
// the printed tree. The sign is written separately since a quotient of zero would lose it: -146
// gives "-0.0146", and zero gives "0.0000" without a minus.
std::string written(std::int64_t u) {
    std::int64_t a = std::llabs(u);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%lld.%04lld", u < 0 ? "-" : "", (long long)(a / 10000),
                  (long long)(a % 10000));
    return buf;
}

// A node of the printed tree with where it stands.
struct Placed {
    // Points into the printed tree and doesn't own the node, so it is valid only while that tree
    // exists and is left unchanged.
    const json* node;
    // The id printed for the parent, or -1 for the root.
    int parentId;
    int index;
    int depth;
};

// Adds a node before going down into its children, which makes the list pre-order. The parent's id
// is read from the printed JSON, while index and depth are counted here, so the tests can compare
// what is printed with where the node really stands. Each node needs a "children" entry, even an
// empty one, because reading a missing key from const JSON is not allowed.
void walk(const json& n, int parentId, int index, int depth, std::vector<Placed>& out) {
    out.push_back({&n, parentId, index, depth});
    int i = 0;
    for (const json& c : n["children"]) walk(c, n["id"].get<int>(), i++, depth + 1, out);
}

class FirstHalf : public ::testing::Test {
  protected:
    // Runs once for the suite, so the tests share one table, one printed tree and one list. The
    // order matters: the tree is printed from the table, and the list is filled with pointers into
    // the tree.
    static void SetUpTestSuite() {
        const scenes::SceneModule& module = scenes::loadModule(kModule);
        table_ = new scenes::ResultTable(module.create());
        tree_ = new json(scenes::toJson(kModule, *table_));
        placed_ = new std::vector<Placed>();
        walk((*tree_)["root"], -1, 0, 0, *placed_);
    }
    // Releases in reverse order of creation, so the list of pointers goes before the tree it
    // points into.
    static void TearDownTestSuite() {
        delete placed_;
        delete tree_;
        delete table_;
    }
    // Uses the id as an index into the pre-order list, which is right only while ids follow
    // creation order; EveryNodeStandsAtItsPlaceWithItsValues checks that for this half. The access
    // is unchecked, so the id must be in range.
    static const json& byId(int id) { return *(*placed_)[id].node; }
    // Looks a name up among the printed keys. A missing key throws, which fails the calling test
    // instead of yielding a default id.
    static int keyId(const std::string& key) { return tree_->at("keys").at(key).get<int>(); }

    static scenes::ResultTable* table_;
    static const json* tree_;
    static std::vector<Placed>* placed_;
};
scenes::ResultTable* FirstHalf::table_ = nullptr;
const json* FirstHalf::tree_ = nullptr;
std::vector<Placed>* FirstHalf::placed_ = nullptr;

TEST_F(FirstHalf, EveryNodeStandsAtItsPlaceWithItsValues) {
    const std::vector<Expected> expected = expand();
    // 37 groups and 252 images. The total is below what Sprite_256 might suggest because image
    // numbers 115 to 118 are not used.
    ASSERT_EQ(expected.size(), 289u);
    // Must stop the test on failure: the loop reads ids 1 to 289, and the root takes position 0,
    // so at least 290 entries are needed.
    ASSERT_GT(placed_->size(), expected.size());

    // Parent and index follow from the depths alone.
    std::vector<int> openGroup = {0};  // id of the latest node at each depth
    // A parent seen for the first time starts at zero, so the count is also the index expected for
    // its next child.
    std::map<int, int> childCount;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const Expected& e = expected[k];
        const int id = static_cast<int>(k) + 1;
        const Placed& p = (*placed_)[id];
        const json& n = *p.node;
        SCOPED_TRACE("node " + e.name + " (id " + std::to_string(id) + ")");
        // A row may go at most one level below the row before it. Without this stop, the resize
        // below would fill the skipped level with 0 and blame the root as parent.
        ASSERT_LE(e.depth, static_cast<int>(openGroup.size()));
        // Drops the previous node at this depth and everything deeper, leaving the parent last.
        // Before Sprite_4 the list is {0, 1, 4, 5}: root, beijing, shiye, Sprite_3. Depth 3 cuts
        // it to {0, 1, 4}, so the parent is 4. For ep, depth 1 leaves just the root.
        openGroup.resize(e.depth);
        const int parent = openGroup[e.depth - 1];

        EXPECT_EQ(n["id"], id);  // creation index, pre-order
        EXPECT_EQ(p.parentId, parent);
        EXPECT_EQ(p.index, childCount[parent]++);
        EXPECT_EQ(n["kind"], e.group ? "group" : "image");
        EXPECT_EQ(n["name"], e.name);
        EXPECT_EQ(n["tag"], e.tag);
        EXPECT_EQ(n["cascadeColor"], true);
        EXPECT_EQ(n["cascadeOpacity"], true);
        // Compared as text, so the four decimals count too, trailing zeros included.
        EXPECT_EQ(n["position"], json::array({e.x, e.y}));
        EXPECT_TRUE(n["skew"].is_null());

        const json& layout = n["layout"];
        ASSERT_TRUE(layout.is_object());
        // A "Node" root and its groups have no area: no percent value anywhere.
        EXPECT_TRUE(layout["percentPosition"].is_null());
        EXPECT_TRUE(layout["percentSize"].is_null());

        // Stays 0 x 0 for a group, which lets the margin calculation below serve groups and images
        // alike.
        std::int64_t w = 0, h = 0;
        if (e.group) {
            EXPECT_TRUE(n["image"].is_null());
            EXPECT_TRUE(layout["size"].is_null());
            EXPECT_TRUE(n["blend"].is_null());
            EXPECT_TRUE(n["children"].is_array());
        } else {
            EXPECT_EQ(n["image"], e.image);
            EXPECT_TRUE(n["children"].empty());
            ASSERT_TRUE(layout["size"].is_array());
            // An open size is not compared, but it must still be printed, since the margins are
            // then calculated from it. A stated 104 is expected as "104.0000".
            if (e.w != 0) {
                EXPECT_EQ(layout["size"],
                          json::array({written(e.w * 10000LL), written(e.h * 10000LL)}));
            }
            w = units(layout["size"][0]);
            h = units(layout["size"][1]);
            const bool jpg = e.image.ends_with(".jpg");
            // The first number of the pair depends on the extension alone. The placeholder is a
            // .png and so follows the same rule as the other .png images.
            EXPECT_EQ(n["blend"], json::array({jpg ? 770 : 1, 771}));
        }
        // Lands at index e.depth because of the resize above, ready to be the parent of a deeper
        // row that follows.
        openGroup.push_back(id);

        // Margins against a 0 x 0 parent, exactly.
        const std::int64_t left = units(e.x) - w / 2, bottom = units(e.y) - h / 2;
        // The position is the image's centre. For beijing162_1, x is -28.8440 and the width 104,
        // so left is -28.8440 - 52 = -80.8440 and right is -(-80.8440 + 104) = -23.1560. With no
        // parent area, left and right add up to minus the width, and for a group right is simply
        // -left.
        const json margins = {{"left", written(left)},
                              {"right", written(-(left + w))},
                              {"top", written(-(bottom + h))},
                              {"bottom", written(bottom)}};
        EXPECT_EQ(layout["margins"], margins);
    }
}

TEST_F(FirstHalf, RootAndTopLevelGroups) {
    const json& root = (*tree_)["root"];
    EXPECT_EQ(keyId("root"), 0);
    EXPECT_EQ(keyId("Node"), 0);
    EXPECT_EQ(root["kind"], "root");
    EXPECT_EQ(root["name"], "Node");
    EXPECT_TRUE(root["tag"].is_null());
    EXPECT_TRUE(root["layout"].is_null());
    EXPECT_TRUE(root["position"].is_null());
    EXPECT_EQ(table_->root(), table_->node("Node"));
    EXPECT_EQ(table_->root()->parent(), nullptr);

    const std::vector<std::string> top = {"beijing",  "ep",   "btn",    "child",     "look",
                                          "dwelling", "plat", "figure", "government"};
    // At least, not exactly, because more groups may follow these. The stop also keeps the
    // indexing below in range.
    ASSERT_GE(root["children"].size(), top.size());
    for (std::size_t i = 0; i < top.size(); ++i) EXPECT_EQ(root["children"][i]["name"], top[i]);
    // government ends this half with its last image, Sprite_256 (risejob 9.png).
    EXPECT_EQ(root["children"][8]["children"][2]["children"].back()["name"], "Sprite_256");
    // Ties the last name of this half to the number of rows: the last image has the last id.
    EXPECT_EQ(keyId("Sprite_256"), 289);
}

TEST_F(FirstHalf, RepeatedNamesLeadToTheLaterGroup) {
    // boy and girl: the groups under weichengnian; those under chengnian only through it.
    const auto chengnian = table_->node("chengnian");
    const auto weichengnian = table_->node("weichengnian");
    ASSERT_TRUE(chengnian && weichengnian);
    // The key must give the group created later. The first tag serves to recognise the earlier
    // one, which no key can find.
    for (auto [name, firstTag, laterTag] :
         {std::tuple{"boy", 942, 975}, std::tuple{"girl", 943, 976}}) {
        SCOPED_TRACE(name);
        const auto later = table_->node(name);
        ASSERT_TRUE(later);
        EXPECT_EQ(later->tag(), laterTag);
        EXPECT_EQ(later->parent(), weichengnian.get());
        EXPECT_EQ(later->children().size(), 5u);
        // Under chengnian, boy is created first and girl second, so they are children 0 and 1.
        const auto& first = chengnian->children()[firstTag == 942 ? 0 : 1];
        EXPECT_EQ(first->name(), name);
        EXPECT_EQ(first->tag(), firstTag);
        // Seven images here against five in the later group, so a mix-up of the two shows in the
        // count as well as in the tag.
        EXPECT_EQ(first->children().size(), 7u);
        EXPECT_NE(first, later);
    }
    // A shadowed group can still be reached from below: Sprite_14 has a name of its own, and its
    // parent is the first boy.
    EXPECT_EQ(table_->node("Sprite_14")->parent(), chengnian->children()[0].get());

    // plat: the inner group, only child of the outer one, which no key reaches.
    const auto inner = table_->node("plat");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->tag(), 1060);
    // The run of 11 images comes first, followed by 6 groups, so the groups stand at indexes 11 to
    // 16.
    EXPECT_EQ(inner->children().size(), 17u);
    const engine::Node* outer = inner->parent();
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->name(), "plat");
    EXPECT_EQ(outer->tag(), 1059);
    ASSERT_EQ(outer->children().size(), 1u);
    EXPECT_EQ(outer->children()[0], inner);
    EXPECT_EQ(outer->parent(), table_->root().get());
    EXPECT_EQ(table_->root()->children()[6].get(), outer);
    EXPECT_EQ(inner->children()[10]->name(), "Sprite_129");  // plat/plat 9.jpg
    EXPECT_EQ(inner->children()[11]->name(), "naccompellation1");
    EXPECT_EQ(inner->children()[16]->name(), "strongholdplat");

    // No key holds the shadowed groups.
    const json& chengnianJson = byId(keyId("chengnian"));
    // Gathers the ids that keys lead to, so that the check is on the nodes themselves: looking up
    // "boy" would succeed and prove nothing about the first one.
    std::set<int> held;
    for (const auto& item : (*tree_)["keys"].items()) held.insert(item.value().get<int>());
    const json& root = (*tree_)["root"];
    // The three are picked by place in the tree, as their names lead elsewhere: the first boy, the
    // first girl and the outer plat.
    for (const json* shadowed :
         {&chengnianJson["children"][0], &chengnianJson["children"][1], &root["children"][6]}) {
        EXPECT_FALSE(held.count((*shadowed)["id"].get<int>())) << (*shadowed)["name"];
    }
}

TEST_F(FirstHalf, FirstLookStaysTheRootsFifthChild) {
    // Taken by index, since the name is not unique in the whole catalogue. The names of its four
    // children are looked up by key and must lead back to this same group.
    const auto& look = table_->root()->children()[4];
    EXPECT_EQ(look->name(), "look");
    EXPECT_EQ(look->tag(), 992);
    ASSERT_EQ(look->children().size(), 4u);
    for (const char* name : {"npc", "for", "houseName", "houseName1"}) {
        ASSERT_TRUE(table_->node(name)) << name;
        EXPECT_EQ(table_->node(name)->parent(), look.get()) << name;
    }
    // The run starts at 60 and 3.png is its ninth file, so index 8 gives 60 + 8 = 68.
    EXPECT_EQ(table_->node("npc")->children()[8]->name(), "Sprite_68");  // 3.png
    EXPECT_EQ(table_->node("dwelling")->children().size(), 1u);
}

// Values the catalogue states outright, checked as written.
TEST_F(FirstHalf, StatedMargins) {
    // Expected margins for one key. A null right means that just the left margin is compared; a
    // case that sets right must set top and bottom as well, since one test guards all three.
    struct Case {
        const char* key;
        const char* left;
        const char* right;
        const char* top;
        const char* bottom;
    };
    // Written as literals, these don't depend on units() or written(), which the full comparison
    // uses on both its inputs and its results. Neighbouring cases share a position and differ in
    // size: Sprite_7 is 78 wide and Sprite_9 is 79, so their left margins are -73.3971 - 39 =
    // -112.3971 and -73.3971 - 39.5 = -112.8971.
    const Case cases[] = {
        {"beijing162_1", "-80.8440", "-23.1560", "-72.8594", "-41.1406"},
        {"ep", "262.0660", "-262.0660", "-76.1365", "76.1365"},
        {"Sprite_7", "-112.3971", nullptr, nullptr, nullptr},
        {"Sprite_9", "-112.8971", nullptr, nullptr, nullptr},
        {"Sprite_86", "-80.6723", "34.6723", "-70.3076", "24.3076"},  // placeholder
        {"Sprite_87", "-84.6723", "30.6723", "-120.3076", "-25.6924"},
        {"Sprite_110", "-50.4642", "12.4642", "-168.1734", "94.1734"},
        {"Sprite_111", "-54.4642", "8.4642", "-154.1734", "108.1734"},  // placeholder
        {"Sprite_147", "-23.0146", "-22.9854", "-65.0660", "19.0660"},  // placeholder
        {"Sprite_146", "-230.0146", "-229.9854", "-289.0660", "-204.9340"},
        {"Sprite_186", "-54.4642", "8.4642", "-175.1398", "129.1398"},  // placeholder
        {"Sprite_177", "-240.5515", "-130.4485", "-218.7103", "153.7103"},
        {"Sprite_178", "-260.5515", "-150.4485", "-218.2103", "154.2103"},
        {"Sprite_194", "-110.5012", "62.5012", "-245.0224", "206.0224"},
        {"compellation1", "36.6767", "-36.6767", "-10.6163", "10.6163"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const json& m = byId(keyId(c.key))["layout"]["margins"];
        EXPECT_EQ(m["left"], c.left);
        if (c.right) {
            EXPECT_EQ(m["right"], c.right);
            EXPECT_EQ(m["top"], c.top);
            EXPECT_EQ(m["bottom"], c.bottom);
        }
    }
    // The outer plat, reached through the tree.
    const json& outer = (*tree_)["root"]["children"][6]["layout"]["margins"];
    // The key "plat" would give the inner group, whose x is -18.3602 and not -68.1555.
    EXPECT_EQ(outer, json({{"left", "-68.1555"},
                           {"right", "68.1555"},
                           {"top", "-112.8278"},
                           {"bottom", "112.8278"}}));
}

TEST_F(FirstHalf, KeysOfThisHalf) {
    // Every name of this half but the repeated ones leads to its only node.
    const std::vector<Expected> expected = expand();
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const std::string& name = expected[k].name;
        // Left out because the key leads to another node than at least one of the rows with this
        // name; the tests on repeated names and on the first look cover them.
        if (name == "look" || name == "plat" || name == "boy" || name == "girl") continue;
        EXPECT_EQ(keyId(name), static_cast<int>(k) + 1) << name;
        const auto node = table_->node(name);
        ASSERT_TRUE(node) << name;
        EXPECT_EQ(node->tag(), expected[k].tag) << name;
    }
}

TEST_F(FirstHalf, TagsOfThisHalfAreEachUsedOnce) {
    std::set<int> seen;
    // Starts at 1 because the root's tag is null and can't be read as a number.
    for (int id = 1; id <= 289; ++id) {
        // The insertion reports false for a tag already in the set, so a repeat is reported at the
        // second id that has it.
        EXPECT_TRUE(seen.insert(byId(id)["tag"].get<int>()).second) << "id " << id;
    }
    // Tags do not follow creation order: talent (941) comes after images tagged up to 986.
    EXPECT_EQ(table_->node("talent")->tag(), 941);
    // A larger id means created later, yet talent's tag 941 is lower than the 986 of Sprite_54.
    EXPECT_GT(keyId("talent"), keyId("Sprite_54"));
    EXPECT_EQ(table_->node("Sprite_54")->tag(), 986);
}

TEST_F(FirstHalf, SizesOfTheFirstFourGroups) {
    // rongyuTitle's images are the smallest of beijing to child, chengnian/boy 1 to 4 the
    // largest; the sizes left open stay between them.
    const std::int64_t smallest = 51LL * 107, largest = 530LL * 530;
    // Ends at the last talent image. Going further would break the bounds: the placeholder
    // Sprite_86 is 46 x 46, an area of 2116 against the smallest 5457, and the images of "for" are
    // larger than 530 x 530.
    for (int id = 1; id <= keyId("Sprite_59"); ++id) {
        const json& n = byId(id);
        if (n["kind"] != "image") continue;
        const std::int64_t area =
            units(n["layout"]["size"][0]) / 10000 * (units(n["layout"]["size"][1]) / 10000);
        const std::string image = n["image"];
        SCOPED_TRACE(image);
        const std::string boy = "assetsRes/res/child/chengnian/boy/";
        if (image.find("/rongyuTitle/") != std::string::npos) {
            // Whole pixels are multiplied, as the division by 10000 drops any fraction: 51 x 107
            // gives 5457.
            EXPECT_EQ(area, smallest);
        } else if (image.starts_with(boy) && std::atoi(image.c_str() + boy.size()) <= 4) {
            EXPECT_EQ(area, largest);
        } else {
            EXPECT_GT(area, smallest);
            EXPECT_LT(area, largest);
        }
    }
}

}  // namespace
