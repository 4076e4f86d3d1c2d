#pragma once
// The game servers `orvel battle` fights against: the scripted one of a replay, and the
// simulated one of the main job, chosen through a factory so another simulation can stand in.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "battle_script.h"
#include "client/senders.h"
#include "client/standard.h"

namespace orvel::cli::battle {

// Answers requests from a script: fight requests in order from its replies, "pvequick" from
// its quick answers, "jystars" with fixed stars. A request with no answer left stays
// unanswered. Notes each request under "sendCommand", as the other senders do.
class ScriptSender : public client::CommandSender, public client::Recorder {
  public:
    ScriptSender(client::CallLog* log, std::vector<Answer> replies, std::vector<Answer> quick)
        : Recorder(log, "sendCommand"), replies_(std::move(replies)), quick_(std::move(quick)) {}
    void sendCommand(const std::string& name, client::ReplyFn onReply,
                     std::optional<json> params, client::Action onNetError,
                     std::optional<bool> flag) override;
    // The virtual time of the latest answer handed out so far (0 before any).
    double lastAnswerAt() const { return lastAnswerAt_; }

  private:
    std::vector<Answer> replies_, quick_;
    std::size_t nextReply_ = 0, nextQuick_ = 0;
    double lastAnswerAt_ = 0;
};

// The stars of the world map that both servers give.
json starsReply();

// What the main job fights against. The seed makes the run repeatable; the client is there
// for a server that reads the player's values.
struct ServerSetup {
    std::uint64_t seed = 1;
    client::StandardClient* client = nullptr;
    bool hostile = false;  // misbehave on a seeded schedule
};
struct ServerChoice {
    std::unique_ptr<client::Server> server;
    double delay = 0.3;  // seconds from a request to its answer
};
using ServerFactory = std::function<ServerChoice(const ServerSetup&)>;

// The factory the main job uses: the simulated game server over the packaged design tables
// (sim::GameServer).
ServerFactory& serverFactory();

}  // namespace orvel::cli::battle
