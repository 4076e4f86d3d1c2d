/*
 * Runs dt::evaluate_formula over small tables of formula texts and compares either the number it
 * returns or the message of the FormulaError it throws. Values come first, then faults of syntax
 * and lookup, nesting depth, overflow and the form of the messages. The later tests go through
 * errorOf, which turns a throw into a string, and wholeUtf8, which checks that string's encoding.
 * The tests share no state, so their order doesn't matter.
 */
#include "designtables/formula.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dt = orvel::designtables;

TEST(Formula, EvaluatesWithUsualPrecedence) {
    const dt::FormulaVariables vars{{"e2", 100000}, {"e1", 3}, {"x9", 0.5}};
    struct Case {
        const char* text;
        double want;
    };
    // Chains of one operator pin grouping from the left: 10-4-3 is 3, where grouping from the
    // right would give 9, and 24/4/2 is 3, not 12.
    const Case cases[] = {
        {"$e2*0.12497+1000", 13497},
        {"1000+$e2*0.12497", 13497},
        {"2+3*4", 14},
        {"(2+3)*4", 20},
        {"10-4-3", 3},
        {"24/4/2", 3},
        {"-$e1+10", 7},
        {"- ( $e1 - 5 ) * 2", 4},
        {" $x9 * 4 ", 2},
        {"7", 7},
        {"0.25", 0.25},
    };
    // A tolerance, because 0.12497 has no exact binary form and the product may be off in its last
    // bits.
    for (const Case& c : cases)
        EXPECT_NEAR(dt::evaluate_formula(c.text, vars), c.want, 1e-9) << c.text;
}

TEST(Formula, StageRewardAmount) {
    // A zero variable makes the product exactly 0, so the sum can be compared without a tolerance.
    EXPECT_EQ(dt::evaluate_formula("$e2*0.12497+1000", {{"e2", 0}}), 1000);
    EXPECT_NEAR(dt::evaluate_formula("$e2*0.12497+1000", {{"e2", 1}}), 1000.12497, 1e-9);
}

TEST(Formula, ErrorsNameTheFault) {
    const dt::FormulaVariables vars{{"e2", 5}};
    struct Case {
        const char* text;
        const char* message;
    };
    // Some rows fix the limits of the number syntax: a point needs digits on both sides, and there
    // is no exponent form, so 1e5 stops at the 'e'.
    const Case cases[] = {
        {"$e3*2", "unknown variable $e3"},
        {"$*2", "expected a variable name"},
        {"2*", "text ends"},
        {"", "text ends"},
        {"(1+2", "expected ')'"},
        {"1+2)", "unexpected ')'"},
        {"1.", "digits after '.'"},
        {".5", "found '.'"},
        {"1 2", "unexpected '2'"},
        {"2^3", "unexpected '^'"},
        {"$e2/(1-1)", "division by zero"},
        {"1e5", "unexpected 'e'"},
    };
    for (const Case& c : cases) {
        try {
            dt::evaluate_formula(c.text, vars);
            // Reached only if nothing was thrown; an exception of another type leaves the loop and
            // fails the test.
            ADD_FAILURE() << "no error for \"" << c.text << "\"";
        } catch (const dt::FormulaError& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr(c.message)) << c.text;
            EXPECT_THAT(e.what(), testing::HasSubstr("offset")) << c.text;
        }
    }
}

// Parentheses and minus signs are two separate ways to nest. Running out of stack would end the
// whole test program instead of throwing.
TEST(Formula, DeepNestingIsAnErrorNotACrash) {
    std::string deep(100000, '(');
    EXPECT_THROW(dt::evaluate_formula(deep + "1", {}), dt::FormulaError);
    std::string minus(100000, '-');
    EXPECT_THROW(dt::evaluate_formula(minus + "1", {}), dt::FormulaError);
}

