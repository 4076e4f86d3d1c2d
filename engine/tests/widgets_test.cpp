/*
 * Checks the widget layer from the outside: layouts, read from disk or from inline text, become
 * widget trees, whose widgets are then found by name, touched, resized or scrolled and asked for
 * their state. Much of what is expected, such as image sizes and the panel's texts, comes from the
 * files under the fixture's resource root, so a change to those files shows up here. Some tests
 * switch that root themselves and leave it to the fixture's teardown to put it back. Time matters
 * just for the animated scroll, which moves when the test advances the shared clock.
 */
#include "engine/widgets.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/director.h"
#include "engine/layout_loader.h"
#include "fixture.h"

using namespace engine;

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own, and each starts
// with a reset clock and the test data as root.
class Widgets : public engine::testing::EngineTest {};

TEST_F(Widgets, LoadsALayoutFileWithTypesAndFields) {
    auto root = loadLayout("ui/panel.json");
    EXPECT_EQ(root->name(), "panel");
    EXPECT_EQ(root->contentSize(), (Size{200, 260}));

    // child<T> looks below the direct children too and checks the type, so the fields can be read
    // without a null check: a wrong name or type throws, as the end of this test shows.
    auto btn = root->child<Button>("btn_go");
    EXPECT_EQ(btn->titleText(), "出发");
    EXPECT_EQ(btn->titleFontSize(), 25);
    EXPECT_EQ(btn->normalImage(), "ui/btn.png");
    EXPECT_EQ(btn->pressedImage(), "ui/btn_down.png");
    EXPECT_EQ(btn->disabledImage(), "");
    EXPECT_EQ(btn->contentSize(), (Size{120, 50}));  // sized by its normal image
    EXPECT_EQ(btn->tag(), 7);
    EXPECT_EQ(btn->localZOrder(), 2);
    EXPECT_EQ(btn->anchorPoint(), (Vec2{0.5, 1}));

    auto hp = root->child<Text>("text_hp");
    EXPECT_EQ(hp->string(), "100/100");
    EXPECT_TRUE(hp->isOutlineEnabled());
    EXPECT_EQ(hp->outlineSize(), 2);
    EXPECT_EQ(hp->outlineColor(), (Color4{0, 0, 0, 255}));
    EXPECT_EQ(root->child<LoadingBar>("bar_hp")->percent(), 100);
    EXPECT_EQ(root->child<TextBMFont>("lbl_num")->fntFile(), "fonts/red.fnt");

    // Children of a scroll view sit in its inner container and are still found by name.
    auto log = root->child<ScrollView>("log");
    auto inLog = root->child<ImageView>("img_in_log");
    EXPECT_EQ(inLog->parent(), log->innerContainer().get());
    EXPECT_EQ(inLog->contentSize(), (Size{30, 30}));
    EXPECT_EQ(seekWidgetByName(root, "img_in_log"), inLog);
    EXPECT_EQ(seekWidgetByName(root, "panel"), root);  // the root included
    EXPECT_EQ(seekWidgetByName(nullptr, "panel"), nullptr);
    EXPECT_EQ(root->seekWidgetByName("panel"), root);
    EXPECT_EQ(root->seekWidgetByName("nothing"), nullptr);
    // Two ways to fail: btn_go exists but is a Button, and "nothing" names no widget. child throws
    // for both, while seekWidgetByName answers null, so a caller of the latter has to handle a
    // missing widget itself.
    EXPECT_THROW(root->child<Text>("btn_go"), std::runtime_error);
    EXPECT_THROW(root->child<Text>("nothing"), std::runtime_error);
}

