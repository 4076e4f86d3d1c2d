#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/director.h"
#include "engine/layout_loader.h"
#include "engine/widgets.h"

using namespace engine;

namespace {

TEST(LayoutLoader, BuildsTreeAndFindsWidgetsByName) {
    auto root = loadLayoutFromString(R"({"root": {"type": "Layout", "name": "root", "size": [640, 1136],
        "children": [
          {"type": "Layout", "name": "Image_16", "children": [
             {"type": "Button", "name": "btn_chat", "title": "chat", "normal": "Default/Sprite.png"},
             {"type": "ScrollView", "name": "battle_log", "size": [580, 676], "visible": false}]},
          {"type": "Text", "name": "lbl_map", "text": "map", "fontSize": 20}]}})",
                                     "inline");
    auto btn = root->child<Button>("btn_chat");
    EXPECT_EQ(btn->titleText(), "chat");
    EXPECT_EQ(btn->contentSize(), (Size{46, 46}));
    EXPECT_FALSE(root->child<ScrollView>("battle_log")->isVisible());
    EXPECT_EQ(root->seekWidgetByName("nothing"), nullptr);
    int taps = 0;
    btn->addClickEventListener([&](Widget&) { ++taps; });
    EXPECT_TRUE(root->tap("btn_chat"));
    EXPECT_EQ(taps, 1);
    EXPECT_THROW(root->child<Text>("btn_chat"), std::runtime_error);
}

}  // namespace
