#pragma once
// A built screen whose shows are traced into the call log with their virtual times, and
// small makers of battle logs and replies.
#include <string>
#include <utility>
#include <vector>

#include "built_screen.h"

using client::json;

namespace play {

// A role info; job above 0 makes a player character.
inline json member(const std::string& name, double hp, double job = 0, json extra = {}) {
    json m = {{"name", name}, {"hp", hp}, {"mp", 100}, {"lv", 5}, {"job", job}, {"sex", 1}};
    if (extra.is_object()) m.update(extra);
    return m;
}
inline json entry(std::vector<std::string> lines) {
    return {{"log", lines}};
}
inline json turn(std::vector<json> entries) {
    return json(entries);
}
// [result, [own, enemies], turns, exp, gold, equipment, essence, diamonds, items, activity]
enum LogIndex { kExp = 3, kGold = 4, kEquipment = 5, kEssence = 6, kDiamonds = 7, kItems = 8,
                kActivity = 9 };
inline json battleLog(json own, json enemies, json turns, double result = 1) {
    return json::array({result, json::array({own, enemies}), turns, 0, 0, json::array(), 0, 0,
                        json::array(), json::array()});
}
inline json record(const std::string& type, json log, double battletime = 10) {
    return {{"type", type}, {"log", log}, {"battletime", battletime}};
}
inline json reply(json record) {
    return json::array({1, record});
}
// A report element without a size and colour of its own.
inline client::RichElement plain(const std::string& text) {
    return {text, client::RichTextMaker::kDefaultSize, client::RichTextMaker::kDefaultColor};
}

}  // namespace play

class Playback : public BuiltScreen {
  protected:
    void SetUp() override {
        BuiltScreen::SetUp();
        client.log.setClock([] { return engine::Director::instance().now(); });
        b().trace = &client.log;
    }

    // Starts the cycle and answers its request with a fight record.
    void play(const json& record) {
        b().startNextBattle();
        sender->replyLast(play::reply(record));
    }
    // A 1 against 1 "pve" battle of these turns.
    json oneOnOne(json turns, double result = 1) {
        return play::record("pve", play::battleLog(json::array({hero()}),
                                                   json::array({play::member("Wolf", 500)}),
                                                   std::move(turns), result));
    }

    // The messages handed to the error reporter.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& call : client.log.of("errors")) out.push_back(call.args[0]);
        return out;
    }

    // The player's own character, a real player with a weapon.
    static json hero() { return play::member("Hero", 1000, 1, {{"uid", 7}, {"hz", {{"w", 1}}}}); }

    struct Shown {
        double t;
        json args;
    };
    // What the screen noted under `what`, with its times.
    std::vector<Shown> shown(const std::string& what) const {
        std::vector<Shown> out;
        const auto& all = client.log.all();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].who == "screen" && all[i].what == what) {
                out.push_back({client.log.times()[i], all[i].args});
            }
        }
        return out;
    }
    // A report line's elements as they stand, its closing break included.
    static std::vector<client::RichElement> elementsOf(
        const std::shared_ptr<engine::RichText>& line) {
        std::vector<client::RichElement> out;
        if (!line) return out;
        for (const auto& e : line->elements()) {
            auto t = std::dynamic_pointer_cast<engine::RichElementText>(e);
            if (t) out.push_back({t->text(), static_cast<int>(t->fontSize()), t->color()});
        }
        return out;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& s : shown("line")) out.push_back(s.args["text"]);
        return out;
    }
    std::vector<double> lineTimes() const {
        std::vector<double> out;
        for (const auto& s : shown("line")) out.push_back(s.t);
        return out;
    }
    // "panel layer name" of every animation played at time t.
    std::vector<std::string> animsAt(double t) const {
        std::vector<std::string> out;
        for (const auto& s : shown("anim")) {
            if (std::abs(s.t - t) < 1e-9) {
                out.push_back(s.args["panel"].get<std::string>() + " " +
                              s.args["layer"].get<std::string>() + " " +
                              s.args["name"].get<std::string>());
            }
        }
        return out;
    }
};
