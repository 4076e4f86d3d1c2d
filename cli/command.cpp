/*
 * Gives the subcommands what they share: the table of commands, number parsing, validators for the
 * option parser and the last check of stdout. Number text is read in a strict decimal form and
 * becomes a double or a 64-bit integer. The validators build on that parsing and return an error
 * message, or an empty string on success. The number validators also replace the option's text
 * with a plain form for the parser to convert, which is why the commands attach them with
 * transform.
 */
#include "command.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <system_error>

namespace orvel::cli {

// Built at its first call, so a registration that runs before main finds it ready whatever order
// the files are initialised in.
std::map<std::string, CommandInfo>& commands() {
    static std::map<std::string, CommandInfo> table;
    return table;
}

// ---- Numbers ---------------------------------------------------------------------------

namespace {

// Digits with an optional "-", "." fraction and exponent, nothing else.
bool decimalForm(std::string_view t) {
    // "-.5e3" and "5." pass; "", ".", "+5" and "1e" do not, as a digit is needed on at least one
    // side of the dot and another after an e.
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
        std::size_t exp = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == t.size();
}

std::string text(double v) {
    return fmt::format("{}", v);
}

}  // namespace

std::optional<double> parseNumber(std::string_view t) {
    // Tested first because from_chars alone would also take inf and nan.
    if (!decimalForm(t)) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (end != t.data() + t.size()) return std::nullopt;
    // Too large for a double: infinite, so that a range refuses it by name.
    if (ec == std::errc::result_out_of_range) {
        // The same error code covers too large and too small, and the exponent's sign tells them
        // apart: 1e-400 becomes 0, -1e400 minus infinity.
        const std::size_t e = t.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
        return tiny ? 0.0 : (t[0] == '-' ? -INFINITY : INFINITY);
    }
    if (ec != std::errc()) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view t) {
    // The direct parse keeps large integers exact up to the type's limit. The fallback takes forms
    // such as 1e3 or 2.0 through a double, so it stops at 2^53, beyond which a double no longer
    // holds every whole number.
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) return v;
    const auto d = parseNumber(t);
    if (!d || *d < 0 || std::trunc(*d) != *d || *d > 9007199254740992.0) return std::nullopt;
    return static_cast<std::uint64_t>(*d);
}

std::optional<std::int64_t> parseWhole(std::string_view t) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) return v;
    const auto d = parseNumber(t);
    if (!d || std::trunc(*d) != *d || std::fabs(*d) > 9007199254740992.0) return std::nullopt;
    return static_cast<std::int64_t>(*d);
}

namespace {

CLI::Validator numberValidator(double low, double high, bool whole) {
    const std::string range =
        fmt::format("{}a {}number from {} to {}", "", whole ? "whole " : "", text(low), text(high));
    return CLI::Validator(
        [=](std::string& t) -> std::string {
            const auto v = parseNumber(t);
            if (!v) return "not a number: " + t;
            if (!std::isfinite(*v) || *v < low || *v > high) {
                return fmt::format("{} is out of range: {}", t, range);
            }
            if (whole && std::trunc(*v) != *v) return fmt::format("{} is not {}", t, range);
            // Normalises the text for the conversion that follows: as a whole number 1e1 becomes
            // 10. The cast needs a range that fits long long.
            t = whole ? fmt::format("{}", static_cast<long long>(*v)) : fmt::format("{}", *v);
            return {};
        },
        "");
}

}  // namespace

CLI::Validator numberWithin(double low, double high) {
    return numberValidator(low, high, false);
}

CLI::Validator wholeWithin(double low, double high) {
    return numberValidator(low, high, true);
}

CLI::Validator unsignedNumber() {
    return CLI::Validator(
        [](std::string& t) -> std::string {
            const auto v = parseUnsigned(t);
            if (!v) {
                // A second parse picks the message: -3 and 2.5 are numbers that break the rule,
                // abc is no number.
                return parseNumber(t) ? t + " is no whole number from 0 to 18446744073709551615"
                                      : "not a number: " + t;
            }
            t = std::to_string(*v);
            return {};
        },
        "");
}

CLI::Validator wholeNumber() {
    return CLI::Validator(
        [](std::string& t) -> std::string {
            const auto v = parseWhole(t);
            if (!v) return parseNumber(t) ? t + " is no whole number" : "not a number: " + t;
            t = std::to_string(*v);
            return {};
        },
        "");
}

CLI::Validator oneOf(std::vector<std::string> choices) {
    std::string names;
    for (const auto& c : choices) names += (names.empty() ? "" : ", ") + c;
    // The choices and their joined names are captured by value, since the validator outlives this
    // call.
    return CLI::Validator(
        [=](std::string& t) -> std::string {
            for (const auto& c : choices) {
                if (t == c) return {};
            }
            return fmt::format("'{}' is none of {}", t, names);
        },
        "");
}

bool flushStdout(const std::string& command) {
    std::cout << std::flush;
    if (std::cout) return true;
    // A short write (full disk, closed stdout) must not pass for the whole output.
    std::cerr << "orvel " << command << ": cannot write to stdout\n";
    return false;
}

}  // namespace orvel::cli
