// The event and stage catalogue stu/res/marsk, checked node by node against a table written
// from the catalogue's own listing (not from its scene description).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/node.h"
#include "scenes/scene.h"

namespace {

using nlohmann::json;

constexpr const char* kModule = "stu/res/marsk";

// One node as the catalogue lists it. The parent is the index of the node it hangs under.
struct Want {
    std::string name;
    // Stays -1 for the root alone; other entries get an index from latest().
    int parent = -1;
    int tag = 0;
    std::string image;  // empty for a group node
    // Kept as text so that the JSON can be compared digit for digit; num() turns them into numbers
    // for the geometry.
    std::string x, y;   // as written; empty at the origin
    // Left at 0 for groups, which also makes their margins follow from the position alone.
    int w = 0, h = 0;
};

// Splits "a b c" into {"a","b","c"}, each with the suffix appended.
std::vector<std::string> words(const std::string& list, const std::string& suffix = "") {
    std::vector<std::string> out;
    std::istringstream in(list);
    // Reading with >> skips any run of blanks, so extra spaces give no empty words and an empty
    // list gives an empty vector.
    for (std::string w; in >> w;) out.push_back(w + suffix);
    return out;
}

// prefix + a .. prefix + b (+ suffix), counting up.
std::vector<std::string> counted(const std::string& prefix, int a, int b,
                                 const std::string& suffix = "") {
    std::vector<std::string> out;
    // Both ends are included: 201 to 233 gives 33 strings, and a greater than b gives none.
    for (int i = a; i <= b; ++i) out.push_back(prefix + std::to_string(i) + suffix);
    return out;
}

// Takes the left list by value and appends to that copy, so two lists with different name patterns
// can be joined into one run.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds the expected nodes in creation order; index 0 is the root.
class Catalogue {
  public:
    // The root must be entry 0: latest("Scene") then returns 0, and the tests take parent == 0 to
    // mean directly under the root.
    Catalogue() {
        Want root;
        root.name = "Scene";
        nodes.push_back(root);
    }

    // Leaving out x and y marks a group at the origin, for which the module writes no position.
    void group(const std::string& name, const std::string& parent, int tag,
               const std::string& x = "", const std::string& y = "") {
        // The parent is looked up before the node is appended. That lets a group "backdrop" go
        // under an earlier "backdrop" instead of under itself.
        add({name, latest(parent), tag, "", x, y, 0, 0});
    }
    // The parent is the latest node of that name at the time of the call, so the order of the
    // calls decides where an image hangs.
    void image(const std::string& name, const std::string& parent, int tag, const std::string& path,
               const std::string& x, const std::string& y, int w, int h) {
        add({name, latest(parent), tag, path, x, y, w, h});
    }
    // One image run: files in child order, one name each, tags rising by one from firstTag.
    void run(const std::string& parent, const std::string& folder,
             const std::vector<std::string>& files, const std::vector<std::string>& names,
             int firstTag, const std::string& x, const std::string& y, int w, int h) {
        // Guards names[i] below. A fatal assertion returns from run() alone, so the catalogue goes
        // on without this run and the node count in the tests fails too.
        ASSERT_EQ(files.size(), names.size()) << folder;
        // With firstTag 1003 and 33 files, the first image gets tag 1003 and the last 1003 + 32 =
        // 1035.
        for (std::size_t i = 0; i < files.size(); ++i)
            image(names[i], parent, firstTag + static_cast<int>(i), folder + files[i], x, y, w, h);
    }
    // Widths of the nodes made from the last node of that name on, where a run's sizes vary.
    void widths(const std::string& first, std::initializer_list<int> ws) {
        // Works on consecutive entries, so it must follow the run it corrects. Nodes beyond the
        // list keep the run's width, and at() throws if the list goes past the last node.
        int i = latest(first);
        for (int w : ws) nodes.at(i++).w = w;
    }

    int latest(const std::string& name) const {
        // Searches from the back, as a result table's key also ends on the last node made under a
        // name.
        for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i)
            if (nodes[i].name == name) return i;
        // Records a failure but lets the build go on; index 0 is a valid entry, so callers can
        // still use the result.
        ADD_FAILURE() << "no node " << name;
        return 0;
    }

    // Must stay in depth-first order, parents before children, because the tests compare it index
    // by index with the flattened tree.
    std::vector<Want> nodes;

  private:
    void add(Want w) { nodes.push_back(std::move(w)); }
};

