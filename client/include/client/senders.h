#pragma once
// Command senders: one that keeps requests for a test to answer, and one that hands them to a
// server object and delivers the answer later on the clock.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/call_log.h"
#include "client/collaborators.h"
#include "client/standard.h"

namespace client {

// Keeps every request; the test answers one with reply() or netError(), whenever it likes.
class FakeCommandSender : public CommandSender, public Recorder {
  public:
    struct Request {
        std::string name;
        ReplyFn onReply;
        std::optional<json> params;
        Action onNetError;
        std::optional<bool> flag;
        bool answered = false;
    };
    explicit FakeCommandSender(CallLog* log) : Recorder(log, "sendCommand") {}
    // Notes ["name", params or null, whether a network-error callback came, flag or null].
    void sendCommand(const std::string& name, ReplyFn onReply, std::optional<json> params,
                     Action onNetError, std::optional<bool> flag) override;

    // Runs the reply callback of request i (from 0), handing it the reply. Throws
    // std::out_of_range for no such request, std::logic_error when it was answered already.
    void reply(std::size_t i, json reply);
    // Runs the network-error callback of request i; a request without one gets nothing.
    void netError(std::size_t i);
    void replyLast(json r) { reply(last(), std::move(r)); }
    std::size_t last() const;

    std::vector<Request> requests;

  private:
    Request& open(std::size_t i);
};

// What a server answers to one request: a reply, a network error, or nothing at all.
struct ServerAnswer {
    ServerAnswer() = default;
    ServerAnswer(json reply_, bool networkError_ = false, std::optional<double> delay_ = {},
                 bool noAnswer_ = false)
        : reply(std::move(reply_)),
          networkError(networkError_),
          delay(delay_),
          noAnswer(noAnswer_) {}

    json reply;
    bool networkError = false;
    // Seconds until the answer arrives; none (or a negative or infinite value) takes the
    // sender's own delay.
    std::optional<double> delay;
    // The server never answers: neither callback runs.
    bool noAnswer = false;
};

class Server {
  public:
    virtual ~Server() = default;
    virtual ServerAnswer answer(const std::string& name, const json& params) = 0;
};

// Runs an action after a delay in seconds, on the client's clock.
using Later = std::function<void(double delay, Action action)>;

// Asks the server at once and delivers its answer `delay` seconds later (or after the
// answer's own delay) through `later`: the reply to the reply callback, a network error to
// the network-error callback (a request without one drops it). A server that throws counts
// as a network error, and so does a reply nested deeper than kMaxJsonDepth levels
// (json_depth.h), which is noted as "replyRefused". An answer marked noAnswer is noted and
// never delivered.
class ServerCommandSender : public CommandSender, public Recorder {
  public:
    ServerCommandSender(CallLog* log, Server& server, Later later, double delay = 0.3)
        : Recorder(log, "sendCommand"), server_(server), later_(std::move(later)), delay_(delay) {}
    void sendCommand(const std::string& name, ReplyFn onReply, std::optional<json> params,
                     Action onNetError, std::optional<bool> flag) override;
    // As a client's network layer does: a request that gets no answer at all ends with its
    // network error after `seconds` (noted "timeout"); without it, it stays unanswered.
    void setTimeout(double seconds) { timeout_ = seconds; }

  private:
    Server& server_;
    Later later_;
    double delay_;
    double timeout_ = 0;  // 0: none
};

}  // namespace client