// A search by name that found a widget before must find what a fresh walk finds after each
// change of the tree: an earlier widget of the name joins, the found one leaves, is renamed,
// moves out of the tree or dies, a widget is named so, and a name that was missing appears.
TEST_F(Widgets, SearchesByNameFollowEveryChangeOfTheTree) {
    // `left` is attached before `right`, and the first match goes under `right`, so that a widget
    // added later under `left` can overtake it in depth-first order.
    auto root = Layout::create();
    root->setName("root");
    auto left = Layout::create();
    auto right = Layout::create();
    root->addChild(left);
    root->addChild(right);
    auto first = Button::create();
    first->setName("x");
    right->addChild(first);
    EXPECT_EQ(root->seekWidgetByName("x"), first);
    EXPECT_EQ(root->seekWidgetByName("x"), first);  // kept

    auto earlier = Button::create();
    earlier->setName("x");
    left->addChild(earlier);  // before `first`, depth first
    EXPECT_EQ(root->seekWidgetByName("x"), earlier);

    // Detaching the nearer match must bring back the older one; a kept answer still pointing at
    // `earlier` would hand out a widget that is no longer in the tree.
    earlier->removeFromParent();
    EXPECT_EQ(root->seekWidgetByName("x"), first);
    // A rename moves no node, so a kept answer can go stale while the shape of the tree stays the
    // same. Both names are asked for: x must stop matching and y must start.
    first->setName("y");
    EXPECT_EQ(root->seekWidgetByName("x"), nullptr);  // missing, and kept as missing
    EXPECT_EQ(root->seekWidgetByName("y"), first);

    // A subtree that joins with a widget of the name inside it.
    auto holder = Layout::create();
    // Named while `holder` is still detached, so the one change root's tree sees is `holder`
    // joining; the match lies below the node that was attached.
    auto inside = Text::create();
    inside->setName("x");
    holder->addChild(inside);
    left->addChild(holder);
    EXPECT_EQ(root->seekWidgetByName("x"), inside);
    // Moved to another tree, it is no longer found here.
    auto other = Layout::create();
    // Adding `holder` here takes it out of `left` without an explicit removal. Both trees are
    // asked, since the old one must lose x at the same moment as the new one gains it.
    other->addChild(holder);
    EXPECT_EQ(root->seekWidgetByName("x"), nullptr);
    EXPECT_EQ(other->seekWidgetByName("x"), inside);

    // Named after it joined; the root itself by its own name.
    left->setName("x");
    EXPECT_EQ(root->seekWidgetByName("x"), left);
    EXPECT_EQ(root->seekWidgetByName("root"), root);
    // A search can match the node it starts from, so renaming the root has to refresh answers just
    // as renaming a descendant does.
    root->setName("top");
    EXPECT_EQ(root->seekWidgetByName("root"), nullptr);
    EXPECT_EQ(root->seekWidgetByName("top"), root);

    // The found widget dies with its subtree.
    left->setName("");
    auto doomed = Button::create();
    doomed->setName("z");
    right->addChild(doomed);
    EXPECT_EQ(root->seekWidgetByName("z"), doomed);
    // Detaches both `first`, by now named y, and `doomed`. The local `first` keeps y alive outside
    // the tree, while the reset below gives up this test's last hold on z, so the two searches
    // cover a widget that merely left and one that is gone.
    right->removeAllChildren();
    doomed.reset();
    EXPECT_EQ(root->seekWidgetByName("z"), nullptr);
    EXPECT_EQ(root->seekWidgetByName("y"), nullptr);
}

// A search kept as missing finds a widget of the name that joins later inside a subtree built
// beforehand: under a widget or a plain node, as a child or deeper.
TEST_F(Widgets, SubtreesThatJoinLaterAreSearchedToTheirDepth) {
    // Makers instead of finished nodes, so that each of the four rounds gets a fresh subtree: a
    // widget or a plain node on top, with `late` directly under it or one plain node deeper.
    const std::function<NodePtr()> holders[] = {[] { return Layout::create(); },
                                                [] { return Node::create(); }};
    for (const auto& holder : holders) {
        for (const bool deep : {false, true}) {
            auto root = Layout::create();
            root->setName("root");
            const NodePtr top = holder();
            NodePtr under = top;
            if (deep) {
                under = Node::create();
                top->addChild(under);
            }
            auto late = Button::create();
            late->setName("late");
            under->addChild(late);
            // Asked before the subtree joins, so that the miss is already on record. Without this
            // line the search after addChild would be the first for the name and would pass even
            // if a kept miss were never refreshed.
            EXPECT_EQ(root->seekWidgetByName("late"), nullptr);
            root->addChild(top);
            EXPECT_EQ(root->seekWidgetByName("late"), late) << deep;
        }
    }
}