// A group is followed by all its descendants before its next sibling is added. Moving a call
// changes node indices and, for repeated names, possibly the parent that latest() finds.
Catalogue buildExpected() {
    Catalogue c;
    const std::string A = "assetsRes/res/activity/";

    // activity: two title piles in folder2
    c.group("activity", "Scene", 348);
    c.group("folder1", "activity", 412);
    c.group("folder2", "activity", 413);
    {
        std::vector<std::string> names;
        // The file number and the running number both count up: i = 1 gives "title_201_1" and i =
        // 33 gives "title_233_33".
        for (int i = 1; i <= 33; ++i) names.push_back(fmt::format("title_{}_{}", 200 + i, i));
        c.run("folder2", A + "2/", counted("title_", 201, 233, ".png"), names, 1003, "-225.8154",
              "55.5853", 203, 30);
        names.clear();
        // Here both numbers are the same, as in "title201_201", and the 24 tags run from 1504 to
        // 1527.
        for (int i = 201; i <= 224; ++i) names.push_back(fmt::format("title{}_{}", i, i));
        c.run("folder2", A + "2/", counted("title", 201, 224, ".png"), names, 1504, "431.6935",
              "-431.9073", 236, 31);
    }
    // activity/3: backgrounds named cbbg, and the titles on (nearly) their spot
    c.group("folder3", "activity", 414);
    c.run("folder3", A + "3/", counted("bg", 250, 254, ".jpg"),
          words("cbbg250_190 cbbg251_191 cbbg252_192 cbbg253_193 cbbg254_194"), 440, "1317.1820",
          "-261.4974", 733, 388);
    // The titles need three runs because title251 stands at x 1317.1820 and the others at
    // 1317.1810. The tags still rise without a gap: 445, 446, then 447 to 449.
    c.run("folder3", A + "3/", {"title250.png"}, {"title250_195"}, 445, "1317.1810", "-261.4969",
          161, 45);
    c.run("folder3", A + "3/", {"title251.png"}, {"title251_196"}, 446, "1317.1820", "-261.4969",
          161, 45);
    c.run("folder3", A + "3/", counted("title", 252, 254, ".png"),
          words("title252_197 title253_198 title254_199"), 447, "1317.1810", "-261.4969", 161, 45);
    c.run("folder3", A + "3/", counted("title_", 250, 254, ".png"),
          words("title_250_1 title_251_2 title_252_3 title_253_4 title_254_5"), 697, "174.3538",
          "101.8502", 207, 43);
    // Stays without children, but must be listed since it takes an index of its own.
    c.group("folder4", "activity", 415);
    c.group("folder5", "activity", 4689);
    c.run("folder5", A + "5/", counted("title_", 38, 41, ".png"),
          words("title_38_1 title_39_2 title_40_3 title_41_4"), 5029, "-196.3244", "212.4840", 335,
          87);
    // activity itself, children 6 to 34
    c.run("activity", A, words("act1 act2 act3", ".png"), words("act1_122 act2_123 act3_124"), 390,
          "269.8051", "-274.6850", 98, 98);
    c.run("activity", A, words("act3_ act3_over", ".png"), words("act3__125 act3_over_126"), 393,
          "269.8048", "-274.6851", 147, 173);
    // The next two images stand singly: their tags fall from 5075 to 5074, and position and size
    // differ as well, which run() cannot express.
    c.image("act_add1_2", "activity", 5075, A + "act_add1.png", "-124.2393", "-190.0415", 98, 98);
    c.image("type_add1_1", "activity", 5074, A + "type_add1.png", "-125.3632", "-216.0289", 114,
            31);
    c.run("activity", A, words("act4 act5 act6 act7 act8 act9", ".png"),
          words("act4_127 act5_128 act6_129 act7_130 act8_131 act9_132"), 395, "269.8051",
          "-274.6850", 98, 98);
    c.run("activity", A, words("act9_ act9_over", ".png"), words("act9__133 act9_over_134"), 401,
          "269.8046", "-274.6852", 147, 173);
    c.run("activity", A, counted("type", 1, 8, ".png"),
          words("type1_135 type2_136 type3_137 type4_138 type5_139 type6_140 type7_141 type8_142"),
          403, "394.5103", "-147.3266", 114, 31);
    // Its tag 411 continues the run above (403 + 8), but its x ends in 5101 instead of 5103.
    c.image("type9_143", "activity", 411, A + "type9.png", "394.5101", "-147.3266", 114, 31);
    c.run("activity", A, words("nameword rank1 rank2 rank3 theword", ".png"),
          words("nameword_1 rank1_2 rank2_3 rank3_4 theword_5"), 253, "473.8735", "166.3226", 120,
          48);
    // Only the two outer images are 39 wide; the three ranks between them keep 120.
    c.widths("nameword_1", {39});
    c.widths("theword_5", {39});

    // package, res, headline, figure
    c.group("package", "Scene", 672);
    c.group("tribunalskill", "package", 673);
    c.run("tribunalskill", "assetsRes/res/package/tribunalskill/",
          words("1_1 1_2 1_3 2_1 2_2 2_3 3_1 3_2 3_3", ".png"), counted("Sprite_", 31, 39), 1292,
          "367.1221", "350.9595", 115, 115);
    c.group("icon", "package", 151);
    c.image("Sprite_162", "icon", 1302, "assetsRes/res/package/itemicon/123.png", "390.2116",
            "290.9269", 115, 115);
    c.group("res", "Scene", 1283);
    // Tag 1304 comes before 1303 here: the calls follow child order, not tag order.
    c.image("Sprite_164", "res", 1304, "assetsRes/res/resIcon/18.png", "-57.7235", "177.7887", 115,
            115);
    c.image("Sprite_163", "res", 1303, "assetsRes/res/resIcon/17.png", "-30.0162", "163.9350", 115,
            115);
    c.group("headline", "Scene", 166, "129.0000", "214.0000");
    c.image("headline53_166", "headline", 1306, "assetsRes/res/headline/headline53.png",
            "-641.3557", "103.9263", 86, 37);
    c.image("headline146_165", "headline", 1305, "assetsRes/res/headline/headline146.png",
            "-705.9902", "42.8826", 87, 38);
    c.group("figure", "Scene", 1445);
    c.group("figure5", "figure", 1446);
    // Ten digits and five further files make 15, matched by ten counted names and five spelled
    // out.
    c.run("figure5", "assetsRes/res/figure/5/",
          words("0 1 2 3 4 5 6 7 8 9 add dot sub w y", ".png"),
          counted("Sprite_", 167, 176) + words("add_177 dot_178 sub_179 w_180 y_181"), 1307,
          "127.0768", "423.5081", 0, 37);
    // The run was given width 0 as a filler, so this list must name all 15 widths.
    c.widths("Sprite_167", {26, 18, 27, 30, 26, 29, 26, 25, 27, 24, 29, 10, 18, 36, 39});
    c.group("figure23", "figure", 580);
    // Files are in text order, where "10" sorts before "2". So Sprite_183 shows 10.png and
    // Sprite_184 shows 2.png.
    c.run("figure23", "assetsRes/res/figure/23/", words("1 10 2 3 4 5 6 7 8 9", ".png"),
          counted("Sprite_", 182, 191), 1322, "137.8492", "427.0989", 48, 39);

    // hint, map
    c.group("hint", "Scene", 540);
    c.group("mission", "hint", 575);
    // Text order again: 2.png comes after 19.png, and 20.png after 2.png. Sorting the list by
    // number would pair files with the wrong names and tags.
    c.run("mission", "assetsRes/res/hint/duty/",
          words("1 10 11 12 13 14 15 16 17 18 19 2 20 3 4 5 6 7 8 9", ".png"),
          counted("Sprite_", 192, 211), 1332, "708.7875", "502.5059", 85, 77);
    c.group("miracle", "hint", 2085);
    c.run("miracle", "assetsRes/res/hint/mystical/", words("1 2 3 4 5 6", ".png"),
          counted("Sprite_", 212, 217), 1352, "715.9691", "186.5149", 179, 60);
    c.group("map", "Scene", 576);
    c.group("npcpart", "map", 577);
    c.run("npcpart", "assetsRes/res/plat/npcpart/",
          words("1 10 11 12 13 14 15 16 17 2 3 4 5 6 7 8 9", ".png"), counted("Sprite_", 218, 234),
          1358, "514.8839", "506.0966", 200, 200);
    c.group("npccompellation", "map", 578);
    c.run("npccompellation", "assetsRes/res/plat/npccompellation/", words("1 2 3 4", ".png"),
          counted("Sprite_", 235, 238), 1375, "619.0172", "283.4667", 371, 65);
    // A second run because the size changes from 371 by 65 to 411 by 64; names and tags carry on
    // from the first, 1379 being 1375 + 4.
    c.run("npccompellation", "assetsRes/res/plat/npccompellation/", words("5 6 7 8 9", ".png"),
          counted("Sprite_", 239, 243), 1379, "619.0172", "283.4667", 411, 64);
    c.group("naccompellation1", "map", 579);
    c.run("naccompellation1", "assetsRes/res/plat/naccompellation1/",
          words("1 10 2 3 4 5 6 7 8 9", ".png"), counted("Sprite_", 244, 253), 1384, "227.6195",
          "480.9610", 217, 63);

    // disciple, bg, find, sudoku
    c.group("disciple", "Scene", 1529);
    c.group("compellation2", "disciple", 1530);
    // 47 files take the names Sprite_254 to Sprite_300 and the tags 1394 to 1440. The string
    // literals join into one list, so the blank at the end of a piece is needed.
    c.run("compellation2", "assetsRes/res/disciple/compellation2/",
          words("1 10 11 12 13 14 15 16 17 18 19 2 20 21 22 23 24 25 26 27 28 29 3 30 31 32 33 34 "
                "35 36 37 38 39 4 40 41 42 43 44 45 46 47 5 6 7 8 9",
                ".png"),
          counted("Sprite_", 254, 300), 1394, "184.5297", "344.5104", 40, 117);
    c.group("bg", "Scene", 647);
    // The node name and the file name differ here, and the same file is shown again by
    // beijing130_310 further down.
    c.image("bg227_1", "bg", 646, "assetsRes/res/beijing/beijing130.png", "-457.2838", "199.4321",
            1, 1);
    c.group("find", "Scene", 519);
    c.group("scene", "find", 520);
    // The names do not count through: four are spelled out, then Sprite_153 to Sprite_160 follow,
    // twelve in all for twelve files.
    c.run("scene", "assetsRes/res/look/for/", words("1 10 11 12 2 3 4 5 6 7 8 9", ".jpg"),
          words("Sprite_89 Sprite_90 Sprite_143 Sprite_144") + counted("Sprite_", 153, 160), 521,
          "-1942.9700", "-445.6592", 706, 670);
    c.group("sudoku", "Scene", 1441, "644.1530", "132.6528");
    c.image("sudoku109_301", "sudoku", 1442, "assetsRes/res/sudoku/sudoku109.png", "572.3368",
            "103.9263", 159, 156);

    // stage: names repeat from here on
    const std::string S = "assetsRes/res/stage/";
    // From this call on, "stage" means this group as a parent, until the one under drama is added.
    // Its tag 1445 is also that of figure.
    c.group("stage", "Scene", 1445, "629.7897", "391.1909");
    c.group("backdrop", "stage", 1446, "701.6058", "114.6987");
    c.group("table", "backdrop", 1452, "310.2079", "559.9587");
    c.image("collapse1_306", "table", 1450, S + "backdrop/table/collapse1.png", "525.6564",
            "204.4689", 111, 154);
    c.image("collapse2_307", "table", 1451, S + "backdrop/table/collapse2.png", "525.6564",
            "204.4689", 126, 164);
    // The second group of this name; the two images that follow go under it and not under the
    // top-level one.
    c.group("headline", "backdrop", 1447, "615.4264", "373.2368");
    c.run("headline", S + "backdrop/headline/", words("4 5", ".png"),
          words("Sprite_304 Sprite_305"), 1448, "590.2909", "100.3355", 195, 75);
    c.group("backdrop", "backdrop", 1453, "76.8055", "351.6920");  // under the outer one
    // "backdrop" now finds the inner group, so both images land there. The outer group gets no
    // more children after this.
    c.image("bd1u_308", "backdrop", 1454, S + "backdrop/backdrop/bd1u.jpg", "550.7919", "218.8321",
            750, 66);
    c.image("bd2u_309", "backdrop", 1455, S + "backdrop/backdrop/bd2u.jpg", "550.7919", "218.8321",
            750, 164);
    c.group("union", "stage", 1458, "234.8009", "204.4689");
    // Hangs under union and takes over the name "hint", so dedicate lands here instead of in the
    // top-level hint.
    c.group("hint", "union", 1459, "619.0172", "121.8804");
    c.group("dedicate", "hint", 1460, "389.2057", "197.2873");
    c.run("dedicate", S + "union/hint/dedicate/", counted("hint", 1, 5, ".png"),
          words("hint1_311 hint2_312 hint3_313 hint4_314 hint5_315"), 1461, "529.2472", "330.1472",
          0, 30);
    // Replaces the filler width 0 in all five hints.
    c.widths("hint1_311", {117, 113, 115, 116, 170});
    c.group("unionboss", "stage", 1466, "206.0746", "229.6045");
    // Five boss files and five fight files share one position and size, so they form one run with
    // tags 1467 to 1476.
    c.run("unionboss", S + "union/unionboss/",
          counted("boss", 1, 5, ".png") + counted("fight", 1, 5, ".png"),
          words("boss1_316 boss2_317 boss3_318 boss4_319 boss5_320 fight1_321 fight2_322 "
                "fight3_323 fight4_324 fight5_325"),
          1467, "220.4379", "269.1034", 605, 679);
    // The third headline. It comes after everything in backdrop and union because it is the last
    // child of the top-level stage.
    c.group("headline", "stage", 1488, "793.5681", "132.8598");
    c.image("headline11_334", "headline", 1489, S + "union/headline/headline11.png", "793.5681",
            "244.1748", 182, 42);

    // beijing, drama, extra
    c.group("beijing", "Scene", 1456, "37.3068", "380.4184");
    c.image("beijing130_310", "beijing", 1457, "assetsRes/res/beijing/beijing130.png", "227.6195",
            "265.5126", 1, 1);
    c.group("drama", "Scene", 1477, "101.9413", "570.7311");
    c.group("human", "drama", 1478, "263.5275", "588.6852");
    c.image("Sprite_326", "human", 1480, "assetsRes/res/drama/human/1.png", "640.5621", "251.1494",
            460, 494);
    // This group takes over the name "stage" for good.
    c.group("stage", "drama", 1479, "220.4379", "563.5496");
    // There is no 7.jpg in the list, so Sprite_333 shows 8.jpg.
    c.run("stage", "assetsRes/res/drama/stage/", words("1 2 3 4 5 6 8", ".jpg"),
          counted("Sprite_", 327, 333), 1481, "575.9276", "279.8759", 750, 1334);
    c.group("extra", "Scene", 2326);
    c.run("extra", "assetsRes/res/extra/", counted("extra_zhe", 5, 9, ".png"),
          words("extra_zhe5_1 extra_zhe6_2 extra_zhe7_3 extra_zhe8_4 extra_zhe9_5"), 2327,
          "-626.9177", "-978.2007", 77, 83);
    return c;
}

