/*
 * Resolves the resource and skin folders through one shared lookup with three fallbacks. Each
 * accessor keeps its first answer in a static, so later changes to the environment have no effect.
 */
#include "data_dirs.h"

#include <cstdlib>
#include <system_error>

#ifndef ORVEL_RES_DIR
#define ORVEL_RES_DIR "res"
#endif
#ifndef ORVEL_SKIN_DIR
#define ORVEL_SKIN_DIR "skin"
#endif

namespace orvel::cli {

namespace {

std::filesystem::path dataDir(const char* variable, const char* name, const char* built) {
    // An empty variable counts as unset; a set one is taken without checking that the folder
    // exists.
    if (const char* env = std::getenv(variable); env != nullptr && *env != '\0') return env;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // /opt/bin/orvel gives /opt/share/orvel/res.
        auto installed = self.parent_path().parent_path() / "share" / "orvel" / name;
        if (std::filesystem::is_directory(installed, ec)) return installed;
    }
    return built;
}

}  // namespace

std::filesystem::path resDir() {
    static const std::filesystem::path dir = dataDir("ORVEL_RES", "res", ORVEL_RES_DIR);
    return dir;
}

std::filesystem::path skinDir() {
    static const std::filesystem::path dir = dataDir("ORVEL_SKIN", "skin", ORVEL_SKIN_DIR);
    return dir;
}

}  // namespace orvel::cli
