// The amount formula: a text evaluated with a few variables set, directly and as an item
// entry's `type` (which rounds the result to a count).
#include "designtables/formula.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "designtables/designtables.h"
#include "fuzz_support.h"

using namespace orvel::designtables;
using orvel::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FormulaVariables vars{
        {"e1", 1},        {"e2", 100000},
        {"lv", 60},       {"zero", 0},
        {"neg", -2.5},    {"big", 1e308},
        {"tiny", 1e-308}, {"max", std::numeric_limits<double>::max()}};
    const auto text = orvel::fuzz::as_text(data, size);
    try {
        double v = evaluate_formula(text, vars);
        expect(std::isfinite(v), "a formula result that is not finite");
        // Brackets and a sign around a formula change nothing but the sign. They nest it two
        // levels deeper; a short formula (each level takes a character) stays within bounds.
        if (size <= 190) {
            double negated = 0;
            try {
                negated = evaluate_formula("-(" + std::string(text) + ")", vars);
            } catch (const FormulaError&) {
                orvel::fuzz::violated("-(f) fails where f does not");
            }
            expect(negated == -v, "-(f) is not the negative of f");
        }
    } catch (const FormulaError& e) {
        orvel::fuzz::expect_message(e);
    }
    if (size > std::numeric_limits<std::uint32_t>::max()) return 0;
    // Members of a map value are sorted by key.
    const Member members[] = {{"id", Value::number(1)},
                              {"type", Value::text(text.data(), static_cast<std::uint32_t>(size))}};
    try {
        ItemInfo item = to_item_info(Value::map(members, 2), vars);
        expect(std::isfinite(item.count) && item.count == std::round(item.count),
               "an item count that is not a whole number");
    } catch (const DesignTableError& e) {
        orvel::fuzz::expect_message(e);
    }
    return 0;
}