TEST_F(Widgets, TapsAndTouchesReachOnlyWidgetsThatTakeThem) {
    auto root = loadLayout("ui/panel.json");
    std::vector<std::string> events;
    auto btn = root->child<Button>("btn_go");
    // The click listener is registered before the touch listener, yet the order expected below is
    // began, ended, click: a tap sends both touch phases first and the click after them.
    btn->addClickEventListener([&](Widget& w) { events.push_back("click " + w.name()); });
    btn->addTouchEventListener([&](Widget&, TouchEventType t) {
        events.push_back(t == TouchEventType::Began   ? "began"
                         : t == TouchEventType::Ended ? "ended"
                                                      : "other");
    });
    EXPECT_TRUE(root->tap("btn_go"));
    EXPECT_EQ(events, (std::vector<std::string>{"began", "ended", "click btn_go"}));

    events.clear();
    btn->setEnabled(false);
    EXPECT_FALSE(root->tap("btn_go"));
    // Enabled again before the root is hidden, so that the next refusal can come from the hidden
    // ancestor alone.
    btn->setEnabled(true);
    root->setVisible(false);  // a hidden ancestor hides it from touches
    EXPECT_FALSE(root->tap("btn_go"));
    root->setVisible(true);
    // Answering false is not enough: a refused tap must not have called a listener on its way
    // either.
    EXPECT_TRUE(events.empty());

    // A scroll view reports began / cancelled; an image view takes touches only when enabled.
    auto log = root->child<ScrollView>("log");
    log->addTouchEventListener([&](Widget&, TouchEventType t) {
        events.push_back(t == TouchEventType::Began      ? "log began"
                         : t == TouchEventType::Canceled ? "log cancelled"
                                                         : "log other");
    });
    EXPECT_TRUE(root->touch("log", TouchEventType::Began));
    EXPECT_TRUE(root->touch("log", TouchEventType::Canceled));
    EXPECT_EQ(events, (std::vector<std::string>{"log began", "log cancelled"}));
    // Refusal and absence differ: the image is in the tree but takes no touch, so tap answers
    // false, while an unknown name throws. That keeps a mistyped name from passing as a refusal.
    EXPECT_FALSE(root->tap("img_in_log"));
    EXPECT_THROW(root->tap("nothing"), std::runtime_error);
}

TEST_F(Widgets, ListenerMayRemoveItsOwnWidget) {
    auto root = loadLayout("ui/panel.json");
    // Held weakly so that the test itself does not keep the button alive. The listener detaches
    // the button in the middle of its own call, and once tap has returned, expired() shows that
    // neither the tree nor the tap still owns it.
    std::weak_ptr<Node> weak = root->child<Button>("btn_go");
    root->child<Button>("btn_go")->addClickEventListener([](Widget& w) { w.removeFromParent(); });
    EXPECT_TRUE(root->tap("btn_go"));
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(root->seekWidgetByName("btn_go"), nullptr);
}

