// `orvel scene MODULE`: the tree and result table that the module's `create` builds.
#include <iostream>

#include "command.h"
#include "scenes/scene.h"

namespace {

int run(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::cerr << "usage: orvel scene MODULE   (e.g. stu/res/dabro)\n";
        return 2;
    }
    const scenes::SceneModule* module = nullptr;
    try {
        module = &scenes::loadModule(args[0]);
    } catch (const std::exception& e) {
        std::cerr << "orvel scene: " << e.what() << "\n";
        std::cerr << "known modules:";
        for (const auto& p : scenes::modulePaths()) std::cerr << " " << p;
        std::cerr << "\n";
        return 2;
    }
    std::cout << scenes::toJson(module->path(), module->create()).dump(1) << "\n" << std::flush;
    if (!std::cout) {
        // A short write (full disk, closed stdout) must not pass for a complete tree.
        std::cerr << "orvel scene: cannot write the tree to stdout\n";
        return 1;
    }
    return 0;
}

orvel::cli::Register r("scene",
                       "scene MODULE      the tree that a scene module's create builds, as JSON",
                       run);

}  // namespace
