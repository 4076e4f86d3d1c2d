#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "built_screen.h"

using client::RichElement;
using Line = std::shared_ptr<engine::RichText>;

namespace {

// Window 640 x 1136: the report is 580 x 676 (L = H - 460) and a line goes once its bottom
// lies at or above H - 400 = 736.
constexpr double kL = 676;

class Report : public BuiltScreen {
  protected:
    // A line of `rows` rows of size 40, 50 high each.
    Line rows(int n, int size = 40) {
        std::string text = "a";
        for (int i = 1; i < n; ++i) text += "\na";
        return b().appendText({RichElement{text, size, {255, 255, 255}}});
    }
    static double top(const Line& l) { return l->position().y; }
    static double bottom(const Line& l) { return l->position().y - l->laidOutHeight(); }
    bool inReport(const Line& l) {
        for (const auto& x : b().richtextlist) {
            if (x == l) return l->parent() != nullptr;
        }
        return false;
    }
};

}  // namespace

TEST_F(Report, LinesStackDownFromTheTopEdge) {
    auto log = b().ui->get<engine::ScrollView>("battle_log");
    ASSERT_EQ(log->contentSize(), (engine::Size{580, kL}));
    auto first = b().appendText(
        {client.richText.RTE("[1]", 25, {255, 128, 0}), client.richText.RTE(" wolf")});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parent(), log.get());
    EXPECT_EQ(first->localZOrder(), 10);
    EXPECT_EQ(first->anchorPoint(), (engine::Vec2{0, 1}));
    EXPECT_EQ(first->contentSize(), (engine::Size{580, kL}));
    EXPECT_EQ(first->position(), (engine::Vec2{0, kL}));
    ASSERT_EQ(first->elements().size(), 3u);  // the elements, then a line break
    auto brk = std::static_pointer_cast<engine::RichElementText>(first->elements()[2]);
    EXPECT_EQ(brk->text(), "\n");
    EXPECT_EQ(brk->fontSize(), client::RichTextMaker::kDefaultSize);
    auto turn = std::static_pointer_cast<engine::RichElementText>(first->elements()[0]);
    EXPECT_EQ(turn->color(), (engine::Color3{255, 128, 0}));
    EXPECT_EQ(turn->fontSize(), 25);
    EXPECT_FALSE(first->isLayoutStale());
    EXPECT_DOUBLE_EQ(first->laidOutHeight(), 31.25);  // one row of size 25

    auto second = rows(2);
    EXPECT_DOUBLE_EQ(top(second), kL - 31.25);
    EXPECT_EQ(b().richtext, second);
    EXPECT_EQ(b().richtextlist, (std::vector<Line>{first, second}));
    // An empty entry still writes its line break.
    auto empty = b().appendText({});
    EXPECT_DOUBLE_EQ(top(empty), bottom(second));
    EXPECT_EQ(empty->plainText(), "\n");
}

TEST_F(Report, LongEntriesWrapAndATallLineEndsOnTheBottomEdge) {
    // 30 characters of width 25 pass the width of 580: two rows.
    std::string text;
    for (int i = 0; i < 30; ++i) text += "战";
    auto wrapped = b().appendText({RichElement{text, 25, {255, 255, 255}}});
    EXPECT_EQ(wrapped->lines().size(), 2u);
    EXPECT_DOUBLE_EQ(wrapped->laidOutHeight(), 62.5);

    auto tall = rows(20);  // 1000 high, taller than the report
    EXPECT_DOUBLE_EQ(bottom(tall), 0);
    EXPECT_DOUBLE_EQ(top(tall), 1000);
}

TEST_F(Report, ScrollKeepsOrderAndSpacing) {
    std::vector<Line> lines;
    for (int i = 0; i < 13; ++i) lines.push_back(rows(1));
    EXPECT_DOUBLE_EQ(bottom(lines.back()), 26);  // still fits: nothing moved
    EXPECT_DOUBLE_EQ(top(lines.front()), kL);
    lines.push_back(rows(1));  // 24 below the edge: everything moves up 24
    EXPECT_DOUBLE_EQ(bottom(lines.back()), 0);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_DOUBLE_EQ(bottom(lines[i]), top(lines[i + 1])) << i;
    }
    EXPECT_DOUBLE_EQ(top(lines.front()), kL + 24);
}

TEST_F(Report, ALinePushedHighStaysUntilTheNextTrimming) {
    auto a = rows(1);
    auto tall = rows(16);  // 800: pushes a up to a bottom of 800, 124 above the top edge
    EXPECT_DOUBLE_EQ(bottom(a), 800);
    EXPECT_TRUE(inReport(a));
    auto c = rows(1);
    EXPECT_FALSE(inReport(a));
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_EQ(b().richtextlist, (std::vector<Line>{tall, c}));
    EXPECT_DOUBLE_EQ(bottom(c), 0);
    EXPECT_DOUBLE_EQ(bottom(tall), 50);
}

