/*
 * Estimates the size of text without loading a font. charKind sorts a code point into a class, and
 * wideAdvance turns that class into a fraction of the font size. textWidth adds up the advances of
 * a whole string in one pass, while measureText also splits at line feeds and returns the widest
 * line together with the total height.
 */
#include "engine/text_metrics.h"

#include <algorithm>

namespace engine {

CharKind charKind(char32_t c) {
    if (c >= U'0' && c <= U'9') return CharKind::Digit;
    // 0xD7 and 0xF7 are the multiplication and division signs, which sit among the accented
    // letters and fall through to Other.
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
        (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7))
        return CharKind::Latin;
    if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0xA4CF) ||
        (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
        (c >= 0xFFE0 && c <= 0xFFE6))
        return CharKind::Cjk;
    return CharKind::Other;
}

double detail::wideAdvance(char32_t c, double fontSize) {
    switch (charKind(c)) {
        case CharKind::Cjk:
            return fontSize;
        case CharKind::Latin:
            return fontSize * 0.625;
        case CharKind::Digit:
            return fontSize * 0.5;
        case CharKind::Other:
            break;
    }
    return fontSize * 0.25;
}

namespace {
// Calls fn with each code point of a text, a malformed byte as one U+FFFD (as decodeUtf8 reads
// it), without decoding the text into a string first.
template <class Fn>
void eachChar(std::string_view text, Fn&& fn) {
    for (std::size_t at = 0; at < text.size();) {
        const base::utf8::Char ch = base::utf8::step(text, at);
        fn(ch.code);
        at += ch.length;
    }
}
}  // namespace

double textWidth(std::string_view text, double fontSize) {
    double w = 0;
    eachChar(text, [&](char32_t c) { w += charAdvance(c, fontSize); });
    return w;
}

TextExtent measureText(std::string_view text, double fontSize) {
    TextExtent e;
    if (text.empty()) return e;
    double line = 0;
    // Counts from one, so n line feeds make n + 1 lines: "a\n" is two lines high.
    int lines = 1;
    eachChar(text, [&](char32_t c) {
        if (c == U'\n') {
            e.width = std::max(e.width, line);
            line = 0;
            ++lines;
            return;
        }
        line += charAdvance(c, fontSize);
    });
    // The last line has no line feed to close it, so its width is compared here.
    e.width = std::max(e.width, line);
    e.height = lines * lineHeightFor(fontSize);
    return e;
}

}  // namespace engine
