#include "engine/node.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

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

// A broken manifest line is an error naming the file and line; no image of it is half-read.
TEST(Sprite, BrokenManifestLinesAreErrors) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("orvel_manifest_" + std::to_string(::getpid()));
    fs::create_directories(dir / "images");
    const std::string saved = Resources::instance().root();
    const char* lines[] = {
        "ui/a.png\t-5\t10",    // negative width
        "ui/a.png\t5\t10px",   // text after the height
        "ui/a.png\t5\t10\t7",  // a third number
        "\t5\t10",             // no path
        "ui/a.png\t5",         // no height
        "ui/a.png 5 10",       // not tab separated
    };
    for (const char* line : lines) {
        std::ofstream(dir / "images" / "x.tsv") << "# path\twidth\theight\nui/ok.png\t1\t2\n"
                                                << line << "\n";
        Resources::instance().setRoot(dir.string());
        try {
            Resources::instance().findImage("ui/ok.png");
            ADD_FAILURE() << "no error for " << line;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("x.tsv:3"), std::string::npos) << e.what();
        }
    }
    std::ofstream(dir / "images" / "x.tsv") << "ui/ok.png\t1.5\t2\r\n";
    Resources::instance().setRoot(dir.string());
    EXPECT_EQ(Resources::instance().imageSize("ui/ok.png"), (Size{1.5, 2}));
    Resources::instance().setRoot(saved);
    fs::remove_all(dir);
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
