// The main catalogue stu/res/res as a whole, and the groups it builds after the government
// images: extra, extraHuman, package, resIcon, disciple, hint, headline, player, vip, beauty,
// the second look and the loose item icon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/node.h"
#include "scenes/scene.h"

namespace {

using engine::Node;
using engine::Sprite;

// The static is built on the first call and kept to the end of the program, so the tests share one
// table and only read it. References and raw pointers taken from its tree stay usable from one
// test to the next.
const scenes::ResultTable& catalogue() {
    static const auto table = scenes::loadModule("stu/res/res").create();
    return table;
}

// Dereferences without a check, so a table with no root would crash the first test that walks the
// tree instead of failing an expectation.
const Node& root() {
    return *catalogue().root();
}

// Walks down from the root by child names. A name that two children of one parent bear needs
// its place: "look#20" is the root's 20th child, which must be named look.
const Node* at(const std::string& path) {
    // The walk starts at the root, so an empty path reads no step and returns the root itself. A
    // step that finds no child makes node null, which ends the loop and gives the caller null.
    const Node* node = &root();
    std::istringstream in(path);
    std::string step;
    while (node && std::getline(in, step, '/')) {
        std::string name = step;
        // Zero stands for "no place given", which works because places count from 1.
        std::size_t place = 0;
        // For "look#20" the name becomes "look" and the place 20. The text after the hash must
        // start with a number, since stoul throws otherwise.
        if (auto hash = step.find('#'); hash != std::string::npos) {
            name = step.substr(0, hash);
            place = std::stoul(step.substr(hash + 1));
        }
        const Node* next = nullptr;
        const auto& kids = node->children();
        // With a place, the child is taken by index and its name is then checked: place 20 reads
        // kids[19]. A place past the end or a child with another name leaves next null, so a
        // shifted tree shows up as a missing node and not as a wrong one.
        if (place) {
            if (place <= kids.size() && kids[place - 1]->name() == name)
                next = kids[place - 1].get();
        } else {
            for (const auto& kid : kids) {
                if (kid->name() != name) continue;
                // The scan goes on after the first match to find out whether the name is
                // ambiguous. A plain "look" from the root would match the 5th and the 20th child,
                // so it fails the test here and returns null rather than quietly picking one.
                if (next) {
                    ADD_FAILURE() << "two children named " << name << " on the way to " << path;
                    return nullptr;
                }
                next = kid.get();
            }
        }
        node = next;
    }
    return node;
}

// Groups are not Sprites, so the cast gives null and the result is the empty string. The tests use
// that empty string as their mark of a group, as opposed to an image node.
std::string imageOf(const Node& node) {
    auto* sprite = dynamic_cast<const Sprite*>(&node);
    return sprite ? sprite->imagePath() : std::string();
}

// Counts from 1, like the place after a hash in at(). The node must have a parent, so the root may
// not be passed. Zero means that the parent does not list the node among its children.
std::size_t placeOf(const Node& node) {
    const auto& kids = node.parent()->children();
    for (std::size_t i = 0; i < kids.size(); ++i)
        if (kids[i].get() == &node) return i + 1;
    return 0;
}

// The node is pushed before its children are visited, which gives parents a lower index than their
// descendants. The root lands at index 0.
void collect(const Node& node, std::vector<const Node*>& out) {
    out.push_back(&node);
    for (const auto& kid : node.children()) collect(*kid, out);
}

// Every node of the tree in creation order (depth first, parents before children).
const std::vector<const Node*>& allNodes() {
    // The list is filled once and borrows its pointers from the shared catalogue. Filling it
    // finishes the catalogue's own static first, so the tree is destroyed after this list and not
    // before it.
    static const std::vector<const Node*> nodes = [] {
        std::vector<const Node*> out;
        collect(root(), out);
        return out;
    }();
    return nodes;
}

// This is half a unit of the fourth decimal. An expected 68.4926 accepts values from about
// 68.49255 to 68.49265, that is, whatever would be written as 68.4926.
constexpr double kWritten = 5e-5;  // values are written with four decimals

}  // namespace

TEST(MainCatalogue, HasSevenHundredSeventyNodesUnderTwentyOneTopLevelChildren) {
    // The count includes the root, which leaves 769 nodes below it. With the root as number 0 the
    // last node is number 769, the id that the scene JSON test expects for the loose icon.
    EXPECT_EQ(allNodes().size(), 770u);
    const char* expected[] = {
        "beijing", "ep",         "btn",    "child",      "look",    "dwelling", "plat",
        "figure",  "government", "extra",  "extraHuman", "package", "resIcon",  "disciple",
        "hint",    "headline",   "player", "vip",        "beauty",  "look",     "Sprite_582"};
    // The tags stand in the same order as the names above and must stay as many. They do not rise
    // along the tree: after 1153 they drop to 296, and the second look's 3854 stands before the
    // icon's 1090.
    const int tags[] = {917, 925, 930, 934, 992, 1047, 1059, 1141, 1153, 296, 297,
                        335, 463, 473, 600, 618, 621,  654,  677,  3854, 1090};
    const auto& kids = root().children();
    // This has to stop the test on a mismatch, because the loop below runs over the children and
    // uses the same index for both arrays. A 22nd child would read past their ends.
    ASSERT_EQ(kids.size(), std::size(expected));
    for (std::size_t i = 0; i < kids.size(); ++i) {
        EXPECT_EQ(kids[i]->name(), expected[i]) << "child " << i + 1;
        EXPECT_EQ(kids[i]->tag(), tags[i]) << "child " << i + 1;
    }
    // The loose item icon is the root's only image child.
    for (std::size_t i = 0; i + 1 < kids.size(); ++i) EXPECT_EQ(imageOf(*kids[i]), "");
    // The file lies in the folder of package/itemicon, yet its node hangs from the root. The order
    // test further down checks that the itemicon group has no 133.png.
    EXPECT_EQ(imageOf(*kids.back()), "assetsRes/res/package/itemicon/133.png");
}

