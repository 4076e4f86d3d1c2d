// The structural scan on simdjson's public API: simdjson checks the UTF-8 of the input, and a
// scan of our own, a byte at a time, finds what simdjson's first stage finds (the same
// positions, the same refusals). For builds on a simdjson whose internals we were not written
// against; slower than its first stage, and equal in what the fast reader makes of a file.
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "detail/file_data.h"
#include "detail/scan.h"

namespace orvel::designtables::detail {

struct StructuralScan::State {
    std::vector<std::uint32_t> positions;
};

StructuralScan::StructuralScan() : state_(std::make_unique<State>()) {}
StructuralScan::~StructuralScan() = default;

namespace {

enum class Byte : std::uint8_t { Other, Space, Operator, Quote };

constexpr std::array<Byte, 256> kBytes = [] {
    std::array<Byte, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] = Byte::Space;
    for (unsigned char c : {'{', '}', '[', ']', ':', ','}) t[c] = Byte::Operator;
    t['"'] = Byte::Quote;
    return t;
}();

int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits after "\u", or -1.
long hex4(const char* p) noexcept {
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hex_digit(p[i]);
        if (d < 0) return -1;
        v = v << 4 | d;
    }
    return v;
}

}  // namespace

bool StructuralScan::scan(const char* padded, std::size_t size) {
    positions_ = nullptr;
    count_ = 0;
    if (size >= UINT32_MAX - 2) return false;
    if (!simdjson::validate_utf8(padded, size)) return false;
    auto& out = state_->positions;
    out.clear();
    bool in_text = false;
    bool after_other = false;  // the byte before was part of a run outside texts
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(padded[i]);
        if (in_text) {
            if (c == '\\') {
                // The escaped byte is inside the text too, and no control character either.
                if (++i == size) return false;
                if (static_cast<unsigned char>(padded[i]) < 0x20) return false;
            } else if (c == '"') {
                in_text = false;
            } else if (c < 0x20) {
                return false;
            }
            continue;
        }
        switch (kBytes[c]) {
            case Byte::Operator:
                out.push_back(static_cast<std::uint32_t>(i));
                after_other = false;
                break;
            case Byte::Space:
                after_other = false;
                break;
            case Byte::Quote:
                // A quote right after a run opens a text but starts no position.
                if (!after_other) out.push_back(static_cast<std::uint32_t>(i));
                in_text = true;
                after_other = false;
                break;
            case Byte::Other:
                if (!after_other) out.push_back(static_cast<std::uint32_t>(i));
                after_other = true;
                break;
        }
    }
    if (in_text || out.empty()) return false;
    count_ = static_cast<std::uint32_t>(out.size());
    out.push_back(static_cast<std::uint32_t>(size));
    out.push_back(static_cast<std::uint32_t>(size));
    out.push_back(0);
    positions_ = out.data();
    return true;
}

char* StructuralScan::unescape(const char* first, char* dst) const {
    const char* p = first;
    for (;;) {
        const char c = *p;
        if (c == '"') return dst;
        if (c != '\\') {
            *dst++ = c;
            ++p;
            continue;
        }
        switch (p[1]) {
            case '"':
            case '\\':
            case '/':
                *dst++ = p[1];
                break;
            case 'b':
                *dst++ = '\b';
                break;
            case 'f':
                *dst++ = '\f';
                break;
            case 'n':
                *dst++ = '\n';
                break;
            case 'r':
                *dst++ = '\r';
                break;
            case 't':
                *dst++ = '\t';
                break;
            case 'u': {
                long cp = hex4(p + 2);
                if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return nullptr;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate takes the low one that must follow.
                    if (p[6] != '\\' || p[7] != 'u') return nullptr;
                    const long low = hex4(p + 8);
                    if (low < 0xDC00 || low > 0xDFFF) return nullptr;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    p += 6;
                }
                const char32_t code = static_cast<char32_t>(cp);
                const std::string bytes = base::utf8::encode({&code, 1});
                dst = std::copy(bytes.begin(), bytes.end(), dst);
                p += 6;
                continue;
            }
            default:
                return nullptr;
        }
        p += 2;
    }
}

const char* StructuralScan::adapter() noexcept {
    return "simdjson public";
}

}  // namespace orvel::designtables::detail
