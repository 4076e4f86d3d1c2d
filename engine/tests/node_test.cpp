#include "engine/node.h"

#include <gtest/gtest.h>

#include <stdexcept>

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

TEST(Node, ChildOutlivingItsParentHasNoParent) {
    auto child = Node::create();
    {
        auto parent = Node::create();
        parent->addChild(child);
    }
    EXPECT_EQ(child->parent(), nullptr);
    child->removeFromParent();  // must not touch the destroyed parent
}
