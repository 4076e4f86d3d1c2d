#pragma once
// The script of `orvel battle --script FILE`: the player's starting values, the answers of a
// scripted server and calls made at virtual times. Reading checks the whole file, so a run
// never starts on a script that would fail half-way for its form.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/values.h"

namespace orvel::cli::battle {

using client::json;

// A malformed script; the message names the place in the file ("events[3].at: ...").
class ScriptError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One answer of the scripted server: after `after` seconds, the reply or a network error.
struct Answer {
    double after = 0;
    bool networkError = false;
    // The reply as compact text, read into a value only when it is served (reply()): a script
    // of many replies holds them at about the size of their text.
    std::string replyText;
    json reply() const;
};

struct Event {
    enum class Kind { Call, Tap, Answer };
    Kind kind = Kind::Call;
    double at = 0;
    std::string name;  // the call, the widget or the button ("yes", "no", "ok")
    json args = json::array();
    std::string where;  // "events[3]", for messages of the run
};

struct Script {
    json player = json::object();  // checked values; applied by applyPlayer
    std::vector<Answer> replies;   // fight requests, in order
    std::vector<Answer> quick;     // "pvequick" requests, in order
    std::vector<Event> events;     // in time order (stable for equal times)
    bool autostart = true;
};

// The longest virtual time a script or an option may name: a week.
inline constexpr double kLongestRun = 7 * 86400.0;
// The largest script file read.
inline constexpr std::size_t kLargestScript = 16u << 20;

// Parses and checks a script's text by the rules of base/json_reader.h (values nest at most 64
// levels: a battle reply needs about ten); `source` names it in messages. Throws ScriptError.
// The answers and events are read one at a time, so the whole script never lives as a value.
Script parseScript(const std::string& text, const std::string& source);
// Reads the file ("-": standard input) and parses it. Throws ScriptError (an unreadable
// file included).
Script readScript(const std::string& path);

// The calls a script may make and the number of arguments each takes.
struct CallInfo {
    const char* name;
    int args;
};
const std::vector<CallInfo>& scriptCalls();

}  // namespace orvel::cli::battle
