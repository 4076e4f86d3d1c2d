// A widget layout file from memory, against the packaged resources of res/ (so image paths
// in the input can name real images): build the tree, walk it, let it go.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/layout_loader.h"
#include "engine/resources.h"
#include "fuzz_support.h"

using orvel::fuzz::expect;

namespace {

std::size_t walk(const engine::Node& n, int depth) {
    expect(depth <= 200, "a tree deeper than the loader allows");
    const engine::Size s = n.contentSize();
    expect(std::isfinite(s.width) && std::isfinite(s.height), "a widget of infinite size");
    std::size_t count = 1;
    for (const auto& c : n.children()) {
        expect(c->parent() == &n, "a child that does not know its parent");
        count += walk(*c, depth + 1);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool rooted = [] {
        engine::Resources::instance().setRoot(ORVEL_RES_DIR);
        return true;
    }();
    (void)rooted;
    try {
        auto root = engine::loadLayoutFromString(std::string(orvel::fuzz::as_text(data, size)),
                                                 "ui/fuzz.json");
        expect(root != nullptr, "a layout without a root widget");
        walk(*root, 0);
    } catch (const std::runtime_error& e) {
        orvel::fuzz::expect_message(e);
    }
    return 0;
}