const Catalogue& expected() {
    // Built on first use and then shared. That first use is inside a running test, so failures
    // recorded while building are reported there.
    static const Catalogue c = buildExpected();
    return c;
}

// Seven significant digits, then four decimals; nullopt for 0 (a value the module leaves out).
std::optional<std::string> written(double v) {
    // Exactly zero, or minus zero, counts as not written; a tiny value that is not zero still
    // gives text.
    if (v == 0) return std::nullopt;
    // The two roundings can differ from one: -1019.7007 becomes -1019.701 at seven digits and then
    // "-1019.7010", where four decimals alone would give "-1019.7007".
    double r = std::stod(fmt::format("{:.7g}", v));
    return fmt::format("{:.4f}", r);
}

double num(const std::string& s) {
    // An empty string means the origin, in line with the empty x and y of Want.
    return s.empty() ? 0.0 : std::stod(s);
}

// The value at json[key][i] (or json[key] when i < 0) as an optional string.
std::optional<std::string> str(const json& j) {
    if (j.is_null()) return std::nullopt;
    // A value that is neither null nor a string throws, so a number written without quotes fails
    // the test.
    return j.get<std::string>();
}
std::optional<std::string> pair(const json& layout, const char* key, int i) {
    const json& v = layout.at(key);
    // Either the whole pair or just one of its halves can be null; both come back as nullopt.
    if (v.is_null()) return std::nullopt;
    return str(v.at(i));
}

