#include "engine/node.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/layout_loader.h"
#include "engine/resources.h"

using namespace engine;

TEST(Node, NewNodeHasCascadeOffAndAttachOrder) {
    auto root = Node::create();
    EXPECT_FALSE(root->isCascadeColorEnabled());
    EXPECT_FALSE(root->isCascadeOpacityEnabled());
    auto a = Node::create(), b = Node::create();
    a->setName("a");
    b->setName("b");
    root->addChild(a);
    root->addChild(b);
    ASSERT_EQ(root->children().size(), 2u);
    EXPECT_EQ(root->children()[0], a);
    EXPECT_EQ(a->parent(), root.get());
    b->addChild(a);  // re-attaching moves the node
    EXPECT_EQ(root->children().size(), 1u);
    EXPECT_EQ(a->parent(), b.get());
    a->removeFromParent();
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_TRUE(b->children().empty());
    // A node cannot go below its own descendant; the tree stays as it was.
    b->addChild(a);
    auto c = Node::create();
    a->addChild(c);
    EXPECT_THROW(c->addChild(root), std::invalid_argument);
    EXPECT_THROW(c->addChild(b), std::invalid_argument);
    EXPECT_EQ(b->parent(), root.get());
    EXPECT_EQ(c->parent(), a.get());
    EXPECT_TRUE(c->children().empty());
    c->addChild(c);  // nor below itself
    EXPECT_EQ(c->parent(), a.get());
    EXPECT_TRUE(c->children().empty());
    // Removing a node from a parent it is not under leaves it where it is.
    root->removeChild(c);
    EXPECT_EQ(c->parent(), a.get());
    EXPECT_EQ(a->children().size(), 1u);
}

// A child by name or tag: the first one attached that has it; none when no child has it.
TEST(Node, ChildByNameAndTagIsTheFirstThatHasIt) {
    auto root = Node::create();
    auto grandchild = Node::create();
    grandchild->setName("x");
    grandchild->setTag(3);
    std::vector<NodePtr> kids;
    for (const auto& [name, tag] : std::vector<std::pair<std::string, int>>{
             {"a", 1}, {"x", 2}, {"x", 1}, {"b", 2}}) {
        kids.push_back(Node::create());
        kids.back()->setName(name);
        root->addChild(kids.back(), 0, tag);
    }
    kids[0]->addChild(grandchild);
    EXPECT_EQ(root->getChildByName("x"), kids[1]);
    EXPECT_EQ(root->getChildByName("b"), kids[3]);
    EXPECT_EQ(root->getChildByName("c"), nullptr);
    EXPECT_EQ(root->getChildByTag(1), kids[0]);
    EXPECT_EQ(root->getChildByTag(2), kids[1]);
    EXPECT_EQ(root->getChildByTag(3), nullptr);  // a grandchild's tag is not a child's
}

TEST(Sprite, SizedByManifestAndUnknownPathNamed) {
    auto s = Sprite::create("Default/Sprite.png");
    EXPECT_EQ(s->contentSize(), (Size{46, 46}));
    EXPECT_EQ(s->anchorPoint(), (Vec2{0.5, 0.5}));
    try {
        Sprite::create("assetsRes/res/none.png");
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("assetsRes/res/none.png"), std::string::npos);
    }
}

// A manifest of the test's own, in a fresh resource root.
class ManifestFile : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = Resources::instance().root();
        std::filesystem::create_directories(dir_ / "images");
    }
    void TearDown() override {
        Resources::instance().setRoot(saved_);
        std::filesystem::remove_all(dir_);
    }
    void write(const std::string& text) {
        std::ofstream(dir_ / "images" / "x.tsv") << text;
        Resources::instance().setRoot(dir_.string());
    }
    const std::filesystem::path dir_ =
        std::filesystem::temp_directory_path() / ("orvel_manifest_" + std::to_string(::getpid()));

  private:
    std::string saved_;
};

