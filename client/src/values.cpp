/*
 * Reads JSON leniently: a missing element, a wrong type or an unreadable text gives null or 0 in
 * place of an exception. at1 and field pick elements out, tonum and toint turn them into numbers
 * through parseNumber and wholeOf, and numText writes a number back as text.
 */
#include "client/values.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace client {

namespace {
// Static, so that at1 and field can return a reference on a miss.
const json& nullValue() {
    static const json none;
    return none;
}

bool parseNumber(std::string_view text, double& out) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    // from_chars does not accept a leading plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    // from_chars also reads "inf" and "nan"; only decimal numerals count here.
    char c = text.front() == '-' && text.size() > 1 ? text[1] : text.front();
    if (!(c >= '0' && c <= '9') && c != '.') return false;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12abc" stops at the a and is refused.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}
}  // namespace

// i == 0 is excluded first, since i - 1 would wrap.
const json& at1(const json& array, std::size_t i) {
    if (!array.is_array() || i == 0 || i > array.size()) return nullValue();
    return array[i - 1];
}

const json& field(const json& object, std::string_view key) {
    if (!object.is_object()) return nullValue();
    auto it = object.find(key);
    return it == object.end() ? nullValue() : *it;
}

double tonum(const json& value) {
    if (value.is_number()) {
        double v = value.get<double>();
        return std::isfinite(v) ? v : 0;
    }
    if (value.is_string()) return textNum(value.get_ref<const std::string&>());
    return 0;
}

double textNum(std::string_view text) {
    double v = 0;
    return parseNumber(text, v) ? v : 0;
}

std::int64_t toint(const json& value) {
    // Integers bypass double, which is exact for whole numbers just up to 2^53.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) return INT64_MAX;
        return value.get<std::int64_t>();
    }
    return wholeOf(tonum(value));
}

std::int64_t wholeOf(double value) {
    const double v = std::isfinite(value) ? std::trunc(value) : 0;
    // Casting a double outside the 64-bit range is undefined, so the cut sits just below 2^63.
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

std::string numText(double value) {
    // Under 1e18 the cast to long long fits, and it turns -0.0 into "0".
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e18) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(value));
        return std::string(digits, end.ptr);
    }
    return fmt::format("{}", value);
}

}  // namespace client