TEST_F(Report, TrimmingThresholdLiesSixtyAboveTheTopEdge) {
    // The line below a pushes it to a bottom of its own height; the next trimming removes a
    // when that bottom is at or above 736.
    struct Case {
        std::vector<int> sizes;  // rows of the line below a
        double bottom;
        bool removed;
    };
    const std::vector<Case> cases = {
        {{40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 28}, 735, false},
        {{40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 30}, 737.5, true},
    };
    for (const auto& c : cases) {
        b().stopAndExit();
        b().create();
        auto a = rows(1);
        std::vector<RichElement> below;
        for (int s : c.sizes) below.push_back(RichElement{"a\n", s, {255, 255, 255}});
        below.back().text = "a";
        b().appendText(below);
        EXPECT_DOUBLE_EQ(bottom(a), c.bottom);
        rows(1);
        EXPECT_EQ(!inReport(a), c.removed) << c.bottom;
    }
}

TEST_F(Report, WaitLineOfARunningRestIsKept) {
    b().battleState = "rest";
    b().waitRichText = rows(1);
    auto wait = b().waitRichText;
    rows(16);
    rows(1);  // would remove the wait line, but the rest still counts in it
    EXPECT_TRUE(inReport(wait));
    EXPECT_DOUBLE_EQ(bottom(wait), 850);  // it moved up like a line that stays
    rows(1);
    EXPECT_TRUE(inReport(wait));

    b().battleState = "playing";  // the rest is over: the next trimming takes it
    rows(1);
    EXPECT_FALSE(inReport(wait));
}

TEST_F(Report, TouchPausesScrollingAndTheNextLineJumps) {
    std::vector<Line> lines;
    for (int i = 0; i < 13; ++i) lines.push_back(rows(1));
    auto log = b().ui->find("battle_log");
    ASSERT_TRUE(log->touch(engine::TouchEventType::Began));
    EXPECT_FALSE(b().adjustRichTextFlag);
    for (int i = 0; i < 3; ++i) lines.push_back(rows(1));
    // Written below the bottom edge, unseen; nothing moved.
    EXPECT_DOUBLE_EQ(bottom(lines.back()), 26 - 150);
    EXPECT_DOUBLE_EQ(top(lines.front()), kL);
    ASSERT_TRUE(log->touch(engine::TouchEventType::Ended));
    EXPECT_TRUE(b().adjustRichTextFlag);
    EXPECT_DOUBLE_EQ(top(lines.front()), kL);  // releasing moves nothing

    lines.push_back(rows(1));  // one jump of 174
    EXPECT_DOUBLE_EQ(bottom(lines.back()), 0);
    EXPECT_DOUBLE_EQ(top(lines.front()), kL + 174);
    EXPECT_TRUE(inReport(lines.front()));  // judged where it stood before the jump
    EXPECT_EQ(b().richtextlist.size(), 17u);
    rows(1);
    EXPECT_FALSE(inReport(lines.front()));  // now high enough
    EXPECT_FALSE(inReport(lines[1]));
    EXPECT_TRUE(inReport(lines[2]));
}

TEST_F(Report, LineWidgetsStayBoundedOnALongIdleDay) {
    for (int i = 0; i < 2000; ++i) {
        b().appendText({client.richText.RTE("[3]", 25, {255, 128, 0}),
                        client.richText.RTE(" 狼王 使用 普通攻击 对 你 造成 "),
                        client.richText.RTE("350", 25, {255, 0, 0})});
    }
    // 31.25 a line: at most (676 + 60) / 31.25 lines above the bottom edge, plus one.
    EXPECT_LE(b().richtextlist.size(), 25u);
    auto log = b().ui->find("battle_log");
    std::size_t widgets = 0;
    for (const auto& child : log->children()) widgets += child->localZOrder() == 10;
    EXPECT_EQ(widgets, b().richtextlist.size());
}

TEST_F(Report, NoReportBeforeCreateOrAfterShutdown) {
    rows(1);
    b().stopAndExit();
    EXPECT_TRUE(b().richtextlist.empty());
    EXPECT_EQ(b().richtext, nullptr);
    EXPECT_EQ(b().appendText({client.richText.RTE("x")}), nullptr);
    EXPECT_EQ(b().addRichText(), nullptr);
    b().adjustRichText();  // nothing to scroll
    // Built anew, the report starts at the top edge again.
    b().create();
    EXPECT_DOUBLE_EQ(top(rows(1)), kL);
}
