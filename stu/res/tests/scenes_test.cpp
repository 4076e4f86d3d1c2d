// The scene module runtime, the trade catalogue stu/res/dabro and the format's rarer cases
// (the generated fixture module stu/res/format).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "engine/resources.h"
#include "scenes/scene.h"

// Checks scene modules by building their trees and comparing nodes, table lookups and JSON with
// values written out here. A module is loaded by path, its create() fills a ResultTable, and the
// tests then read the tree from the root, by key, or through toJson. Some tests skip create() and
// drive an empty table from newTable() by hand, to reach orders of calls a module need not
// contain. The resource root is shared by the whole process, so the test that changes it must put
// it back. This declaration stays outside the unnamed namespace, where it would name a different
// function.
const scenes::SceneModule& scene_module_format();

namespace {

using engine::NodePtr;
using nlohmann::json;

// Keeps child order and repeated names, so an index into the result is also an index into
// children().
std::vector<std::string> childNames(const NodePtr& n) {
    std::vector<std::string> out;
    for (const auto& c : n->children()) out.push_back(c->name());
    return out;
}

// Gives an empty string both for a null pointer and for a node that is not a Sprite, so a
// comparison with a path fails cleanly instead of crashing.
std::string imageOf(const NodePtr& n) {
    auto s = std::dynamic_pointer_cast<engine::Sprite>(n);
    return s ? s->imagePath() : "";
}

// Gathers node addresses, not names, so that nodes of equal name stay apart. The addresses are
// only borrowed: the tree must stay alive while the set is compared.
void collect(const NodePtr& n, std::set<const engine::Node*>& out) {
    out.insert(n.get());
    for (const auto& c : n->children()) collect(c, out);
}

// Searches depth first, a node before its children, so of two nodes with one name the earlier in
// the tree is returned. The pointer leads into the json passed in, which must outlive it. Each
// node visited must have "name" and "children", as operator[] on a const json does not add a
// missing key.
const json* findNode(const json& n, const std::string& name) {
    if (n["name"] == name) return &n;
    for (const auto& c : n["children"])
        if (auto f = findNode(c, name)) return f;
    return nullptr;
}

// GoogleTest builds a new fixture for each test, so keys stored over in one test are back to the
// module's own nodes in the next.
class Dabro : public ::testing::Test {
  protected:
    // Must stand before t: members are initialised in the order of declaration, and t is made from
    // this reference.
    const scenes::SceneModule& module = scenes::loadModule("stu/res/dabro");
    scenes::ResultTable t = module.create();
};

TEST_F(Dabro, TreeAndChildOrder) {
    EXPECT_EQ(module.nodeCount(), 212u);
    // count starts at the table's root and counts what hangs from it. Equality with nodeCount
    // therefore shows that no made node was left unattached: root, trade, its 201 children, bg1_1,
    // Sprite_210 and seven build sprites make 212.
    EXPECT_EQ(t.behaviour().count(t), 212u);
    EXPECT_EQ(childNames(t.root()),
              (std::vector<std::string>{"trade", "bg1_1", "Sprite_210", "Sprite_201", "Sprite_202",
                                        "Sprite_203", "Sprite_204", "Sprite_205", "Sprite_206",
                                        "Sprite_207"}));
    NodePtr trade = t.node("trade");
    // box5_1 and the 200 name sprites. The sprites stand in falling order, Sprite_200 first and
    // Sprite_1 last, so a higher number means an earlier child.
    ASSERT_EQ(trade->children().size(), 201u);
    EXPECT_EQ(trade->children()[0]->name(), "box5_1");
    EXPECT_EQ(trade->children()[1]->name(), "Sprite_200");
    EXPECT_EQ(imageOf(trade->children()[1]), "assetsRes/res/trade/name/99.png");
    EXPECT_EQ(trade->children()[1]->tag(), 408);
    EXPECT_EQ(trade->children().back()->name(), "Sprite_1");
    EXPECT_EQ(imageOf(trade->children().back()), "assetsRes/res/trade/name/1.png");
    EXPECT_EQ(trade->children().back()->tag(), 209);

    // Sprite_114 (200.png) stands between Sprite_115 (21.png) and Sprite_113 (20.png).
    auto names = childNames(trade);
    // The position in names serves as the index into trade's children below, as both have the same
    // order.
    auto at = std::find(names.begin(), names.end(), "Sprite_114") - names.begin();
    EXPECT_EQ(imageOf(trade->children()[at]), "assetsRes/res/trade/name/200.png");
    EXPECT_EQ(trade->children()[at]->tag(), 322);
    EXPECT_EQ(names[at - 1], "Sprite_115");
    EXPECT_EQ(imageOf(trade->children()[at - 1]), "assetsRes/res/trade/name/21.png");
    EXPECT_EQ(names[at + 1], "Sprite_113");
    EXPECT_EQ(names[at + 2], "Sprite_112");
    EXPECT_EQ(imageOf(trade->children()[at + 2]), "assetsRes/res/trade/name/2.png");

    // The build run: file order 2, 3, 4, 5, 7, 8, 9, tags 278 to 284.
    const auto& root = t.root()->children();
    const char* build[] = {"2", "3", "4", "5", "7", "8", "9"};
    // The run starts at index 3 because trade, bg1_1 and Sprite_210 come before it. There is no
    // 1.png or 6.png in it, so the file names are listed instead of computed.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(imageOf(root[3 + i]),
                  std::string("assetsRes/res/trade/build/") + build[i] + ".png");
        EXPECT_EQ(root[3 + i]->tag(), 278 + i);
    }
}

