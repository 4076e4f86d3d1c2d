#pragma once
// Reading replies, parameters and tables: JSON values whose arrays count from 1.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace client {

using json = nlohmann::json;

// Element i (counting from 1) of an array; a null value when the value is no array or has no
// such element. The one place where 1-based positions become 0-based ones.
const json& at1(const json& array, std::size_t i);
// Field of an object; a null value when the value is no object or lacks the field.
const json& field(const json& object, std::string_view key);

// The number of a number or of a numeric text; 0 for anything else (missing values, other
// texts, booleans, arrays, objects, texts that spell no finite number).
double tonum(const json& value);
// tonum of a text, without making a JSON value of it.
double textNum(std::string_view text);
// tonum cut to a whole number (towards zero), held within the 64-bit range.
std::int64_t toint(const json& value);
// toint of a number, without making a JSON value of it (one that is not finite counts 0).
std::int64_t wholeOf(double value);

// Decimal text of a number as the client shows it: whole values without a fraction.
std::string numText(double value);

}  // namespace client
