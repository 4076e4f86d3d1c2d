#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/text_metrics.h"
#include "engine/widgets.h"
#include "fixture.h"

using namespace engine;

namespace {

class Rich : public engine::testing::EngineTest {
  protected:
    // A report line as the battle screen makes it: wraps at 580.
    std::shared_ptr<RichText> line() {
        auto r = RichText::create();
        r->ignoreContentAdaptWithSize(false);
        r->setContentSize({580, 676});
        return r;
    }
    static RichElementPtr text(const std::string& s, double size = 25) {
        return RichElementText::create(0, {255, 255, 255}, 255, s, "", size);
    }
};

TEST_F(Rich, MetricByCharacterKind) {
    EXPECT_EQ(charKind(U'战'), CharKind::Cjk);
    EXPECT_EQ(charKind(U'，'), CharKind::Cjk);
    EXPECT_EQ(charKind(U'a'), CharKind::Latin);
    EXPECT_EQ(charKind(U'7'), CharKind::Digit);
    EXPECT_EQ(charKind(U' '), CharKind::Other);
    // 2 CJK + 2 Latin + 3 digits + 1 other at size 20.
    EXPECT_DOUBLE_EQ(textWidth("等级Lv100!", 20), 40 + 25 + 30 + 5);
    EXPECT_DOUBLE_EQ(lineHeightFor(25), 31.25);
    EXPECT_DOUBLE_EQ(textWidth("\xff", 20), 5);  // a malformed byte is one "other" character
}

// The kinds at and next to the edge of each range: they set how wide a report line is.
TEST_F(Rich, CharacterKindsAtTheEdgesOfTheirRanges) {
    const CharKind O = CharKind::Other, L = CharKind::Latin, D = CharKind::Digit,
                   C = CharKind::Cjk;
    const std::pair<char32_t, CharKind> edges[] = {
        {U'/', O},    {U'0', D},    {U'9', D},    {U':', O},    {U'@', O},    {U'A', L},
        {U'Z', L},    {U'[', O},    {U'`', O},    {U'a', L},    {U'z', L},    {U'{', O},
        {0xBF, O},    {0xC0, L},    {0xD6, L},    {0xD7, O},    {0xD8, L},    {0xF6, L},
        {0xF7, O},    {0xF8, L},    {0x24F, L},   {0x250, O},   {0x10FF, O},  {0x1100, C},
        {0x11FF, C},  {0x1200, O},  {0x2E7F, O},  {0x2E80, C},  {0xA4CF, C},  {0xA4D0, O},
        {0xABFF, O},  {0xAC00, C},  {0xD7AF, C},  {0xD7B0, O},  {0xF8FF, O},  {0xF900, C},
        {0xFAFF, C},  {0xFB00, O},  {0xFE2F, O},  {0xFE30, C},  {0xFE4F, C},  {0xFE50, O},
        {0xFEFF, O},  {0xFF00, C},  {0xFF60, C},  {0xFF61, O},  {0xFFDF, O},  {0xFFE0, C},
        {0xFFE6, C},  {0xFFE7, O},
    };
    for (const auto& [c, kind] : edges)
        EXPECT_EQ(charKind(c), kind) << std::hex << static_cast<std::uint32_t>(c);
}

// A label's extent: its widest line, whichever it is, and a line's height for each line.
TEST_F(Rich, TextExtentIsTheWidestLineByTheLines) {
    struct Case {
        const char* text;
        double width, height;
    };
    const Case cases[] = {
        {"", 0, 0},           {"ab", 25, 25},           {"\n", 0, 50},
        {"战斗\nab", 40, 50}, {"ab\n战斗", 40, 50},      {"a\n战斗\nb", 40, 75},
    };
    for (const auto& c : cases) {
        const TextExtent e = measureText(c.text, 20);
        EXPECT_DOUBLE_EQ(e.width, c.width) << c.text;
        EXPECT_DOUBLE_EQ(e.height, c.height) << c.text;
    }
}

// The advance of every character follows its kind, on the quick paths as on the general one.
TEST_F(Rich, EveryCharacterAdvancesByItsKind) {
    std::size_t wrong = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const double factor = charKind(c) == CharKind::Cjk     ? 1.0
                              : charKind(c) == CharKind::Latin ? 0.625
                              : charKind(c) == CharKind::Digit ? 0.5
                                                               : 0.25;
        if (charAdvance(c, 24) != 24 * factor) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(Rich, WrapsAt580AndSumsLineHeights) {
    auto r = line();
    // 30 CJK characters at 25 = 750 wide: 23 fit in 580 (575), 7 go to the next line.
    std::string thirty;
    for (int i = 0; i < 30; ++i) thirty += "战";
    r->pushBackElement(text(thirty));
    r->pushBackElement(text("\n"));
    r->formatText();
    ASSERT_EQ(r->lines().size(), 2u);
    EXPECT_DOUBLE_EQ(r->lines()[0].width, 575);
    EXPECT_DOUBLE_EQ(r->lines()[1].width, 175);
    EXPECT_DOUBLE_EQ(r->laidOutHeight(), 62.5);
    EXPECT_EQ(r->contentSize(), (Size{580, 676}));  // a fixed-size line keeps its size
}

TEST_F(Rich, LineBreaksAndMixedSizes) {
    struct Case {
        std::vector<std::pair<std::string, double>> elements;
        std::size_t lines;
        double height;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{{"a", 25}, {"\n", 25}}, 1, 31.25},            // the closing break adds nothing
        {{{"a\n", 25}, {"\n", 25}}, 2, 62.5},           // a break after a break: a blank line
        {{{"\n", 20}}, 1, 25},                          // a lone break: one blank line
        {{{"小", 20}, {"大", 40}, {"\n", 20}}, 1, 50},  // the largest size sets the height
        {{{"x\ny", 20}}, 2, 50},
    };
    for (const auto& c : cases) {
        auto r = line();
        for (const auto& [s, size] : c.elements) r->pushBackElement(text(s, size));
        r->formatText();
        EXPECT_EQ(r->lines().size(), c.lines) << r->plainText();
        EXPECT_DOUBLE_EQ(r->laidOutHeight(), c.height) << r->plainText();
    }
}

TEST_F(Rich, ElementsSplitAcrossLinesAndImagesCount) {
    auto r = line();
    std::string s;
    for (int i = 0; i < 22; ++i) s += "战";
    r->pushBackElement(text(s));           // 550 wide
    r->pushBackElement(text("(30)", 25));  // 2 x 6.25 + 2 x 12.5: "(3" fits, "0)" wraps
    r->pushBackElement(RichElementImage::create(1, {255, 255, 255}, 255, "ui/icon.png"));
    r->formatText();
    ASSERT_EQ(r->lines().size(), 2u);
    ASSERT_EQ(r->lines()[0].runs.size(), 2u);
    EXPECT_EQ(r->lines()[0].runs[1].text, "(3");
    EXPECT_EQ(r->lines()[1].runs[0].text, "0)");
    EXPECT_DOUBLE_EQ(r->lines()[1].runs[1].x, 18.75);
    EXPECT_DOUBLE_EQ(r->lines()[1].height, 31.25);  // the image (30) is lower than the text line
    EXPECT_DOUBLE_EQ(r->lines()[1].y, 31.25);
}

TEST_F(Rich, ReplacingAnElementNeedsANewLayout) {
    auto r = line();
    r->pushBackElement(text("等待"));
    r->pushBackElement(text("(3)"));
    r->formatText();
    EXPECT_FALSE(r->isLayoutStale());
    r->removeElement(1);
    r->insertElement(text("(2)"), 1);
    EXPECT_TRUE(r->isLayoutStale());
    // Until laid out again, the lines are those of the elements as they were laid out.
    ASSERT_EQ(r->lines().size(), 1u);
    ASSERT_EQ(r->lines()[0].runs.size(), 2u);
    EXPECT_EQ(r->lines()[0].runs[1].text, "(3)");
    r->formatText();
    EXPECT_EQ(r->plainText(), "等待(2)");
    ASSERT_EQ(r->lines()[0].runs.size(), 2u);
    EXPECT_EQ(r->lines()[0].runs[1].text, "(2)");
    EXPECT_THROW(r->removeElement(5), std::invalid_argument);
    EXPECT_THROW(r->insertElement(text("x"), 4), std::invalid_argument);
    EXPECT_THROW(r->removeElement(2), std::invalid_argument);  // one past the last
    EXPECT_THROW(r->insertElement(text("x"), 3), std::invalid_argument);
    EXPECT_EQ(r->plainText(), "等待(2)");
    EXPECT_THROW(r->pushBackElement(nullptr), std::invalid_argument);
    EXPECT_THROW(RichElementText::create(0, {}, 255, "x", "", 0), std::invalid_argument);
}

// What exactly fills the width stays on its line, text or image; what goes past it wraps.
TEST_F(Rich, WhatFillsTheWidthExactlyStaysOnItsLine) {
    auto cjk = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "战";
        return s;
    };
    auto icon = [] { return RichElementImage::create(1, {255, 255, 255}, 255, "ui/icon.png"); };
    struct Case {
        std::vector<RichElementPtr> elements;
        std::vector<double> widths;  // of each line
    };
    const Case cases[] = {
        {{text(cjk(29), 20)}, {580}},
        {{text(cjk(29) + "!", 20)}, {580, 5}},
        {{text(cjk(22)), icon()}, {580}},  // 550 + 30
        {{text(cjk(22)), icon(), icon()}, {580, 30}},
        {{text(cjk(23)), icon()}, {575, 30}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto r = line();
        for (const auto& e : cases[i].elements) r->pushBackElement(e);
        r->formatText();
        std::vector<double> widths;
        for (const auto& l : r->lines()) widths.push_back(l.width);
        EXPECT_EQ(widths, cases[i].widths) << i;
    }
}

// A malformed byte is laid out, and written in its run, as the character that stands for it.
TEST_F(Rich, MalformedBytesAreWrittenAsTheReplacementCharacter) {
    auto r = line();
    r->pushBackElement(text("a\xff" "b"));
    r->formatText();
    ASSERT_EQ(r->lines().size(), 1u);
    ASSERT_EQ(r->lines()[0].runs.size(), 1u);
    EXPECT_EQ(r->lines()[0].runs[0].text, "a\xEF\xBF\xBD" "b");
    EXPECT_DOUBLE_EQ(r->lines()[0].width, 15.625 + 6.25 + 15.625);
}

TEST_F(Rich, WithoutAWrapWidthItAdaptsToItsContent) {
    auto r = RichText::create();
    std::string s;
    for (int i = 0; i < 40; ++i) s += "战";
    r->pushBackElement(text(s, 20));
    r->formatText();
    EXPECT_EQ(r->lines().size(), 1u);
    EXPECT_EQ(r->contentSize(), (Size{800, 25}));
}

}  // namespace
