// A skill configuration in place of "cfg/skillCfg.json", then a battle whose attacks use
// skills of every range (own entries, range keys, the default) played to its end: an entry
// of any shape must leave the playback finishing, through the failure path at worst.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "boss/battle_ui.h"
#include "engine/resources.h"
#include "client/senders.h"
#include "client/standard.h"
#include "engine/director.h"
#include "fuzz_support.h"

using client::json;
using orvel::fuzz::expect;

namespace {

// The fixed reply that every accepted input is played against: three own fighters, two foes and
// ten turns. The helper m fills in the fields all fighters share, then extra adds or overwrites
// keys, so "a" gains uid and hz while "c" keeps just the shared ones.
json battle() {
    auto m = [](const char* name, double job, json extra) {
        json r = {{"name", name}, {"hp", 5000}, {"mp", 50}, {"lv", 3}, {"job", job}};
        r.update(extra);
        return r;
    };
    json own = json::array({m("a", 1, {{"uid", 1}, {"hz", {{"w", 1}}}}), m("b", 2, {{"uid", 2}}),
                            m("c", 0, json::object())});
    json foes = json::array({m("x", 0, json::object()), m("y", 0, json::object())});
    json turns = json::array();
    const char* lines[] = {"1,10,11,20,1,10",     "1,11,101,21,2,10",  "1,12,102,20,4,10",
                           "1,20,203,10,1,10",    "1,21,301,11,3,0",   "1,10,100016,20,1,10",
                           "1,11,3011,21,1,10,5", "1,11,3011,20,1,10,5", "1,10,55,10,4,5",
                           "1,20,999999,12,17,5"};
    // Each line becomes a turn of its own: the first one is [{"log": ["1,10,11,20,1,10"]}].
    for (const char* l : lines) turns.push_back(json::array({{{"log", json::array({l})}}}));
    json log = json::array({1, json::array({own, foes}), turns, 0, 0, json::array(), 0, 0});
    return json::array({1, {{"type", "pve"}, {"log", log}, {"battletime", 10}}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json cfg;
    try {
        // As the screen reads "cfg/skillCfg.json" (engine::readJson), from the bytes.
        cfg = engine::readJsonText(orvel::fuzz::as_text(data, size), "cfg/skillCfg.json");
    } catch (const std::exception& e) {
        // A configuration the reader refuses ends the run here and is no find, as long as the
        // error has a message.
        orvel::fuzz::expect_message(e);
        return 0;
    }
    static const json reply = battle();
    engine::Director::instance().reset();
    auto& clock = engine::Director::instance();
    {
        // The inner scope ends the screen, then the client whose context it was given, before the
        // last clock.reset().
        client::StandardClient client;
        auto sender = std::make_unique<client::FakeCommandSender>(nullptr);
        // Ownership moves to the client on the next line; this pointer stays behind to deliver the
        // reply.
        auto* fake = sender.get();
        client.setSender(std::move(sender));
        client.loadPackagedTables();
        client.log.setSink({}, false);
        boss::BattleUI ui(client.context());
        try {
            ui.create();
            // Set after create() and before the battle starts, so the playback begins with the
            // input's configuration in place.
            ui.skillCfg = cfg;
            ui.startNextBattle();
            fake->replyLast(reply);
            // At most 600 steps of 1. A playback still "playing" after them fails the check below,
            // as does an end in a state other than "rest".
            for (int t = 0; t < 600 && ui.battleState == "playing"; ++t) clock.advance(1);
            expect(ui.battleState == "rest", "the playback did not end in a rest");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "fuzz: escaped: %s\n", e.what());
            orvel::fuzz::violated("an error left the screen");
        }
    }
    clock.reset();
    return 0;
}
