#pragma once
// Design-table values as nlohmann::json, written without loss: whole numbers as integers
// (15570000000, not 1.557e10), other numbers as reals, absent fields absent.
#include <nlohmann/json.hpp>

#include "designtables/designtables.h"

namespace orvel::designtables {

nlohmann::json to_json(const Value& v);

}  // namespace orvel::designtables