namespace {
// The message of the FormulaError that evaluating `text` throws ("" for none).
std::string errorOf(std::string_view text, const dt::FormulaVariables& vars = {}) {
    try {
        dt::evaluate_formula(text, vars);
    } catch (const dt::FormulaError& e) {
        return e.what();
    }
    // An empty result fails the callers' HasSubstr checks, whose expected texts are not empty, so
    // a missing error doesn't pass unnoticed.
    return "";
}

// Whether `text` is whole UTF-8 characters (lead bytes each followed by their continuations).
bool wholeUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the length: 0xE9 >> 4 is 0xE, so three bytes. A
        // continuation byte such as 0x87 matches no row and gives 0.
        std::size_t n = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 0;
        // Must come before the loop below, which reads up to text[i + n - 1]; a zero length would
        // also keep i from advancing.
        if (n == 0 || i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}
}  // namespace

// An infinite step is an error even where the result would be finite again (1/inf is 0).
TEST(Formula, EveryStepMustStayFinite) {
    // 1e308 is finite, but doubling it passes the largest double, about 1.8e308.
    const dt::FormulaVariables vars{{"big", 1e308},
                                    {"inf", std::numeric_limits<double>::infinity()},
                                    {"nan", std::numeric_limits<double>::quiet_NaN()}};
    struct Case {
        const char* text;
        const char* message;
    };
    // A failed operation is reported at its operator, a bad variable at its '$': in 1/($big*10)
    // the '*' is byte 7.
    const Case cases[] = {
        {"1/($big*10)", "not a finite number at offset 7"},
        {"0*($big+$big)", "not a finite number at offset 7"},
        {"1/(-$big-$big)", "not a finite number at offset 8"},
        {"$big/0.5", "not a finite number at offset 4"},
        {"$big*$big", "not a finite number at offset 4"},
        {"0*$inf", "the variable $inf is not a finite number at offset 2"},
        {"$nan", "the variable $nan is not a finite number at offset 0"},
    };
    for (const Case& c : cases) EXPECT_THAT(errorOf(c.text, vars), testing::HasSubstr(c.message));
    // The counterpart: 1e306*10 is 1e307, large but still finite, so the division goes on to give
    // 1e305.
    EXPECT_EQ(dt::evaluate_formula("$big*10/100", {{"big", 1e306}}), 1e305);
}

// A message shows whole characters and only the stretch of a long formula around the fault.
TEST(Formula, MessagesQuoteWholeCharactersAndABoundedExcerpt) {
    struct Case {
        std::string text;
        std::vector<std::string> says;
    };
    // 50000 pairs make 100000 bytes, so an 'x' put after them stands at offset 100000.
    const std::string longSum = [] {
        std::string t;
        for (int i = 0; i < 50000; ++i) t += "1+";
        return t;
    }();
    std::string chars;
    for (int i = 0; i < 100; ++i) chars += "金";
    // The dots stand on the side where text was cut: before the excerpt for a fault at the end,
    // after it for one at the start. Bytes that form no character are expected as an escape such
    // as \xFF.
    const std::vector<Case> cases = {
        {"2*金", {"found '金' at offset 2"}},
        {"1 ü", {"unexpected 'ü' at offset 2"}},
        {"1 \xff", {"unexpected '\\xFF' at offset 2"}},
        {"2*\xe9\x87", {"found '\\xE9' at offset 2"}},  // a character cut short
        {longSum + "x", {"found 'x' at offset 100000", "\"...1+1+", "1+x\""}},
        {"x" + longSum, {"\"x1+1+", "...\": expected", "at offset 0"}},
        {"2*" + chars, {"found '金' at offset 2", "金...\""}},  // cut after a whole one
        {"1+" + std::string(5000, '\x87') + "x", {"\\x87...\": ", "found '\\x87' at offset 2"}},
        {"$" + std::string(5000, 'v'), {"unknown variable $vvvv", "v...\": unknown"}},
    };
    for (const auto& c : cases) {
        const std::string what = errorOf(c.text);
        for (const auto& text : c.says) EXPECT_THAT(what, testing::HasSubstr(text));
        EXPECT_TRUE(wholeUtf8(what)) << what;
        EXPECT_LT(what.size(), 500u) << what;  // escaped bytes take four each
    }
}
