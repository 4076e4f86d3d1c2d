// The reader of outside JSON, the id parser and the UTF-8 decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/ids.h"
#include "base/json_reader.h"
#include "base/utf8.h"

namespace {

using base::json;

std::string nested(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// Each fault of a text by the message it gets: the input, the place and our own words.
TEST(JsonReader, RefusesEachFaultNamingItsPlace) {
    struct Case {
        std::string text;
        std::string says;  // "" when the text is read
    };
    const std::vector<Case> cases = {
        {nested(64), ""},
        {"[" + nested(63) + ",{\"a\":" + nested(62) + "}]", ""},
        {nested(65), "in: line 1, column 65: arrays and objects nested deeper than 64 levels"},
        {"{\"a\":" + nested(64) + "}", "in: line 1, column 69: arrays and objects nested deeper than 64 levels"},
        {"[\"[[[[\"," + nested(63) + "]", ""},  // brackets inside a string are no levels
        // An escaped quote does not end the string: the bracket after it is no level.
        {"[\"\\\"]\"," + nested(64) + "]", "in: line 1, column 71: arrays and objects nested deeper than 64 levels"},
        // A byte outside a string is quoted as it stands, a control byte by its code.
        {"[~]", "in: line 1, column 2: unexpected '~'"},
        {"[\x7F]", "in: line 1, column 2: unexpected '\\x7F'"},
        {"[\x1F]", "in: line 1, column 2: unexpected '\\x1F'"},
        // A long number is quoted by its first 40 bytes.
        {"[1" + std::string(35, '0') + "e400]",
         "in: line 1, column 2: the number '1" + std::string(35, '0') + "e400' lies outside the range of a double"},
        {"[1" + std::string(36, '0') + "e400]",
         "in: line 1, column 2: the number '1" + std::string(36, '0') + "e40...' lies outside the range of a double"},
        {"{\"a\": 1}\n\t ", ""},
        {"{\"a\": 1} {}", "in: line 1, column 10: only whitespace may follow the value"},
        {"[1]\n\n  ]", "in: line 3, column 3: only whitespace may follow the value"},
        {std::string("[1]\0[2]", 7), "in: line 1, column 4: a NUL byte (only whitespace may follow the value)"},
        {std::string("[1,\0 2]", 7), "in: line 1, column 4: a NUL byte"},
        {std::string("\0", 1), "in: line 1, column 1: a NUL byte"},
        {"[1e400]", "in: line 1, column 2: the number '1e400' lies outside the range of a double"},
        {"[\n-1e309]", "in: line 2, column 1: the number '-1e309' lies outside the range of a double"},
        {"[1.7976931348623157e308, 1e-400, 18446744073709551616]", ""},
        {"[1,", "in: line 1, column 4: the text ends inside the value"},
        {"{\"a\": \"b", "in: line 1, column 9: the text ends inside a string"},
        {"", "in: line 1, column 1: no value"},
        {" \n ", "in: line 2, column 2: no value"},
        {"\t\r\n", "in: line 2, column 1: no value"},
        {"[1,]", "in: line 1, column 4: unexpected ']'"},
        {"{\"文字\": 1 2}", "in: line 1, column 10: unexpected '2'"},  // columns count characters
        {"[tru]", "in: line 1, column 5: unexpected ']'"},
        {"[\"a\tb\"]", "in: line 1, column 4: a control character inside a string"},
        {"[\"\xC0\xAF\"]", "in: line 1, column 3: a string that is no well-formed UTF-8"},
        {"[\"\\q\"]", "in: line 1, column 4: a malformed escape inside a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        try {
            base::readJson(c.text, "in", 1000);
            EXPECT_EQ(c.says, "");
        } catch (const base::JsonError& e) {
            EXPECT_EQ(e.what(), c.says);
        }
    }
    // The size bound is the caller's: one byte more than it is refused before parsing.
    EXPECT_THROW(base::readJson(std::string(101, ' ') + "1", "in", 101), base::JsonError);
    EXPECT_NO_THROW(base::readJson(std::string(100, ' ') + "1", "in", 101));
}

// Deep or wide inputs cost time and memory in step with their size: a text of 400,000 empty
// objects or one nested a million levels is read or refused at once, never by recursing.
TEST(JsonReader, WideAndDeepInputsAreReadWithoutRescanningOrRecursing) {
    std::string wide = "[";
    for (int i = 0; i < 400000; ++i) wide += i ? ",{}" : "{}";
    wide += "]";
    EXPECT_EQ(base::readJson(wide, "wide", 16 << 20).size(), 400000u);
    try {
        base::readJson(nested(1000000), "deep", 16 << 20);
        ADD_FAILURE() << "no error";
    } catch (const base::JsonError& e) {
        EXPECT_EQ(e.line(), 1u);
        EXPECT_EQ(e.column(), 65u);
    }
}

// A taker sees each value at its depth with its path, and what it takes is left out of the
// document; a member given twice opens twice.
TEST(JsonReader, TakerIsOfferedEachValueAtItsDepth) {
    struct Taker : base::JsonTaker {
        std::vector<std::string> seen;
        void open(std::span<const base::JsonStep> path) override {
            seen.push_back("open " + shown(path));
        }
        bool take(std::span<const base::JsonStep> path, json& value) override {
            seen.push_back(shown(path) + " " + value.dump());
            return value.is_array() || value == json(2);
        }
        static std::string shown(std::span<const base::JsonStep> path) {
            std::string out;
            for (const auto& s : path) {
                out += s.member ? "." + std::string(s.key) : "[" + std::to_string(s.index) + "]";
            }
            return out;
        }
    };
    Taker t;
    const json doc = base::readJson(
        R"({"a": [1, 2, [3, [4]], {"k": 5}], "b": {"x": [6], "y": 7}, "a": [8], "c": 9})", "in",
        1000, 2, t);
    EXPECT_EQ(doc, (json{{"a", {8}}, {"b", {{"y", 7}}}, {"c", 9}}));
    EXPECT_EQ(t.seen, (std::vector<std::string>{
                          "open .a", ".a[0] 1", ".a[1] 2", ".a[2] [3,[4]]", ".a[3] {\"k\":5}",
                          "open .b", ".b.x [6]", ".b.y 7", "open .a", ".a[0] 8"}));
    // The rules hold: a value offered before a fault does not make the text good.
    Taker late;
    EXPECT_THROW(base::readJson(R"({"a": [1, 2]} x)", "in", 1000, 1, late), base::JsonError);
    EXPECT_EQ(late.seen, (std::vector<std::string>{"open ", ".a [1,2]"}));
    Taker deep;
    EXPECT_THROW(base::readJson("[" + nested(64) + "]", "in", 1000, 1, deep), base::JsonError);
}

TEST(JsonReader, FileSizeIsCheckedBeforeReading) {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / ("orvel_reader_" + std::to_string(::getpid()));
    std::ofstream(file) << "{\"a\": [1, 2]}   ";
    EXPECT_EQ(base::readJsonFile(file, "f.json", 16), (json{{"a", {1, 2}}}));
    try {
        base::readJsonFile(file, "f.json", 15);
        ADD_FAILURE() << "no error";
    } catch (const base::JsonError& e) {
        EXPECT_EQ(std::string(e.what()), "f.json: larger than 15 bytes (16 bytes)");
    }
    fs::remove(file);
    // What cannot be read is named for what it is.
    const std::pair<fs::path, std::string> unread[] = {
        {file, "f: cannot be opened (no such file)"},
        {fs::temp_directory_path(), "f: cannot be read (not a file)"},
    };
    for (const auto& [path, says] : unread) {
        try {
            base::readJsonFile(path, "f", 4096);
            ADD_FAILURE() << path;
        } catch (const base::JsonError& e) {
            EXPECT_EQ(std::string(e.what()), says) << path;
        }
    }
    // A file longer than its size says (as the kernel's own files are) is refused, never cut
    // to the size it gave, and the refusal says so rather than give figures it lacks.
    try {
        base::readFileBounded("/proc/self/status", "f", 4096);
        ADD_FAILURE() << "no error";
    } catch (const base::JsonError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "f: cannot be read (it holds more than the 0 bytes its size gave)");
    }
}

// A stream is read up to its bound and refused one byte past it, however its reads fall.
TEST(JsonReader, StreamSizeIsCheckedAsItIsRead) {
    for (const std::size_t bound : {0u, 16u, 65536u, 65537u}) {
        SCOPED_TRACE(bound);
        std::istringstream exact(std::string(bound, 'x'));
        EXPECT_EQ(base::readStreamBounded(exact, "in", bound), std::string(bound, 'x'));
        std::istringstream over(std::string(bound + 1, 'x'));
        try {
            base::readStreamBounded(over, "in", bound);
            ADD_FAILURE() << "no error";
        } catch (const base::JsonError& e) {
            EXPECT_EQ(std::string(e.what()), "in: larger than " + std::to_string(bound) + " bytes (" +
                                                 std::to_string(bound + 1) + " bytes)");
        }
    }
}

// A number that must be exact is refused past 2^53 - 1 however it is written.
TEST(ExactWhole, HoldsWholeNumbersUpToTwoToTheFiftyThreeLessOne) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"-0.0", 0},
        {"9007199254740991", 9007199254740991},
        {"9007199254740991.0", 9007199254740991},
        {"-9007199254740991", -9007199254740991},
        {"9007199254740992", std::nullopt},
        {"9007199254740993", std::nullopt},
        {"9007199254740993.0", std::nullopt},
        {"-9007199254740993", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"1e300", std::nullopt},
        {"1.5", std::nullopt},
        {"\"7\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::exactWhole(base::readJson(c.text, "n", 64)), c.value) << c.text;
    }
}

