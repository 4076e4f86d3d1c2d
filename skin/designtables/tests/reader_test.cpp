// The fast reader against the reference reader: wherever the fast one takes a file it must
// lay out exactly what the reference lays out, and parse() must answer as the reference does
// (the same values, or the same refusal word for word).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "designtables/designtables.h"
#include "detail/file_data.h"
#include "detail/scan.h"

namespace dt = orvel::designtables;
using Reader = dt::DesignTableFile::Reader;

namespace {

// Every value in order, members in the order they are kept, numbers by their bits.
void dump(const dt::Value& v, std::string& out) {
    switch (v.kind()) {
        case dt::Value::Kind::Number:
            out += "n" + std::to_string(std::bit_cast<std::uint64_t>(v.as_number())) + ";";
            break;
        case dt::Value::Kind::Text:
            out += "t" + std::to_string(v.as_text().size()) + ":" + std::string(v.as_text());
            break;
        case dt::Value::Kind::List:
            out += "[";
            for (const auto& item : v.as_list()) dump(item, out);
            out += "]";
            break;
        case dt::Value::Kind::Map:
            out += "{";
            for (const auto& m : v.as_map()) {
                out += "k" + std::to_string(m.key.size()) + ":" + std::string(m.key);
                dump(m.value, out);
            }
            out += "}";
            break;
    }
}

// What a reader makes of some bytes: the values, or the refusal; "declined" where the fast
// reader leaves them to the reference.
std::string outcome(const std::string& bytes, Reader reader) {
    try {
        auto file = dt::DesignTableFile::parse(bytes, "fixture.json", reader);
        if (!file) return "declined";
        std::string out = "ok ";
        dump(file->root(), out);
        return out;
    } catch (const dt::DesignTableError& e) {
        return std::string("error ") + e.what();
    }
}

void expect_agreement(const std::string& bytes) {
    const std::string reference = outcome(bytes, Reader::Reference);
    const std::string fast = outcome(bytes, Reader::Fast);
    if (fast != "declined") {
        // The fast reader takes only what the reference takes; a table fault found after
        // reading (link) is the same refusal from either.
        EXPECT_EQ(fast, reference) << testing::PrintToString(bytes);
    }
    EXPECT_EQ(outcome(bytes, Reader::Both), reference) << testing::PrintToString(bytes);
}

// The same bytes past the size below which every map is read without a shape: a filler entry
// of many structural positions right after the root's opening brace, so that each map below
// the root goes through the shape path (where the bytes start with a brace at all).
std::string past_plain_maps(const std::string& bytes) {
    if (bytes.empty() || bytes[0] != '{') return bytes;
    std::string filler = "\"~filler\": [";
    for (std::uint32_t i = 0; i < orvel::designtables::detail::kPlainMapsBelow / 2; ++i)
        filler += i == 0 ? "0" : ",0";
    filler += "],";
    return "{" + filler + bytes.substr(1);
}

// Both forms of some bytes: as they stand, and past the plain-map size.
void expect_agreement_in_both_forms(const std::string& bytes) {
    expect_agreement(bytes);
    const std::string past = past_plain_maps(bytes);
    if (past != bytes) expect_agreement(past);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Readers, AgreeOnValuesOfEveryForm) {
    const char* cases[] = {
        R"({})",
        R"({"t": []})",
        " \t\r\n{ \"t\" : [ { \"_id\" : 0 , \"a\" : [ ] , \"b\" : { } } ] } \n",
        R"({"t": [{"_id": 0, "x": "plain", "y": "", "z": "中文文本", "w": "x\"y\\z\/\b\f\n\r\tq"}]})",
        R"({"u": "\u00e9\u4e2d\ud83d\ude00", "bad": "\ud800", "k\u0041": 1, "": 2})",
        R"({"r": [{"_id": 0, "id": 1, "b": 2}, {"_id": 1, "id": 2, "b": 3}, {"_id": 2, "b": 4, "id": 3},
                  {"_id": 3, "id": 4}, {"_id": 4, "id": 5, "b": 6}], "r_index": {"id_1": 0}})",
        R"({"rwd": [{"itemid": 2, "type": "$e2"}, {"itemid": 5, "count": 5}, {"itemid": 2, "type": "$e2"},
                    {"itemid": 5, "count": 5}, {"count": 5, "itemid": 5}, {"itemid": 6, "itemid": 7}]})",
        "{\"a\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]"
        "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
        "\xEF\xBB\xBF{\"bom\": 1}",
        "{\"ctl\": \"a\tb\"}",
        "{\"utf\": \"\xC3\x28\"}",
        R"({"lit": [true, false, null]})",
        R"({"a": 1} {"b": 2})",
        R"([{"_id": 0}])",
        R"("text")",
        R"(7)",
        "",
    };
    for (const char* c : cases) expect_agreement_in_both_forms(c);
}

