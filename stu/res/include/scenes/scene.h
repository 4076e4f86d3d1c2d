#pragma once
// Scene modules: generated code that builds a node tree and returns it in a result table.
//
//   const scenes::SceneModule& dabro = scenes::loadModule("stu/res/dabro");
//   scenes::ResultTable t = dabro.create();
//   engine::NodePtr trade = t.node("trade");
#include <nlohmann/json.hpp>
#include <string>

#include "scenes/runtime.h"

namespace scenes {

// A real as the modules write it: four decimals ("101.1729", "-1426.7920").
std::string writeNumber(double value);

// The tree and keys of a result table in the format of `orvel scene`.
nlohmann::json toJson(const std::string& module, const ResultTable& table);

}  // namespace scenes
