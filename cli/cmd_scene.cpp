// `orvel scene MODULE`: the tree and result table that the module's `create` builds.
#include <iostream>
#include <memory>

#include "command.h"
#include "scenes/scene.h"

namespace {

std::string known() {
    std::string out;
    for (const auto& p : scenes::modulePaths()) out += (out.empty() ? "" : ", ") + std::string(p);
    return out;
}

int run(const std::string& path) {
    // The argument is not marked as required, so a missing one arrives as an empty path and is
    // answered with the list of modules.
    if (path.empty()) throw orvel::cli::UsageError("a scene module is needed: " + known());
    const scenes::SceneModule* module = nullptr;
    try {
        // An exception for a path that cannot be loaded becomes a usage error with the list added.
        // The pointer carries the module out of the try block, so a failure inside create is not
        // taken for a wrong path.
        module = &scenes::loadModule(path);
    } catch (const std::exception& e) {
        throw orvel::cli::UsageError(std::string(e.what()) + "; the modules are " + known());
    }
    std::cout << scenes::toJson(module->path(), module->create()).dump(1) << "\n";
    return orvel::cli::flushStdout("scene") ? 0 : 1;
}

orvel::cli::Register r(
    "scene", "the tree and result table that a scene module's create builds",
    [](CLI::App& app) -> orvel::cli::Runner {
        auto path = std::make_shared<std::string>();
        app.add_option("MODULE", *path, "the module, e.g. stu/res/dabro")->type_name("");
        return [path] { return run(*path); };
    });

}  // namespace
