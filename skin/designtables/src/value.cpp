// Values: two plain words each, views into the memory of the file they come from.
#include <fmt/format.h>

#include <algorithm>

#include "designtables/designtables.h"

namespace orvel::designtables {

namespace {
const char* kind_name(Value::Kind k) {
    switch (k) {
        case Value::Kind::Number:
            return "a number";
        case Value::Kind::Text:
            return "a text";
        case Value::Kind::List:
            return "a list";
        case Value::Kind::Map:
            return "a map";
    }
    return "?";
}

}  // namespace

void Value::wrong_kind(const char* want) const {
    throw TypeError(fmt::format("expected {} but the value is {}", want, kind_name(kind())));
}

const Value* Value::find(std::string_view key) const noexcept {
    if (!is_map()) return nullptr;
    const Member* first = pointer<Member>();
    const Member* last = first + size_bits();
    if (size_bits() <= 16) {
        // The first bytes tell most keys apart without a call to memcmp.
        const char lead = key.empty() ? '\0' : key[0];
        for (const Member* m = first; m != last; ++m)
            if (m->key.size() == key.size() && (key.empty() || m->key[0] == lead) && m->key == key)
                return &m->value;
        return nullptr;
    }
    const Member* it = std::lower_bound(
        first, last, key, [](const Member& m, std::string_view k) { return m.key < k; });
    return it != last && it->key == key ? &it->value : nullptr;
}

}  // namespace orvel::designtables
