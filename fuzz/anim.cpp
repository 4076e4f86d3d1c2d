// Skeletal animation data from memory: parse it, make an armature of it and play every
// movement once on the clock; a once movement must report its end after its duration.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/armature.h"
#include "engine/director.h"
#include "fuzz_support.h"

using orvel::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& mgr = engine::ArmatureDataManager::instance();
    auto& clock = engine::Director::instance();
    try {
        engine::ArmatureData parsed = engine::ArmatureDataManager::parse(
            "fuzz", std::string(orvel::fuzz::as_text(data, size)), "anim/fuzz.json");
        mgr.add(std::move(parsed));
        auto a = engine::Armature::create("fuzz");
        int reports = 0;
        a->setCompletionListener([&](engine::Armature&, const std::string&) { ++reports; });
        for (const auto& m : a->data().movements) {
            expect(a->data().find(m.name) == &m, "a movement not found by its name");
            a->play(m.name);
            a->play(m.name, 0);
            const int before = reports;
            clock.advance(m.duration);
            expect(reports == before + 1 && !a->isPlaying(), "a once movement did not report");
            a->play(m.name, 1);
            clock.advance(m.duration);
            expect(reports == before + 1 && a->isPlaying(), "a looping movement reported");
        }
        a->stop();
    } catch (const std::runtime_error& e) {
        orvel::fuzz::expect_message(e);
    }
    mgr.clear();
    clock.reset();
    return 0;
}