// Tree and JSON of one create call, flattened in creation order (depth first, parents first).
struct Built {
    scenes::ResultTable result;
    // Runs parallel to js: both lists visit children in tree order, so one index means the same
    // node in both.
    std::vector<engine::NodePtr> nodes;
    std::vector<json> js;
    json doc;
};

void flatten(const engine::NodePtr& n, std::vector<engine::NodePtr>& out) {
    // The node goes in before its children, which gives the order in which the catalogue lists
    // them.
    out.push_back(n);
    for (const auto& c : n->children()) flatten(c, out);
}
void flatten(const json& n, std::vector<json>& out) {
    // Stores a copy of the whole object, children included, so entries do not refer into the
    // document.
    out.push_back(n);
    for (const auto& c : n.at("children")) flatten(c, out);
}

class Marsk : public ::testing::Test {
  protected:
    // Runs once for the whole suite, so the tests share one tree and must not change it.
    static void SetUpTestSuite() {
        // The table goes straight into the aggregate, since ResultTable has no public constructor.
        // The other members are filled below, and doc must exist before js.
        built_ = new Built{scenes::loadModule(kModule).create(), {}, {}, {}};
        flatten(built_->result.root(), built_->nodes);
        built_->doc = scenes::toJson(kModule, built_->result);
        flatten(built_->doc.at("root"), built_->js);
    }
    static void TearDownTestSuite() {
        delete built_;
        built_ = nullptr;
    }
    static Built& b() { return *built_; }