// Sprite numbers follow the file names sorted as text, not as numbers. '.' sorts before the
// digits, so the order begins 1.png, 10.png, 100.png, 101.png. The names starting with 1 number 1
// + 10 + 100 = 111, which makes 2.png Sprite_112.
TEST_F(Dabro, NameRunFollowsTheStringOrderOfItsFiles) {
    std::vector<std::string> files;
    for (int k = 1; k <= 200; ++k) files.push_back(std::to_string(k) + ".png");
    std::sort(files.begin(), files.end());
    for (int n = 1; n <= 200; ++n) {
        NodePtr s = t.node("Sprite_" + std::to_string(n));
        // Stops the test at the first absent sprite, since the lines below dereference it.
        ASSERT_NE(s, nullptr) << n;
        EXPECT_EQ(imageOf(s), "assetsRes/res/trade/name/" + files[n - 1]) << n;
        // Holds for the 200 sprites of trade only: Sprite_1 has 209 and Sprite_200 has 408, while
        // Sprite_201 starts again at 278.
        EXPECT_EQ(s->tag(), n + 208);
        EXPECT_EQ(s->parent(), t.node("trade").get());
        EXPECT_EQ(s->position(), (engine::Vec2{-147.1223, -22.6342}));
    }
    // Fixed samples that do not depend on the sort above. 1.png, 10.png and 100.png to 109.png are
    // twelve names, so 11.png is the thirteenth.
    EXPECT_EQ(imageOf(t.node("Sprite_13")), "assetsRes/res/trade/name/11.png");
    EXPECT_EQ(imageOf(t.node("Sprite_124")), "assetsRes/res/trade/name/3.png");
    EXPECT_EQ(imageOf(t.node("Sprite_191")), "assetsRes/res/trade/name/90.png");
}

TEST_F(Dabro, KeysAndWhatIsAbsent) {
    auto keys = t.keys();
    EXPECT_EQ(keys.size(), 213u);  // 212 names and root
    // A set drops repeats, so equal sizes mean that no key is listed twice.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    // The numbering jumps from 207 to 210. A key with no node reads as null and does not throw.
    EXPECT_EQ(t.node("Sprite_208"), nullptr);
    EXPECT_EQ(t.node("Sprite_209"), nullptr);
    NodePtr s210 = t.node("Sprite_210");
    EXPECT_EQ(imageOf(s210), "assetsRes/res/trade/name/201.png");
    EXPECT_EQ(s210->parent(), t.root().get());
    EXPECT_EQ(t.root()->children()[2], s210);

    // Tags repeat: 219 on trade and Sprite_11 (108.png), 396 on box5_1 and Sprite_188 (88.png).
    EXPECT_EQ(t.node("Sprite_11")->tag(), 219);
    EXPECT_EQ(imageOf(t.node("Sprite_11")), "assetsRes/res/trade/name/108.png");
    EXPECT_EQ(t.node("Sprite_188")->tag(), 396);
    EXPECT_EQ(imageOf(t.node("Sprite_188")), "assetsRes/res/trade/name/88.png");
    // Sprite_70 has 70 + 208 = 278, the same as Sprite_201, and so on up to 284 for Sprite_76 and
    // Sprite_207. A tag alone therefore does not identify a node in this scene.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(t.node("Sprite_" + std::to_string(70 + i))->tag(),
                  t.node("Sprite_" + std::to_string(201 + i))->tag());
}

