// The client tables in place of "cfg/client_tables.json", read as the program reads them: by
// the client's configuration and by the simulated server. Either refuses with a message, and a
// refused document leaves the client's tables as they were.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "client/standard.h"
#include "engine/resources.h"
#include "fuzz_support.h"
#include "sim/game_server.h"

using client::json;
using orvel::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = orvel::fuzz::as_text(data, size);
    client::StandardClient c;
    c.config.cfg_map[1] = json{{"mid", 1}};
    try {
        c.loadTablesText(text, "cfg/client_tables.json");
    } catch (const std::runtime_error& e) {
        orvel::fuzz::expect_message(e);
        expect(c.config.cfg_map.size() == 1 && c.config.cfg_skill.empty(),
               "a refused document changed the tables");
    }
    json doc;
    try {
        doc = engine::readJsonText(text, "cfg/client_tables.json");
    } catch (const std::runtime_error& e) {
        orvel::fuzz::expect_message(e);
        return 0;
    }
    static const json skills = engine::Resources::instance().readJson("cfg/skillCfg.json");
    try {
        sim::World::load(ORVEL_SKIN_DIR, doc, skills);
    } catch (const std::runtime_error& e) {
        orvel::fuzz::expect_message(e);
    }
    return 0;
}
