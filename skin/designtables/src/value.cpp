// Values: two plain words each, views into the memory of the file they come from.
#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "designtables/designtables.h"
#include "detail/file_data.h"

namespace orvel::designtables {

Value Value::number(double d) noexcept {
    return {Kind::Number, 0, std::bit_cast<std::uint64_t>(d)};
}
Value Value::text(const char* data, std::uint32_t size) noexcept {
    return {Kind::Text, size, reinterpret_cast<std::uintptr_t>(data)};
}
Value Value::list(const Value* items, std::uint32_t size) noexcept {
    return {Kind::List, size, reinterpret_cast<std::uintptr_t>(items)};
}
Value Value::map(const Member* members, std::uint32_t size) noexcept {
    return {Kind::Map, size, reinterpret_cast<std::uintptr_t>(members)};
}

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

[[noreturn]] void wrong_kind(Value::Kind have, const char* want) {
    throw TypeError(fmt::format("expected {} but the value is {}", want, kind_name(have)));
}
}  // namespace

std::optional<std::int64_t> Value::whole() const noexcept {
    if (!is_number()) return std::nullopt;
    return detail::to_whole(std::bit_cast<double>(word_));
}
double Value::as_number() const {
    if (!is_number()) wrong_kind(kind(), "a number");
    return std::bit_cast<double>(word_);
}
std::string_view Value::as_text() const {
    if (!is_text()) wrong_kind(kind(), "a text");
    return {reinterpret_cast<const char*>(static_cast<std::uintptr_t>(word_)), size_bits()};
}
std::span<const Value> Value::as_list() const {
    if (!is_list()) wrong_kind(kind(), "a list");
    return {reinterpret_cast<const Value*>(static_cast<std::uintptr_t>(word_)), size_bits()};
}
std::span<const Member> Value::as_map() const {
    if (!is_map()) wrong_kind(kind(), "a map");
    return {reinterpret_cast<const Member*>(static_cast<std::uintptr_t>(word_)), size_bits()};
}

const Value* Value::find(std::string_view key) const noexcept {
    if (!is_map()) return nullptr;
    const auto* first = reinterpret_cast<const Member*>(static_cast<std::uintptr_t>(word_));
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