TEST(Readers, AgreeOnNumbers) {
    const char* numbers[] = {
        "0", "-0", "1", "-1", "9007199254740992", "-9007199254740992", "9223372036854775807",
        "-9223372036854775808", "18446744073709551615", "18446744073709551616",
        "99999999999999999999", "9007199254740993", "-9223372036854775809", "0.1", "-2.5e-3",
        "1E2", "1e+2", "1.5e10", "1e308", "1e309", "-1e400", "5e-324", "1e-400", "1.0",
        "123456789012345678901234567890", "0.0000000000000000000001", "12345678901234567890.5",
        "01", "1.", ".5", "-", "+1", "1e", "1e+", "0x10", "1.5.5", "--1", "1-2", "Infinity", "NaN",
        "-01", "00", "1 2", "2 ", "7", "12", "123", "1234567", "12345678", "123456789", "-99999999",
        "9999999999999999999", "10000000000000000000", "1234567890123", "0.5", "-0.0", "1e-7",
    };
    for (const char* n : numbers) {
        expect_agreement(std::string(R"({"n": )") + n + "}");
        expect_agreement(std::string(R"({"n": [)") + n + "]}");
    }
}

TEST(Readers, WholeNumbersBeyondSixtyFourBitsAreKeptOnlyWhereExact) {
    // 2^64 is a whole number a 64-bit real holds; the others are not.
    auto f = dt::DesignTableFile::parse(R"({"n": 18446744073709551616})", "fixture.json");
    EXPECT_EQ(f->root().find("n")->as_number(), 18446744073709551616.0);
    for (const char* n : {"99999999999999999999", "-9223372036854775809", "18446744073709551617"}) {
        EXPECT_THAT(outcome(std::string(R"({"n": )") + n + "}", Reader::Both),
                    testing::HasSubstr(std::string("the number ") + n + " cannot be held exactly"));
    }
}

// Each fixture damaged at every byte: dropped, doubled, or replaced by a character that
// matters to JSON. Either reader refuses or takes it alike.
TEST(Readers, AgreeOnDamagedFiles) {
    const std::string fixtures[] = {
        R"({"t": [{"_id": 0, "id": 1, "rwd": [{"itemid": 2, "count": 15}], "s": "ab\n"}], "t_index": {"id_1": 0}})",
        R"({"k": [-12.5e3, "x\u00e9y", {}, [], {"a": {"b": [1, 2]}}]})",
        // Texts before, between and after escapes, spaced apart from what follows them, in
        // rows that repeat their keys.
        R"({"t": [{"_id": 0, "a": "x" , "b" :"y\"z", "c": "w"}, {"_id": 1, "a": "p\\", "b": "q", "c" : "r" }]})",
    };
    const char replacements[] = {'{', '}', '[', ']', ':', ',', '"', '\\', ' ', '0', '-', '.',
                                 'e', 't', 'n', '\t', '\x01', '\xff'};
    for (const std::string& f : fixtures) {
        for (std::size_t i = 0; i < f.size(); ++i) {
            expect_agreement_in_both_forms(f.substr(0, i) + f.substr(i + 1));
            expect_agreement_in_both_forms(f.substr(0, i + 1) + f.substr(i));
            for (char r : replacements) {
                std::string damaged = f;
                damaged[i] = r;
                expect_agreement_in_both_forms(damaged);
            }
        }
    }
}