TEST_F(Dabro, ImageSizes) {
    std::set<std::pair<double, double>> nameSizes;
    // Starts above the largest area the bounds below allow, 48 * 221 = 10608, so the first sprite
    // always replaces it.
    double smallest = 1e9;
    std::string smallestName;
    for (int n = 1; n <= 200; ++n) {
        NodePtr s = t.node("Sprite_" + std::to_string(n));
        engine::Size size = s->contentSize();
        EXPECT_GE(size.width, 33);
        EXPECT_LE(size.width, 48);
        EXPECT_GE(size.height, 119);
        EXPECT_LE(size.height, 221);
        nameSizes.insert({size.width, size.height});
        // The strict comparison keeps the lowest sprite number if two areas are equal.
        if (size.width * size.height < smallest) {
            smallest = size.width * size.height;
            smallestName = imageOf(s);
        }
    }
    // Several of the 200 images share a size; the set keeps each width and height pair once.
    EXPECT_EQ(nameSizes.size(), 110u);
    EXPECT_EQ(smallestName, "assetsRes/res/trade/name/68.png");
    // Sprite_166 is the sprite of 68.png, the smallest image found above: 34 * 125 = 4250.
    EXPECT_EQ(t.node("Sprite_166")->contentSize(), (engine::Size{34, 125}));
    EXPECT_EQ(t.node("box5_1")->contentSize(), (engine::Size{103, 103}));
    EXPECT_EQ(t.node("bg1_1")->contentSize(), (engine::Size{2250, 1001}));
    EXPECT_EQ(t.node("Sprite_210")->contentSize(), (engine::Size{43, 126}));
    EXPECT_EQ(t.node("Sprite_205")->contentSize(), (engine::Size{234, 150}));
    EXPECT_EQ(t.node("bg1_1")->anchorPoint(), (engine::Vec2{0.5, 0.5}));
}

TEST_F(Dabro, JsonShowsWhatTheModuleWrites) {
    // The path given here is only what appears under "module"; the content comes from the table.
    json j = scenes::toJson("stu/res/dabro", t);
    EXPECT_EQ(j["module"], "stu/res/dabro");
    EXPECT_EQ(j["animation"], json::parse(R"({"duration": 0, "timeSpeed": "1.0000",
                                              "animations": 0})"));
    EXPECT_EQ(j["keys"].size(), 213u);
    // Keys map to node ids. "root" and "Scene" both lead to id 0, which is why there is one key
    // more than there are nodes.
    EXPECT_EQ(j["keys"]["root"], 0);
    EXPECT_EQ(j["keys"]["Scene"], 0);
    EXPECT_EQ(j["keys"]["trade"], 1);
    EXPECT_EQ(j["keys"]["box5_1"], 2);
    EXPECT_EQ(j["keys"]["Sprite_207"], 211);

    const json& root = j["root"];
    EXPECT_EQ(root["kind"], "root");
    // The root shows null where the module wrote no value, so a null here is not the same as a
    // written zero.
    EXPECT_EQ(root["tag"], nullptr);
    EXPECT_EQ(root["layout"], nullptr);
    EXPECT_EQ(root["position"], nullptr);
    EXPECT_EQ(root["cascadeColor"], false);

    // Drops the children so that a node can be compared by its own fields; for trade the text
    // would otherwise hold 201 more nodes.
    auto node = [&](const std::string& name) {
        const json* n = findNode(root, name);
        EXPECT_NE(n, nullptr) << name;
        json copy = n ? *n : json();
        copy.erase("children");
        return copy;
    };
    // A group has no size, so opposite margins add up to the parent's size: 101.1729 + 858.8271 =
    // 960 and 401.8949 + 238.1051 = 640. The percent position is the position over that size:
    // 101.1729 / 960 = 0.1054.
    EXPECT_EQ(node("trade"), json::parse(R"({"id": 1, "kind": "group", "name": "trade",
        "tag": 219, "image": null, "cascadeColor": true, "cascadeOpacity": true,
        "position": ["101.1729", "238.1051"], "skew": null,
        "layout": {"percentPosition": ["0.1054", "0.3720"], "percentSize": null, "size": null,
          "margins": {"left": "101.1729", "right": "858.8271", "top": "401.8949",
                      "bottom": "238.1051"}},
        "blend": null})"));
    // The parent trade has no size, so there are no percent values, and margins and width add up
    // to zero: 137.7537 + 103 - 240.7537 = 0.
    EXPECT_EQ(node("box5_1")["layout"], json::parse(R"({"percentPosition": null,
        "percentSize": null, "size": ["103.0000", "103.0000"],
        "margins": {"left": "137.7537", "right": "-240.7537", "top": "-128.1804",
                    "bottom": "25.1804"}})"));
    // The anchor is the centre, so the left margin is -301.7924 - 2250 / 2 = -1426.7924, shown as
    // -1426.7920 because values past a thousand keep three decimals. The right margin is 960 +
    // 1426.7924 - 2250 = 136.7924, and the percent width 2250 / 960 = 2.3438.
    EXPECT_EQ(node("bg1_1"), json::parse(R"({"id": 203, "kind": "image", "name": "bg1_1",
        "tag": 931, "image": "assetsRes/res/trade/bg/bg1.jpg", "cascadeColor": true,
        "cascadeOpacity": true, "position": ["-301.7924", "-141.8424"], "skew": null,
        "layout": {"percentPosition": ["-0.3144", "-0.2216"], "percentSize": ["2.3438", "1.5641"],
          "size": ["2250.0000", "1001.0000"],
          "margins": {"left": "-1426.7920", "right": "136.7924", "top": "281.3424",
                      "bottom": "-642.3424"}},
        "blend": [770, 771]})"));
    EXPECT_EQ(node("Sprite_210")["layout"]["margins"],
              json::parse(R"({"left": "83.8896", "right": "833.1104", "top": "514.3359",
                              "bottom": "-0.3359"})"));
    // The seven build sprites lie on the same spot with the same size and differ in image and tag.
    // The margins again close on the scene's width: -1682.4810 + 234 + 2408.4810 = 960.
    for (int i = 201; i <= 207; ++i) {
        json b = node("Sprite_" + std::to_string(i));
        EXPECT_EQ(b["layout"], json::parse(R"({"percentPosition": ["-1.6307", "-0.8750"],
            "percentSize": ["0.2438", "0.2344"], "size": ["234.0000", "150.0000"],
            "margins": {"left": "-1682.4810", "right": "2408.4810", "top": "1125.0150",
                        "bottom": "-635.0150"}})"));
        EXPECT_EQ(b["blend"], json::parse("[1, 771]"));
    }
    // The ids are the creation order: depth first, each group before its children.
    EXPECT_EQ(node("Sprite_200")["id"], 3);
    EXPECT_EQ(node("Sprite_1")["id"], 202);
}

