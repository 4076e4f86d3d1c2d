#pragma once
// Where the program finds its data: res/ (packaged resources) and skin/ (design tables).
#include <filesystem>

namespace orvel::cli {

// The folder the environment names (ORVEL_RES, ORVEL_SKIN), else the one installed beside
// the program (PREFIX/share/orvel/res for PREFIX/bin/orvel), else the source tree the
// program was built from. Decided once.
std::filesystem::path resDir();
std::filesystem::path skinDir();

}  // namespace orvel::cli