// The fast reader must take the shipped files as they stand: one it declines still opens,
// through the reference, but slowly.
TEST(Readers, FastReaderTakesEveryShippedFile) {
    for (const char* set : {"auto", "auto2"}) {
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(ORVEL_SKIN_DIR) / set)) {
            if (e.path().extension() != ".json") continue;
            const std::string bytes = read_file(e.path());
            const std::string fast = outcome(bytes, Reader::Fast);
            EXPECT_THAT(fast, testing::StartsWith("ok ")) << e.path();
            EXPECT_EQ(fast, outcome(bytes, Reader::Reference)) << e.path();
        }
    }
}

TEST(Readers, RunOnTheScanAdapterConfigured) {
    EXPECT_STREQ(orvel::designtables::detail::StructuralScan::adapter(), DT_SCAN_EXPECTED);
}

namespace {

// Rows that keep to, leave and come back to the shapes of earlier rows, as a list of lists of
// maps (no table, so nothing but the values is checked): keys that extend or shorten a key of
// the shape, fewer and more keys, shapes that share a prefix, more shapes than are kept,
// keys of every length the reader matches as words or bytes, keys with escapes, duplicates.
std::string shape_rows(std::uint32_t seed, int rows, bool duplicates) {
    const std::vector<std::vector<std::string>> shapes = {
        {"id", "n", "army", "rwd"},
        {"id", "nm", "army", "rwd"},
        {"id", "n"},
        {"id", "n", "army", "rwd", "x"},
        {"a", "ab", "abc", "abcd"},
        {"abcdefg", "abcdefgh", "abcdefghi", "abcdefghijklmno", "abcdefghijklmnop"},
        {"abcdefghijklmnopq", "abcdefghijklmnopqrstuvwxyz0123456", ""},
        {"q\\\"t", "q\\\\t", "\\u0041b", "Ac"},
        {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10", "k11", "k12", "k13",
         "k14", "k15", "k16", "k17"},
        {"z"},
    };
    std::uint32_t state = seed;
    auto next = [&state](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    const char* values[] = {"1", "-2.5", "\"v\"", "\"\"", "[]", "[1, \"w\"]", "{}", "{\"k\": 1}",
                            "12345678", "0.1", "\"a\\\"b\""};
    std::string out = "{\"l\": [[";
    for (int r = 0; r < rows; ++r) {
        std::vector<std::string> keys = shapes[next(static_cast<std::uint32_t>(shapes.size()))];
        switch (next(8)) {
            case 0:  // one key fewer
                keys.pop_back();
                break;
            case 1:  // one more key
                keys.push_back("extra");
                break;
            case 2:  // a key longer than the shape's
                keys[next(static_cast<std::uint32_t>(keys.size()))] += "c";
                break;
            case 3:  // a key shorter than the shape's
                if (std::string& k = keys[next(static_cast<std::uint32_t>(keys.size()))];
                    k.size() > 1 && k.back() != '\\')
                    k.pop_back();
                break;
            case 4:  // two keys swapped
                if (keys.size() > 1) std::swap(keys.front(), keys.back());
                break;
            default:
                break;
        }
        if (duplicates && next(4) == 0) keys.push_back(keys.front());
        std::sort(keys.begin(), keys.end());
        if (!duplicates) keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        // The order within a row as the shape gives it, now and then turned around.
        if (next(3) == 0) std::reverse(keys.begin(), keys.end());
        out += r == 0 ? "{" : ", {";
        for (std::size_t k = 0; k < keys.size(); ++k) {
            out += (k == 0 ? "\"" : ", \"") + keys[k] + "\": ";
            out += values[next(std::size(values))];
        }
        out += "}";
    }
    return out + "]]}";
}

}  // namespace

// Every map below the root goes through the shape path here: the fast reader must take the
// rows and lay out what the reference lays out.
TEST(Readers, AgreeOnMapsThatFollowAndLeaveShapes) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        const std::string bytes = shape_rows(seed, 60, false);
        const std::string fast = outcome(bytes, Reader::Fast);
        EXPECT_THAT(fast, testing::StartsWith("ok ")) << seed;
        EXPECT_EQ(fast, outcome(bytes, Reader::Reference)) << bytes;
    }
    // With duplicate keys: the fast reader declines them, whichever path meets them.
    for (std::uint32_t seed = 1; seed <= 20; ++seed) expect_agreement(shape_rows(seed, 60, true));
}