TEST_F(Dabro, ResultTableRootAnimationAndStores) {
    EXPECT_EQ(t.root(), t.node("Scene"));
    EXPECT_EQ(t.node("root"), t.root());
    EXPECT_EQ(t.root()->parent(), nullptr);
    EXPECT_EQ(t.root()->name(), "Scene");
    EXPECT_EQ(t.animation().duration, 0);
    EXPECT_EQ(t.animation().timeSpeed, 1.0);
    EXPECT_TRUE(t.animation().animations.empty());
    EXPECT_FALSE(t.animation().running);
    EXPECT_EQ(t.node("animation"), nullptr);
    EXPECT_EQ(t.node("no such key"), nullptr);

    // Plain stores and reads by name, module keys and others alike.
    NodePtr extra = engine::Node::create();
    t.store("mine", extra);
    EXPECT_EQ(t.node("mine"), extra);
    // Storing under a module's key changes what the key gives, not the tree: the group made by the
    // module stays the root's first child.
    t.store("trade", extra);
    EXPECT_EQ(t.node("trade"), extra);
    EXPECT_EQ(t.root()->children()[0]->name(), "trade");  // the tree keeps the group
    auto keys = t.keys();
    EXPECT_NE(std::find(keys.begin(), keys.end(), "mine"), keys.end());
    // The made node stored back under its key replaces the outside one; a null store empties
    // the key, and an outside node stored again shows again.
    const NodePtr trade = t.root()->children()[0];
    t.store("trade", trade);
    EXPECT_EQ(t.node("trade"), trade);
    t.store("trade", nullptr);
    EXPECT_EQ(t.node("trade"), nullptr);
    // A key emptied so, of the module or not, holds no node to list.
    t.store("mine", nullptr);
    keys = t.keys();
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "trade"), keys.end());
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "mine"), keys.end());
    t.store("trade", extra);
    EXPECT_EQ(t.node("trade"), extra);
    t.store("trade", nullptr);  // an outside node stored over with none leaves none
    EXPECT_EQ(t.node("trade"), nullptr);
    keys = t.keys();
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "trade"), keys.end());
    // A path from a stored node takes the first child of each name.
    NodePtr holder = engine::Node::create();
    // Two children of one name, told apart by their tags, so that the lookup below shows which of
    // them is taken.
    for (int tag : {1, 2}) {
        NodePtr child = engine::Node::create();
        child->setName(std::string("twin"));
        child->setTag(tag);
        holder->addChild(child);
    }
    t.store("holder", holder);
    // The first part of the path is looked up as a key of the table, the rest as child names.
    ASSERT_NE(t.find("holder/twin"), nullptr);
    EXPECT_EQ(t.find("holder/twin")->tag(), 1);
    // The root stored anew is the root the table names.
    t.store("root", holder);
    EXPECT_EQ(t.root(), holder);
    EXPECT_EQ(t.node("root"), holder);

    // Made nodes are named by the module's key texts: a node kept after its table keeps its
    // name, and a new name of its own leaves the module's text alone.
    NodePtr kept = module.create().node("box5_1");
    EXPECT_EQ(kept->name(), "box5_1");
    kept->setName("renamed");
    EXPECT_EQ(kept->name(), "renamed");
    EXPECT_EQ(module.create().node("box5_1")->name(), "box5_1");
}

