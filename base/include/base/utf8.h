#pragma once
// The one UTF-8 decoder: text metrics, messages that quote outside text, the formula reader and
// the JSON reader's columns all step through text with it.
#include <cstddef>
#include <string>
#include <string_view>

namespace base::utf8 {

// The character at a place of a text and how many bytes it takes. `length` is 0 when the bytes
// there are no whole, well-formed character: a stray continuation byte, a cut sequence, an
// overlong form, a surrogate or a code point past U+10FFFF.
struct Char {
    char32_t code = 0;
    std::size_t length = 0;
};
// Inline, with each length spelled out: layouts and readers step through text a character at
// a time.
inline Char at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return {};
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    const std::size_t left = text.size() - pos;
    const char32_t lead = p[0];
    if (lead < 0x80) return {lead, 1};
    auto follows = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
    auto low = [&](std::size_t i) { return static_cast<char32_t>(p[i] & 0x3F); };
    // The shortest form only: the same character must not pass in two spellings.
    if ((lead & 0xE0) == 0xC0) {
        if (!follows(1)) return {};
        const char32_t c = (lead & 0x1F) << 6 | low(1);
        return c < 0x80 ? Char{} : Char{c, 2};
    }
    if ((lead & 0xF0) == 0xE0) {
        if (!follows(1) || !follows(2)) return {};
        const char32_t c = (lead & 0x0F) << 12 | low(1) << 6 | low(2);
        return c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) ? Char{} : Char{c, 3};
    }
    if ((lead & 0xF8) == 0xF0) {
        if (!follows(1) || !follows(2) || !follows(3)) return {};
        const char32_t c = (lead & 0x07) << 18 | low(1) << 12 | low(2) << 6 | low(3);
        return c < 0x10000 || c > 0x10FFFF ? Char{} : Char{c, 4};
    }
    return {};
}

// The character a reader takes at `pos`, inside the text: as at(), but a byte that starts no
// well-formed character stands alone for one U+FFFD. Its length is never 0, so stepping by it
// goes through any text.
inline Char step(std::string_view text, std::size_t pos) {
    const Char c = at(text, pos);
    return c.length ? c : Char{0xFFFD, 1};
}

// Code points of a text; every byte that starts no well-formed character becomes U+FFFD.
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view text);

// The longest start of `text` of at most `bytes` bytes that ends between whole characters.
std::string_view cut(std::string_view text, std::size_t bytes);

// Characters of a text (a malformed byte counts as one).
std::size_t count(std::string_view text);

}  // namespace base::utf8