// One spelling per id: the keys a table, a script or a reply may name ids with.
TEST(ParseId, TakesPlainDecimalWholeNumbersOnly) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> id;
    };
    const Case cases[] = {
        {"0", 0},
        {"7", 7},
        {"101", 101},
        {"-3", -3},
        {"9007199254740991", 9007199254740991},
        {"-9007199254740991", -9007199254740991},
        {"9007199254740992", std::nullopt},
        {"12345678901234567", std::nullopt},
        {"9999999999999999999", std::nullopt},  // past 64 bits
        {"99999999999999999999", std::nullopt},
        {"0101", std::nullopt},
        {"00", std::nullopt},
        {"-0", std::nullopt},
        {"+101", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"0x1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(base::parseId(c.text), c.id) << "'" << c.text << "'";
}

TEST(Utf8, DecodesWellFormedCharactersOnly) {
    struct Case {
        std::string text;
        char32_t code;
        std::size_t length;  // 0: malformed
    };
    const std::vector<Case> cases = {
        {"A", U'A', 1},
        {"\x7F", 0x7F, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE4\xB8\xAD", 0x4E2D, 3},
        {"\xEF\xBF\xBF", 0xFFFF, 3},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\x80", 0, 0},                  // a stray continuation byte
        {"\xC3", 0, 0},                  // cut
        {"\xE4\xB8", 0, 0},              // cut
        {"\xC3\x28", 0, 0},              // no continuation
        {"\xC0\xAF", 0, 0},              // overlong "/"
        {"\xE0\x80\xAF", 0, 0},          // overlong
        {"\xF0\x80\x80\xAF", 0, 0},      // overlong
        {"\xC1\xBF", 0, 0},              // overlong U+007F, the largest of two bytes
        {"\xE0\x9F\xBF", 0, 0},          // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", 0, 0},      // overlong U+FFFF
        {"\xED\xA0\x80", 0, 0},          // a surrogate
        {"\xF4\x90\x80\x80", 0, 0},      // past U+10FFFF
        {"\xF8\x88\x80\x80\x80", 0, 0},  // no lead byte
    };
    for (const auto& c : cases) {
        const auto got = base::utf8::at(c.text, 0);
        EXPECT_EQ(got.length, c.length) << c.text;
        if (c.length) {
            EXPECT_EQ(got.code, c.code) << c.text;
        }
    }
    EXPECT_EQ(base::utf8::decode("a\xC0\xAF\xE4\xB8\xAD"), (std::u32string{U'a', 0xFFFD, 0xFFFD, 0x4E2D}));
    EXPECT_EQ(base::utf8::encode(base::utf8::decode("a中\xF0\x9F\x98\x80")), "a中\xF0\x9F\x98\x80");
    EXPECT_EQ(base::utf8::count("a中\x80"), 3u);
}

// Every character reads back from its encoding, whole and in its shortest form only; cut
// short by a byte, it is malformed.
TEST(Utf8, EveryCharacterReadsBackFromItsEncoding) {
    std::u32string all;
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        if (c < 0xD800 || c > 0xDFFF) all.push_back(c);
    const std::string bytes = base::utf8::encode(all);
    const std::string_view text = bytes;
    std::size_t wrong = 0, at = 0;
    for (const char32_t c : all) {
        const std::size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        const auto got = base::utf8::at(text, at);
        const auto cut = base::utf8::at(text.substr(0, at + length - 1), at);
        if (got.code != c || got.length != length || (length > 1 && cut.length != 0)) ++wrong;
        at += length;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(at, bytes.size());
    // The surrogates, and the lead bytes that start nothing.
    for (const char* bad : {"\xED\xA0\x80", "\xED\xBF\xBF", "\xF5\x80\x80\x80", "\xFF"})
        EXPECT_EQ(base::utf8::at(bad, 0).length, 0u) << bad;
    EXPECT_EQ(base::utf8::at("\xED\x9F\xBF", 0).code, 0xD7FFu);
    EXPECT_EQ(base::utf8::at("\xEE\x80\x80", 0).code, 0xE000u);
}

// A text cut for a message ends between whole characters.
TEST(Utf8, CutsBetweenWholeCharacters) {
    const std::string text = "ab中文";  // 2 + 3 + 3 bytes
    const std::pair<std::size_t, std::string> cases[] = {
        {0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab"}, {5, "ab中"}, {7, "ab中"}, {8, "ab中文"}, {50, "ab中文"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(base::utf8::cut(text, bytes), want) << bytes;
    EXPECT_EQ(base::utf8::cut("\x80\x80\x80", 2), "\x80\x80");  // malformed bytes stand alone
}

}  // namespace
