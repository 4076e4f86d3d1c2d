// The structural scan on simdjson's public API: simdjson checks the UTF-8 of the input, and a
// scan of our own, 64 bytes at a time, finds what simdjson's first stage finds (the same
// positions, the same refusals). For builds on a simdjson whose internals we were not written
// against; slower than its first stage, and equal in what the fast reader makes of a file.
#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"
#include "detail/check.h"
#include "detail/file_data.h"
#include "detail/scan.h"

namespace orvel::designtables::detail {

struct StructuralScan::State {
    std::vector<std::uint32_t> positions;
};

StructuralScan::StructuralScan() : state_(std::make_unique<State>()) {}
StructuralScan::~StructuralScan() = default;

namespace {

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

// What the scan needs of 64 bytes, one bit a byte (bit i for byte i).
struct BlockBits {
    std::uint64_t quote = 0, backslash = 0, control = 0, op = 0, space = 0;
    bool operator==(const BlockBits&) const = default;
};

// A byte at a time, where no vector instructions are known; the debug build checks the
// vector form against it at every block.
[[maybe_unused]] BlockBits block_bits_bytewise(const char* p) noexcept {
    BlockBits b;
    for (int i = 0; i < 64; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (c == '"') b.quote |= bit;
        if (c == '\\') b.backslash |= bit;
        if (c < 0x20) b.control |= bit;
        if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',') b.op |= bit;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') b.space |= bit;
    }
    return b;
}

#if defined(__SSE2__)
// Sixteen bytes at a time, with the vector instructions every x86-64 machine has.
std::uint64_t bits16(__m128i eq) noexcept {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(eq));
}

BlockBits block_bits_sse2(const char* p) noexcept {
    BlockBits b;
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const __m128i open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
    const __m128i colon = _mm_set1_epi8(':'), comma = _mm_set1_epi8(',');
    const __m128i lower = _mm_set1_epi8(0x20), last_control = _mm_set1_epi8(0x1F);
    const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    for (int i = 0; i < 4; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        // '[' and ']' are '{' and '}' but for the bit 0x20; no other byte becomes them so.
        const __m128i folded = _mm_or_si128(x, lower);
        const __m128i op =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)),
                         _mm_or_si128(_mm_cmpeq_epi8(x, colon), _mm_cmpeq_epi8(x, comma)));
        const __m128i space =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lower), _mm_cmpeq_epi8(x, tab)),
                         _mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, last_control), x);
        const int at = 16 * i;
        b.quote |= bits16(_mm_cmpeq_epi8(x, quote)) << at;
        b.backslash |= bits16(_mm_cmpeq_epi8(x, backslash)) << at;
        b.control |= bits16(control) << at;
        b.op |= bits16(op) << at;
        b.space |= bits16(space) << at;
    }
    return b;
}

BlockBits block_bits(const char* p) noexcept {
    const BlockBits b = block_bits_sse2(p);
    DT_CHECK(b == block_bits_bytewise(p));
    return b;
}
#else
BlockBits block_bits(const char* p) noexcept {
    return block_bits_bytewise(p);
}
#endif

// Each bit the parity of the bits up to it: 1 from an opening quote up to its closing one.
std::uint64_t running_parity(std::uint64_t x) noexcept {
    for (int shift = 1; shift < 64; shift *= 2) x ^= x << shift;
    return x;
}

}  // namespace

// A 64-byte block at a time: which bytes are escaped, which quotes open and close texts,
// which bytes lie inside texts, and from those the positions. A backslash escapes the byte
// after it wherever it stands, as in simdjson's first stage: outside texts no valid file has
// one, and the run it stands in is refused by the reader. The bytes after `size` (the zero
// padding) are read with the last block and count for nothing.
bool StructuralScan::scan(const char* padded, std::size_t size) {
    positions_ = nullptr;
    count_ = 0;
    if (size >= UINT32_MAX - 2) return false;
    if (!simdjson::validate_utf8(padded, size)) return false;
    auto& out = state_->positions;
    // At most one position a byte, and the three after the last.
    if (out.size() < size + 3) out.resize(size + 3);
    std::uint32_t* next = out.data();
    std::uint64_t escape_carry = 0;  // the first byte of the block is escaped
    std::uint64_t text_carry = 0;    // all ones where the block starts inside a text
    std::uint64_t run_carry = 0;     // the byte before the block is part of a run
    std::uint64_t in_text = 0;
    for (std::size_t at = 0; at < size; at += 64) {
        const BlockBits b = block_bits(padded + at);
        const std::uint64_t valid =
            size - at >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (size - at)) - 1;
        // Escaped bytes: each backslash not itself escaped escapes the byte after it.
        std::uint64_t escaped = escape_carry;
        std::uint64_t escapes = b.backslash & ~escape_carry;
        escape_carry = 0;
        while (escapes != 0) {
            const std::uint64_t lowest = escapes & (~escapes + 1);
            const std::uint64_t target = lowest << 1;
            if (target == 0) escape_carry = 1;
            escaped |= target;
            escapes &= ~(lowest | target);
        }
        const std::uint64_t quote = b.quote & ~escaped;
        // From each opening quote up to its closing one, the opening one included.
        in_text = running_parity(quote) ^ text_carry;
        text_carry = static_cast<std::uint64_t>(-static_cast<std::int64_t>(in_text >> 63));
        // No control character inside a text, escaped or not.
        if ((b.control & in_text & valid) != 0) return false;
        const std::uint64_t text_tail = in_text ^ quote;  // inside, and the closing quote
        const std::uint64_t scalar = ~(b.op | b.space);
        const std::uint64_t run = scalar & ~quote;
        const std::uint64_t follows_run = run << 1 | run_carry;
        run_carry = run >> 63;
        // Every operator, and the first byte of every other run (a quote right after a run
        // opens a text but starts no position), outside texts.
        std::uint64_t found = (b.op | (scalar & ~follows_run)) & ~text_tail & valid;
        const auto base = static_cast<std::uint32_t>(at);
        while (found != 0) {
            *next++ = base + static_cast<std::uint32_t>(std::countr_zero(found));
            found &= found - 1;
        }
        if (size - at <= 64) {
            // A text still open at the last byte is not closed.
            if (((in_text >> (size - at - 1)) & 1) != 0) return false;
        }
    }
    const auto count = static_cast<std::uint32_t>(next - out.data());
    if (count == 0) return false;
    next[0] = static_cast<std::uint32_t>(size);
    next[1] = static_cast<std::uint32_t>(size);
    next[2] = 0;
    count_ = count;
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
