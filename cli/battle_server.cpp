#include "battle_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "data_dirs.h"
#include "engine/director.h"
#include "sim/game_server.h"

namespace orvel::cli::battle {

void ScriptSender::sendCommand(const std::string& name, client::ReplyFn onReply,
                               std::optional<json> params, client::Action onNetError,
                               std::optional<bool> flag) {
    note("sendCommand", json::array({name, params ? *params : json(),
                                     static_cast<bool>(onNetError), flag ? json(*flag) : json()}));
    auto& clock = engine::Director::instance();
    if (name == "jystars") {
        clock.performWithDelay(0.3, [cb = std::move(onReply)] {
            if (cb) cb(starsReply());
        });
        return;
    }
    auto& answers = name == "pvequick" ? quick_ : replies_;
    auto& next = name == "pvequick" ? nextQuick_ : nextReply_;
    if (next >= answers.size()) return;  // nothing left: never answered
    Answer& a = answers[next++];
    lastAnswerAt_ = std::max(lastAnswerAt_, clock.now() + a.after);
    if (a.networkError) {
        if (onNetError) clock.performWithDelay(a.after, std::move(onNetError));
        return;
    }
    // The reply becomes a value only when it is delivered, and lives only while it is handled.
    clock.performWithDelay(a.after, [cb = std::move(onReply), answer = std::move(a)] {
        if (cb) cb(answer.reply());
    });
}

json starsReply() {
    return json{1, {{"1", 3}, {"2", 2}, {"3", 1}}, json::object()};
}

ServerFactory& serverFactory() {
    static ServerFactory factory = [](const ServerSetup& setup) {
        sim::Options o;
        o.seed = setup.seed;
        o.hostile = setup.hostile;
        o.keepAnswers = false;  // a long run keeps no note of each answer
        auto server = std::make_unique<sim::GameServer>(sim::World::packaged(skinDir()), o);
        if (setup.client) {
            // The server keeps the player's exp, level and bag as the client holds them.
            server->setPlayerSource([c = setup.client] {
                sim::Player p = sim::playerOf(c->user);
                p.exp = c->gameUI.exp;
                p.items = c->user.userItems;
                for (const auto& [id, n] : c->bag.items) p.items[id] += n;
                return p;
            });
            server->setLevelSink([c = setup.client](double level) { c->user.ulv = level; });
        }
        return ServerChoice{std::move(server), 0.3};
    };
    return factory;
}

}  // namespace orvel::cli::battle
