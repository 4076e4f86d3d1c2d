// `orvel tree sc|cs`: a fresh state or request tree as JSON on stdout.
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "command.h"
#include "orvel_data.h"

namespace {

using heskomvc::Array;
using heskomvc::Record;
using Json = nlohmann::ordered_json;

Json toJson(const Record& record);

Json toJson(const heskomvc::Value& value) {
    if (const auto* n = std::get_if<double>(&value)) {
        // Whole numbers print as integers ("1", not "1.0").
        if (std::trunc(*n) == *n && std::fabs(*n) < 9.0e15) return Json(static_cast<long long>(*n));
        return Json(*n);
    }
    if (const auto* t = std::get_if<std::string_view>(&value)) return Json(std::string(*t));
    if (const auto* r = std::get_if<Record*>(&value)) return toJson(**r);
    if (const auto* a = std::get_if<Array*>(&value)) {
        Json j = Json::object();
        j["$array"] = std::string(heskomvc::flavourName((*a)->flavour()));
        auto key = (*a)->keyName();
        j["$key"] = key ? Json(std::string(*key)) : Json(nullptr);
        j["$prototype"] = toJson((*a)->prototype());
        return j;
    }
    const auto& e = std::get<heskomvc::EnumMember>(value);
    Json j = Json::object();
    j["$enum"] = e.enumeration->name();
    j["$position"] = e.position;
    j["$name"] = std::string(e.name());
    return j;
}

Json toJson(const Record& record) {
    Json j = Json::object();
    j["$type"] = std::string(record.type());
    j["$flavour"] = std::string(heskomvc::flavourName(record.flavour()));
    for (const auto& f : record.fields()) j[std::string(f.key)] = toJson(f.value);
    return j;
}

int tree(const std::vector<std::string>& args) {
    if (args.size() != 1 || (args[0] != "sc" && args[0] != "cs")) {
        std::cerr << "usage: orvel tree sc|cs\n";
        return 2;
    }
    const auto& orvel = orvel::data::orvel();
    orvel::data::Tree t = args[0] == "sc" ? orvel.sc.new_() : orvel.cs.new_();
    std::cout << toJson(t.root()).dump(2) << "\n" << std::flush;
    if (!std::cout) {
        // A short write (full disk) must not pass for a complete tree.
        std::cerr << "orvel tree: cannot write the tree to stdout\n";
        return 1;
    }
    return 0;
}

orvel::cli::Register r("tree", "tree sc|cs    a fresh state (sc) or request (cs) tree as JSON",
                       tree);

}  // namespace
