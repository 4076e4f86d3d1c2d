/*
 * Copies a value tree into a JSON tree by recursion, depth following the nesting.
 */
#include "designtables/json.h"

namespace orvel::designtables {

// A number with a whole form becomes a JSON integer, so 3 prints as 3, not 3.0.
nlohmann::json to_json(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Number:
            if (auto w = v.whole()) return *w;
            return v.as_number();
        case Value::Kind::Text:
            return std::string(v.as_text());
        case Value::Kind::List: {
            auto out = nlohmann::json::array();
            for (const auto& item : v.as_list()) out.push_back(to_json(item));
            return out;
        }
        // Assigning through the key means a repeated key would keep its last value.
        case Value::Kind::Map: {
            auto out = nlohmann::json::object();
            for (const auto& m : v.as_map()) out[std::string(m.key)] = to_json(m.value);
            return out;
        }
    }
    // Reached only by a kind outside the four cases, which becomes JSON null.
    return nullptr;
}

}  // namespace orvel::designtables