TEST(MainCatalogue, RootIsTheNodeUnderItsOwnNameAndCarriesNothingElse) {
    const auto& table = catalogue();
    ASSERT_NE(table.root(), nullptr);
    // Two keys lead to the root: its own name, "Node", and the fixed key "root".
    EXPECT_EQ(table.node("Node"), table.root());
    EXPECT_EQ(table.node("root"), table.root());
    EXPECT_EQ(root().parent(), nullptr);
    // The root has neither a layout nor cascading colour, unlike the nodes below it. The tests
    // that dereference layouts for the whole tree therefore have to skip it.
    EXPECT_EQ(root().layout(), nullptr);
    EXPECT_FALSE(root().isCascadeColorEnabled());
}

// The keys that repeated names leave to the last node of each name.
TEST(MainCatalogue, RepeatedNamesLeaveTheirKeyToTheLastNode) {
    // The key is what the table is asked for, and the path says which node should answer. A
    // parentTag of -1 means that the parent's tag is not checked.
    struct Key {
        const char* key;
        const char* path;
        int tag;
        const char* parentName;
        int parentTag;
    };
    // The winner is the last node of a name in creation order. "headline" is borne in turn by the
    // root's child, player/court, player and vip, so vip's group with tag 655 holds the key. For
    // "incoming" the inner group wins over its own parent, since children are created after their
    // parents.
    const Key keys[] = {
        {"look", "look#20", 3854, "Node", -1},
        {"headline", "vip/headline", 655, "vip", 654},
        {"extra", "package/extra", 337, "package", 335},
        {"incoming", "extraHuman/incoming/incoming", 334, "incoming", 310},
        {"plat", "plat/plat", 1060, "plat", 1059},
        {"boy", "child/weichengnian/boy", 975, "weichengnian", 940},
        {"girl", "child/weichengnian/girl", 976, "weichengnian", 940},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        // The expected node is found by walking the tree, without using the keys, so the two ways
        // of reaching a node check each other.
        const Node* expected = at(k.path);
        ASSERT_NE(expected, nullptr);
        auto held = catalogue().node(k.key);
        ASSERT_NE(held, nullptr);
        // Compares addresses, so a different node that merely has the same name and tag would not
        // pass.
        EXPECT_EQ(held.get(), expected);
        EXPECT_EQ(held->tag(), k.tag);
        ASSERT_NE(held->parent(), nullptr);
        EXPECT_EQ(held->parent()->name(), k.parentName);
        // Only the look row leaves this out, because its parent is the root.
        if (k.parentTag != -1) {
            EXPECT_EQ(held->parent()->tag(), k.parentTag);
        }
    }
    // The earlier groups stay in the tree with their children.
    EXPECT_EQ(at("look#5")->tag(), 992);
    // Losing the key does not detach a group. The first look keeps its four children although the
    // key now leads to the second one, so code that needs the first must go through the tree.
    EXPECT_EQ(at("look#5")->children().size(), 4u);
    EXPECT_EQ(at("extra")->tag(), 296);
    EXPECT_EQ(at("extra")->children().size(), 11u);
    EXPECT_EQ(at("extraHuman/incoming")->tag(), 310);
    EXPECT_EQ(at("extraHuman/incoming")->children().size(), 1u);
    EXPECT_EQ(at("headline")->tag(), 618);
    EXPECT_EQ(at("headline")->children().size(), 2u);
    // Here tag order and creation order part: court is attached before player's own headline, yet
    // the headline inside court has tag 624 and the later one 623.
    EXPECT_EQ(at("player/court/headline")->tag(), 624);
    EXPECT_EQ(at("player/headline")->tag(), 623);
}

TEST(MainCatalogue, NamesRepeatAmongGroupsOnlyAndEveryOtherKeyHoldsItsNode) {
    // Counts the nodes for each name, the root's "Node" included. Names that occur once drop out
    // of the second map, which leaves the repeats for the comparison.
    std::map<std::string, int> count;
    for (const Node* n : allNodes()) ++count[n->name()];
    std::map<std::string, int> repeated;
    for (const auto& [name, n] : count)
        if (n > 1) repeated[name] = n;
    // Seven names cover 16 nodes: six pairs and the four headlines. The other 754 of the 770 nodes
    // have a name of their own and can be fetched by it. A new node that reuses a name must be
    // entered here, as it may take over a key.
    const std::map<std::string, int> expected = {{"boy", 2},     {"girl", 2},     {"look", 2},
                                                 {"plat", 2},    {"incoming", 2}, {"extra", 2},
                                                 {"headline", 4}};
    EXPECT_EQ(repeated, expected);
    for (const Node* n : allNodes()) {
        if (repeated.count(n->name())) {
            // An empty image shows that the node is a group. Image nodes keep unique names, which
            // lets the tables below find them by key without a path.
            EXPECT_EQ(imageOf(*n), "") << n->name();
            continue;
        }
        // Checks identity for each node whose name occurs once, so a key that is missing or leads
        // elsewhere is reported with its name.
        EXPECT_EQ(catalogue().node(n->name()).get(), n) << n->name();
    }
    // Keys match exactly: the first half's npcName and this half's npcname are two keys.
    EXPECT_EQ(catalogue().node("npcName")->tag(), 1048);
    EXPECT_EQ(catalogue().node("npcname")->tag(), 3855);
}

TEST(MainCatalogue, TagsRepeatOnlyWhereTheLaterGroupsReuseThem) {
    // The root is left out, so 769 tags are counted. With 43 of them used twice, 726 different
    // tags remain.
    std::map<int, int> count;
    for (const Node* n : allNodes())
        if (n != &root()) ++count[n->tag()];
    std::set<int> twice;
    for (const auto& [tag, n] : count) {
        // A set cannot tell two uses from three, so the upper limit is checked separately before
        // the tag is noted as doubled.
        EXPECT_LE(n, 2) << "tag " << tag;
        if (n == 2) twice.insert(tag);
    }
    // dress and nodress reuse the first look's 1001 to 1042; the loose icon reuses Sprite_142's.
    std::set<int> expected;
    // These 42 tags and the 1090 below make up the whole list of doubles. A lookup by tag over the
    // whole tree is ambiguous for them, while the names of the nodes still differ.
    for (int t = 1001; t <= 1042; ++t) expected.insert(t);
    expected.insert(1090);
    EXPECT_EQ(twice, expected);
    // Gaps in the numbering: 480 is skipped between the skill group's 479 and its first image's
    // 481, and 601 to 610 between the hint group's 600 and its first image's 611. Using count()
    // instead of the index operator keeps the check from inserting the missing tag.
    EXPECT_EQ(count.count(480), 0u);
    for (int t = 601; t <= 610; ++t) EXPECT_EQ(count.count(t), 0u) << t;
    EXPECT_EQ(catalogue().node("Sprite_142")->tag(), 1090);
}