// Compares two tables of one module while both are alive, so that an address found in both sets
// would mean a shared node and not reused memory.
TEST(SceneModule, TwoCreatesShareNothingAndTheProviderIsNeverCalled) {
    const auto& m = scenes::loadModule("stu/res/dabro");
    int calls = 0;
    // Counts its calls, so a create() that asked for a callback would show. This scene needs none,
    // and create() also works without a provider.
    scenes::CallbackProvider provider = [&](const std::string&, engine::Node&,
                                            const std::string&) -> scenes::Callback {
        ++calls;
        return {};
    };
    scenes::ResultTable a = m.create(provider);
    scenes::ResultTable b = m.create();
    EXPECT_EQ(calls, 0);
    std::set<const engine::Node*> na, nb;
    collect(a.root(), na);
    collect(b.root(), nb);
    EXPECT_EQ(na.size(), 212u);
    for (const auto* n : na) EXPECT_EQ(nb.count(n), 0u);
    EXPECT_NE(&a.animation(), &b.animation());
    EXPECT_NE(a.node("trade")->layout(), b.node("trade")->layout());
    // Both get the same label, so the texts can differ only through the tables. Separate trees
    // must still agree in ids, keys and values.
    EXPECT_EQ(scenes::toJson("m", a), scenes::toJson("m", b));
}

TEST(SceneModule, LoadingByPath) {
    // Equal addresses show that loading twice gives one module object, not two equal ones.
    EXPECT_EQ(&scenes::loadModule("stu/res/dabro"), &scenes::loadModule("stu/res/dabro"));
    EXPECT_EQ(scenes::loadModule("stu/res/dabro").path(), "stu/res/dabro");
    // Paths must match exactly: the last part alone, an empty path and a trailing slash are
    // refused like an unknown name.
    for (const char* bad : {"stu/res/nothing", "dabro", "", "stu/res/dabro/"}) {
        try {
            scenes::loadModule(bad);
            // Reached only if loadModule did not throw. The failure is not fatal, so the remaining
            // paths are still tried.
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("unknown scene module: ") + bad),
                      std::string::npos);
        }
    }
    EXPECT_THROW(scenes::requireExtension("other"), std::runtime_error);
}

// Every module of the build creates its whole tree: an image missing from the manifests fails
// here, not on a screen.
TEST(SceneModule, EveryModuleBuilds) {
    auto paths = scenes::modulePaths();
    EXPECT_NE(std::find(paths.begin(), paths.end(), "stu/res/dabro"), paths.end());
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));  // as usage errors list them
    for (const auto& path : paths) {
        // Adds the path to any failure message in this round, as the checks below do not name the
        // module.
        SCOPED_TRACE(path);
        const auto& module = scenes::loadModule(path);
        scenes::ResultTable table = module.create();
        ASSERT_NE(table.root(), nullptr);
        // A node that was made but never attached would make the walk from the root come out
        // smaller than the module's count.
        EXPECT_EQ(table.behaviour().count(table), module.nodeCount());
        EXPECT_EQ(table.root()->parent(), nullptr);
        EXPECT_NO_THROW(scenes::toJson(path, table));
    }
}

// Image sizes are looked up once per resource root: a new root is asked again, whether it
// lacks an image, sizes it otherwise, or is the first root again.
TEST(SceneModule, ImageSizesFollowTheResourceRoot) {
    auto& res = engine::Resources::instance();
    const auto& m = scenes::loadModule("stu/res/dabro");
    // A copy, taken before the first setRoot, because the value must survive the changes below.
    const std::string saved = res.root();
    // Creating a tree under the first root has the sizes looked up once, so the steps below can
    // show that they are not carried over to another root.
    const engine::Size bg = m.create().node("bg1_1")->contentSize();
    // Restores the root on each way out of the test, an exception included. Resources is one
    // shared instance, and later tests would otherwise look for images in a temporary folder.
    struct RestoreRoot {
        engine::Resources& res;
        std::string root;
        ~RestoreRoot() { res.setRoot(root); }
    } restore{res, saved};

    auto empty = std::filesystem::temp_directory_path() / "scenes_test_no_images";
    // Makes the images folder but no manifest in it, so no image is known under this root. An
    // existing folder is no error, so the test can be run again.
    std::filesystem::create_directories(empty / "images");
    res.setRoot(empty.string());
    try {
        m.create();
        ADD_FAILURE() << "create built a tree without its images";
    } catch (const std::runtime_error& e) {
        // box5.png belongs to box5_1, the first node with an image in creation order (id 2).
        EXPECT_NE(std::string(e.what()).find("assetsRes/res/trade/box/box5.png"), std::string::npos)
            << e.what();
    }

    auto other = std::filesystem::temp_directory_path() / "scenes_test_other_sizes";
    std::filesystem::create_directories(other / "images");
    {
        // The block around the stream closes the file, and so writes it out, before the root is
        // switched and the sizes are read. Each row is the path, width and height, separated by
        // tabs.
        std::ofstream manifest(other / "images" / "all.tsv");
        for (std::size_t i = 0; i < m.imageCount(); ++i)
            manifest << m.imagePath(static_cast<int>(i)) << "\t7\t9\n";
    }
    res.setRoot(other.string());
    scenes::ResultTable t = m.create();
    for (const auto& made : t.made()) {
        // Only sprites take their size from an image; groups are passed over.
        if (std::dynamic_pointer_cast<engine::Sprite>(made.node)) {
            EXPECT_EQ(made.node->contentSize(), (engine::Size{7, 9})) << made.node->name();
        }
    }

    // Set by hand although the guard does it later, because the return to the first root is itself
    // under test.
    res.setRoot(saved);
    EXPECT_EQ(m.create().node("bg1_1")->contentSize(), bg);
    EXPECT_EQ(bg, (engine::Size{2250, 1001}));
}