TEST_F(Widgets, ImagesLabelsBarsAndScrolling) {
    auto img = ImageView::create("ui/icon.png");
    // An image view follows the image it loaded last: the icon's size gives way to the frame's 300
    // x 200.
    img->loadTexture("ui/frame.png");
    EXPECT_EQ(img->contentSize(), (Size{300, 200}));
    try {
        img->loadTexture("ui/missing.png");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("ui/missing.png"), std::string::npos);
    }
    EXPECT_EQ(img->imagePath(), "ui/frame.png");  // a failed load changes nothing

    auto bar = LoadingBar::create("ui/bar.png", 100);
    // Percentages are clamped instead of refused: 140 becomes 100 and NaN becomes 0. The bar
    // stands at 100 when NaN arrives, so the 0 cannot be a leftover. A layout file is stricter: a
    // percent of 120 there is an error.
    bar->setPercent(25);
    EXPECT_EQ(bar->percent(), 25);
    bar->setPercent(140);
    EXPECT_EQ(bar->percent(), 100);
    bar->setPercent(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(bar->percent(), 0);
    // No image ("") takes nothing from the size a bar or a button has.
    EXPECT_EQ(bar->contentSize(), (Size{200, 20}));
    bar->loadTexture("");
    EXPECT_EQ(bar->contentSize(), (Size{200, 20}));
    auto button = Button::create();
    // The first load sizes the button to 120 x 50. The second clears the path but leaves that
    // size, so the two must be checked apart.
    button->loadTextureNormal("ui/btn.png");
    button->loadTextureNormal("");
    EXPECT_EQ(button->normalImage(), "");
    EXPECT_EQ(button->contentSize(), (Size{120, 50}));

    auto label = Text::create("战斗10", "", 20);
    EXPECT_EQ(label->contentSize(), (Size{60, 25}));  // 2 x 20 + 2 x 10; 1.25 x 20
    label->enableOutline({0, 0, 0, 255}, -2);  // a negative size is none
    EXPECT_EQ(label->outlineSize(), 0);
    EXPECT_FALSE(label->isOutlineEnabled());
    EXPECT_THROW(TextBMFont::create("-5", "fonts/none.fnt"), std::runtime_error);
    // Measured as a font of size 30: "-" 7.5 and "5" 15 wide, 37.5 high.
    EXPECT_EQ(TextBMFont::create("-5", "fonts/red.fnt")->contentSize(), (Size{22.5, 37.5}));

    // A failed load of any of a button's images changes none of them.
    auto go = Button::create();
    // Gives the button known images first, so that a partly applied load would show.
    go->loadTextures("ui/btn.png", "ui/btn_down.png", "");
    // Each row puts the missing image in another slot. In the second and third rows an empty path
    // stands ahead of it, so a load that stored its paths one by one would already have cleared
    // the normal image when it threw.
    for (const auto& [normal, pressed, disabled] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"ui/none.png", "", ""}, {"", "ui/none.png", ""}, {"", "", "ui/none.png"}}) {
        EXPECT_THROW(go->loadTextures(normal, pressed, disabled), std::runtime_error);
        EXPECT_EQ(go->normalImage(), "ui/btn.png");
        EXPECT_EQ(go->pressedImage(), "ui/btn_down.png");
        EXPECT_EQ(go->disabledImage(), "");
    }

    auto view = ScrollView::create();
    view->setContentSize({100, 100});
    view->setInnerContainerSize({100, 400});
    // The inner container's y is the view's height less its own at the top and 0 at the bottom:
    // 100 - 400 = -300 here. Once both are 100 high, as at the end of this test, the two positions
    // are the same 0.
    view->jumpToTop();
    EXPECT_EQ(view->innerContainer()->position().y, -300);
    // The scroll is animated by the clock and does not jump: from -300 to 0 in 0.5 s, so after
    // 0.25 s it stands at -150, and the second quarter second brings it to the bottom.
    view->scrollToBottom(0.5, true);
    clock.advance(0.25);
    EXPECT_EQ(view->innerContainer()->position().y, -150);
    clock.advance(0.25);
    EXPECT_TRUE(view->isAtBottom());
    EXPECT_FALSE(view->isAtTop());
    view->jumpToTop();
    EXPECT_TRUE(view->isAtTop());
    EXPECT_FALSE(view->isAtBottom());
    // An inner container smaller than the view is as large as the view: top and bottom meet.
    view->setInnerContainerSize({100, 40});
    EXPECT_EQ(view->innerContainerSize(), (Size{100, 100}));
    EXPECT_EQ(view->innerContainer()->contentSize(), (Size{100, 100}));
    view->jumpToTop();
    EXPECT_EQ(view->innerContainer()->position().y, 0);
    EXPECT_TRUE(view->isAtTop());
    EXPECT_TRUE(view->isAtBottom());
}