// Small maps (read without shapes) of 2 to 9 keys that agree in their first bytes: keys of
// one prefix, keys whose eighth bytes differ in their low bits only, a key and its extension,
// in several orders, and with a key twice. Keys that settle by their first bytes and those
// that need the whole keys must come to the reference's order.
TEST(Readers, AgreeOnSmallMapsOfKeysThatShareTheirFirstBytes) {
    const std::vector<std::string> keys = {"abcdefga",  "abcdefgq",  "abcdefgb",
                                           "abcdefg",   "abcdefgab", "x",
                                           "abcdefgaa", "abcdefgc",  "abcdefgh"};
    for (std::size_t n = 2; n <= keys.size(); ++n) {
        std::vector<std::string> row(keys.begin(), keys.begin() + static_cast<long>(n));
        for (int turn = 0; turn < 4; ++turn) {
            if (turn == 1) std::reverse(row.begin(), row.end());
            if (turn == 2) std::rotate(row.begin(), row.begin() + 1, row.end());
            if (turn == 3) row.back() = row.front();  // a key twice
            std::string map = "{";
            for (std::size_t k = 0; k < row.size(); ++k)
                map += (k == 0 ? "\"" : ", \"") + row[k] + "\": " + std::to_string(k);
            map += "}";
            const std::string bytes = "{\"m\": " + map + ", \"l\": [[" + map + "]]}";
            if (turn < 3) {
                EXPECT_THAT(outcome(bytes, Reader::Fast), testing::StartsWith("ok ")) << bytes;
                EXPECT_THAT(outcome(bytes, Reader::Both), testing::StartsWith("ok ")) << bytes;
            }
            expect_agreement(bytes);
            expect_agreement(map);
        }
    }
}

// A key of the shape that runs past the file's end, met at the last map of the file: the
// bytes compared must stay inside the file.
TEST(Readers, AgreeWhereAShapeKeyOutrunsTheFile) {
    const std::string long_key(40, 'k');
    for (const char* last : {R"({"x": 1})", R"({"x": 1, "y": 2})", R"({"kkk": 1})", "{\"\": 1}"}) {
        std::string bytes = "{\"l\": [[";
        // Rows of five positions each, enough for the shape path.
        const auto rows = orvel::designtables::detail::kPlainMapsBelow / 5 + 1;
        for (std::uint32_t r = 0; r < rows; ++r)
            bytes += "{\"" + long_key + "\": " + std::to_string(r) + "}, ";
        bytes += std::string(last) + "]]}";
        EXPECT_THAT(outcome(bytes, Reader::Fast), testing::StartsWith("ok ")) << bytes;
        expect_agreement(bytes);
    }
}

// Texts with escapes and runs of backslashes at every place of the structural scan's 64-byte
// blocks and across their ends, whole and with a quote, a backslash or a control character
// put in: the readers agree, and the fast one takes every whole file.
TEST(Readers, AgreeOnEscapesAtEveryPlaceOfTheScansBlocks) {
    const std::string texts[] = {R"("\\")",        R"("a\"b")", R"("\\\"")",
                                 R"("x\u00e9\\")", R"("\"\"")", R"("y")"};
    for (const std::string& text : texts) {
        for (std::size_t pad = 0; pad < 140; ++pad) {
            const std::string bytes = "{\"k\": [" + std::string(pad, ' ') + text + ", \"" +
                                      std::string(pad % 5, 'z') + "\"], \"n\": 1}";
            EXPECT_THAT(outcome(bytes, Reader::Fast), testing::StartsWith("ok ")) << bytes;
            expect_agreement(bytes);
            const std::size_t in_text = 7 + pad + 1;  // the text's first byte
            for (char put : {'"', '\\', '\x01'}) {
                std::string damaged = bytes;
                damaged[in_text] = put;
                expect_agreement(damaged);
            }
            expect_agreement(bytes.substr(0, bytes.size() - 1));  // the root left open
        }
    }
}

// The seeds of the design-table fuzz target, which the fuzz replay checks on one reader build.
TEST(Readers, AgreeOnEveryFuzzSeed) {
    const auto dir = std::filesystem::path(ORVEL_SOURCE_DIR) / "fuzz" / "corpus" / "designtable";
    int seeds = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        expect_agreement_in_both_forms(read_file(e.path()));
        ++seeds;
    }
    EXPECT_GT(seeds, 0);
}