// Nodes share their module's image paths and their table's block of layout records; what is
// kept outlives the table, and changing it changes no other tree.
TEST(SceneModule, KeptNodesOutliveTheirTable) {
    const auto& m = scenes::loadModule("stu/res/dabro");
    NodePtr trade, bg;
    {
        // The table ends with the inner block. What follows works on trade and bg alone, the two
        // pointers copied out of it.
        scenes::ResultTable t = m.create();
        trade = t.node("trade");
        bg = t.node("bg1_1");
    }
    ASSERT_NE(trade->layout(), nullptr);
    EXPECT_EQ(trade->layout()->leftMargin, 101.1729);
    EXPECT_EQ(trade->children().size(), 201u);
    // Refers to an element of trade's own child list, so it holds as long as trade lives and its
    // children stay unchanged.
    const NodePtr& last = trade->children().back();
    EXPECT_EQ(last->layout()->width, last->contentSize().width);
    EXPECT_EQ(last->layout()->width, 34);

    auto sprite = std::dynamic_pointer_cast<engine::Sprite>(bg);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->imagePath(), "assetsRes/res/trade/bg/bg1.jpg");
    // Changes both the path and the size of this sprite. The paths are shared with the module, so
    // a write into the shared text would show in the tree made next.
    sprite->setTexture("Default/Sprite.png");
    EXPECT_EQ(sprite->imagePath(), "Default/Sprite.png");
    EXPECT_EQ(sprite->contentSize(), (engine::Size{46, 46}));
    trade->layout()->leftMargin = 1;
    scenes::ResultTable again = m.create();
    EXPECT_EQ(imageOf(again.node("bg1_1")), "assetsRes/res/trade/bg/bg1.jpg");
    EXPECT_EQ(again.node("trade")->layout()->leftMargin, 101.1729);
    // Compares two fresh trees after the changes, to catch a change that reached the module in a
    // place not checked by name.
    EXPECT_EQ(scenes::toJson("m", again), scenes::toJson("m", m.create()));
}

// Statements beyond what the module declared (more nodes than its count) still get nodes and
// records of their own.
TEST(SceneModule, MoreNodesThanTheModuleCounts) {
    const auto& m = scene_module_format();
    // newTable() gives a table with none of the module's nodes, so the test decides what is made
    // and in which order.
    scenes::ResultTable t = m.newTable();
    std::set<const engine::LayoutRecord*> records;
    for (std::size_t i = 0; i < m.nodeCount() + 3; ++i) {
        // The same key is used each time. The key ends up with the last node, but made() lists
        // them all in order of creation.
        scenes::NodeRef node = t.makeGroup(0, 0);
        node.setTag(static_cast<int>(i) + 1);
        scenes::LayoutRef layout = node.bindLayout();
        layout.setLeftMargin(static_cast<double>(i));
        layout.setPercentPositionX(static_cast<double>(i));
        layout.setSize(static_cast<double>(i), static_cast<double>(i));
        records.insert(layout.record());
    }
    // The set holds record addresses, so a record handed out twice would make it smaller.
    EXPECT_EQ(records.size(), m.nodeCount() + 3);
    ASSERT_EQ(t.made().size(), m.nodeCount() + 3);
    // Reads back only after all nodes are made, so a record overwritten or lost while the table
    // grew past its count would show here.
    for (std::size_t i = 0; i < t.made().size(); ++i) {
        EXPECT_EQ(t.made()[i].node->tag(), static_cast<int>(i) + 1);
        EXPECT_EQ(t.made()[i].node->layout()->leftMargin, static_cast<double>(i));
        EXPECT_EQ(t.made()[i].node->layout()->percentPositionX, static_cast<double>(i));
        EXPECT_EQ(t.made()[i].node->layout()->height, static_cast<double>(i));
        // Checked besides the value, because for i = 0 the margin is just 0; the flag tells that
        // it was written.
        EXPECT_TRUE(t.made()[i].layout->written.has(scenes::Written::left));
    }
}

