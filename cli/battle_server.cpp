#include "battle_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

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
    clock.performWithDelay(a.after, [cb = std::move(onReply), reply = std::move(a.reply)] {
        if (cb) cb(reply);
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
        auto server = std::make_unique<sim::GameServer>(sim::World::packaged(), o);
        if (setup.client) {
            server->setPlayerSource([c = setup.client] { return sim::playerOf(c->user); });
        }
        return ServerChoice{std::move(server), 0.3};
    };
    return factory;
}

// ---- The small simulation ------------------------------------------------------------------

namespace {
constexpr const char* kMonsters[] = {"野狼", "山贼", "毒蛇", "石像", "狐妖", "骷髅兵"};
}  // namespace

SmallServer::SmallServer(const ServerSetup& setup)
    : state_(setup.seed * 0x9E3779B97F4A7C15ull + 1), client_(setup.client) {}

// splitmix64: the same numbers on every platform, unlike the standard distributions.
std::uint64_t SmallServer::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

client::ServerAnswer SmallServer::answer(const std::string& name, const json& params) {
    if (name == "jystars") return {starsReply()};
    if (name == "pve") return {fight(params)};
    return {json{0, "服务器暂不支持" + name}};
}

json SmallServer::fight(const json& params) {
    const double map = std::clamp(client::tonum(client::at1(params, 1)), 1.0, 999.0);
    const client::UserModule* user = client_ ? &client_->user : nullptr;
    const double lv = user ? std::clamp(user->ulv, 1.0, 999.0) : 10;
    json hero = {{"name", "侠客"}, {"hp", 400 + 40 * lv}, {"mp", 100}, {"lv", lv},
                 {"job", user ? std::clamp(user->ujob, 1.0, 3.0) : 1},
                 {"sex", user && user->usex == 2 ? 2 : 1}, {"uid", 1},
                 {"hz", user && user->hz.is_object() ? user->hz : json::object()}};
    // Now and then a tough monster that outlasts the fight, or a strong one that wins it.
    const int kind = below(6);
    const double toughness = kind == 0 ? 3 : 1, strength = kind == 1 ? 7 : 1;
    const double enemyHp = (250 + 60 * map + below(100)) * toughness;
    json enemy = {{"name", kMonsters[below(std::size(kMonsters))]}, {"hp", enemyHp}, {"mp", 100},
                  {"lv", map * 5}, {"job", 0}, {"sex", 1}};

    double heroHp = hero["hp"], foeHp = enemyHp;
    json turns = json::array();
    double result = 2;  // fled, unless someone falls
    for (int turn = 1; turn <= 6; ++turn) {
        // The player's character: a normal attack or one of two skills, now and then a
        // critical hit or a dodge.
        const int skill = std::array{11, 11, 101, 102}[below(4)];
        int type = 1;
        double amount = 40 + lv * 4 + below(60);
        if (const int roll = below(10); roll == 0) {
            type = 3, amount = 0;
        } else if (roll == 1) {
            type = 2, amount *= 2;
        }
        foeHp -= amount;
        json entries = json::array();
        entries.push_back({{"log", {fmt::format("1,10,{},20,{},{}", skill, type, static_cast<long long>(amount))}}});
        if (foeHp <= 0) {
            turns.push_back(entries);
            result = 1;
            break;
        }
        const double hit = (20 + map * 6 + below(40)) * strength;
        heroHp -= hit;
        entries.push_back({{"log", {fmt::format("1,20,11,10,1,{}", static_cast<long long>(hit))}}});
        turns.push_back(entries);
        if (heroHp <= 0) {
            result = 0;
            break;
        }
    }
    json items = json::array();
    if (result == 1 && below(4) == 0) items.push_back({{"itemid", 101 + below(2)}, {"count", 1}});
    json log = {result, {json::array({hero}), json::array({enemy})}, turns,
                result == 1 ? 10 * map + below(10) : 0, result == 1 ? 20 * map + below(30) : 0,
                json::array(), result == 1 && below(3) == 0 ? 1 + below(5) : 0, 0, items,
                json::array()};
    const double battletime = std::ceil(static_cast<double>(turns.size()) * 2.2) + 3;
    return json{1, {{"type", "pve"}, {"log", log}, {"battletime", battletime}}};
}

}  // namespace orvel::cli::battle
