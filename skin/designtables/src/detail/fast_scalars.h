#pragma once
// The fast reader's scalar helpers: numbers, texts and key words. Each reads whole words where
// it can; that is safe because the fast reader's texts and numbers lie in the file's copy of
// its bytes, which ends with kPadding zero bytes, or in arena chunks, which end with slack.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "check.h"

namespace orvel::designtables::detail {

[[gnu::always_inline]] inline bool is_space(char c) noexcept {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
[[gnu::always_inline]] inline bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// ---------------------------------------------------------------------------------------------
// Key words

// Whether two texts have the same bytes. Keys are short: whole words beat a call to memcmp.
[[gnu::always_inline]] inline bool same_bytes(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n == 0) return true;
    if (n > 32 || std::endian::native != std::endian::little)
        return std::memcmp(a.data(), b.data(), n) == 0;
    std::uint64_t a0, b0;
    std::memcpy(&a0, a.data(), 8);
    std::memcpy(&b0, b.data(), 8);
    if (n <= 8) return ((a0 ^ b0) & (~std::uint64_t{0} >> (64 - 8 * n))) == 0;
    std::uint64_t a1, b1;  // the last eight bytes, overlapping the first
    std::memcpy(&a1, a.data() + n - 8, 8);
    std::memcpy(&b1, b.data() + n - 8, 8);
    if (n <= 16) return a0 == b0 && a1 == b1;
    // Up to 32 bytes: the first and the last sixteen, overlapping, all inside both texts.
    std::uint64_t a2, b2, a3, b3;
    std::memcpy(&a2, a.data() + 8, 8);
    std::memcpy(&b2, b.data() + 8, 8);
    std::memcpy(&a3, a.data() + n - 16, 8);
    std::memcpy(&b3, b.data() + n - 16, 8);
    return ((a0 ^ b0) | (a1 ^ b1) | (a2 ^ b2) | (a3 ^ b3)) == 0;
}

// The first eight bytes of a key, zero filled, as a number that sorts as they do.
inline std::uint64_t key_prefix(std::string_view key) noexcept {
    const std::size_t n = key.size();
    if (n == 0) return 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t w;
        std::memcpy(&w, key.data(), sizeof w);
        // Without a branch on the length: the sorting networks' inputs stay branch-free.
        const std::uint64_t keep = n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
        return __builtin_bswap64(w & keep);
    } else {
        std::uint64_t prefix = 0;
        for (std::size_t b = 0; b < 8; ++b)
            prefix = prefix << 8 | (b < n ? static_cast<unsigned char>(key[b]) : 0u);
        return prefix;
    }
}

// A plain key (no quote or backslash in it) of up to 15 bytes and its closing quote as one or
// two words (little-endian machines), to be matched in place: 1 for the first `mask` bytes of
// head, 2 for head and the eight bytes ending at the quote in tail; 0 compares the bytes.
struct KeyWords {
    std::uint8_t words = 0;
    std::uint64_t head = 0, tail = 0, mask = 0;
};

inline bool is_plain_key(std::string_view key) noexcept {
    for (char c : key)
        if (c == '"' || c == '\\') return false;
    return true;
}

// Built in registers: bytes stored and read back as a word would stall.
inline KeyWords key_words(std::string_view key, bool plain) noexcept {
    KeyWords kw;
    const std::size_t len = key.size();
    if (std::endian::native != std::endian::little || !plain || len >= 16) return kw;
    constexpr std::uint64_t kQuote = '"';
    std::uint64_t w = 0;
    if (len != 0) std::memcpy(&w, key.data(), sizeof w);
    if (len < 8) {
        kw.words = 1;
        kw.mask = ~std::uint64_t{0} >> (64 - 8 * (len + 1));  // the key and its quote
        kw.head = (len == 0 ? 0 : w & (~std::uint64_t{0} >> (64 - 8 * len))) | kQuote << (8 * len);
    } else {
        kw.words = 2;
        kw.head = w;
        std::uint64_t last;
        std::memcpy(&last, key.data() + len - 8, sizeof last);
        kw.tail = last >> 8 | kQuote << 56;  // the key's last seven bytes and its quote
    }
    return kw;
}

// Whether the bytes from `first` on are the key of `kw` (words 1 or 2) and its closing quote.
// A plain key and its closing quote cannot be matched by bytes that hold an escape, and no
// escape can end the text early: where they match, that quote closes the text.
[[gnu::always_inline]] inline bool matches_key_words(const char* first, std::size_t len,
                                                     const KeyWords& kw) noexcept {
    std::uint64_t w;
    std::memcpy(&w, first, sizeof w);
    if (kw.words == 1) return (w & kw.mask) == kw.head;
    std::uint64_t t;
    std::memcpy(&t, first + len - 7, sizeof t);
    return w == kw.head && t == kw.tail;
}

// ---------------------------------------------------------------------------------------------
// Texts

// The first quote or backslash from p on, eight bytes at a time: the scan found the text
// closed, and the padding makes reading past its end safe.
inline const char* find_quote_or_backslash(const char* p) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull;
        constexpr std::uint64_t kHighs = 0x8080808080808080ull;
        for (;; p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);
            const std::uint64_t q = w ^ (kOnes * '"');
            const std::uint64_t b = w ^ (kOnes * '\\');
            // The lowest flagged byte is always a true match.
            const std::uint64_t hit = (((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHighs;
            if (hit != 0) return p + std::countr_zero(hit) / 8;
        }
    } else {
        while (*p != '"' && *p != '\\') ++p;
        return p;
    }
}

// ---------------------------------------------------------------------------------------------
// Numbers