// A group attached to itself goes under the node its name held before, the table's first node
// too; with no node before, it is refused.
TEST(SceneModule, SelfAttachedGroupGoesUnderTheEarlierNodeOfItsName) {
    const auto& m = scene_module_format();
    scenes::ResultTable t = m.newTable();
    // Both groups use key 0, so the second takes the key from the first. attach(0, 0) then names
    // one key as parent and child, and is resolved to the second node under the first.
    t.makeGroup(0, 1);
    t.makeGroup(0, 0);
    t.attach(0, 0);
    ASSERT_EQ(t.made().size(), 2u);
    EXPECT_EQ(t.made()[1].node->parent(), t.made()[0].node.get());
    EXPECT_EQ(t.node(m.keyNames()[0]), t.made()[1].node);
    EXPECT_EQ(t.behaviour().count(t), 0u);  // no root yet: nothing to count
    t.storeRoot(0);
    EXPECT_EQ(t.behaviour().count(t), 1u);  // the key holds the later node, a leaf

    scenes::ResultTable first = m.newTable();
    first.makeGroup(0, 0);
    // With a single node of that name there is no earlier holder. The refusal must also leave the
    // node without a parent, as checked next.
    EXPECT_THROW(first.attach(0, 0), std::runtime_error);
    EXPECT_EQ(first.made()[0].node->parent(), nullptr);
}

// A pair of values shows each half as written: one written half beside a null, none written
// as no pair at all.
TEST(SceneModule, PairsShowEachWrittenHalf) {
    // x and y tell which halves are written; the two json values are what must then be shown, with
    // nullptr standing for a json null.
    struct Case {
        bool x, y;
        json skew, percentPosition;
    };
    const Case cases[] = {
        {true, true, json::parse(R"(["3.0000", "-4.0000"])"), json::parse(R"(["0.2500", "0.7500"])")},
        {true, false, json::parse(R"(["3.0000", null])"), json::parse(R"(["0.2500", null])")},
        {false, true, json::parse(R"([null, "-4.0000"])"), json::parse(R"([null, "0.7500"])")},
        {false, false, nullptr, nullptr},
    };
    const auto& m = scene_module_format();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + std::to_string(c.y));
        scenes::ResultTable t = m.newTable();
        t.makeGroup(0, 1);
        // toJson starts from the root, so the table needs one before the child can be found in its
        // output.
        t.storeRoot(0);
        scenes::NodeRef child = t.makeGroup(1, 0);
        scenes::LayoutRef layout = child.bindLayout();
        if (c.x) {
            child.setRotationSkewX(3);
            layout.setPercentPositionX(0.25);
        }
        if (c.y) {
            child.setRotationSkewY(-4);
            layout.setPercentPositionY(0.75);
        }
        t.attach(0, 1);
        const json j = scenes::toJson("m", t)["root"]["children"][0];
        EXPECT_EQ(j["skew"], c.skew);
        EXPECT_EQ(j["layout"]["percentPosition"], c.percentPosition);
    }
}

// --- the fixture module: a Node root, a self-named group, repeated names ---------------------

class Format : public ::testing::Test {
  protected:
    scenes::ResultTable t = scene_module_format().create();
    // Declared after t because it is made from it. It is a snapshot: changes a test makes to t do
    // not appear in it.
    json j = scenes::toJson("stu/res/format", t);
};

TEST_F(Format, SelfNamedGroupIsTheChildOfItsHolder) {
    // Two nested groups are named "plat". The key gives the inner one, so the outer is reached
    // through the root's children.
    NodePtr outer = t.root()->children()[0];
    ASSERT_EQ(outer->name(), "plat");
    ASSERT_EQ(outer->children().size(), 1u);
    NodePtr inner = outer->children()[0];
    EXPECT_EQ(t.node("plat"), inner);
    EXPECT_EQ(inner->tag(), 152);
    EXPECT_EQ(childNames(inner), (std::vector<std::string>{"box5_1", "boy"}));
    EXPECT_EQ(t.node("box5_1")->parent(), inner.get());
}

TEST_F(Format, RepeatedNameTakesTheKeyAndTheEarlierNodeStaysInTheTree) {
    NodePtr later = t.node("boy");
    EXPECT_EQ(later->tag(), 158);
    EXPECT_EQ(later->parent(), t.root().get());
    // "plat" is looked up as a key and gives the inner group, whose child "boy" is the earlier
    // one. The plain key "boy" gives the later node under the root.
    NodePtr earlier = t.find("plat/boy");
    ASSERT_NE(earlier, nullptr);
    EXPECT_NE(earlier, later);
    EXPECT_EQ(childNames(earlier), (std::vector<std::string>{"Sprite_1", "Sprite_2", "Sprite_3"}));
    EXPECT_EQ(childNames(later), (std::vector<std::string>{"skewed_1"}));
    // In creation order the root is 0, the two plat groups 1 and 2, box5_1 3, the earlier boy 4
    // and its three sprites 5 to 7, which leaves 8 for the later boy.
    EXPECT_EQ(j["keys"]["boy"], 8);
    EXPECT_EQ(j["keys"]["plat"], 2);
    EXPECT_EQ(t.behaviour().count(t), scene_module_format().nodeCount());
    EXPECT_EQ(t.find("plat/boy/Sprite_2/none"), nullptr);
}