    static Built* built_;
};
Built* Marsk::built_ = nullptr;

TEST_F(Marsk, TreeHoldsEveryNodeInCreationOrder) {
    const auto& want = expected().nodes;
    ASSERT_EQ(want.size(), 346u);
    // The sizes are asserted before the loop, because it uses one index for all three lists.
    ASSERT_EQ(b().nodes.size(), 346u);
    ASSERT_EQ(b().js.size(), 346u);
    int groups = 0, images = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const Want& w = want[i];
        const auto& n = b().nodes[i];
        const json& j = b().js[i];
        SCOPED_TRACE(fmt::format("node {} ({})", i, w.name));
        EXPECT_EQ(n->name(), w.name);
        // An id is a creation index, so this shows that the module made its nodes in depth-first
        // order.
        EXPECT_EQ(j.at("id"), i);
        EXPECT_EQ(j.at("name"), w.name);
        // The root has no parent, and the catalogue does not list its tag.
        if (i == 0) continue;
        EXPECT_EQ(n->tag(), w.tag);
        // w.parent is smaller than i, so this node was compared in an earlier round of the loop.
        EXPECT_EQ(n->parent(), b().nodes[w.parent].get());
        auto sprite = std::dynamic_pointer_cast<engine::Sprite>(n);
        if (w.image.empty()) {
            ++groups;
            EXPECT_EQ(sprite, nullptr);
            EXPECT_EQ(j.at("kind"), "group");
            EXPECT_TRUE(j.at("image").is_null());
        } else {
            ++images;
            ASSERT_NE(sprite, nullptr);
            EXPECT_EQ(sprite->imagePath(), w.image);
            EXPECT_EQ(j.at("kind"), "image");
            EXPECT_EQ(j.at("image"), w.image);
            EXPECT_EQ(n->contentSize(), (engine::Size{double(w.w), double(w.h)}));
            // The anchor in the middle is what lets byRule subtract half the size to get the left
            // and bottom edges.
            EXPECT_EQ(n->anchorPoint(), (engine::Vec2{0.5, 0.5}));
        }
        EXPECT_EQ(n->position(), (engine::Vec2{num(w.x), num(w.y)}));
        if (w.x.empty() && w.y.empty())
            EXPECT_TRUE(j.at("position").is_null());
        else
            EXPECT_EQ(j.at("position"), (json{w.x, w.y}));
        EXPECT_TRUE(n->isCascadeColorEnabled());
        EXPECT_TRUE(n->isCascadeOpacityEnabled());
        EXPECT_TRUE(j.at("skew").is_null());  // no node of this scene is skewed
    }
    // With the root this adds up to 1 + 42 + 303 = 346.
    EXPECT_EQ(groups, 42);
    EXPECT_EQ(images, 303);
}

TEST_F(Marsk, EveryKeyHoldsTheLastNodeOfItsName) {
    std::set<std::string> names;
    for (const auto& w : expected().nodes) names.insert(w.name);
    // 346 nodes less five repeats: headline occurs three times, and backdrop, stage and hint twice
    // each.
    EXPECT_EQ(names.size(), 341u);
    const json& keys = b().doc.at("keys");
    EXPECT_EQ(keys.size(), 342u);  // every name, and root
    for (const auto& name : names) {
        const int at = expected().latest(name);
        EXPECT_EQ(b().result.node(name), b().nodes[at]) << name;
        // A missing key yields null from value() and fails the comparison with the name shown,
        // where at() would throw and end the test.
        EXPECT_EQ(keys.value(name, json()), at) << name;
    }
    EXPECT_EQ(b().result.root(), b().nodes[0]);
    // The root can be reached under its own name as well as under "root".
    EXPECT_EQ(b().result.node("Scene"), b().nodes[0]);
    EXPECT_EQ(keys.value("root", json()), 0);
    EXPECT_EQ(b().result.node("nosuch"), nullptr);
    EXPECT_EQ(b().doc.at("module"), kModule);
}

