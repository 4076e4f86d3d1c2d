#include "engine/text_metrics.h"

#include <algorithm>

namespace engine {

CharKind charKind(char32_t c) {
    if (c >= U'0' && c <= U'9') return CharKind::Digit;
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

double charAdvance(char32_t c, double fontSize) {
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

double lineHeightFor(double fontSize) {
    return fontSize * 1.25;
}

std::u32string decodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            unsigned char cb = static_cast<unsigned char>(s[i + k]);
            if ((cb >> 6) != 2) ok = false;
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += len;
    }
    return out;
}

std::string encodeUtf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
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

double textWidth(std::string_view text, double fontSize) {
    double w = 0;
    for (char32_t c : decodeUtf8(text)) w += charAdvance(c, fontSize);
    return w;
}

TextExtent measureText(std::string_view text, double fontSize) {
    TextExtent e;
    if (text.empty()) return e;
    double line = 0;
    int lines = 1;
    for (char32_t c : decodeUtf8(text)) {
        if (c == U'\n') {
            e.width = std::max(e.width, line);
            line = 0;
            ++lines;
            continue;
        }
        line += charAdvance(c, fontSize);
    }
    e.width = std::max(e.width, line);
    e.height = lines * lineHeightFor(fontSize);
    return e;
}

}  // namespace engine
