#pragma once
// Sub-commands of the `orvel` program register themselves here; each lives in a cmd_*.cpp.
// Every one is a CLI11 subcommand of one program: its options and help come from CLI11, its
// errors are put in our words by main (one line ending with "try --help", exit status 2).
#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "data_dirs.h"

namespace orvel::cli {

// Runs a sub-command once its arguments are parsed; returns the exit status.
using Runner = std::function<int()>;
// Adds the sub-command's options to its app and returns what runs it.
using Setup = std::function<Runner(CLI::App& app)>;

struct CommandInfo {
    std::string description;
    Setup setup;
};

std::map<std::string, CommandInfo>& commands();

struct Register {
    Register(const std::string& name, std::string description, Setup setup) {
        commands()[name] = CommandInfo{std::move(description), std::move(setup)};
    }
};

// A usage error found after parsing, in our words: thrown by a runner, reported by main as
// "orvel COMMAND: MESSAGE (try --help)" with exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- Numbers of the command line -------------------------------------------------------
// One way for every option: decimal digits with an optional "-", fraction and exponent
// ("600", "0.5", "1e3"); no "+", no hex, no spaces, no "inf" or "nan".

// The value of such a text, or none.
std::optional<double> parseNumber(std::string_view text);
// A whole number of that form in the 64-bit range ("1e3" is 1000), exact past 2^53.
std::optional<std::int64_t> parseWhole(std::string_view text);
std::optional<std::uint64_t> parseUnsigned(std::string_view text);

// Validators that refuse with our message and leave the text in plain decimal digits for
// CLI11 to convert.
CLI::Validator numberWithin(double low, double high);    // any number in [low, high]
CLI::Validator wholeWithin(double low, double high);     // a whole one
CLI::Validator unsignedNumber();                         // 0 to 2^64 - 1
CLI::Validator wholeNumber();                            // a 64-bit whole number
CLI::Validator oneOf(std::vector<std::string> choices);  // one of these texts

// Writes what is left in stdout; false (with a message naming the command) when the output
// did not arrive.
bool flushStdout(const std::string& command);

}  // namespace orvel::cli
