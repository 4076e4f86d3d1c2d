#pragma once
// The text metric of the headless engine. There is no font rasteriser here, so labels and
// rich text measure text with this fixed, documented rule, the same on every machine:
//
//   advance of one character = font size x factor, by the character's kind:
//     CJK     1.0    CJK ideographs, kana, hangul, CJK and full-width punctuation and forms
//                    (U+1100-11FF, U+2E80-A4CF, U+AC00-D7AF, U+F900-FAFF, U+FE30-FE4F,
//                     U+FF00-FF60, U+FFE0-FFE6)
//     Latin   0.625  ASCII letters and the Latin letters U+00C0-024F (but × and ÷)
//     digit   0.5    0-9
//     other   0.25   everything else (space, ASCII punctuation, symbols)
//   line height = 1.25 x the largest font size on the line (an image: its height, if larger)
//
// Text is UTF-8; a malformed byte counts as one "other" character. "\n" is a line break.
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace engine {

enum class CharKind { Cjk, Latin, Digit, Other };

CharKind charKind(char32_t c);
namespace detail {
// Advance factors of the ASCII characters, by their kind (a digit, a letter, anything else).
inline constexpr auto kAsciiAdvance = [] {
    struct Table {
        double factor[128];
    } t{};
    for (int c = 0; c < 128; ++c) {
        t.factor[c] = 0.25;
        if (c >= '0' && c <= '9') t.factor[c] = 0.5;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) t.factor[c] = 0.625;
    }
    return t;
}();
double wideAdvance(char32_t c, double fontSize);
}  // namespace detail
// Inline for ASCII and the main CJK block, which layouts measure a character at a time.
inline double charAdvance(char32_t c, double fontSize) {
    if (c < 0x80) return fontSize * detail::kAsciiAdvance.factor[c];
    if (c >= 0x2E80 && c <= 0xA4CF) return fontSize;  // CJK
    return detail::wideAdvance(c, fontSize);
}
inline double lineHeightFor(double fontSize) {
    return fontSize * 1.25;
}

// Code points of a UTF-8 text (malformed bytes become U+FFFD).
inline std::u32string decodeUtf8(std::string_view text) {
    return base::utf8::decode(text);
}
inline std::string encodeUtf8(std::u32string_view text) {
    return base::utf8::encode(text);
}

// Width of a text without line breaks.
double textWidth(std::string_view text, double fontSize);

// Size of a label's text: the widest line and 1.25 x size per line ("\n" separates lines).
struct TextExtent {
    double width = 0;
    double height = 0;
};
TextExtent measureText(std::string_view text, double fontSize);

}  // namespace engine