inline constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
inline constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Which of eight bytes are no digit: a byte is a digit where its high half is 3 and stays 3
// with 6 added; a carry out of a byte only disturbs the bytes after it.
[[gnu::always_inline]] inline std::uint64_t non_digits(std::uint64_t w) noexcept {
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThrees = 0x3030303030303030ull;
    return ((w & kHigh) ^ kThrees) | (((w + 0x0606060606060606ull) & kHigh) ^ kThrees);
}

// How many of the eight bytes from p on are digits before the first other byte.
inline int leading_digits(const char* p) noexcept {
    if constexpr (std::endian::native != std::endian::little) {
        int n = 0;
        while (n < 8 && is_digit(p[n])) ++n;
        return n;
    } else {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        const std::uint64_t bad = non_digits(w);
        return bad == 0 ? 8 : std::countr_zero(bad) / 8;
    }
}

// The value of the first len (1 to 8) digits from p on, eight at a time as simdjson does.
inline std::uint64_t eight_digits(const char* p, int len) noexcept {
    DT_CHECK(len >= 1 && len <= 8);
    if constexpr (std::endian::native != std::endian::little) {
        std::uint64_t v = 0;
        for (int i = 0; i < len; ++i) v = v * 10 + static_cast<std::uint64_t>(p[i] - '0');
        return v;
    } else {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        // Digits less '0', the first len moved to the top: zeros lead.
        w = (w - 0x3030303030303030ull) << (8 * (8 - len));
        w = w * 10 + (w >> 8);
        constexpr std::uint64_t kMask = 0x000000FF000000FFull;
        constexpr std::uint64_t kMul1 = 100 + (1000000ull << 32);
        constexpr std::uint64_t kMul2 = 1 + (10000ull << 32);
        return (((w & kMask) * kMul1) + (((w >> 16) & kMask) * kMul2)) >> 32;
    }
}

// A whole number written without fraction or exponent beyond 2^53 (of up to 19 digits), where
// a real holds it exactly (see fast_reader.cpp). Rare, and kept out of the reader's walk.
bool large_whole(std::uint64_t v, bool negative, double& out) noexcept;

// The number from `first` up to the next structural position `next`, by JSON's grammar and
// the reference reader's rules: a number whose value is whole is taken only where a 64-bit
// real holds it exactly, however it is written. False where the reference is left to decide
// (a fault, or a whole number beyond 2^53 written with a fraction or exponent, or of more
// than 19 digits).
[[gnu::always_inline]] inline bool read_number(const char* first, const char* next,
                                               double& out) noexcept {
    const char* p = first;
    const bool negative = *p == '-';
    if (negative) ++p;
    if constexpr (std::endian::native == std::endian::little) {
        // The usual number: up to eight digits right before the next structural position.
        // Its length is known from that position, so the digits are checked and read at
        // once, without first counting them.
        const auto span = static_cast<std::size_t>(next - p);
        // One digit, the commonest number of all (positions, kinds, flags, small counts).
        if (span == 1) {
            const int d = static_cast<unsigned char>(*p) - '0';
            if (static_cast<unsigned>(d) < 10) {
                out = static_cast<double>(negative ? -d : d);
                return true;
            }
        }
        if (span - 1 < 8) {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);  // inside the padded bytes
            const std::uint64_t bad = non_digits(w) & (~std::uint64_t{0} >> (64 - 8 * span));
            if (bad == 0 && (*p != '0' || span == 1)) {
                const auto v = static_cast<std::int64_t>(eight_digits(p, static_cast<int>(span)));
                out = static_cast<double>(negative ? -v : v);
                return true;
            }
        }
    }
    const char* digits = p;
    // A leading 0 stands alone; one branch for both, since 0 and other values mix.
    const int len = leading_digits(p);
    if (len == 0 || (*p == '0' && len > 1)) return false;
    std::uint64_t v = eight_digits(p, len);
    p += len;
    if (len == 8)
        while (is_digit(*p) && p - digits < 20) v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
    if (p - digits > 19) return false;
    if (*p != '.' && *p != 'e' && *p != 'E') {
        if (p != next) {
            while (is_space(*p)) ++p;
            if (p != next) return false;
        }
        // Up to 2^53 every whole number is exact.
        if (v <= kExact) {
            out = static_cast<double>(negative ? -static_cast<std::int64_t>(v)
                                               : static_cast<std::int64_t>(v));
            return true;
        }
        return large_whole(v, negative, out);
    }
    const char* end = next;
    while (end > p && is_space(end[-1])) --end;
    // A fraction short enough for the mantissa to stay exact is one division by an exact
    // power of ten, which rounds correctly (0.1, 0.12497); others go to from_chars.
    std::uint64_t mantissa = v;
    int scale = 0;
    bool exact = true;
    if (*p == '.') {
        const char* f = ++p;
        while (p < end && is_digit(*p)) {
            if (mantissa < kExact / 10) {
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
                ++scale;
            } else {
                exact = false;
            }
            ++p;
        }
        if (p == f) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        exact = false;
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* e = p;
        while (p < end && is_digit(*p)) ++p;
        if (p == e) return false;
    }
    if (p != end) return false;
    if (exact && scale <= 22) {
        const double d = static_cast<double>(mantissa) / kPowersOfTen[scale];
        out = negative ? -d : d;
        return true;
    }
    double d = 0;
    auto [stop, ec] = std::from_chars(first, end, d);
    if (ec != std::errc() || stop != end || !std::isfinite(d)) return false;
    // Every real from 2^53 up is whole: whether the number written is whole too, and so must
    // be exact, the reference decides.
    if (std::fabs(d) >= static_cast<double>(kExact)) return false;
    out = d;
    return true;
}

}  // namespace orvel::designtables::detail
