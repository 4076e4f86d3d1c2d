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
Char at(std::string_view text, std::size_t pos);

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