TEST(MainCatalogue, ImageNodesPerFeatureFolderAndPlaceholders) {
    // Keyed by the first folder below assetsRes/res/, which is where the image file lies and not
    // where its node hangs in the tree.
    std::map<std::string, int> perFolder;
    int placeholders = 0;
    for (const Node* n : allNodes()) {
        std::string image = imageOf(*n);
        if (image.empty()) continue;
        // The placeholder lies outside the catalogue's own folder, so it must be taken out before
        // the prefix check below, which it would fail.
        if (image == "Default/Sprite.png") {
            ++placeholders;
            continue;
        }
        const std::string prefix = "assetsRes/res/";
        // Searching backwards from position 0 can only match at the start, so this is a "starts
        // with" test. It must stop the test on failure, since the cut below counts from the end of
        // the prefix.
        ASSERT_EQ(image.rfind(prefix, 0), 0u) << image;
        // The prefix is 14 characters long. In "assetsRes/res/package/itemicon/133.png" the next
        // slash is at 21, so 21 - 14 = 7 characters are taken, giving "package".
        perFolder[image.substr(prefix.size(), image.find('/', prefix.size()) - prefix.size())]++;
    }
    // The package count of 123 is the 122 images under the package group (2 + 10 + 1 + 99 + 9 and
    // the light mask) plus the loose icon. The look count of 86 includes the 37 images under
    // npcname in the second look. In all there are 688 images here.
    const std::map<std::string, int> expected = {
        {"beauty", 65},     {"beijing", 6},  {"btn", 3},     {"child", 46},      {"disciple", 119},
        {"dwelling", 4},    {"ep", 4},       {"extra", 11},  {"extraHuman", 20}, {"figure", 10},
        {"government", 54}, {"headline", 2}, {"hint", 7},    {"look", 86},       {"package", 123},
        {"plat", 72},       {"player", 26},  {"resIcon", 9}, {"vip", 21}};
    EXPECT_EQ(perFolder, expected);
    // With the 688 above this makes 694 image nodes, so 76 of the 770 nodes are groups, counting
    // the root. Two of the placeholders are the last children of player/court/headline.
    EXPECT_EQ(placeholders, 6);
}

TEST(MainCatalogue, NodePropertiesFollowTheFormatEverywhere) {
    int skewed = 0;
    for (const Node* n : allNodes()) {
        // The root has no layout and does not cascade colour, so it would fail the checks below.
        if (n == &root()) continue;
        SCOPED_TRACE(n->name());
        EXPECT_TRUE(n->isCascadeColorEnabled());
        EXPECT_TRUE(n->isCascadeOpacityEnabled());
        // Must stop the test on null, because the next line dereferences the layout.
        ASSERT_NE(n->layout(), nullptr);
        const auto& l = *n->layout();
        // Every parent has an area of 0 x 0: no percent value anywhere.
        EXPECT_EQ(l.percentPositionX, 0);
        EXPECT_EQ(l.percentPositionY, 0);
        EXPECT_EQ(l.percentWidth, 0);
        EXPECT_EQ(l.percentHeight, 0);
        const std::string image = imageOf(*n);
        // Counted for groups as well as images, hence before the branch that leaves the loop early
        // for groups.
        if (n->rotationSkewX() != 0 || n->rotationSkewY() != 0) ++skewed;
        if (image.empty()) {
            // A group has no size of its own, which is why the nodes inside it see a parent of 0 x
            // 0 and their margins depend on nothing but their own position and size.
            EXPECT_EQ(l.width, 0);
            EXPECT_EQ(l.height, 0);
            continue;
        }
        // Image nodes are leaves: whatever has children in this catalogue is a group.
        EXPECT_TRUE(n->children().empty());
        // The length test comes first because size() - 4 would wrap round for a shorter path. The
        // comparison is case-sensitive, so only a lower-case ".jpg" gets the pair 770, 771, while
        // a name such as 133.png gets 1, 771.
        const bool jpg = image.size() > 4 && image.substr(image.size() - 4) == ".jpg";
        EXPECT_EQ(n->blendFunc(), (engine::BlendFunc{jpg ? 770 : 1, 771}));
        // The layout must repeat the node's real size. For images whose rows below give a width of
        // 0 this agreement is the only check made on their size.
        EXPECT_EQ(l.width, n->contentSize().width);
        EXPECT_EQ(l.height, n->contentSize().height);
        EXPECT_EQ(n->anchorPoint(), (engine::Vec2{0.5, 0.5}));
    }
    // Together with the two checks below this proves that the loose icon is the one skewed node.
    EXPECT_EQ(skewed, 1);
    auto icon = catalogue().node("Sprite_582");
    // The two angles differ by 0.0014, far more than the tolerance, so swapping X and Y would be
    // noticed.
    EXPECT_NEAR(icon->rotationSkewX(), 2.4032, kWritten);
    EXPECT_NEAR(icon->rotationSkewY(), 2.4018, kWritten);
}

TEST(MainCatalogue, TimelineIsEmptyAndIdle) {
    // The catalogue is only a store of nodes and has no frames to play: zero duration, no named
    // animations and nothing running, with the speed at its neutral 1.0.
    const auto& timeline = catalogue().animation();
    EXPECT_EQ(timeline.duration, 0);
    EXPECT_EQ(timeline.timeSpeed, 1.0);
    EXPECT_TRUE(timeline.animations.empty());
    EXPECT_FALSE(timeline.running);
}

TEST(MainCatalogue, EachCreateBuildsItsOwnTree) {
    // A second call to create() must not hand out the nodes of the shared table. Otherwise a
    // change made to one copy would show in the other.
    auto other = scenes::loadModule("stu/res/res").create();
    EXPECT_NE(other.root(), catalogue().root());
    // The keys are checked as well as the root, since a fresh tree with keys into the old one
    // would pass the root check alone.
    EXPECT_NE(other.node("look"), catalogue().node("look"));
    EXPECT_EQ(other.node("look")->tag(), 3854);
    EXPECT_EQ(other.root()->children().size(), 21u);
}

