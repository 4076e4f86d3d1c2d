#pragma once
// The trace of `orvel battle --script FILE --trace`: one JSON object a line for each request,
// each thing the screen shows and each call to a collaborator, in the order they happen.
#include <optional>
#include <string>

#include "client/call_log.h"

namespace orvel::cli::battle {

// The version of the trace's format: raised at any change of what a line holds.
inline constexpr int kTraceFormat = 1;
// The trace's first line, naming its format: {"t":0,"ev":"format","version":1}.
std::string traceHeader();

// The trace line of one noted call, without its line break; none for a call the trace leaves
// out (the pure lookups: language texts, rich-text elements, the look and name functions and
// the edition).
std::optional<std::string> traceLine(const client::Call& call, double time);

// The collaborators whose calls the trace leaves out.
bool lookupOnly(const std::string& who);

// JSON text that never throws: invalid UTF-8 from a reply is replaced, not an error.
std::string jsonText(const client::json& value);

// Virtual seconds rounded to the millisecond.
double traceTime(double seconds);

}  // namespace orvel::cli::battle
