// A command reply handed to the battle screen: once as the answer to the fight request, with
// the clock run until its playback has ended, and once as the answer to the map's stars.
// Whatever the reply holds, no error may leave the clock, the cycle must not stay "playing"
// or "req", and each battle is finished at most once.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "boss/battle_ui.h"
#include "battle_script.h"
#include "client/senders.h"
#include "client/standard.h"
#include "engine/director.h"
#include "fuzz_support.h"

using orvel::fuzz::expect;

namespace {

// A battle of a few thousand steps plays for hours; more than this is a stuck cycle.
constexpr int kMaxSeconds = 6 * 3600;

struct Screen {
    client::StandardClient client;
    client::FakeCommandSender* sender = nullptr;
    std::unique_ptr<boss::BattleUI> ui;
    std::size_t finishes = 0;

    Screen() {
        engine::Director::instance().reset();
        auto s = std::make_unique<client::FakeCommandSender>(nullptr);
        sender = s.get();
        client.setSender(std::move(s));
        client.loadPackagedTables();
        client.language.setShowKeys(true);
        client.log.setSink(
            [this](const client::Call& call, double) {
                if (call.who == "screen" && call.what == "finish") ++finishes;
            },
            false);
        ui = std::make_unique<boss::BattleUI>(client.context());
        ui->trace = &client.log;
        ui->create();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A reply reaches the screen from a script's scripted server: read as the script reader
    // reads it.
    client::json reply;
    try {
        const std::string script = "{\"replies\": [{\"after\": 0, \"reply\": " +
                                   std::string(orvel::fuzz::as_text(data, size)) + "\n}]}";
        auto s = orvel::cli::battle::parseScript(script, "the script");
        if (s.replies.empty() || s.replies.front().networkError) return 0;
        reply = s.replies.front().reply();
    } catch (const std::exception& e) {
        orvel::fuzz::expect_message(e);
        return 0;
    }
    Screen s;
    auto& clock = engine::Director::instance();
    try {
        s.ui->startNextBattle();
        s.sender->replyLast(reply);
        int t = 0;
        while (s.ui->battleState == "playing" && t < kMaxSeconds) {
            clock.advance(1);
            ++t;
        }
        expect(s.ui->battleState != "playing", "a playback did not end");
        expect(s.ui->battleState != "req", "the cycle waits for a reply that was handled");
        expect(s.finishes <= 1, "a battle was finished twice");
        // The same reply as the stars of the world map.
        s.ui->nativeUI->tap("button_changemap");
        s.sender->replyLast(reply);
        clock.advance(1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz: escaped: %s\n", e.what());
        orvel::fuzz::violated("an error left the screen");
    }
    s.ui.reset();
    clock.reset();
    return 0;
}