// The groups of the second half, with their place in the tree, tag, position and child count.
TEST(MainCatalogueSecondHalf, Groups) {
    // The path is read by at(), so a hash is needed only where siblings share a name. The child
    // count covers direct children, not the whole subtree.
    struct Row {
        const char* path;
        int tag;
        double x, y;
        std::size_t children;
    };
    // "extra" and "package/extra" need no place although the name repeats, because each is the
    // only extra under its own parent. Only the root's second look needs one. beauty/backdrop is
    // an empty group and still has to exist.
    const Row rows[] = {
        {"extra", 296, 68.4926, 109.7048, 11},
        {"extraHuman", 297, 141.2305, 249.5854, 5},
        {"extraHuman/criminal", 309, 40.5164, 283.1568, 6},
        {"extraHuman/incoming", 310, -6.1105, 238.3950, 1},
        {"extraHuman/incoming/incoming", 334, -21.0311, 91.0541, 7},
        {"extraHuman/main", 311, 42.3815, 230.9347, 5},
        {"extraHuman/shadow", 312, -125.4753, 262.6409, 1},
        {"extraHuman/union", 313, -112.4197, 197.3633, 1},
        {"package", 335, -91.9039, 307.4027, 6},
        {"package/discipleprop", 336, -73.2532, 285.0218, 2},
        {"package/extra", 337, -63.9278, 309.2678, 10},
        {"package/itembg", 338, -21.0311, 271.9663, 1},
        {"package/itemicon", 339, 234.4842, 219.7442, 99},
        {"package/tribunalskill", 340, 61.0322, 221.6093, 9},
        {"resIcon", 463, -134.8006, 271.9663, 9},
        {"disciple", 473, -153.4514, 186.1729, 6},
        {"disciple/aptitude", 474, -118.0150, 219.7442, 4},
        {"disciple/statusBg", 475, -56.4675, 208.5538, 7},
        {"disciple/whole", 476, 55.4370, 189.9030, 47},
        {"disciple/part", 477, -101.2293, 201.0935, 47},
        {"disciple/duty", 478, -131.0705, 163.7920, 6},
        {"disciple/skill", 479, 29.3260, 77.9985, 8},
        {"hint", 600, -157.1815, 152.6015, 7},
        {"headline", 618, -220.5941, 212.2839, 2},
        {"player", 621, -62.0627, 204.8236, 2},
        {"player/court", 622, -356.7445, 251.4505, 2},
        {"player/court/headline", 624, -170.2371, 191.7681, 7},
        {"player/court/jobbt", 625, -246.7051, 178.7126, 14},
        {"player/headline", 623, -86.3087, 119.0302, 7},
        {"vip", 654, -175.8323, 191.7681, 12},
        {"vip/headline", 655, -86.3087, 195.4982, 10},
        {"beauty", 677, -242.9750, 163.7920, 4},
        {"beauty/backdrop", 678, -136.6657, 221.6093, 0},
        {"beauty/dress", 679, -52.7373, 210.4188, 23},
        {"beauty/nodress", 680, -86.3087, 176.8475, 19},
        {"beauty/title", 681, -99.3642, 107.8397, 23},
        {"look#20", 3854, -593.7552, -216.1662, 1},
        {"look#20/npcname", 3855, 590.9479, -254.0654, 37},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        const Node* n = at(r.path);
        // Stops at the first path that leads nowhere, as the rest of the loop reads the node.
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(imageOf(*n), "");
        EXPECT_EQ(n->tag(), r.tag);
        EXPECT_NEAR(n->position().x, r.x, kWritten);
        EXPECT_NEAR(n->position().y, r.y, kWritten);
        EXPECT_EQ(n->children().size(), r.children);
        // A group under a 0 x 0 parent: left x, right -x, top -y, bottom y.
        const auto& l = *n->layout();
        // For extra at 68.4926, 109.7048 this expects left 68.4926, right -68.4926, top -109.7048
        // and bottom 109.7048. With no size of its own, a group's opposite margins cancel out.
        EXPECT_NEAR(l.leftMargin, r.x, kWritten);
        EXPECT_NEAR(l.rightMargin, -r.x, kWritten);
        EXPECT_NEAR(l.topMargin, -r.y, kWritten);
        EXPECT_NEAR(l.bottomMargin, r.y, kWritten);
    }
}

