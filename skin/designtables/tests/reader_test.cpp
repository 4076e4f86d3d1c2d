// The fast reader against the reference reader: wherever the fast one takes a file it must
// lay out exactly what the reference lays out, and parse() must answer as the reference does
// (the same values, or the same refusal word for word).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "designtables/designtables.h"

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
    for (const char* c : cases) expect_agreement(c);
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
            expect_agreement(f.substr(0, i) + f.substr(i + 1));
            expect_agreement(f.substr(0, i + 1) + f.substr(i));
            for (char r : replacements) {
                std::string damaged = f;
                damaged[i] = r;
                expect_agreement(damaged);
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
