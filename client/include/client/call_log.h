#pragma once
// One ordered log of the calls that recording collaborators receive, shared by all of them,
// so a test can check what was called, by whom and in which order.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/values.h"

namespace client {

struct Call {
    std::string who;   // the collaborator: "User", "GameUI", "sendCommand", ...
    std::string what;  // the function called
    json args;         // its arguments, as an array
    bool operator==(const Call&) const = default;
};

// One element of a line the screen writes in its report, as it shows it.
struct LineElement {
    std::string_view text;
    std::uint8_t r = 255, g = 255, b = 255;
    double size = 0;
};

class CallLog {
  public:
    using Clock = std::function<double()>;
    using Sink = std::function<void(const Call& call, double time)>;
    // Which calls a sink reads, by collaborator and function.
    using Reads = std::function<bool(std::string_view who, std::string_view what)>;
    using LineSink = std::function<void(std::span<const LineElement> line, double time)>;

    // Drops the call unless it is wanted (see wants).
    void add(std::string who, std::string what, json args = json::array());
    // Whether anyone reads such a call: the log keeps it, or the sink reads it. A caller
    // whose arguments cost something to build asks first.
    bool wants(std::string_view who, std::string_view what) const {
        return keep_ || (sink_ && (!reads_ || reads_(who, what)));
    }
    // A caller's kept answer to one question it asks again and again, always in the same words.
    struct Asked {
        std::uint64_t version = 0;
        bool answer = false;
    };
    bool wants(Asked& kept, std::string_view who, std::string_view what) const {
        if (kept.version != version_) {
            kept.answer = wants(who, what);
            kept.version = version_;
        }
        return kept.answer;
    }
    const std::vector<Call>& all() const { return calls_; }
    // The time of each kept call, by the clock set (0 without one).
    const std::vector<double>& times() const { return times_; }
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Hands every call to `sink` as it comes; with keep false the log keeps none, so a long
    // run streams its calls instead of holding them all, and with `reads` given only the calls
    // it reads are made at all. Answers are kept (see Asked) until the sink is set again or
    // readsChanged is called: a `reads` that answers otherwise from some time on says so.
    void setSink(Sink sink, bool keep = true, Reads reads = {}) {
        sink_ = std::move(sink);
        keep_ = keep;
        reads_ = std::move(reads);
        readsChanged();
    }
    void readsChanged() { version_ = ++versions_; }
    // The screen's report lines as they are written, typed, for a reader that prints them.
    void setLineSink(LineSink sink) { lineSink_ = std::move(sink); }
    bool wantsLines() const { return static_cast<bool>(lineSink_); }
    void line(std::span<const LineElement> elements) const {
        if (lineSink_) lineSink_(elements, clock_ ? clock_() : 0);
    }
    // The calls of one collaborator, in order.
    std::vector<Call> of(std::string_view who) const;
    std::size_t count(std::string_view who, std::string_view what) const;
    // The "who.what" of each call, in order, leaving out the collaborators named in `skip`.
    std::vector<std::string> names(const std::vector<std::string>& skip = {}) const;
    void clear() {
        calls_.clear();
        times_.clear();
    }

  private:
    std::vector<Call> calls_;
    std::vector<double> times_;
    Clock clock_;
    Sink sink_;
    Reads reads_;
    LineSink lineSink_;
    bool keep_ = true;
    // Counted over every log, so that a kept answer never matches another log's version;
    // logs may be made on more than one thread.
    static inline std::atomic<std::uint64_t> versions_{0};
    std::uint64_t version_ = ++versions_;
};

}  // namespace client