TEST_F(Marsk, RepeatedNamesLeaveTheEarlierNodesInTheTree) {
    const auto& r = b().result;
    const auto& top = r.root()->children();
    std::vector<std::string> topNames;
    for (const auto& n : top) topNames.push_back(n->name());
    EXPECT_EQ(topNames, words("activity package res headline figure hint map disciple bg find "
                              "sudoku stage beijing drama extra"));
    // Must hold before the fixed indices 3, 5 and 11 into this list are used.
    ASSERT_EQ(top.size(), 15u);
    // Taken by position, because the key "stage" leads to the group under drama.
    const auto& topStage = top[11];

    // headline: three groups; the key ends on the one in the top-level stage
    EXPECT_EQ(r.node("headline")->tag(), 1488);
    EXPECT_EQ(r.node("headline")->parent(), topStage.get());
    ASSERT_EQ(r.node("headline")->children().size(), 1u);
    EXPECT_EQ(r.node("headline")->children()[0], r.node("headline11_334"));
    // The first headline is still the fourth child of the root with its own two images, although
    // its key has moved on twice.
    EXPECT_EQ(top[3]->tag(), 166);
    EXPECT_EQ(top[3]->children(),
              (std::vector<engine::NodePtr>{r.node("headline53_166"), r.node("headline146_165")}));

    // backdrop: the inner group hangs under the outer one, never under itself
    const auto& inner = r.node("backdrop");
    EXPECT_EQ(inner->tag(), 1453);
    // Fatal, since the parent is followed in the next lines.
    ASSERT_NE(inner->parent(), nullptr);
    const engine::Node* outer = inner->parent();
    EXPECT_EQ(outer->tag(), 1446);
    EXPECT_EQ(outer->parent(), topStage.get());
    ASSERT_EQ(outer->children().size(), 3u);
    // The children keep the order in which they were attached, although their tags run 1452, 1447,
    // 1453.
    EXPECT_EQ(outer->children()[0], r.node("table"));
    EXPECT_EQ(outer->children()[1]->tag(), 1447);
    EXPECT_EQ(outer->children()[1]->children(),
              (std::vector<engine::NodePtr>{r.node("Sprite_304"), r.node("Sprite_305")}));
    EXPECT_EQ(outer->children()[2], inner);
    EXPECT_EQ(inner->children(),
              (std::vector<engine::NodePtr>{r.node("bd1u_308"), r.node("bd2u_309")}));

    // stage: the key ends on the group in drama; the top-level one is reached through the tree
    EXPECT_EQ(r.node("stage")->tag(), 1479);
    EXPECT_EQ(r.node("stage")->parent(), r.node("drama").get());
    EXPECT_EQ(r.node("stage")->children().size(), 7u);
    EXPECT_EQ(topStage->tag(), 1445);
    EXPECT_EQ(r.node("union")->parent(), topStage.get());

    // hint: the key ends on the group in union, which holds dedicate
    EXPECT_EQ(r.node("hint")->tag(), 1459);
    EXPECT_EQ(r.node("hint")->parent(), r.node("union").get());
    EXPECT_EQ(r.node("dedicate")->parent(), r.node("hint").get());
    EXPECT_EQ(top[5]->tag(), 540);
    EXPECT_EQ(top[5]->children(),
              (std::vector<engine::NodePtr>{r.node("mission"), r.node("miracle")}));

    // hint1_311 .. hint5_315 are the deepest nodes, five levels under Scene
    int depth = 0;
    // Counts the steps up to the root: dedicate, hint, union, stage, Scene. The loop ends at the
    // node without a parent, which is not counted as a step itself.
    for (const engine::Node* n = r.node("hint5_315").get(); n->parent(); n = n->parent()) ++depth;
    EXPECT_EQ(depth, 5);
}

TEST_F(Marsk, OnlyTwoTagsServeTwoNodes) {
    std::map<int, std::vector<std::string>> byTag;
    // Starts behind the root, whose tag is not part of the catalogue. Names are added in creation
    // order, which fixes the order within a shared tag.
    for (std::size_t i = 1; i < b().nodes.size(); ++i)
        byTag[b().nodes[i]->tag()].push_back(b().nodes[i]->name());
    std::map<int, std::vector<std::string>> shared;
    for (const auto& [tag, names] : byTag)
        if (names.size() > 1) shared[tag] = names;
    EXPECT_EQ(shared, (std::map<int, std::vector<std::string>>{{1445, {"figure", "stage"}},
                                                               {1446, {"figure5", "backdrop"}}}));
    // A tag that no node bears would give an empty list here and fail the comparison.
    EXPECT_EQ(byTag[1003], words("title_201_1"));
    EXPECT_EQ(byTag[413], words("folder2"));
    // The map is sorted by tag, so its first and last entries are the lowest and highest tags in
    // use.
    EXPECT_EQ(byTag.begin()->first, 151);
    EXPECT_EQ(byTag.rbegin()->first, 5075);
}

// Layout values of a node as the module writes them: nullopt where nothing is written.
struct Layout {
    // px to ph are the percent values, w and h the written size. Optional text keeps a value that
    // was not written apart from a written "0.0000".
    std::optional<std::string> px, py, pw, ph, w, h, left, right, top, bottom;
    bool operator==(const Layout&) const = default;
};

Layout layoutOf(const json& node) {
    // The layout must not be null, since at() throws on null; callers therefore leave out the
    // root, which has no record.
    const json& l = node.at("layout");
    const json& m = l.at("margins");
    return {pair(l, "percentPosition", 0),
            pair(l, "percentPosition", 1),
            pair(l, "percentSize", 0),
            pair(l, "percentSize", 1),
            pair(l, "size", 0),
            pair(l, "size", 1),
            str(m.at("left")),
            str(m.at("right")),
            str(m.at("top")),
            str(m.at("bottom"))};
}

