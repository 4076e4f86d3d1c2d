// A script of `orvel battle --script`, read as the program reads one: refused with a message
// that names the place, or read whole with every reply within the nesting bound.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "battle_script.h"
#include "client/json_depth.h"
#include "fuzz_support.h"

using orvel::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace bt = orvel::cli::battle;
    bt::Script s;
    try {
        s = bt::parseScript(std::string(orvel::fuzz::as_text(data, size)), "s.json");
    } catch (const bt::ScriptError& e) {
        orvel::fuzz::expect_message(e);
        return 0;
    }
    for (const auto* answers : {&s.replies, &s.quick}) {
        for (const bt::Answer& a : *answers) {
            if (!a.networkError) {
                expect(client::withinDepth(a.reply()), "a reply past the nesting bound was read");
            }
        }
    }
    for (const bt::Event& e : s.events) expect(client::withinDepth(e.args), "deep arguments");
    return 0;
}
