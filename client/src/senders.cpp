/*
 * Two command senders that log a command before acting on it. One stores requests so that the
 * caller can answer them by index; the other asks a Server at once and hands the outcome to later_
 * as a scheduled action. There, exceptions, network errors and replies that nest too deeply all
 * end in the same network-error path.
 */
#include "client/senders.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <stdexcept>

#include "client/json_depth.h"

namespace client {

namespace {
// Absent params and an absent flag become null, so the four log positions stay fixed.
json describe(const std::string& name, const std::optional<json>& params, bool hasNetError,
              std::optional<bool> flag) {
    return json::array({name, params ? *params : json(), hasNetError, flag ? json(*flag) : json()});
}
}  // namespace

void FakeCommandSender::sendCommand(const std::string& name, ReplyFn onReply,
                                    std::optional<json> params, Action onNetError,
                                    std::optional<bool> flag) {
    // Logged first, because params and onNetError are moved from just below.
    note("sendCommand", describe(name, params, static_cast<bool>(onNetError), flag));
    requests.push_back(
        Request{name, std::move(onReply), std::move(params), std::move(onNetError), flag});
}

// Marks the request answered before its callback runs, so a second answer throws even when it is
// made from inside that callback.
FakeCommandSender::Request& FakeCommandSender::open(std::size_t i) {
    if (i >= requests.size()) throw std::out_of_range(fmt::format("no request {}", i));
    Request& r = requests[i];
    if (r.answered) throw std::logic_error(fmt::format("request {} was answered already", i));
    r.answered = true;
    return r;
}

void FakeCommandSender::reply(std::size_t i, json reply) {
    // Copied out, since the callback may send another command and so grow requests while it runs.
    ReplyFn cb = open(i).onReply;
    if (cb) cb(std::move(reply));
}

void FakeCommandSender::netError(std::size_t i) {
    Action cb = open(i).onNetError;
    if (cb) cb();
}

std::size_t FakeCommandSender::last() const {
    if (requests.empty()) throw std::out_of_range("no request was sent");
    return requests.size() - 1;
}

void ServerCommandSender::sendCommand(const std::string& name, ReplyFn onReply,
                                      std::optional<json> params, Action onNetError,
                                      std::optional<bool> flag) {
    note("sendCommand", describe(name, params, static_cast<bool>(onNetError), flag));
    ServerAnswer answer;
    try {
        answer = server_.answer(name, params ? *params : json::array());
    } catch (const std::exception& e) {
        note("serverError", {name, e.what()});
        answer.networkError = true;
    }
    // Tested before the error flag: silence runs no callback unless a positive timeout is set.
    if (answer.noAnswer) {
        note("noAnswer", {name});
        if (timeout_ > 0 && onNetError) {
            // The action captures this, so the sender must outlive whatever later_ still holds.
            later_(timeout_, [this, name, cb = std::move(onNetError)] {
                note("timeout", {name});
                cb();
            });
        }
        return;
    }
    // The log keeps a copy of each reply, and copying recurses once per level.
    if (!answer.networkError && !withinDepth(answer.reply, kMaxJsonDepth)) {
        note("replyRefused",
             {name, fmt::format("the reply nests deeper than {} levels", kMaxJsonDepth)});
        answer.reply = json();
        answer.networkError = true;
    }
    // 0 is a usable delay; a negative, infinite or NaN one falls back to delay_.
    const double delay =
        answer.delay && std::isfinite(*answer.delay) && *answer.delay >= 0 ? *answer.delay : delay_;
    if (answer.networkError) {
        if (!onNetError) return;
        later_(delay, [this, name, cb = std::move(onNetError)] {
            note("netError", {name});
            cb();
        });
        return;
    }
    later_(delay, [this, name, cb = std::move(onReply), reply = std::move(answer.reply)]() mutable {
        // The log entry has to come before the reply is moved into the callback.
        if (noting("reply")) note("reply", {name, reply});
        if (cb) cb(std::move(reply));
    });
}

}  // namespace client