// Every field of a layout reaches its widget, and a field left out takes its default.
TEST_F(Widgets, LayoutFieldsReachTheirWidgets) {
    // Widgets are fetched by name below, so names in this text must stay unique. Several fields
    // are left out on purpose: "left" and "v" have no direction, three of the views no bounce, and
    // the outline no size.
    auto root = loadLayoutFromString(R"({"root": {
        "type": "Layout", "name": "r", "color": [10, 20, 30], "zOrder": 3, "scale": [2, 3],
        "children": [
          {"type": "LoadingBar", "name": "right", "image": "ui/bar.png", "direction": "right"},
          {"type": "LoadingBar", "name": "left", "image": "ui/bar.png"},
          {"type": "ScrollView", "name": "h", "direction": "horizontal", "size": [50, 60]},
          {"type": "ScrollView", "name": "b", "direction": "both", "bounce": true},
          {"type": "ScrollView", "name": "n", "direction": "none"},
          {"type": "ScrollView", "name": "v"},
          {"type": "Text", "name": "t", "textColor": [1, 2, 3, 4], "outline": {"color": [5, 6, 7]}},
          {"type": "Button", "name": "btn", "titleColor": [8, 9, 10]}
        ]}})",
                                     "fields.json");
    EXPECT_EQ(root->color(), (Color3{10, 20, 30}));
    EXPECT_EQ(root->localZOrder(), 3);
    EXPECT_EQ(root->scaleX(), 2);
    EXPECT_EQ(root->scaleY(), 3);
    EXPECT_EQ(root->child<LoadingBar>("right")->direction(), LoadingBar::Direction::Right);
    EXPECT_EQ(root->child<LoadingBar>("left")->direction(), LoadingBar::Direction::Left);
    using D = ScrollView::Direction;
    // Name, expected direction and expected bounce. "v" gives neither field and so shows both
    // defaults: vertical and no bounce.
    const std::tuple<const char*, D, bool> views[] = {
        {"h", D::Horizontal, false}, {"b", D::Both, true}, {"n", D::None, false},
        {"v", D::Vertical, false}};
    for (const auto& [name, direction, bounce] : views) {
        auto view = root->child<ScrollView>(name);
        EXPECT_EQ(view->direction(), direction) << name;
        EXPECT_EQ(view->isBounceEnabled(), bounce) << name;
        // No view in the text asks for touches, so this holds for a scroll view from the start; an
        // image view, by contrast, has to be enabled first.
        EXPECT_TRUE(view->isTouchEnabled()) << name;
    }
    // A sized view's inner container is at least as large as the view.
    EXPECT_EQ(root->child<ScrollView>("h")->innerContainer()->contentSize(), (Size{50, 60}));
    auto t = root->child<Text>("t");
    EXPECT_EQ(t->textColor(), (Color4{1, 2, 3, 4}));
    // An outline colour of three parts is opaque: [5, 6, 7] gets the alpha 255. The four parts of
    // textColor above are kept as given, and an outline without a size is 1 wide.
    EXPECT_EQ(t->outlineColor(), (Color4{5, 6, 7, 255}));
    EXPECT_EQ(t->outlineSize(), 1);
    EXPECT_EQ(root->child<Button>("btn")->titleColor(), (Color3{8, 9, 10}));
}

