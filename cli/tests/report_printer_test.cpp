#include "battle_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace orvel::cli::battle;

namespace {

using Segment = ReportPrinter::Segment;

// A printer writing into a string, fed as the screen feeds it.
class ReportPrinting : public ::testing::Test {
  protected:
    std::ostringstream out;
    ReportPrinter printer{out, {true, ColorDepth::None, true, nullptr, "获得"}};

    void state(const std::string& s) {
        printer.onCall({"screen", "state", {{"battleState", s}}}, 0);
    }
    void line(const std::vector<std::string>& texts) {
        std::vector<client::LineElement> elements;
        for (const auto& t : texts) elements.push_back({t});
        printer.onLine(elements, 0);
    }
    void counter(const std::string& text) {
        printer.onCall({"screen", "counter", {{"text", text}}}, 0);
    }
};

Segment plain(std::string text) {
    return {std::move(text), 0, 0, 0, true};
}

std::vector<std::string> texts(const std::vector<Segment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) out.push_back(s.text);
    return out;
}

// A line as a reader reads it: no space at its start, doubled or after the reward verb; none
// at its end unless the line goes on; a count after "*" set off alike; each run keeps its
// segment.
TEST_F(ReportPrinting, LinesAreTidiedAsAReaderReadsThem) {
    struct Case {
        std::vector<std::string> in;
        bool open;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {{"  a", "  b  "}, false, {"a", " b"}},
        {{"a ", "\n"}, false, {"a"}},
        {{"a  \nb"}, false, {"a\nb"}},
        {{"获得 ", "剑", "*3"}, false, {"获得", "剑", " * 3"}},
        {{"剑 *  3"}, false, {"剑 * 3"}},
        {{"剑", " ", "*", "3"}, false, {"剑", " * ", "3"}},
        {{"*3"}, false, {"*3"}},
        {{"等待 "}, true, {"等待 "}},
        {{"等待 ", " "}, true, {"等待 "}},
        {{"等待 "}, false, {"等待"}},
    };
    for (const auto& c : cases) {
        std::vector<Segment> segments;
        for (const auto& t : c.in) segments.push_back(plain(t));
        EXPECT_EQ(texts(printer.tidy(segments, c.open)), c.want) << c.in.front();
    }
    // The colours stay with their text.
    const auto tidied = printer.tidy({{"火", 255, 0, 0, false}, plain("  伤害")}, false);
    ASSERT_EQ(tidied.size(), 2u);
    EXPECT_EQ(tidied[0].r, 255);
    EXPECT_FALSE(tidied[0].plain);
    EXPECT_EQ(tidied[1].text, " 伤害");
    EXPECT_TRUE(tidied[1].plain);
}

// The countdown is written anew on its line, padded where the counter got shorter; the next
// line, and the end of the run, begin a line of their own.
TEST_F(ReportPrinting, WaitLineCountsDownInPlace) {
    state("rest");
    line({"正在寻找敌人", "(10)"});
    counter("(9)");
    counter("(8)");
    line({"遭遇"});
    state("rest");
    line({"休息", "(3)"});
    counter("(2)");
    printer.close();
    EXPECT_EQ(out.str(),
              "正在寻找敌人(10)\r正在寻找敌人(9) \r正在寻找敌人(8)\n遭遇\n休息(3)\r休息(2)\n");
}

// Rests are counted by their reason and length; only the first line of a rest that ends in a
// counter is a wait line.
TEST_F(ReportPrinting, RestsAreCountedByReasonAndLength) {
    const std::string huge = "(" + std::string(25, '9') + ")";
    state("rest");
    line({"休息", "(3)"});
    line({"又一行", "(4)"});  // not the rest's first line
    state("rest");
    line({"断网", "(3)"});
    state("rest");
    line({"休息", "(5)"});
    state("rest");
    line({"(3)"});  // a counter alone
    state("rest");
    line({"太长", huge});
    state("playing");
    line({"战斗", "(3)"});
    printer.close();
    ASSERT_EQ(printer.summary.rests.size(), 2u);
    const auto& rest = printer.summary.rests[0];
    EXPECT_EQ(rest.reason, "休息");
    EXPECT_EQ(rest.count, 2);
    EXPECT_EQ(rest.lengths, (std::map<long long, long long>{{3, 1}, {5, 1}}));
    const auto& lost = printer.summary.rests[1];
    EXPECT_EQ(lost.reason, "断网");
    EXPECT_EQ(lost.count, 1);
    EXPECT_EQ(lost.lengths, (std::map<long long, long long>{{3, 1}}));
    EXPECT_EQ(out.str(), "休息(3)\n又一行(4)\n断网(3)\n休息(5)\n(3)\n太长" + huge + "\n战斗(3)\n");
}

}  // namespace