TEST(MainCatalogueSecondHalf, GroupChildrenInAttachOrder) {
    // The children are one string of names joined by commas, in attach order.
    struct Row {
        const char* path;
        const char* children;
    };
    // Attach order follows neither the suffixes nor the tags everywhere: in extra, extra89_6
    // stands before extra88_5, and extra116_11 before extra98_10. Sorting these lists would break
    // the test.
    const Row rows[] = {
        {"extraHuman", "criminal,incoming,main,shadow,union"},
        {"package", "discipleprop,extra,itembg,itemicon,tribunalskill,light_mask_265"},
        {"disciple", "aptitude,statusBg,whole,part,duty,skill"},
        {"hint", "hint20_524,hint65_525,hint66_526,hint67_527,hint71_528,hint112_529,hint128_530"},
        {"player", "court,headline"},
        {"player/court", "headline,jobbt"},
        {"vip",
         "headline,vip0_571,vip1_572,vip10_573,vip2_574,vip3_575,vip4_576,vip5_577,vip6_578,"
         "vip7_579,vip8_580,vip9_581"},
        {"beauty", "backdrop,dress,nodress,title"},
        {"extra",
         "extra62_1,extra63_2,extra68_3,extra89_6,extra88_5,extra73_4,extra116_11,extra98_10,"
         "extra93_9,extra92_8,extra91_7"},
        {"extraHuman/main", "Sprite_12,Sprite_13,Sprite_115,Sprite_116,Sprite_117"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        const Node* n = at(r.path);
        ASSERT_NE(n, nullptr);
        std::string names;
        // The brackets are needed: plus binds tighter than the conditional, so without them the
        // first child would add an empty string and its name would be lost.
        for (const auto& kid : n->children()) names += (names.empty() ? "" : ",") + kid->name();
        // Comparing the joined string catches a missing, an added and a moved child in one check.
        EXPECT_EQ(names, r.children);
    }
}

// Telling image nodes of each run: first and last, the string order's turns, the odd sizes.
TEST(MainCatalogueSecondHalf, ImageNodes) {
    // The name is used as a key, which works because no image node shares its name. The place
    // counts from 1, and a width of 0 means that no size is stated for the image.
    struct Row {
        const char* name;
        const char* parent;  // path of the parent group
        std::size_t place;
        int tag;
        const char* image;  // below assetsRes/res/, or the placeholder
        double x, y, w, h;
    };
    // Files are attached in string order, so in package/extra 12.png is 2nd and 2.png only 5th. In
    // the runs of numbered sprites the tag grows by one per place even where the name jumps, as
    // from Sprite_2 with 3857 to Sprite_11 with 3858. Sprite_490 is an odd size: 224 wide among
    // neighbours of 209.
    const Row rows[] = {
        {"extra62_1", "extra", 1, 298, "extra/extra62.png", -101.2293, 229.0696, 0, 0},
        {"extra68_3", "extra", 3, 300, "extra/extra68.png", -37.8177, 357.7594, 0, 0},
        {"extra89_6", "extra", 4, 303, "extra/extra89.png", -76.9833, 337.2439, 0, 0},
        {"extra88_5", "extra", 5, 302, "extra/extra88.png", -76.9833, 337.2439, 0, 0},
        {"extra116_11", "extra", 7, 308, "extra/extra116.png", 1.3499, 199.2284, 32, 30},
        {"extra98_10", "extra", 8, 307, "extra/extra98.png", -63.9278, 294.3472, 0, 0},
        {"extra91_7", "extra", 11, 304, "extra/extra91.png", -84.4436, 247.7203, 0, 0},
        {"human1c_119", "extraHuman/criminal", 1, 320, "extraHuman/criminal/human1c.png", -41.5469,
         238.3950, 750, 1334},
        {"human1d_120", "extraHuman/criminal", 2, 321, "extraHuman/criminal/human1d.png", -41.5469,
         238.3950, 750, 1334},
        {"human4d_124", "extraHuman/criminal", 6, 325, "extraHuman/criminal/human4d.png", -41.5469,
         238.3950, 0, 0},
        {"monster1_258", "extraHuman/incoming/incoming", 1, 327,
         "extraHuman/incoming/incoming/monster1.png", 33.0561, 251.4505, 512, 512},
        {"monster7_264", "extraHuman/incoming/incoming", 7, 333,
         "extraHuman/incoming/incoming/monster7.png", 33.0561, 251.4505, 512, 512},
        {"Sprite_13", "extraHuman/main", 2, 315, "extraHuman/main/2.png", 16.2704, 266.3711, 0, 0},
        {"Sprite_115", "extraHuman/main", 3, 316, "extraHuman/main/3.png", 16.2704, 266.3711, 0, 0},
        {"Sprite_257", "extraHuman/shadow", 1, 326, "extraHuman/shadow/1.png", -7.9755, 221.6093,
         750, 1334},
        {"human1_118", "extraHuman/union", 1, 319, "extraHuman/union/human1.png", -15.4359,
         258.9108, 400, 489},
        {"Sprite_267", "package/discipleprop", 2, 343, "package/discipleprop/12.png", -138.5308,
         271.9663, 115, 115},
        {"Sprite_268", "package/extra", 1, 344, "package/extra/1.png", -56.4675, 251.4505, 115,
         115},
        {"Sprite_269", "package/extra", 2, 345, "package/extra/12.png", -56.4675, 251.4505, 115,
         115},
        {"Sprite_272", "package/extra", 5, 348, "package/extra/2.png", -56.4675, 251.4505, 115,
         115},
        {"Sprite_277", "package/extra", 10, 353, "package/extra/9.png", -56.4675, 251.4505, 115,
         115},
        {"Sprite_278", "package/itembg", 1, 354, "package/itembg/1.png", -62.0627, 273.8314, 115,
         115},
        {"Sprite_279", "package/itemicon", 1, 355, "package/itemicon/1.png", -35.9517, 245.8553,
         115, 115},
        {"Sprite_280", "package/itemicon", 2, 356, "package/itemicon/101.png", -35.9517, 245.8553,
         115, 115},
        {"Sprite_336", "package/itemicon", 58, 412, "package/itemicon/2.png", -35.9517, 245.8553,
         115, 115},
        {"Sprite_338", "package/itemicon", 60, 414, "package/itemicon/210.png", -35.9517, 245.8553,
         115, 115},
        {"Sprite_343", "package/itemicon", 65, 419, "package/itemicon/3.png", -35.9517, 245.8553,
         115, 115},
        {"Sprite_377", "package/itemicon", 99, 453, "package/itemicon/94.png", -35.9517, 245.8553,
         115, 115},
        {"Sprite_381", "package/tribunalskill", 4, 457, "package/tribunalskill/2_1.png", -80.7134,
         253.3156, 115, 115},
        {"Sprite_386", "package/tribunalskill", 9, 462, "package/tribunalskill/3_3.png", -80.7134,
         253.3156, 115, 115},
        {"light_mask_265", "package", 6, 341, "package/light_mask.png", -106.8245, -58.1519, 101,
         87},
        {"Sprite_387", "resIcon", 1, 464, "resIcon/1.png", -91.9039, 199.2284, 0, 0},
        {"Sprite_388", "resIcon", 2, 465, "resIcon/17.png", -91.9039, 199.2284, 115, 115},
        {"Sprite_389", "resIcon", 3, 466, "resIcon/18.png", -91.9039, 199.2284, 115, 115},
        {"Sprite_393", "resIcon", 7, 470, "resIcon/5.png", -91.9039, 199.2284, 44, 47},
        {"Sprite_395", "resIcon", 9, 472, "resIcon/7.png", -91.9039, 199.2284, 0, 0},
        {"Sprite_404", "disciple/aptitude", 1, 489, "disciple/aptitude/1.png", -21.0311, 238.3950,
         78, 78},
        {"Sprite_406", "disciple/aptitude", 3, 491, "disciple/aptitude/3.png", -21.0311, 238.3950,
         79, 79},
        {"Sprite_414", "disciple/statusBg", 7, 499, "disciple/statusBg/7.png", -183.2926, 232.7997,
         251, 250},
        {"Sprite_426", "disciple/whole", 12, 511, "disciple/whole/2.png", -103.0944, 292.4821, 460,
         494},
        {"Sprite_461", "disciple/whole", 47, 546, "disciple/whole/9.png", -103.0944, 292.4821, 460,
         494},
        {"Sprite_462", "disciple/part", 1, 547, "disciple/part/1.png", -166.5069, 245.8553, 209,
         219},
        {"Sprite_490", "disciple/part", 29, 575, "disciple/part/35.png", -166.5069, 245.8553, 224,
         219},
        {"Sprite_503", "disciple/part", 42, 588, "disciple/part/47.png", -166.5069, 245.8553, 209,
         219},
        {"Sprite_504", "disciple/part", 43, 589, "disciple/part/5.png", -166.5069, 245.8553, 209,
         219},
        {"Sprite_505", "disciple/part", 44, 590, "disciple/part/6.png", -166.5069, 245.8553, 209,
         219},
        {"Sprite_508", "disciple/part", 47, 593, "disciple/part/9.png", -166.5069, 245.8553, 209,
         219},
        {"Sprite_509", "disciple/duty", 1, 594, "disciple/duty/2.png", -190.7529, 199.2284, 94,
         259},
        {"Sprite_514", "disciple/duty", 6, 599, "disciple/duty/7.png", -190.7529, 199.2284, 94,
         259},
        {"Sprite_396", "disciple/skill", 1, 481, "disciple/skill/1.png", -58.3326, 230.9347, 163,
         156},
        {"Sprite_398", "disciple/skill", 3, 483, "disciple/skill/3.png", -58.3326, 230.9347, 167,
         157},
        {"Sprite_403", "disciple/skill", 8, 488, "disciple/skill/8.png", -58.3326, 230.9347, 167,
         157},
        {"hint20_524", "hint", 1, 611, "hint/hint20.png", -91.9039, 167.5221, 130, 93},
        {"hint65_525", "hint", 2, 612, "hint/hint65.png", -84.4436, 163.7920, 422, 147},
        {"hint66_526", "hint", 3, 613, "hint/hint66.png", -84.4436, 163.7920, 421, 142},
        {"hint67_527", "hint", 4, 614, "hint/hint67.png", -84.4436, 163.7920, 228, 182},
        {"hint71_528", "hint", 5, 615, "hint/hint71.png", -84.4436, 163.7920, 72, 36},
        {"hint112_529", "hint", 6, 616, "hint/hint112.png", -103.0944, 176.8475, 143, 63},
        {"hint128_530", "hint", 7, 617, "hint/hint128.png", -28.4913, 133.9508, 361, 134},
        {"headline59_531", "headline", 1, 619, "headline/headline59.png", -159.0466, 145.1412, 750,
         472},
        {"headline60_532", "headline", 2, 620, "headline/headline60.png", -159.0466, 145.1412, 750,
         472},
        {"Sprite_533", "player/court/headline", 1, 626, "player/court/headline/1.png", -144.1260,
         145.1412, 49, 169},
        {"Sprite_537", "player/court/headline", 5, 630, "player/court/headline/5.png", -144.1260,
         145.1412, 49, 169},
        {"Sprite_538", "player/court/headline", 6, 631, "Default/Sprite.png", -144.1260, 145.1412,
         46, 46},
        {"Sprite_539", "player/court/headline", 7, 632, "Default/Sprite.png", -144.1260, 145.1412,
         46, 46},
        {"Sprite_540", "player/court/jobbt", 1, 633, "player/court/jobbt/1.png", -170.2371,
         193.6331, 63, 113},
        {"Sprite_541", "player/court/jobbt", 2, 634, "player/court/jobbt/1d.png", -170.2371,
         193.6331, 63, 113},
        {"Sprite_553", "player/court/jobbt", 14, 646, "player/court/jobbt/7d.png", -170.2371,
         193.6331, 63, 113},
        {"Sprite_554", "player/headline", 1, 647, "player/headline/1.png", -95.6340, 255.1806, 155,
         45},
        {"Sprite_560", "player/headline", 7, 653, "player/headline/7.png", -95.6340, 255.1806, 155,
         45},
        {"Sprite_561", "vip/headline", 1, 656, "vip/headline/1.png", -159.0466, 204.8236, 183, 48},
        {"Sprite_562", "vip/headline", 2, 657, "vip/headline/10.png", -159.0466, 204.8236, 183, 48},
        {"Sprite_570", "vip/headline", 10, 665, "vip/headline/9.png", -159.0466, 204.8236, 183, 48},
        {"vip0_571", "vip", 2, 666, "vip/vip0.png", -30.3564, 163.7920, 158, 52},
        {"vip10_573", "vip", 4, 668, "vip/vip10.png", -30.3564, 163.7920, 158, 52},
        {"vip9_581", "vip", 12, 676, "vip/vip9.png", -30.3564, 163.7920, 158, 52},
        {"Sprite_578", "beauty/dress", 1, 1001, "beauty/dress/1.png", 137.2416, 289.8570, 750, 971},
        {"Sprite_579", "beauty/dress", 2, 1002, "beauty/dress/10.png", 137.2416, 289.8570, 652,
         852},
        {"Sprite_580", "beauty/dress", 3, 1003, "beauty/dress/11.png", 137.2416, 289.8570, 652,
         852},
        {"Sprite_581", "beauty/dress", 4, 1004, "beauty/dress/12.png", 137.2416, 289.8570, 750,
         971},
        {"Sprite_605", "beauty/dress", 5, 1005, "beauty/dress/13.png", 137.2416, 289.8570, 750,
         971},
        {"Sprite_612", "beauty/dress", 12, 1012, "beauty/dress/2.png", 137.2416, 289.8570, 750,
         971},
        {"Sprite_619", "beauty/dress", 19, 1019, "beauty/dress/5.png", 137.2416, 289.8570, 652,
         852},
        {"Sprite_621", "beauty/dress", 21, 1021, "beauty/dress/7.png", 137.2416, 289.8570, 652,
         852},
        {"Sprite_623", "beauty/dress", 23, 1023, "beauty/dress/9.png", 137.2416, 289.8570, 750,
         971},
        {"Sprite_624", "beauty/nodress", 1, 1024, "beauty/nodress/1.png", -111.9045, 285.6342, 750,
         971},
        {"Sprite_625", "beauty/nodress", 2, 1025, "beauty/nodress/12.png", -111.9045, 285.6342, 750,
         971},
        {"Sprite_640", "beauty/nodress", 17, 1040, "beauty/nodress/6.png", -111.9045, 285.6342, 750,
         971},
        {"Sprite_642", "beauty/nodress", 19, 1042, "beauty/nodress/9.png", -111.9045, 285.6342, 750,
         971},
        {"Sprite_643", "beauty/title", 1, 743, "beauty/title/1.png", -54.6024, 214.1490, 45, 130},
        {"Sprite_665", "beauty/title", 23, 765, "beauty/title/9.png", -54.6024, 214.1490, 45, 130},
        {"Sprite_1", "look#20/npcname", 1, 3856, "look/npcName/1.png", -670.9574, -306.0015, 38,
         142},
        {"Sprite_2", "look#20/npcname", 2, 3857, "look/npcName/10.png", -670.9574, -306.0015, 38,
         142},
        {"Sprite_11", "look#20/npcname", 3, 3858, "look/npcName/11.png", -670.9574, -306.0015, 38,
         142},
        {"Sprite_118", "look#20/npcname", 4, 3859, "look/npcName/12.png", -670.9574, -306.0015, 38,
         142},
        {"Sprite_258", "look#20/npcname", 5, 3860, "look/npcName/13.png", -670.9574, -306.0015, 38,
         142},
        {"Sprite_262", "look#20/npcname", 9, 3864, "look/npcName/17.png", -670.9574, -306.0015, 38,
         129},
        {"Sprite_265", "look#20/npcname", 12, 3867, "look/npcName/2.png", -670.9574, -306.0015, 38,
         142},
        {"Sprite_515", "look#20/npcname", 13, 3868, "look/npcName/20.png", -670.9574, -306.0015, 38,
         142},
        {"Sprite_532", "look#20/npcname", 30, 3885, "look/npcName/36.png", -670.9574, -306.0015, 38,
         142},
        {"Sprite_571", "look#20/npcname", 31, 3886, "look/npcName/37.png", -670.9574, -306.0015, 38,
         142},
        {"Sprite_577", "look#20/npcname", 37, 3892, "look/npcName/9.png", -670.9574, -306.0015, 38,
         142},
        {"Sprite_582", "", 21, 1090, "package/itemicon/133.png", 302.1037, 83.3040, 115, 115},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto n = catalogue().node(r.name);
        ASSERT_NE(n, nullptr);
        // An empty parent means the root. Only the loose icon's row uses it.
        const Node* parent = *r.parent ? at(r.parent) : &root();
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(n->parent(), parent);
        EXPECT_EQ(placeOf(*n), r.place);
        EXPECT_EQ(n->tag(), r.tag);
        const std::string image = r.image;
        // Placeholder paths are compared as they stand, and the others get the common folder put
        // in front: "resIcon/5.png" is expected as "assetsRes/res/resIcon/5.png".
        EXPECT_EQ(imageOf(*n), image.rfind("Default/", 0) == 0 ? image : "assetsRes/res/" + image);
        EXPECT_NEAR(n->position().x, r.x, kWritten);
        EXPECT_NEAR(n->position().y, r.y, kWritten);
        if (r.w != 0) {  // sizes the catalogue states; the others are the image's own
            // Sizes are whole numbers of pixels, so they are compared exactly, without the
            // tolerance that positions need.
            EXPECT_EQ(n->layout()->width, r.w);
            EXPECT_EQ(n->layout()->height, r.h);
        }
    }
}

// Margins the catalogue states for its telling nodes: an image at x, y of w x h under a 0 x 0
// parent has left x - w/2, bottom y - h/2, right -(left + w), top -(bottom + h).
TEST(MainCatalogueSecondHalf, Margins) {
    // The node is looked up by name, so a repeated name means the last node that bears it.
    struct Row {
        const char* name;
        double left, right, top, bottom;
    };
    // human1c_119 is 750 x 1334 at -41.5469, 238.3950. Left is -41.5469 - 375 = -416.5469 and
    // bottom 238.3950 - 667 = -428.6050. Right is -(-416.5469 + 750) = -333.4531 and top
    // -(-428.6050 + 1334) = -905.3950. The last two rows are groups, where the size is 0 and the
    // margins are just the position with its signs.
    const Row rows[] = {
        {"human1c_119", -416.5469, -333.4531, -905.3950, -428.6050},  // all four negative
        {"light_mask_265", -157.3245, 56.3245, 14.6519, -101.6519},
        {"Sprite_490", -278.5069, 54.5069, -355.3553, 136.3553},  // 35.png, 224 wide
        {"Sprite_462", -271.0069, 62.0069, -355.3553, 136.3553},
        {"Sprite_504", -271.0069, 62.0069, -355.3553, 136.3553},
        {"Sprite_404", -60.0311, -17.9689, -277.3950, 199.3950},
        {"Sprite_406", -60.5311, -18.4689, -277.8950, 198.8950},
        {"Sprite_396", -139.8326, -23.1674, -308.9347, 152.9347},
        {"Sprite_398", -141.8326, -25.1674, -309.4347, 152.4347},
        {"Sprite_533", -168.6260, 119.6260, -229.6412, 60.6412},
        {"Sprite_538", -167.1260, 121.1260, -168.1412, 122.1412},  // placeholder, 46 x 46
        {"Sprite_578", -237.7584, -512.2416, -775.3570, -195.6430},
        {"Sprite_579", -188.7584, -463.2416, -715.8570, -136.1430},
        {"Sprite_1", -689.9574, 651.9574, 235.0015, -377.0015},
        {"Sprite_262", -689.9574, 651.9574, 241.5015, -370.5015},
        {"Sprite_582", 244.6037, -359.6037, -140.8040, 25.8040},  // the turn does not enter
        {"resIcon", -134.8006, 134.8006, -271.9663, 271.9663},
        {"incoming", -21.0311, 21.0311, -91.0541, 91.0541},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // "incoming" leads to the inner group with tag 334, and the row holds that group's
        // numbers, not those of the outer one.
        auto n = catalogue().node(r.name);
        ASSERT_NE(n, nullptr);
        const auto& l = *n->layout();
        // An image one pixel wider moves its left margin by 0.5, as between Sprite_404 and
        // Sprite_406, so the tolerance still tells such sizes apart.
        EXPECT_NEAR(l.leftMargin, r.left, kWritten);
        EXPECT_NEAR(l.rightMargin, r.right, kWritten);
        EXPECT_NEAR(l.topMargin, r.top, kWritten);
        EXPECT_NEAR(l.bottomMargin, r.bottom, kWritten);
    }
}

TEST(MainCatalogueSecondHalf, RunsFollowTheirFoldersOrder) {
    // Joins the bare file names of a group's children in attach order. The path must exist,
    // because the result of at() is dereferenced unchecked.
    auto files = [](const char* path) {
        std::string out;
        for (const auto& kid : at(path)->children()) {
            std::string image = imageOf(*kid);
            // Cuts after the last slash. For a child without an image, rfind finds nothing and
            // adding 1 wraps to 0, so an empty name is added between the commas.
            out += (out.empty() ? "" : ",") + image.substr(image.rfind('/') + 1);
        }
        return out;
    };
    // Names are ordered as text, not as numbers: 17.png and 18.png stand before 2.png because the
    // character 1 sorts before 2.
    EXPECT_EQ(files("resIcon"), "1.png,17.png,18.png,2.png,3.png,4.png,5.png,6.png,7.png");
    EXPECT_EQ(files("package/extra"),
              "1.png,12.png,13.png,14.png,2.png,3.png,4.png,5.png,8.png,9.png");
    EXPECT_EQ(files("disciple/duty"), "2.png,3.png,4.png,5.png,6.png,7.png");
    // The folder's numbers have gaps: there is no 5, 7, 10 or 11. A place in the run therefore
    // cannot be turned into a file number by arithmetic: the 10th child is 2.png.
    EXPECT_EQ(files("beauty/nodress"),
              "1.png,12.png,13.png,14.png,15.png,16.png,17.png,18.png,19.png,2.png,20.png,21.png,"
              "22.png,23.png,3.png,4.png,6.png,8.png,9.png");
    // Each plain file stands before its d partner because the dot sorts before the letter d.
    EXPECT_EQ(files("player/court/jobbt"),
              "1.png,1d.png,2.png,2d.png,3.png,3d.png,4.png,4d.png,5.png,5d.png,6.png,6d.png,"
              "7.png,7d.png");
    // itemicon: string order of its 99 numbers, no 133 (that one is the loose icon).
    const std::string icons = files("package/itemicon");
    EXPECT_EQ(icons.find("133.png"), std::string::npos);
    // The commas at both ends make the match cover whole names, so 13.png cannot be found inside
    // 113.png. The jump from 132.png to 14.png shows where 133.png would have stood.
    EXPECT_NE(icons.find(",13.png,130.png,131.png,132.png,14.png,"), std::string::npos);
    // Searching backwards from 0 tests the start of the string only, and the trailing comma ends
    // the last name.
    EXPECT_EQ(icons.rfind("1.png,101.png,102.png,103.png,11.png,111.png,", 0), 0u);
    // Names and tags rise along the attach order of a run, however the file numbers go.
    const Node* whole = at("disciple/whole");
    for (std::size_t i = 0; i < whole->children().size(); ++i) {
        // The first child is Sprite_415 with tag 500. The 12th, at i = 11, is Sprite_426 with tag
        // 511, although its file is 2.png, which agrees with its row in the image table.
        EXPECT_EQ(whole->children()[i]->name(), "Sprite_" + std::to_string(415 + i));
        EXPECT_EQ(whole->children()[i]->tag(), static_cast<int>(500 + i));
    }
}

TEST(MainCatalogueSecondHalf, SceneJsonShowsTheTurnedIconAndTheLastKeys) {
    // The JSON is const, so reading a key cannot add it, and in nlohmann::json reading a missing
    // key of a const object is undefined. Values that do not apply must therefore be present as
    // null, as the checks below expect.
    const nlohmann::json scene = scenes::toJson("stu/res/res", catalogue());
    EXPECT_EQ(scene["module"], "stu/res/res");
    const auto& top = scene["root"]["children"];
    ASSERT_EQ(top.size(), 21u);
    // Keys are written as node ids. The array counts from 0, so top[19] is the child that the
    // paths call look#20, the last holder of the name.
    EXPECT_EQ(scene["keys"]["look"], top[19]["id"]);
    EXPECT_EQ(scene["keys"]["root"], 0);
    EXPECT_EQ(scene["keys"]["Node"], 0);
    const auto& icon = top[20];
    // Ids number the nodes in creation order with the root as 0, so the last of 770 nodes has 769.
    EXPECT_EQ(icon["id"], 769);
    EXPECT_EQ(icon["name"], "Sprite_582");
    EXPECT_EQ(icon["kind"], "image");
    // Decimal values are written as strings with four decimals, which lets the test compare them
    // exactly. Ids and blend factors stay plain numbers.
    EXPECT_EQ(icon["skew"], nlohmann::json::parse(R"(["2.4032","2.4018"])"));
    EXPECT_EQ(icon["position"], nlohmann::json::parse(R"(["302.1037","83.3040"])"));
    EXPECT_EQ(icon["layout"]["size"], nlohmann::json::parse(R"(["115.0000","115.0000"])"));
    EXPECT_EQ(icon["layout"]["margins"]["left"], "244.6037");
    // The icon has no percent position, and that is written as null and not as a pair of zeros.
    EXPECT_EQ(icon["layout"]["percentPosition"], nullptr);
    EXPECT_EQ(icon["blend"], nlohmann::json::parse("[1,771]"));
    // A node without skew gets null as well, so a reader must allow for both forms.
    EXPECT_EQ(top[19]["skew"], nullptr);
    // The animations entry is the number 0 here, not an empty list.
    EXPECT_EQ(scene["animation"],
              nlohmann::json::parse(R"({"duration":0,"timeSpeed":"1.0000","animations":0})"));
}