// A broken manifest line is an error naming the file and line; no image of it is half-read.
TEST_F(ManifestFile, BrokenLinesAndAbsurdSizesAreErrors) {
    struct Case {
        std::string line;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"ui/a.png\t-5\t10", "width \"-5\" is not a plain decimal number"},
        {"ui/a.png\t5\t10px", "height \"10px\" is not a plain decimal number"},
        {"ui/a.png\t5\t10\t7", "found 4 fields"},
        {"\t5\t10", "no path"},
        {"ui/a.png\t5", "found 2 fields"},
        {"ui/a.png 5 10", "found 1 fields"},
        // Sizes that would tile without end, overflow a count or give infinite positions.
        {"ui/a.png\t0.00001\t10", "width \"0.00001\" is outside 1 to 16384"},
        {"ui/a.png\t1e-12\t10", "outside 1 to 16384"},
        {"ui/a.png\t0\t10", "outside 1 to 16384"},
        {"ui/a.png\t1e308\t10", "outside 1 to 16384"},
        {"ui/a.png\t16385\t10", "outside 1 to 16384"},
        {"ui/a.png\t5\t1e400", "height \"1e400\" is outside 1 to 16384"},
        {"ui/a.png\t5\t1e-400", "height \"1e-400\" is outside 1 to 16384"},
        {"ui/a.png\tinf\t10", "is not a plain decimal number"},
        {"ui/a.png\tnan\t10", "is not a plain decimal number"},
        {"ui/a.png\t0x10\t10", "is not a plain decimal number"},
        {"ui/a.png\t" + std::string(5000, '9') + "\t10", "...\" (5000 bytes) is outside"},
        {"ui/ok.png\t1\t3", "ui/ok.png has two sizes"},
    };
    for (const auto& c : cases) {
        write("# path\twidth\theight\nui/ok.png\t1\t2\n" + c.line + "\n");
        try {
            Resources::instance().findImage("ui/ok.png");
            ADD_FAILURE() << "no error for " << c.line.substr(0, 40);
        } catch (const ManifestError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("x.tsv:3: "), std::string::npos) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            EXPECT_LT(what.size(), 300u) << what;
        }
    }
    write("ui/ok.png\t1.5\t2\r\nui/big.png\t16384\t1e3\nui/one.png\t 1 \t1\n");
    EXPECT_EQ(Resources::instance().imageSize("ui/ok.png"), (Size{1.5, 2}));
    EXPECT_EQ(Resources::instance().imageSize("ui/big.png"), (Size{16384, 1000}));
    EXPECT_EQ(Resources::instance().imageSize("ui/one.png"), (Size{1, 1}));
}

// What a manifest may hold besides its lines: blank lines, the same size given twice, files
// of other kinds beside it. A field is quoted whole up to 32 bytes, by its start past that.
TEST_F(ManifestFile, BlankLinesRepeatsAndOtherFilesAreAllowed) {
    std::ofstream(dir_ / "images" / "notes.txt") << "not a manifest\n";
    write("ui/a.png\t1\t2\n\n\r\nui/a.png\t1\t2\n# the end\n");
    EXPECT_EQ(Resources::instance().imageSize("ui/a.png"), (Size{1, 2}));
    EXPECT_EQ(Resources::instance().imageCount(), 1u);
    for (const auto& [field, shown] : std::vector<std::pair<std::string, std::string>>{
             {std::string(32, '9'), "\"" + std::string(32, '9') + "\" is outside"},
             {std::string(33, '9'), "\"" + std::string(32, '9') + "...\" (33 bytes) is outside"}}) {
        write("ui/a.png\t" + field + "\t2\n");
        try {
            Resources::instance().findImage("ui/a.png");
            ADD_FAILURE() << "no error for " << field;
        } catch (const ManifestError& e) {
            EXPECT_NE(std::string(e.what()).find("width " + shown), std::string::npos) << e.what();
        }
    }
}

// A manifest that cannot be read is an error naming it, not a manifest without images.
TEST_F(ManifestFile, AManifestThatCannotBeReadIsAnError) {
    std::filesystem::create_directories(dir_ / "images" / "y.tsv");
    write("ui/a.png\t1\t2\n");
    try {
        Resources::instance().findImage("ui/a.png");
        ADD_FAILURE() << "no error";
    } catch (const ManifestError& e) {
        EXPECT_EQ(std::string(e.what()), "bad image manifest " + (dir_ / "images" / "y.tsv").string() +
                                             ": cannot be read (not a file)");
    }
    EXPECT_THROW(Resources::instance().imageCount(), ManifestError);  // asked again, still refused
}

// The layout that first asks for an image does not take the blame for the manifest.
TEST_F(ManifestFile, LayoutPassesTheManifestFaultOnUnchanged) {
    write("ui/ok.png\t1e-12\t2\n");
    try {
        loadLayoutFromString(
            R"({"root": {"type": "ImageView", "name": "pic", "image": "ui/ok.png"}})", "pic.json");
        ADD_FAILURE() << "no error";
    } catch (const ManifestError& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.find("pic.json"), std::string::npos) << what;
        EXPECT_NE(what.find("x.tsv:1: width \"1e-12\" is outside"), std::string::npos) << what;
    }
}

TEST(Node, ChildOutlivingItsParentHasNoParent) {
    auto child = Node::create();
    {
        auto parent = Node::create();
        parent->addChild(child);
    }
    EXPECT_EQ(child->parent(), nullptr);
    child->removeFromParent();  // must not touch the destroyed parent
}