std::string show(const Layout& l) {
    // Uses the same "-" for a value not written as the rows of StatedLayoutValues, so messages can
    // be compared with them directly.
    auto s = [](const std::optional<std::string>& v) { return v.value_or("-"); };
    return fmt::format("pos% {} {} size% {} {} size {} {} margins {} {} {} {}", s(l.px), s(l.py),
                       s(l.pw), s(l.ph), s(l.w), s(l.h), s(l.left), s(l.right), s(l.top),
                       s(l.bottom));
}

// Left, right, top, bottom margins and percent values from position, size and the parent's area.
Layout byRule(const Want& w, bool underScene) {
    // Directly under Scene the parent's area is 960 by 640; a group has no area, so its children
    // are measured against 0 by 0.
    const double x = num(w.x), y = num(w.y), pw = underScene ? 960 : 0, ph = underScene ? 640 : 0;
    // The position is the middle of the node. For title_201_1, x -225.8154 and width 203 give left
    // -327.3154, and y 55.5853 and height 30 give bottom 40.5853.
    const double left = x - w.w / 2.0, bottom = y - w.h / 2.0;
    Layout l;
    // Percent values are worked out only here, since the zero area of a group cannot be divided
    // by. For headline, 129 / 960 = 0.134375 becomes "0.1344".
    if (underScene) {
        l.px = written(x / pw), l.py = written(y / ph);
        l.pw = written(w.w / pw), l.ph = written(w.h / ph);
    }
    if (!w.image.empty()) l.w = written(w.w), l.h = written(w.h);
    // Right is what remains of the parent's width: 960 - 129 - 0 = 831 for headline, and 0 +
    // 327.3154 - 203 = 124.3154 for title_201_1.
    l.left = written(left), l.right = written(pw - left - w.w);
    l.top = written(ph - bottom - w.h), l.bottom = written(bottom);
    return l;
}

TEST_F(Marsk, LayoutValuesFollowTheGeometryRuleSaveFiveLeftMargins) {
    const auto& want = expected().nodes;
    EXPECT_TRUE(b().js[0].at("layout").is_null());
    int stated = 0;
    for (std::size_t i = 1; i < want.size(); ++i) {
        Layout rule = byRule(want[i], want[i].parent == 0);
        // The five backgrounds of activity/3 keep the left margin of their unrounded position.
        if (want[i].name.rfind("cbbg", 0) == 0) {
            // The rule gives 1317.1820 - 366.5 = 950.6820. It is checked before being replaced, so
            // the exception stays tied to this exact difference.
            EXPECT_EQ(rule.left, "950.6820");
            rule.left = "950.6823";
            ++stated;
        }
        const Layout got = layoutOf(b().js[i]);
        EXPECT_EQ(got, rule) << want[i].name << "\n got  " << show(got) << "\n rule " << show(rule);
    }
    // Makes sure the exception was used for exactly the five backgrounds.
    EXPECT_EQ(stated, 5);
}

// Values the catalogue states outright; "-" marks a value that is not written.
TEST_F(Marsk, StatedLayoutValues) {
    struct Row {
        std::string name;
        // Counts from the front, unlike latest(), so 0 for "headline" is the top-level group and
        // not the one its key holds.
        int occurrence;  // 0 for the first node of the name
        std::string px, py, w, h, left, right, top, bottom;
    };
    const std::string _ = "-";
    // The numbers are literals and do not come from byRule, so an error in the rule cannot hide
    // here. Sprite_238 and Sprite_239 stand on either side of the size change in npccompellation.
    const Row rows[] = {
        {"activity", 0, _, _, _, _, _, "960.0000", "640.0000", _},
        {"folder1", 0, _, _, _, _, _, _, _, _},
        {"title_201_1", 0, _, _, "203.0000", "30.0000", "-327.3154", "124.3154", "-70.5853",
         "40.5853"},
        {"title201_201", 0, _, _, "236.0000", "31.0000", "313.6935", "-549.6935", "416.4073",
         "-447.4073"},
        {"cbbg252_192", 0, _, _, "733.0000", "388.0000", "950.6823", "-1683.6820", "67.4974",
         "-455.4974"},
        {"headline", 0, "0.1344", "0.3344", _, _, "129.0000", "831.0000", "426.0000", "214.0000"},
        {"package", 0, _, _, _, _, _, "960.0000", "640.0000", _},
        {"Sprite_238", 0, _, _, "371.0000", "65.0000", "433.5172", "-804.5172", "-315.9667",
         "250.9667"},
        {"Sprite_239", 0, _, _, "411.0000", "64.0000", "413.5172", "-824.5172", "-315.4667",
         "251.4667"},
        {"bg227_1", 0, _, _, "1.0000", "1.0000", "-457.7838", "456.7838", "-199.9321", "198.9321"},
        {"sudoku", 0, "0.6710", "0.2073", _, _, "644.1530", "315.8470", "507.3472", "132.6528"},
        {"sudoku109_301", 0, _, _, "159.0000", "156.0000", "492.8368", "-651.8368", "-181.9263",
         "25.9263"},
        {"extra", 0, _, _, _, _, _, "960.0000", "640.0000", _},
        {"extra_zhe5_1", 0, _, _, "77.0000", "83.0000", "-665.4177", "588.4177", "936.7007",
         "-1019.7010"},
        {"extra_zhe9_5", 0, _, _, "77.0000", "83.0000", "-665.4177", "588.4177", "936.7007",
         "-1019.7010"},
    };
    auto opt = [](const std::string& v) {
        return v == "-" ? std::nullopt : std::optional<std::string>(v);
    };
    for (const Row& r : rows) {
        int at = -1, seen = 0;
        // seen goes up only when the name matches, as && stops before it otherwise; the loop ends
        // once at is set.
        for (std::size_t i = 0; i < expected().nodes.size() && at < 0; ++i)
            if (expected().nodes[i].name == r.name && seen++ == r.occurrence) at = int(i);
        ASSERT_GE(at, 0) << r.name;
        // The two fixed nullopt values are the percent width and height, for which the rows have
        // no column.
        const Layout want{opt(r.px), opt(r.py),   std::nullopt, std::nullopt, opt(r.w),
                          opt(r.h),  opt(r.left), opt(r.right), opt(r.top),   opt(r.bottom)};
        const Layout got = layoutOf(b().js[at]);
        EXPECT_EQ(got, want) << r.name << "\n got  " << show(got) << "\n want " << show(want);
    }
}

