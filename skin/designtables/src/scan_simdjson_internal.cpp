// The structural scan on simdjson's own first stage: its internal parser interface, which
// simdjson does not promise to keep from one version to the next. This file is the only one
// that touches it; the build checks the version it was written for and otherwise takes the
// adapter on the public API (scan_simdjson_public.cpp).
#include <simdjson.h>

#include <algorithm>

#include "detail/file_data.h"
#include "detail/scan.h"

static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3 && simdjson::SIMDJSON_VERSION_MINOR == 0 &&
                  simdjson::SIMDJSON_VERSION_REVISION == 1,
              "written for simdjson 3.0.1: configure with ORVEL_SIMDJSON_PUBLIC_API=ON");
static_assert(orvel::designtables::detail::kPadding >= simdjson::SIMDJSON_PADDING);

namespace orvel::designtables::detail {

struct StructuralScan::State {
    std::unique_ptr<simdjson::internal::dom_parser_implementation> parser;
};

StructuralScan::StructuralScan() : state_(std::make_unique<State>()) {}
StructuralScan::~StructuralScan() = default;

bool StructuralScan::scan(const char* padded, std::size_t size) {
    positions_ = nullptr;
    count_ = 0;
    auto& parser = state_->parser;
    if (size >= simdjson::SIMDJSON_MAXSIZE_BYTES) return false;
    // Grown to the largest input, as simdjson's own parser does.
    const std::size_t capacity = std::max<std::size_t>(size, 4096);
    if (!parser) {
        if (simdjson::get_active_implementation()->create_dom_parser_implementation(
                capacity, simdjson::DEFAULT_MAX_DEPTH, parser) != simdjson::SUCCESS) {
            parser.reset();
            return false;
        }
    } else if (parser->capacity() < size && parser->set_capacity(capacity) != simdjson::SUCCESS) {
        parser.reset();
        return false;
    }
    if (parser->stage1(reinterpret_cast<const std::uint8_t*>(padded), size,
                       simdjson::stage1_mode::regular) != simdjson::SUCCESS)
        return false;
    positions_ = parser->structural_indexes.get();
    count_ = parser->n_structural_indexes;
    return true;
}

char* StructuralScan::unescape(const char* first, char* dst) const {
    auto* end = state_->parser->parse_string(reinterpret_cast<const std::uint8_t*>(first),
                                             reinterpret_cast<std::uint8_t*>(dst));
    return end == nullptr ? nullptr : reinterpret_cast<char*>(end);
}

const char* StructuralScan::adapter() noexcept {
    return "simdjson internal";
}

}  // namespace orvel::designtables::detail
