// `orvel battle`: builds the battle screen with the working collaborators against a small
// simulated server, taps controls by name, advances the clock and prints what happened.
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "boss/battle_ui.h"
#include "client/senders.h"
#include "client/standard.h"
#include "client/widgets.h"
#include "command.h"
#include "engine/director.h"

namespace {

using client::json;

constexpr const char* kUsage =
    "battle [--seconds N] [--level N] [--keys] [--tap NAME]...   build the battle screen, tap "
    "controls, run the clock N seconds and print the calls made, as JSON";

// Answers the world map's stars; every other command fails with a message.
class SimulatedServer : public client::Server {
  public:
    client::ServerAnswer answer(const std::string& name, const json&) override {
        if (name == "jystars") return {json{1, {{"1", 3}, {"2", 2}, {"3", 1}}, json::object()}};
        return {json{0, "服务器暂不支持" + name}};
    }
};

bool parseNumber(const std::string& text, double& out) {
    json v = text;
    out = client::tonum(v);
    return client::tonum(v) != 0 || text == "0";
}

int usage(const std::string& message) {
    std::cerr << "orvel battle: " << message << "\nusage: orvel " << kUsage << "\n";
    return 2;
}

int run(const std::vector<std::string>& args) {
    double seconds = 5, level = 10;
    bool keys = false;
    std::vector<std::string> taps;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](double& out) {
            return i + 1 < args.size() && parseNumber(args[++i], out) && out >= 0 &&
                   out <= 86400 * 7;
        };
        if (a == "--seconds") {
            if (!value(seconds)) return usage("--seconds takes a number from 0 to 604800");
        } else if (a == "--level") {
            if (!value(level)) return usage("--level takes a number from 0 up");
        } else if (a == "--keys") {
            keys = true;
        } else if (a == "--tap") {
            if (i + 1 >= args.size()) return usage("--tap takes a widget name");
            taps.push_back(args[++i]);
        } else {
            return usage("unknown argument '" + a + "'");
        }
    }

    auto& clock = engine::Director::instance();
    clock.reset();
    client::StandardClient c;
    c.loadPackagedTables();
    c.language.setTexts(client::StandardLanguage::packagedTexts());
    c.language.setShowKeys(keys);
    c.user.ulv = level;
    SimulatedServer server;
    c.setSender(
        std::make_unique<client::ServerCommandSender>(&c.log, server, client::engineLater()));

    json out;
    {
        boss::BattleUI screen(c.context());
        screen.create();
        for (const auto& name : taps) {
            // An empty name would match the first unnamed widget.
            auto w = name.empty() ? nullptr : screen.nativeUI->seekWidgetByName(name);
            if (!w) {
                std::cerr << "orvel battle: no widget named '" << name << "'\n";
                return 2;
            }
            if (!w->tap()) std::cerr << "orvel battle: '" << name << "' takes no touches now\n";
            clock.advance(0);
        }
        clock.advance(seconds);
        out["time"] = clock.now();
        out["battleState"] = screen.battleState;
        out["inChatMode"] = screen.inChatMode;
        screen.stopAndExit();
    }
    // One call a line: {"who", "what", "args"}.
    std::cout << "{\"time\": " << out["time"].dump()
              << ", \"battleState\": " << out["battleState"].dump()
              << ", \"inChatMode\": " << out["inChatMode"].dump() << ",\n \"calls\": [";
    bool first = true;
    for (const auto& call : c.log.all()) {
        if (call.who == "ML" || call.who == "RTE") continue;
        nlohmann::ordered_json line{{"who", call.who}, {"what", call.what}, {"args", call.args}};
        std::cout << (first ? "\n  " : ",\n  ") << line.dump();
        first = false;
    }
    std::cout << "\n ]}\n";
    clock.reset();
    return 0;
}

orvel::cli::Register r("battle", kUsage, run);

}  // namespace
