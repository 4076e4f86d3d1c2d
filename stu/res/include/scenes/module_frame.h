#pragma once
// What a generated scene module needs besides the public runtime.
#include <vector>

#include "scenes/runtime.h"

namespace scenes::detail {

struct ModuleEntry {
    const char* path;
    const SceneModule& (*load)();
};

// The modules of this build, written by the generator.
const std::vector<ModuleEntry>& moduleEntries();

}  // namespace scenes::detail
