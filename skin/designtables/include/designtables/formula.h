#pragma once
// Amount formulas: texts that stand in place of an item entry's count, e.g.
// "$e2*0.12497+1000".
//
// Grammar: expr = term {("+" | "-") term}; term = factor {("*" | "/") factor};
// factor = ("+" | "-") factor | number | "$" name | "(" expr ")"; a number is decimal digits
// with an optional fraction ("1000", "0.12497"), a name letters and digits. Blanks between
// tokens are skipped.
//
// The result is the real value, not rounded: 1000.12497 for e2 = 1. Callers that need a whole
// count round it themselves; to_item_info() rounds to the nearest whole number, so that
// 100000 * 0.12497 + 1000 (13497.000000000002 in binary) gives the count 13497.
#include <string_view>

#include "designtables/designtables.h"

namespace orvel::designtables {

// A malformed formula, an unknown variable, a division by zero, or a value on the way (a
// variable, a sum, product or quotient) that is not a finite number. The message quotes the
// formula around the fault (up to 40 bytes each side, whole characters, "..." where it leaves
// text out) and gives the offset of the fault.
class FormulaError : public DesignTableError {
    using DesignTableError::DesignTableError;
};

double evaluate_formula(std::string_view formula, const FormulaVariables& vars);

}  // namespace orvel::designtables