TEST_F(Marsk, OnlyPositionedTopLevelGroupsWritePercentValues) {
    // These are the five groups directly under Scene that have a position; 629.7897 / 960 =
    // 0.65603 gives "0.6560" for stage.
    const std::map<std::string, std::pair<std::string, std::string>> percent = {
        {"headline", {"0.1344", "0.3344"}}, {"sudoku", {"0.6710", "0.2073"}},
        {"stage", {"0.6560", "0.6112"}},    {"beijing", {"0.0389", "0.5944"}},
        {"drama", {"0.1062", "0.8918"}},
    };
    for (std::size_t i = 1; i < b().js.size(); ++i) {
        const json& j = b().js[i];
        const std::string name = j.at("name");
        const Layout l = layoutOf(j);
        EXPECT_EQ(l.pw, std::nullopt) << name;  // no image stands directly under Scene
        EXPECT_EQ(l.ph, std::nullopt) << name;
        auto it = percent.find(name);
        // The name alone is not enough: headline and stage also name groups further down, and
        // those must show no percent values.
        if (expected().nodes[i].parent == 0 && it != percent.end()) {
            EXPECT_EQ(l.px, it->second.first) << name;
            EXPECT_EQ(l.py, it->second.second) << name;
        } else {
            EXPECT_EQ(l.px, std::nullopt) << name;
            EXPECT_EQ(l.py, std::nullopt) << name;
        }
    }
}

TEST_F(Marsk, BlendFollowsTheFileEnding) {
    int jpg = 0;
    for (std::size_t i = 1; i < b().nodes.size(); ++i) {
        const std::string& image = expected().nodes[i].image;
        const json& blend = b().js[i].at("blend");
        if (image.empty()) {
            EXPECT_TRUE(blend.is_null()) << image;
            continue;
        }
        // The ending decides: ".jpg" expects the source factor 770 and the other images 1, with
        // 771 as the second factor for both.
        const bool isJpg = image.ends_with(".jpg");
        jpg += isJpg;
        const engine::BlendFunc want{isJpg ? 770 : 1, 771};
        EXPECT_EQ(b().nodes[i]->blendFunc(), want) << image;
        EXPECT_EQ(blend, (json{want.src, want.dst})) << image;
    }
    // Five backgrounds in folder3, two in the inner backdrop, twelve under find and seven under
    // drama make 26.
    EXPECT_EQ(jpg, 26);
}

TEST_F(Marsk, EndsWithAnIdleEmptyTimeline) {
    const engine::Timeline& t = b().result.animation();
    // Nothing in this scene has a length, so the timeline keeps duration 0 and an empty list.
    EXPECT_EQ(t.duration, 0);
    EXPECT_EQ(t.timeSpeed, 1.0);
    EXPECT_TRUE(t.animations.empty());
    EXPECT_FALSE(t.running);
    EXPECT_EQ(b().doc.at("animation"),
              (json{{"duration", 0}, {"timeSpeed", "1.0000"}, {"animations", 0}}));
}

TEST_F(Marsk, EachCreateBuildsItsOwnTreeAndNeverCallsTheProvider) {
    int calls = 0;
    // The first table is still alive here, so the second tree cannot be given the addresses of the
    // first and the pointer comparison below is meaningful.
    auto again = scenes::loadModule(kModule).create(
        [&calls](const std::string&, engine::Node&, const std::string&) {
            ++calls;
            return scenes::Callback{};
        });
    EXPECT_EQ(calls, 0);
    std::vector<engine::NodePtr> nodes;
    flatten(again.root(), nodes);
    ASSERT_EQ(nodes.size(), b().nodes.size());
    const std::set<engine::NodePtr> first(b().nodes.begin(), b().nodes.end());
    // The set compares pointers, so a single node shared by both trees would be found and named.
    for (const auto& n : nodes) EXPECT_EQ(first.count(n), 0u) << n->name();
    // Though no node is shared, the output must be equal in ids, keys and written values, so
    // nothing carries over from one create to the next.
    EXPECT_EQ(scenes::toJson(kModule, again), b().doc);
}

}  // namespace