TEST_F(Format, NodeRootWritesNoPercentValues) {
    const json& root = j["root"];
    EXPECT_EQ(root["name"], "Node");
    EXPECT_EQ(root["kind"], "root");
    const json& outer = root["children"][0];
    // The root has no size to take a percentage of, and opposite margins cancel out: -68.1555 +
    // 68.1555 = 0.
    EXPECT_EQ(outer["layout"], json::parse(R"({"percentPosition": null, "percentSize": null,
        "size": null, "margins": {"left": "-68.1555", "right": "68.1555", "top": "-112.8278",
        "bottom": "112.8278"}})"));
    // A group at the origin under a group: a bound record that receives no value.
    const json& inner = outer["children"][0];
    EXPECT_EQ(inner["position"], nullptr);
    EXPECT_EQ(inner["layout"], json::parse(R"({"percentPosition": null, "percentSize": null,
        "size": null, "margins": {"left": null, "right": null, "top": null, "bottom": null}})"));
}

// A layout record set on a made node from outside shows as nothing written, not as the
// values of the record the module bound.
TEST_F(Format, ALayoutSetFromOutsideShowsNothingWritten) {
    NodePtr skewed = t.node("skewed_1");
    ASSERT_NE(skewed->layout(), nullptr);
    auto outside = std::make_shared<scenes::SceneLayout>();
    outside->leftMargin = 5;
    skewed->setLayout(outside);
    // Made again because j dates from before setLayout. The margin 5 must not appear, as no
    // written mark goes with the outside record.
    const json now = scenes::toJson("stu/res/format", t);
    const json* shown = findNode(now["root"], "skewed_1");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ((*shown)["layout"], json::parse(R"({"percentPosition": null, "percentSize": null,
        "size": null, "margins": {"left": null, "right": null, "top": null, "bottom": null}})"));
    // The earlier snapshot does show a margin, so the nulls above come from the exchanged record
    // and not from a node that never had values.
    EXPECT_NE((*findNode(j["root"], "skewed_1"))["layout"]["margins"]["left"], nullptr);
}

TEST_F(Format, PlaceholderSkewAndTheThousandsRule) {
    const json* ph = findNode(j["root"], "Sprite_2");
    ASSERT_NE(ph, nullptr);
    EXPECT_EQ((*ph)["image"], "Default/Sprite.png");
    EXPECT_EQ((*ph)["blend"], json::parse("[1, 771]"));
    // Margins and the 46 wide image cancel out under a parent without size: -54.4642 + 46 + 8.4642
    // = 0.
    EXPECT_EQ((*ph)["layout"], json::parse(R"({"percentPosition": null, "percentSize": null,
        "size": ["46.0000", "46.0000"], "margins": {"left": "-54.4642", "right": "8.4642",
        "top": "-154.1734", "bottom": "108.1734"}})"));

    // Skew is written, and the margins are those of the node without it.
    const json* sk = findNode(j["root"], "skewed_1");
    ASSERT_NE(sk, nullptr);
    EXPECT_EQ((*sk)["skew"], json::parse(R"(["2.4032", "-0.0146"])"));
    EXPECT_EQ((*sk)["layout"]["margins"], json::parse(R"({"left": "137.7537",
        "right": "-240.7537", "top": "-128.1804", "bottom": "25.1804"})"));
    // The node holds the number itself; only the JSON turns it into text with four decimals.
    EXPECT_EQ(t.node("skewed_1")->rotationSkewY(), -0.0146);

    // -1019.7007 is written -1019.7010; the left margin comes from the unrounded position.
    const json* far = findNode(j["root"], "far_1");
    ASSERT_NE(far, nullptr);
    EXPECT_EQ((*far)["position"], json::parse(R"(["-1019.7010", "2.0000"])"));
    EXPECT_EQ((*far)["layout"]["margins"]["left"], "-2144.7010");
    EXPECT_EQ((*far)["blend"], json::parse("[770, 771]"));
    EXPECT_EQ((*far)["tag"], 151);  // tags need not be unique
}

// Four decimals are always filled up, so a value stored with three, such as -1426.792, ends in a
// zero. This is where the closing 0 on the large margins comes from.
TEST(WriteNumber, FourDecimals) {
    EXPECT_EQ(scenes::writeNumber(101.1729), "101.1729");
    EXPECT_EQ(scenes::writeNumber(-1426.792), "-1426.7920");
    EXPECT_EQ(scenes::writeNumber(1.0), "1.0000");
    EXPECT_EQ(scenes::writeNumber(-0.0146), "-0.0146");
}

}  // namespace
