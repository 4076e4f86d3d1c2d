/*
 * Converts between UTF-8 and code points, and cuts or counts text by whole characters, holding no
 * state. Decoding, cutting and counting all rest on the header's decoder and advance at least one
 * byte a round, so malformed input still ends.
 */
#include "base/utf8.h"

namespace base::utf8 {

std::u32string decode(std::string_view text) {
    std::u32string out;
    // Each character takes at least one byte, so the byte count is room enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Char c = step(text, i);
        out.push_back(c.code);
        i += c.length;
    }
    return out;
}

// Values are not checked: a surrogate becomes three bytes that at() refuses.
std::string encode(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // U+00E9 gives 0xC3 0xA9: the top bits, then the low six.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string_view cut(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = 0;
    for (std::size_t i = 0; i < bytes;) {
        // Looks past the limit, so a straddling character is not taken for malformed bytes: "ab中"
        // cut at 4 stops at 2, since 2 + 3 > 4.
        const std::size_t n = at(text, i).length;
        if (n == 0) {
            ++i;  // a malformed byte stands alone
        } else if (i + n > bytes) {
            break;
        } else {
            i += n;
        }
        end = i;
    }
    return text.substr(0, end);
}

std::size_t count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) i += step(text, i).length;
    return n;
}

}  // namespace base::utf8