// Bad layouts: each fault is reported with the file and the widget's path.
TEST_F(Widgets, BadLayoutsGiveClearErrors) {
    // `expected` is a part of the message, not the whole of it, so the wording around it may
    // change without touching the table.
    struct Case {
        const char* text;
        const char* expected;
    };
    // Paths are built from names, with "#" and the index for a nameless child (r/#0) and "(root)"
    // for a nameless root. Syntax errors give a position instead: the first text is 9 characters
    // long, so its end is reported at column 10, and 1e400 starts at column 55 of its line. The
    // tag 18446744073709551614 is 2 to the 64th less 2, which would wrap to -2 in a signed 64-bit
    // integer.
    const Case cases[] = {
        {R"({"root": )", "line 1, column 10: the text ends inside the value"},
        {R"([1, 2])", "with \"root\""},
        {R"({"root": {"type": "Layout"}, "extra": 1})", "unknown key \"extra\""},
        {R"({"root": {"name": "r"}})", "r: missing \"type\""},
        {R"({"root": {"type": "Slider", "name": "r"}})", "unknown widget type \"Slider\""},
        {R"({"root": {"type": "Layout", "name": "r", "children": [{"type": "Button", "name": "b", "sise": [1, 2]}]}})",
         "r/b: unknown key \"sise\""},
        {R"({"root": {"type": "Layout", "name": "r", "children": [{"type": "Text", "position": [1]}]}})",
         "r/#0: \"position\" must be an array of two numbers"},
        {R"({"root": {"type": "ImageView", "name": "i", "image": "ui/nope.png"}})",
         "i: image not in the packaged images: ui/nope.png"},
        {R"({"root": {"type": "TextBMFont", "name": "f"}})", "f: a TextBMFont needs \"fntFile\""},
        {R"({"root": {"type": "Text", "name": "t", "outline": {"color": [0, 0, 300]}}})",
         "t: \"outline color\" components"},
        {R"({"root": {"type": "Layout", "name": "r", "tag": 1.5}})",
         "\"tag\" must be a whole number"},
        {R"({"root": {"type": "Layout", "name": "r", "visible": "yes"}})",
         "\"visible\" must be true or false"},
        {R"({"root": {"type": "LoadingBar", "name": "l", "percent": 120}})",
         "\"percent\" must be 0-100"},
        {R"({"root": {"type": "Button", "name": "b", "titleFontSize": -25}})",
         "b: font size must be positive"},
        {R"({"root": {"type": "Layout", "name": "r", "children": {}}})",
         "\"children\" must be an array"},
        // A number too large for a double is refused where it stands.
        {R"({"root": {"type": "Layout", "name": "r", "position": [1e400, 0]}})",
         "line 1, column 55: the number '1e400' lies outside the range of a double"},
        // Huge but finite numbers would make infinite text extents and positions.
        {R"({"root": {"type": "Text", "name": "t", "text": "WW", "fontSize": 1.7e308}})",
         "t: \"fontSize\" must be between"},
        {R"({"root": {"type": "Layout", "name": "r", "scale": -1e8}})",
         "r: \"scale\" must be between"},
        {R"({"root": {"type": "Layout", "name": "r", "size": [1, 1e300]}})",
         "r: \"size\" must be between"},
        {R"({"root": {"type": "ScrollView", "name": "s", "innerSize": [1e300, 1]}})",
         "s: \"innerSize\" must be between"},
        // Past the signed 64-bit range: refused, not wrapped into a small tag.
        {R"({"root": {"type": "Layout", "name": "r", "tag": 18446744073709551614}})",
         "\"tag\" must be a whole number"},
        // The value next to each bound (the bounds themselves load, below).
        {R"({"root": {"type": "LoadingBar", "name": "l", "percent": -1}})",
         "\"percent\" must be 0-100"},
        {R"({"root": {"type": "LoadingBar", "name": "l", "percent": 100.5}})",
         "\"percent\" must be 0-100"},
        {R"({"root": {"type": "Layout", "name": "r", "color": [0, 256, 0]}})",
         "\"color\" components must be whole numbers 0-255"},
        {R"({"root": {"type": "Layout", "name": "r", "color": [-1, 0, 0]}})",
         "\"color\" components must be whole numbers 0-255"},
        {R"({"root": {"type": "Layout", "name": "r", "opacity": 256}})",
         "\"opacity\" must be 0-255"},
        {R"({"root": {"type": "Layout", "name": "r", "opacity": -1}})",
         "\"opacity\" must be 0-255"},
        {R"({"root": {"type": "Text", "name": "t", "outline": {"color": [0, 0, 0], "size": 1001}}})",
         "\"outline\" \"size\" must be a whole number 0-1000"},
        {R"({"root": {"type": "Text", "name": "t", "outline": {"color": [0, 0, 0], "size": -1}}})",
         "\"outline\" \"size\" must be a whole number 0-1000"},
        {R"({"root": {"type": "Layout", "name": "r", "position": [10000001, 0]}})",
         "r: \"position\" must be between"},
        {R"({"root": {"type": "Layout", "name": "r", "position": [0, -10000001]}})",
         "r: \"position\" must be between"},
        {R"({"root": {"type": "Layout", "name": "r", "size": [-1, 0]}})",
         "\"size\" must not be negative"},
        {R"({"root": {"type": "Text", "name": "t", "fontSize": 0}})",
         "t: font size must be positive"},
        {R"({"root": {"type": "Layout", "tag": 1.5}})", "bad.json: (root): \"tag\" must be"},
        {R"({"root": {"type": "Layout", "name": "r", "tag": -2147483649}})",
         "\"tag\" must be a whole number"},
        {R"({"root": {"type": "Layout", "name": "r", "tag": 2147483648}})",
         "\"tag\" must be a whole number"},
        {R"({"root": {"type": "LoadingBar", "name": "l", "direction": "up"}})",
         "l: \"direction\" must be \"left\" or \"right\""},
        {R"({"root": {"type": "ScrollView", "name": "s", "direction": "up"}})",
         "s: \"direction\" must be vertical, horizontal, both or none"},
        {R"({"root": {"type": "ScrollView", "name": "s", "innerSize": [0, -1]}})",
         "s: \"innerSize\" must not be negative"},
        {R"({"root": {"type": "Text", "name": "t", "outline": {"color": [0, 0, 0], "width": 1}}})",
         "t: unknown key \"width\" in \"outline\""},
        {R"({"root": {"type": "Button", "name": "b", "titleColor": [0, 0, 0, 0]}})",
         "b: \"titleColor\" must be [r, g, b]"},
    };
    for (const auto& c : cases) {
        try {
            loadLayoutFromString(c.text, "bad.json");
            // ADD_FAILURE records the failure and carries on, so one text that loads by mistake
            // does not hide the results of the rows after it.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::runtime_error& e) {
            std::string msg = e.what();
            // rfind with position 0 can match just at the start, which makes this a prefix test:
            // the file name has to lead the message, not merely occur in it.
            EXPECT_EQ(msg.rfind("bad.json: ", 0), 0u) << msg;
            EXPECT_NE(msg.find(c.expected), std::string::npos)
                << msg << "\n  expected: " << c.expected;
        }
    }
    // A layout file that does not exist fails with the same exception type as a malformed one, so
    // one handler serves callers for both.
    EXPECT_THROW(loadLayout("ui/none.json"), std::runtime_error);
    // Each bound itself is a value of the range.
    for (const char* text : {
             R"({"root": {"type": "LoadingBar", "percent": 0}})",
             R"({"root": {"type": "LoadingBar", "percent": 100}})",
             R"({"root": {"type": "Layout", "color": [0, 255, 0], "opacity": 0}})",
             R"({"root": {"type": "Layout", "opacity": 255}})",
             R"({"root": {"type": "Text", "outline": {"color": [0, 0, 0], "size": 1000}}})",
             R"({"root": {"type": "Text", "outline": {"color": [0, 0, 0], "size": 0}}})",
             R"({"root": {"type": "Layout", "position": [10000000, -10000000], "size": [0, 0]}})",
             R"({"root": {"type": "Layout", "tag": -2147483648, "zOrder": 2147483647}})",
         }) {
        // The tag and the zOrder in the last text are the two ends of a signed 32-bit integer; the
        // tags one past either end are among the errors above.
        EXPECT_NO_THROW(loadLayoutFromString(text, "edge.json")) << text;
    }

    // One leaf wrapped 70 times makes 71 levels of widgets, and more levels of JSON, since each
    // wrap adds an object and an array. The check asks for the shared words "nested deeper than
    // 64" and so leaves open which of the two limits is met first.
    std::string deep = R"({"type": "Layout"})";
    for (int i = 0; i < 70; ++i) deep = R"({"type": "Layout", "children": [)" + deep + "]}";
    try {
        loadLayoutFromString(R"({"root": )" + deep + "}", "deep.json");
        ADD_FAILURE() << "no error for a deep tree";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("nested deeper than 64"), std::string::npos)
            << e.what();
    }
    // A document made in code, which no reader bounds: trees of 64 widgets' levels load, of 65
    // they are refused.
    for (const int levels : {64, 65}) {
        // Starts as one widget, so levels - 1 wraps give exactly 64 or 65 levels. nlohmann::json
        // turns a braced list of pairs that start with a string into an object, and the extra
        // braces around `tree` make "children" an array of one.
        nlohmann::json tree = {{"type", "Layout"}};
        for (int i = 1; i < levels; ++i) tree = {{"type", "Layout"}, {"children", {tree}}};
        try {
            loadLayoutFromJson({{"root", tree}}, "made");
            // Reached when the tree loaded, which is right for 64 levels alone; the handler below
            // makes the opposite check. Together they fix the limit from both sides, so moving it
            // by one either way fails the test.
            EXPECT_EQ(levels, 64) << "no error for a tree of " << levels << " levels";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(levels, 64) << e.what();
            EXPECT_NE(std::string(e.what()).find("widgets nested deeper than 64 levels"),
                      std::string::npos)
                << e.what();
        }
    }
}

