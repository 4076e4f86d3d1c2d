// `orvel tree sc|cs`: a fresh state or request tree as JSON on stdout.
#include <cmath>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "command.h"
#include "orvel_data.h"

namespace {

using heskomvc::Array;
using heskomvc::Record;
using Json = nlohmann::ordered_json;

// Declared ahead because the two overloads call each other: a value may hold a record, and a
// record's fields hold values. The recursion ends only where the tree does, so the tree must have
// no loops.
Json toJson(const Record& record);

Json toJson(const heskomvc::Value& value) {
    // Below 9e15 a whole double converts to long long exactly: 3.0 prints as 3, while 0.5 stays
    // 0.5. NaN fails the first test and infinity the second, so neither reaches the cast.
    if (const auto* n = std::get_if<double>(&value)) {
        // Whole numbers print as integers ("1", not "1.0").
        if (std::trunc(*n) == *n && std::fabs(*n) < 9.0e15) return Json(static_cast<long long>(*n));
        return Json(*n);
    }
    if (const auto* t = std::get_if<std::string_view>(&value)) return Json(std::string(*t));
    if (const auto* r = std::get_if<Record*>(&value)) return toJson(**r);
    // An array shows the prototype of its elements and not the elements, with null for $key when
    // it has no key name.
    if (const auto* a = std::get_if<Array*>(&value)) {
        Json j = Json::object();
        j["$array"] = std::string(heskomvc::flavourName((*a)->flavour()));
        auto key = (*a)->keyName();
        j["$key"] = key ? Json(std::string(*key)) : Json(nullptr);
        j["$prototype"] = toJson((*a)->prototype());
        return j;
    }
    // The last alternative left; std::get throws if the value holds something else.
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

int tree(const std::string& kind) {
    if (kind.empty()) throw orvel::cli::UsageError("a tree is needed: sc (state) or cs (request)");
    const auto& orvel = orvel::data::orvel();
    // The parser lets through sc and cs, so whatever is not sc here is cs.
    orvel::data::Tree t = kind == "sc" ? orvel.sc.new_() : orvel.cs.new_();
    std::cout << toJson(t.root()).dump(2) << "\n";
    return orvel::cli::flushStdout("tree") ? 0 : 1;
}

orvel::cli::Register r("tree", "a fresh state (sc) or request (cs) tree as JSON",
                       [](CLI::App& app) -> orvel::cli::Runner {
                           auto kind = std::make_shared<std::string>();
                           app.add_option("TREE", *kind, "sc: the state tree, cs: the request tree")
                               ->type_name("")
                               ->check(orvel::cli::oneOf({"sc", "cs"}));
                           return [kind] { return tree(*kind); };
                       });

}  // namespace
