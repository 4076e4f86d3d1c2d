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
    for (const Case& c : cases)
        EXPECT_NEAR(dt::evaluate_formula(c.text, vars), c.want, 1e-9) << c.text;
}

TEST(Formula, StageRewardAmount) {
    EXPECT_EQ(dt::evaluate_formula("$e2*0.12497+1000", {{"e2", 0}}), 1000);
    EXPECT_NEAR(dt::evaluate_formula("$e2*0.12497+1000", {{"e2", 1}}), 1000.12497, 1e-9);
}

TEST(Formula, ErrorsNameTheFault) {
    const dt::FormulaVariables vars{{"e2", 5}};
    struct Case {
        const char* text;
        const char* message;
    };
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
            ADD_FAILURE() << "no error for \"" << c.text << "\"";
        } catch (const dt::FormulaError& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr(c.message)) << c.text;
            EXPECT_THAT(e.what(), testing::HasSubstr("offset")) << c.text;
        }
    }
}

TEST(Formula, DeepNestingIsAnErrorNotACrash) {
    std::string deep(100000, '(');
    EXPECT_THROW(dt::evaluate_formula(deep + "1", {}), dt::FormulaError);
    std::string minus(100000, '-');
    EXPECT_THROW(dt::evaluate_formula(minus + "1", {}), dt::FormulaError);
}

TEST(Formula, NonFiniteResultIsAnError) {
    EXPECT_THROW(dt::evaluate_formula("$big*$big", {{"big", 1e300}}), dt::FormulaError);
}