// A font found under one resource root is looked for again under another.
TEST_F(Widgets, FontsAreLookedForUnderTheRootOfTheTime) {
    // Loaded once first, so that there is a found font that could wrongly be remembered when the
    // root changes.
    EXPECT_NO_THROW(TextBMFont::create("1", "fonts/red.fnt"));
    Resources::instance().setRoot(ORVEL_SOURCE_DIR "/engine/tests");
    EXPECT_THROW(TextBMFont::create("1", "fonts/red.fnt"), std::runtime_error);
    // Back under the first root the font must load again: the failure in between may not be
    // remembered for the path any more than the earlier success was.
    Resources::instance().setRoot(ORVEL_SOURCE_DIR "/engine/tests/data");
    EXPECT_NO_THROW(TextBMFont::create("1", "fonts/red.fnt"));
}

TEST_F(Widgets, JsonResourcesNameTheirFile) {
    EXPECT_TRUE(readJson("anim/hero.json").contains("movements"));
    // Each of these is refused by both calls: an absolute path, paths that climb with "..", one of
    // them only after entering a real folder, and names of folders instead of files.
    // "ui/../../fixture.h" leads to a file that does exist, so what refuses it is the rule that
    // paths stay below the root.
    for (const char* outside :
         {"/etc/hostname", "../tests/fixture.h", "ui/../../fixture.h", "", "ui"}) {
        EXPECT_FALSE(Resources::instance().exists(outside)) << outside;
        EXPECT_THROW(Resources::instance().readText(outside), std::runtime_error) << outside;
    }
    try {
        // The root moves up one folder so that fixture.h, out of reach a moment ago, becomes an
        // ordinary resource. The fixture's teardown puts the root back, even if the test ends
        // early.
        Resources::instance().setRoot(ORVEL_SOURCE_DIR "/engine/tests");
        readJson("fixture.h");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("fixture.h: line 1, column 1: unexpected '#'"), std::string::npos);
    }
}

}  // namespace
