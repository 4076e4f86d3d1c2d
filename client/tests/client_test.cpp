/*
 * Tests the value readers, the depth guard, the config tables, the command senders, the call log
 * and the standard services. Many tests loop over a table of cases and stream the input into the
 * message, so a failure names its case. Time is driven by hand: the scheduler given to a sender
 * collects actions in pending and the test runs them, so nothing waits. One fixture writes files
 * under a resource root of its own; the packaged-text and packaged-table tests need the normal
 * root to hold those files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/json_depth.h"
#include "client/senders.h"
#include "client/standard.h"
#include "client/values.h"
#include "engine/resources.h"

using client::json;

// A text counts when all of it, after trimming, is a decimal numeral: " 7 " gives 7, while
// "12abc", "inf" and "-" give 0. Booleans, null and containers are 0 as well, even an array that
// holds a number.
TEST(Values, TonumReadsNumbersAndNumericTextsOnly) {
    struct Case {
        json value;
        double expected;
    };
    const Case cases[] = {
        {3, 3},         {-2.5, -2.5},        {"42", 42}, {" 7 ", 7},   {"+3", 3},
        {"-0.5", -0.5}, {"1e3", 1000},       {"abc", 0}, {"12abc", 0}, {"", 0},
        {json(), 0},    {true, 0},           {"inf", 0}, {"nan", 0},   {json::array({1}), 0},
        {"-", 0},       {json::object(), 0}, {".5", 0.5}, {"-.5", -0.5}, {".", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(client::tonum(c.value), c.expected) << c.value.dump();
}

// Cutting is towards zero and not down, so -2.7 gives -2. Values past the 64-bit range clamp to
// its ends, which keeps the cast inside toint defined.
TEST(Values, TointCutsTowardsZeroAndStaysInRange) {
    EXPECT_EQ(client::toint("21"), 21);
    EXPECT_EQ(client::toint(2.4), 2);
    EXPECT_EQ(client::toint(-2.7), -2);
    EXPECT_EQ(client::toint("3.9"), 3);
    EXPECT_EQ(client::toint("x"), 0);
    EXPECT_EQ(client::toint(1e300), INT64_MAX);
    EXPECT_EQ(client::toint(-1e300), INT64_MIN);
    // Stored as an unsigned integer, so this takes the integer branch and not the double one. Read
    // as a signed number without the clamp it would come out as -1.
    EXPECT_EQ(client::toint(json(UINT64_MAX)), INT64_MAX);
    // The same of a bare number; one that is not finite counts 0, as tonum reads it.
    const std::pair<double, std::int64_t> numbers[] = {
        {2.9, 2}, {-2.7, -2}, {-0.0, 0}, {1e300, INT64_MAX}, {-1e300, INT64_MIN},
        {std::numeric_limits<double>::infinity(), 0}, {std::nan(""), 0}};
    for (const auto& [v, whole] : numbers) {
        EXPECT_EQ(client::wholeOf(v), whole) << v;
        // json(v) stays a double, so toint gets to wholeOf by way of tonum; both routes must
        // agree, for infinity and NaN too.
        EXPECT_EQ(client::wholeOf(v), client::toint(json(v))) << v;
    }
}

// Index 0, an index one past the end and a value that is no array all give null. field has the
// same contract for a missing key and for a value that is no object, so calls can be nested
// without checks between them.
TEST(Values, At1CountsFromOneAndNeverThrows) {
    json a = json::array({10, "b"});
    EXPECT_EQ(client::at1(a, 1), 10);
    EXPECT_EQ(client::at1(a, 2), "b");
    EXPECT_TRUE(client::at1(a, 0).is_null());
    EXPECT_TRUE(client::at1(a, 3).is_null());
    EXPECT_TRUE(client::at1(json("x"), 1).is_null());
    EXPECT_EQ(client::field(json{{"k", 1}}, "k"), 1);
    EXPECT_TRUE(client::field(json{{"k", 1}}, "m").is_null());
    EXPECT_TRUE(client::field(a, "k").is_null());
    EXPECT_EQ(client::numText(5), "5");
    EXPECT_EQ(client::numText(-3), "-3");
    EXPECT_EQ(client::numText(2.5), "2.5");
}

// Whole values print without a fraction up to the edge of that form; others as they are.
TEST(Values, NumTextWritesWholeValuesAsDigits) {
    // Values on both sides of the edge at 1e18: below it the digits are written out, from it on
    // the general form takes over. -0.0 loses its sign in the integer cast and would print as -0
    // without it.
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {5, "5"},
        {-3, "-3"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {1e15, "1000000000000000"},
        {1e17, "100000000000000000"},
        {-1e17, "-100000000000000000"},
        {999999999999999872.0, "999999999999999872"},  // the last double before 1e18
        {1e18, "1e+18"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(client::numText(value), text) << value;
}

// Covers the lookup by number and the rule that a load takes effect as a whole or not at all. row
// answers an unknown id with a null pointer, so callers must test it.
TEST(ConfigTables, LoadsRowsByNumberAndRejectsBadKeys) {
    client::ConfigTables t;
    // Put in by hand, so that a load of a document without cfg_vip can be seen to leave it alone.
    t.cfg_vip[0] = json{{"quickpve", 1}};
    t.load(json{{"cfg_map", {{"1", {{"mid", 1}}}, {"12", {{"mid", 12}}}}}});
    ASSERT_NE(client::ConfigTables::row(t.cfg_map, 12), nullptr);
    EXPECT_EQ(client::ConfigTables::row(t.cfg_map, 3), nullptr);
    EXPECT_EQ(t.cfg_vip.size(), 1u);  // tables the document lacks stay
    // Three levels of refusal: a key that is no id, a table that is no object of rows, and a
    // document that is no object.
    EXPECT_THROW(t.load(json{{"cfg_item", {{"x1", {}}}}}), std::runtime_error);
    EXPECT_THROW(t.load(json{{"cfg_item", 3}}), std::runtime_error);
    EXPECT_THROW(t.load(json::array()), std::runtime_error);
    EXPECT_EQ(t.cfg_map.size(), 2u);  // a failed load leaves what was there
}

// A row keeps what the client reads of it, whatever else the package gives.
TEST(ConfigTables, RowsKeepTheFieldsTheClientReads) {
    // The input mixes rows with surplus fields, rows of the wrong type and short rows, each under
    // its own id, so the expectations below can be read one by one.
    client::ConfigTables t;
    t.load(json::parse(R"({
        "cfg_map": {"1": {"mid": 1, "mname": "村", "extra": [1, 2]}, "2": "x", "3": {}},
        "cfg_vip": {"0": {"quickpve": "3", "other": 1}},
        "cfg_skill": {"101": {"sname": "火", "cd": 3}},
        "cfg_item": {"5": {"name": "物", "price": 25, "desc": "长"}, "6": [1]},
        "cfg_buff_senior": {"7": {"bname": "毒", "debuff": 1, "icon": "a.png"}},
        "cfg_buff": {"8": ["毒", 1, "more", 4], "9": ["只"], "10": {"a": 1}}})"));
    EXPECT_EQ(t.cfg_map.at(1), (json{{"mid", 1}, {"mname", "村"}}));
    // A row of the wrong type still has its id in the table, but as null, and field then reads
    // nothing from it. An object without the known fields, like row 3, becomes an empty object
    // instead.
    EXPECT_TRUE(t.cfg_map.at(2).is_null());
    EXPECT_EQ(t.cfg_map.at(3), json::object());
    EXPECT_EQ(t.cfg_vip.at(0), (json{{"quickpve", "3"}}));
    EXPECT_EQ(t.cfg_skill.at(101), (json{{"sname", "火"}}));
    EXPECT_EQ(t.cfg_item.at(5), (json{{"name", "物"}}));
    EXPECT_TRUE(t.cfg_item.at(6).is_null());
    EXPECT_EQ(t.cfg_buff_senior.at(7), (json{{"bname", "毒"}, {"debuff", 1}}));
    // Rows of this table are arrays cut to their first two elements. A shorter one keeps what it
    // has, and an object is the wrong type here, so row 10 is null.
    EXPECT_EQ(t.cfg_buff.at(8), (json{"毒", 1}));
    EXPECT_EQ(t.cfg_buff.at(9), (json{"只"}));
    EXPECT_TRUE(t.cfg_buff.at(10).is_null());
}

// Read from text a row at a time, the tables come out as from the whole document, and a fault
// is the one the document's checks find first (the order of the tables, then of the keys),
// whatever the order of the text.
TEST(ConfigTables, TextIsLoadedAsTheDocumentIs) {
    // The texts cover a table given twice, where the later one counts; a faulty table that a later
    // one replaces; several bad keys in one table; faults in two tables at once; a table and a
    // document of the wrong type; and a table the client does not know.
    const std::vector<std::string> texts = {
        R"({"cfg_map": {"1": {"mid": 1, "x": 2}, "2": {"mid": 2}}, "switches": {"a": 1}})",
        R"({"cfg_item": {"5": {"name": "a"}}, "cfg_item": {"6": {"name": "b"}}})",
        R"({"cfg_item": {"+5": 1}, "cfg_item": {"6": 1}})",
        R"({"cfg_item": {"6": 1}, "cfg_item": 3})",
        R"({"cfg_item": {"9": 1, "b": 1, "07": 1, "a": 1}})",
        R"({"cfg_item": {"x": 1}, "cfg_map": {"y": 1}})",
        R"({"cfg_map": {"1": 1}, "cfg_vip": [{"0": 1}]})",
        R"({"cfg_buff": {"1": ["a", 1]}, "cfg_skill": {"01": 1}})",
        R"([{"cfg_map": {"1": 1}}])",
        R"({"other": {"1": {"2": 3}}, "cfg_vip": {}})",
        R"(5)",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        client::ConfigTables fromText, fromDoc;
        // The same row in both, placed before loading, shows what a failed load or a text without
        // cfg_skill must leave in place.
        fromText.cfg_skill[1] = fromDoc.cfg_skill[1] = json{{"sname", "s"}};
        std::string textFault, docFault;
        json rest;
        try {
            rest = fromText.loadText(text, "t.json", 1000);
        } catch (const std::runtime_error& e) {
            textFault = e.what();
        }
        try {
            fromDoc.load(json::parse(text));
        } catch (const std::runtime_error& e) {
            docFault = e.what();
        }
        // Both are empty when neither side throws. For the keys 9, b, 07 and a the fault must name
        // 07, which sorts first among the bad ones, although b comes sooner in the text.
        EXPECT_EQ(textFault, docFault);
        // Pointers to members let one loop compare the six tables. It also runs after a fault,
        // when both sides must still hold what they held before the load.
        for (auto table : {&client::ConfigTables::cfg_map, &client::ConfigTables::cfg_vip,
                           &client::ConfigTables::cfg_skill, &client::ConfigTables::cfg_item,
                           &client::ConfigTables::cfg_buff_senior,
                           &client::ConfigTables::cfg_buff}) {
            EXPECT_EQ(fromText.*table, fromDoc.*table);
        }
        // The switches are no table, so loadText leaves them in what it returns; the first text is
        // the one that has them.
        if (textFault.empty() && rest.contains("switches")) {
            EXPECT_EQ(rest["switches"], (json{{"a", 1}}));
        }
    }
}

namespace {
// `leaf` inside `levels` arrays, made from text: the parser does not recurse, copying does.
std::string nestedText(int levels, const std::string& leaf = "1") {
    // With 3 levels and the default leaf the text is [[[1]]].
    return std::string(levels, '[') + leaf + std::string(levels, ']');
}
json nested(int levels, const std::string& leaf = "1") {
    return json::parse(nestedText(levels, leaf));
}
}  // namespace

// Depth is the number of containers on the longest path, so a bare value has 0 and an empty array
// 1. Each container must pass at its own depth and fail one below it, which pins the count from
// both sides.
TEST(JsonDepth, CountsLevelsOfArraysAndObjectsWithoutRecursing) {
    struct Case {
        const char* text;
        int depth;
    };
    // In the sixth case the object, the array under a, the object inside it and the array under b
    // make 4. The empty array beside them adds nothing, as it is closed before the next one opens.
    const Case cases[] = {
        {"1", 0},
        {"\"[[[[\"", 0},  // brackets in a text are no levels
        {"[]", 1},
        {"{}", 1},
        {"[1, 2, {}]", 2},
        {"{\"a\": [[], {\"b\": [0]}], \"c\": 1}", 4},
        {"[[[1]], 2, [[[[3]]]]]", 5},
    };
    for (const auto& c : cases) {
        json v = json::parse(c.text);
        EXPECT_TRUE(client::withinDepth(v, c.depth)) << c.text;
        // A bare value passes at whatever bound is given, so trying it one below would not fail.
        if (c.depth > 0) {
            EXPECT_FALSE(client::withinDepth(v, c.depth - 1)) << c.text;
        }
    }
    // Handed on by reference from here: a copy would recurse 20000 times.
    json deep = nested(20000);
    EXPECT_FALSE(client::withinDepth(deep));
    EXPECT_TRUE(client::withinDepth(nested(client::kMaxJsonDepth)));
    try {
        // The bound is left out, and the message shows that 64 is used in its place.
        client::checkDepth(deep, "the reply");
        ADD_FAILURE() << "no error";
    } catch (const client::DepthError& e) {
        EXPECT_EQ(std::string(e.what()), "the reply: nested deeper than 64 levels");
    }
}

// A key that is no id's one spelling would name a row twice ("01" beside "1") or none.
TEST(ConfigTables, KeysThatAreNoIdAreRefusedNamingThem) {
    struct Case {
        json table;
        std::string says;
    };
    // Leading zeros, a sign and a space each make a second spelling of a number that already has
    // one. The last two keys are thousands of bytes long and test how the message quotes them. The
    // third case has good rows beside the bad one.
    const std::vector<Case> cases = {
        {{{"01", {{"mid", 1}}}, {"1", {{"mid", 2}}}}, "row key '01' is no id"},
        {{{"-0", json::object()}, {"0", json::object()}}, "row key '-0' is no id"},
        {{{"007", 1}, {"5", 2}, {"7", 3}}, "row key '007' is no id"},
        {{{"+7", 1}}, "row key '+7' is no id"},
        {{{" 7", 1}}, "row key ' 7' is no id"},
        {{{std::string(5000, 'x'), 1}}, "row key 'xxxx"},
        {{{"1" + std::string(5000, '0'), 1}}, "(5001 bytes) is no id"},
    };
    for (const auto& c : cases) {
        client::ConfigTables t;
        try {
            t.load(json{{"cfg_map", c.table}});
            ADD_FAILURE() << "no error for " << c.says;
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            // The table is named as well as the key, since the same key may occur in several
            // tables.
            EXPECT_NE(what.find("configuration table cfg_map: "), std::string::npos) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            // Holds for the keys of 5000 bytes and more too, so a message may quote just a part of
            // a long key.
            EXPECT_LT(what.size(), 200u) << what;
        }
        // Not even the good rows 5 and 7 beside "007" may get in.
        EXPECT_TRUE(t.cfg_map.empty());
    }
}

// The document pairs a good cfg_item with a cfg_map whose row 7 nests too deeply. A load that
// stored tables while it went along could leave the good one behind; the last two checks rule that
// out.
TEST(ConfigTables, RowNestedPastTheBoundIsRefusedAndNothingChanges) {
    client::ConfigTables t;
    t.load(json{{"cfg_map", {{"1", {{"mid", 1}}}}}});
    json doc = {{"cfg_item", {{"2", {{"name", "x"}}}}},
                {"cfg_map", {{"1", {{"mid", 1}}}, {"7", {{"deep", nested(5000)}}}}}};
    try {
        t.load(doc);
        ADD_FAILURE() << "no error";
    } catch (const client::DepthError& e) {
        // The message must lead to the row: the table, its key and then the reason.
        EXPECT_NE(std::string(e.what()).find("cfg_map: row '7': nested deeper"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(t.cfg_map.size(), 1u);
    EXPECT_TRUE(t.cfg_item.empty());
}

// Packaged tables from a resource root of the test's own.
class PackagedTablesFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The root belongs to a shared instance, so it is saved here and put back in TearDown;
        // otherwise later tests would look for the packaged files in a removed directory.
        saved_ = engine::Resources::instance().root();
        std::filesystem::create_directories(dir_ / "cfg");
        engine::Resources::instance().setRoot(dir_.string());
    }
    void TearDown() override {
        engine::Resources::instance().setRoot(saved_);
        std::filesystem::remove_all(dir_);
    }
    void write(const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is written out
        // before the next load. Opening also truncates, so each case replaces the one before it.
        std::ofstream(dir_ / "cfg" / "client_tables.json") << text;
    }

    // The process id keeps test runs going on at the same time out of each other's directory.
    std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                                 ("orvel_client_tables_" + std::to_string(::getpid()));

  private:
    std::string saved_;
};

// A refused file must be named along with its fault, and the client must be left as it was: no map
// rows, and the old switches still there.
TEST_F(PackagedTablesFile, DeepOrBrokenFileIsRefusedNamingIt) {
    struct Case {
        std::string text;
        const char* says;
    };
    // Columns count from 1: the cut-off text has 28 characters, so it ends at column 29, and a
    // complete {"cfg_map": {}} has 15, so what follows starts at 16. The depth bound must hold for
    // switches as well as for rows, up to 300000 levels.
    const std::vector<Case> cases = {
        {R"({"cfg_map": {"1": )" + nestedText(5000) + "}}", "nested deeper than 64"},
        {R"({"switches": {"openPKcoin": )" + nestedText(5000) + "}}", "nested deeper than 64"},
        {R"({"switches": )" + nestedText(300000) + "}", "nested deeper than 64"},
        {R"({"cfg_map": {"1": {"mid": 1})", "line 1, column 29: the text ends inside the value"},
        {std::string(R"({"cfg_map": {}})") + '\0' + "{}", "line 1, column 16: a NUL byte"},
        {R"({"cfg_map": {}} {})", "line 1, column 17: only whitespace may follow the value"},
        {R"({"cfg_map": {"1": {"mid": 1e999}}})", "outside the range of a double"},
    };
    for (const auto& c : cases) {
        write(c.text);
        // A new client for each case, so that nothing a former case left behind can affect the
        // result.
        client::StandardClient client;
        // A known value that a failed load has to leave alone.
        client.switches.values = {{"openPKcoin", 3}};
        try {
            client.loadPackagedTables();
            ADD_FAILURE() << "no error for " << c.text.substr(0, 40);
        } catch (const std::runtime_error& e) {
            std::string what = e.what();
            EXPECT_NE(what.find("cfg/client_tables.json"), std::string::npos) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
        EXPECT_TRUE(client.config.cfg_map.empty());
        EXPECT_EQ(client.switches.values, (json{{"openPKcoin", 3}}));
    }
    // A good file in the same place shows that the refusals came from the content of the files and
    // not from the fixture.
    write(R"({"cfg_map": {"1": {"mid": 1}}, "switches": {"openPKcoin": 3}})");
    client::StandardClient client;
    client.loadPackagedTables();
    EXPECT_EQ(client.config.cfg_map.size(), 1u);
    EXPECT_TRUE(client.switches.isSet("openPKcoin"));
}

// isSet asks whether a switch has a value other than false, so a plain 0 counts as set. num gives
// 0 for an absent switch, and so cannot tell it from one that is set to 0.
TEST(ServerSwitches, ZeroIsSetFalseAndAbsentAreNot) {
    client::ServerSwitches s;
    s.values = {{"a", 0}, {"b", false}, {"c", "30"}};
    EXPECT_TRUE(s.isSet("a"));
    EXPECT_FALSE(s.isSet("b"));
    EXPECT_FALSE(s.isSet("d"));
    EXPECT_EQ(s.num("c"), 30);
    EXPECT_EQ(s.num("d"), 0);
}

// One request goes out with nothing optional and one with everything, so both forms of the log
// entry and both kinds of answer are seen.
TEST(FakeCommandSender, KeepsRequestsWithWhatWasPassedAndAnswersOnce) {
    client::CallLog log;
    client::FakeCommandSender sender(&log);
    std::vector<json> replies;
    int netErrors = 0;
    sender.sendCommand(
        "jystars", [&](const json& r) { replies.push_back(r); }, std::nullopt, {}, std::nullopt);
    sender.sendCommand(
        "pve", [&](const json& r) { replies.push_back(r); }, json{1, 0, 0}, [&] { ++netErrors; },
        true);
    ASSERT_EQ(log.all().size(), 2u);
    // Absent parameters and an absent flag are logged as null. The third element tells whether a
    // network-error callback came along.
    EXPECT_EQ(log.all()[0].args, (json{"jystars", nullptr, false, nullptr}));
    EXPECT_EQ(log.all()[1].args, (json{"pve", {1, 0, 0}, true, true}));
    // The later request is answered first: requests are picked by index and may end in whatever
    // order suits the test.
    sender.netError(1);
    sender.reply(0, json{1});
    EXPECT_EQ(netErrors, 1);
    EXPECT_EQ(replies, std::vector<json>{json{1}});
    // Request 0 has had its answer, and request 5 was not sent. out_of_range is itself a
    // logic_error, so the second check is the narrower of the two.
    EXPECT_THROW(sender.reply(0, json{1}), std::logic_error);
    EXPECT_THROW(sender.reply(5, json{1}), std::out_of_range);
}

namespace {
// The command name picks the outcome: boom throws, down reports a network error, deep replies with
// 20000 nested arrays, and other names get their own name and parameters echoed after a 1.
struct ScriptedServer : client::Server {
    client::ServerAnswer answer(const std::string& name, const json& params) override {
        if (name == "boom") throw std::runtime_error("server fault");
        if (name == "down") return {json(), true};
        if (name == "deep") return {nested(20000), false};
        return {json{1, name, params}, false};
    }
};
}  // namespace

// The sender asks the server at once but must leave each callback to the scheduler. The lambda
// stores the actions, so the test can look at the state between sending and delivery.
TEST(ServerCommandSender, DeliversReplyOrNetworkErrorLaterOnly) {
    client::CallLog log;
    ScriptedServer server;
    std::vector<std::pair<double, client::Action>> pending;
    client::ServerCommandSender sender(
        &log, server, [&](double d, client::Action a) { pending.emplace_back(d, std::move(a)); });
    std::vector<std::string> got;
    auto onReply = [&](const json& r) { got.push_back(r.dump()); };
    sender.sendCommand(
        "pve", onReply, json{3}, [&] { got.push_back("net"); }, true);
    sender.sendCommand(
        "down", onReply, std::nullopt, [&] { got.push_back("net"); }, true);
    sender.sendCommand(
        "boom", onReply, std::nullopt, [&] { got.push_back("net"); }, true);
    sender.sendCommand("down", onReply, std::nullopt, {}, std::nullopt);  // dropped
    // The server has answered all four commands by now, yet no callback may have run.
    EXPECT_TRUE(got.empty());
    // Four commands but three actions: the last one failed and gave no network-error callback, so
    // nothing was scheduled for it.
    ASSERT_EQ(pending.size(), 3u);
    // The sender was built without a delay, so this is its default.
    EXPECT_GT(pending[0].first, 0);
    for (auto& [d, a] : pending) a();
    // The exception from boom ends in the same callback as the error that down reports; the caller
    // cannot tell them apart.
    EXPECT_EQ(got, (std::vector<std::string>{R"([1,"pve",[3]])", "net", "net"}));
}

// A sink that reads only some calls gets those and no others; the calls it does not read are
// not made, yet the collaborators work as before. A log that keeps its calls wants them all.
TEST(CallLog, ASinkGetsOnlyTheCallsItReadsAndLinesComeTyped) {
    client::CallLog log;
    EXPECT_TRUE(log.wants("sendCommand", "reply"));  // kept by default
    std::vector<std::string> seen;
    // The false turns keeping off, and the last argument tells which calls the sink reads.
    log.setSink([&](const client::Call& c, double) { seen.push_back(c.who + "." + c.what); },
                false, [](std::string_view who, std::string_view what) {
                    return who == "sendCommand" && what == "sendCommand";
                });
    EXPECT_FALSE(log.wants("sendCommand", "reply"));
    EXPECT_TRUE(log.wants("sendCommand", "sendCommand"));
    // Lines have a sink of their own, which is set further down.
    EXPECT_FALSE(log.wantsLines());

    ScriptedServer server;
    std::vector<client::Action> pending;
    client::ServerCommandSender sender(&log, server,
                                       [&](double, client::Action a) { pending.push_back(a); });
    std::vector<std::string> got;
    sender.sendCommand("pve", [&](const json& r) { got.push_back(r.dump()); }, json{3}, {}, true);
    // Delivery has to work although the sink does not read the reply call: the check in the sender
    // guards the log entry and not the callback.
    for (auto& a : pending) a();
    EXPECT_EQ(got, (std::vector<std::string>{R"([1,"pve",[3]])"}));
    // The reply was delivered but is not listed here, as the filter refused it.
    EXPECT_EQ(seen, (std::vector<std::string>{"sendCommand.sendCommand"}));
    EXPECT_TRUE(log.all().empty());

    std::vector<std::string> lines;
    log.setClock([] { return 7.5; });
    // A span does not own its elements, so the sink builds a text of its own before it returns.
    log.setLineSink([&](std::span<const client::LineElement> line, double t) {
        std::string text;
        for (const auto& e : line) text += std::string(e.text) + "/" + std::to_string(e.r) + " ";
        lines.push_back(text + std::to_string(t));
    });
    const client::LineElement line[] = {{"我", 255, 0, 0, 20}, {"胜", 1, 2, 3, 20}};
    log.line(line);
    // std::to_string writes six decimals, hence 7.500000 for the clock's 7.5.
    EXPECT_EQ(lines, (std::vector<std::string>{"我/255 胜/1 7.500000"}));
}

// A caller's kept answer holds until the sink is set again or says that it reads otherwise, and
// never passes for the answer of another log.
TEST(CallLog, AKeptAnswerIsAskedAgainOnceWhatTheSinkReadsChanged) {
    client::CallLog log;
    bool watching = false;
    // The filter reads watching by reference, so the test can change what the sink reads without
    // setting it again.
    log.setSink([](const client::Call&, double) {}, false,
                [&](std::string_view who, std::string_view) { return watching && who == "RTE"; });
    client::CallLog::Asked kept;
    EXPECT_FALSE(log.wants(kept, "RTE", "RTE"));
    watching = true;
    // The log cannot see that the filter would now answer otherwise; without this call the kept
    // false might still be given.
    log.readsChanged();
    EXPECT_TRUE(log.wants(kept, "RTE", "RTE"));
    log.setSink([](const client::Call&, double) {}, false,
                [](std::string_view, std::string_view) { return false; });
    EXPECT_FALSE(log.wants(kept, "RTE", "RTE"));

    client::CallLog keeping;  // keeps every call
    // Same kept object, other log: the false kept for the first must not be used here, nor this
    // true for the first one on the next line.
    EXPECT_TRUE(keeping.wants(kept, "RTE", "RTE"));
    EXPECT_FALSE(log.wants(kept, "RTE", "RTE"));

    // Collaborators ask through their kept answers.
    client::StandardRichText rte(&log);
    rte.RTE("a");
    log.setSink([](const client::Call&, double) {}, true);
    rte.RTE("b", 25, {1, 2, 3});
    // Just the second call is listed. The first was made while the sink read nothing and the log
    // kept nothing.
    EXPECT_EQ(log.names(), (std::vector<std::string>{"RTE.RTE"}));
}

// Each call kept carries the clock's time when it was made; without a clock, 0.
TEST(CallLog, KeepsEachCallWithTheTimeItWasMade) {
    client::CallLog log;
    log.add("User", "showGuide");
    double now = 2.5;
    // The clock captures now by reference, so assigning to now moves the time for the calls that
    // follow.
    log.setClock([&] { return now; });
    log.add("User", "setGuide", json::array({"a"}));
    now = 4;
    log.add("GameUI", "loadUinfo");
    EXPECT_EQ(log.times(), (std::vector<double>{0, 2.5, 4}));
    EXPECT_EQ(log.names(), (std::vector<std::string>{"User.showGuide", "User.setGuide",
                                                     "GameUI.loadUinfo"}));
    std::vector<double> sunk;
    // Replaces keeping with a sink from here on; the three calls kept so far stay.
    log.setSink([&](const client::Call&, double t) { sunk.push_back(t); }, false);
    now = 9;
    log.add("User", "showGuide");
    EXPECT_EQ(sunk, std::vector<double>{9});
    // Still 3: the call made at 9 went to the sink alone.
    EXPECT_EQ(log.times().size(), 3u);
}

// A reply too deep to copy into the log is refused like a network error; the next one passes.
TEST(ServerCommandSender, ReplyNestedPastTheBoundIsANetworkError) {
    client::CallLog log;
    ScriptedServer server;
    std::vector<client::Action> pending;
    client::ServerCommandSender sender(&log, server,
                                       [&](double, client::Action a) { pending.push_back(a); });
    std::vector<std::string> got;
    auto onReply = [&](const json& r) { got.push_back(r.dump()); };
    sender.sendCommand(
        "deep", onReply, std::nullopt, [&] { got.push_back("net"); }, std::nullopt);
    sender.sendCommand("deep", onReply, std::nullopt, {}, std::nullopt);  // dropped
    sender.sendCommand(
        "pve", onReply, json{1}, [&] { got.push_back("net"); }, std::nullopt);
    for (auto& a : pending) a();
    // The refused reply reaches the network-error callback, and the command sent after it is
    // answered as usual.
    EXPECT_EQ(got, (std::vector<std::string>{"net", R"([1,"pve",[1]])"}));
    // Both refusals are logged, including the one for which no callback was given.
    ASSERT_EQ(log.count("sendCommand", "replyRefused"), 2u);
    // Index 0 is the entry for sending the command, so the refusal comes second.
    EXPECT_EQ(log.of("sendCommand")[1].args,
              (json{"deep", "the reply nests deeper than 64 levels"}));
}

// The answer's own delay replaces the sender's where it is usable; a silent answer runs no
// callback at all.
TEST(ServerCommandSender, AnswerDelayAndNoAnswer) {
    struct Case {
        client::ServerAnswer answer;
        std::optional<double> wantDelay;  // none: nothing is scheduled
        const char* got;                  // what the delivery runs
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A delay of 0 is kept, while -1, infinity and NaN give way to the sender's 0.3. An error uses
    // the answer's delay as well, here 40. With the last member true, neither the reply nor the
    // error flag has an effect.
    const Case cases[] = {
        {{json{1}, false, 2.5}, 2.5, "[1]"},
        {{json{1}, false, 0.0}, 0.0, "[1]"},
        {{json{1}, false, std::nullopt}, 0.3, "[1]"},
        {{json{1}, false, -1.0}, 0.3, "[1]"},
        {{json{1}, false, inf}, 0.3, "[1]"},
        {{json{1}, false, std::nan("")}, 0.3, "[1]"},
        {{json(), true, 40.0}, 40.0, "net"},
        {{json{1}, false, 1.0, true}, std::nullopt, ""},
        {{json(), true, 1.0, true}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        struct Fixed : client::Server {
            client::ServerAnswer a;
            client::ServerAnswer answer(const std::string&, const json&) override { return a; }
        } server;
        server.a = c.answer;
        client::CallLog log;
        std::vector<std::pair<double, client::Action>> pending;
        client::ServerCommandSender sender(
            &log, server,
            [&](double d, client::Action a) { pending.emplace_back(d, std::move(a)); }, 0.3);
        std::string got;
        sender.sendCommand(
            "pve", [&](const json& r) { got = r.dump(); }, json{1}, [&] { got = "net"; }, true);
        // This sender has no timeout, so a silent answer leaves nothing to run and the log ends
        // with the noAnswer entry.
        if (!c.wantDelay) {
            EXPECT_TRUE(pending.empty());
            EXPECT_EQ(log.all().back().what, "noAnswer");
            continue;
        }
        ASSERT_EQ(pending.size(), 1u);
        // Exact comparison works, as the delay is passed on without arithmetic.
        EXPECT_EQ(pending[0].first, *c.wantDelay);
        pending[0].second();
        EXPECT_EQ(got, c.got);
    }
}

TEST(StandardLanguage, PackagedTextsKeyModeAndMissingKeys) {
    // The log pointer may be null; lookups work the same without one.
    client::StandardLanguage ml(nullptr, client::StandardLanguage::packagedTexts());
    EXPECT_EQ(ml.ML("iu_Battle_QuickFight"), "快速战斗");
    EXPECT_EQ(ml.ML("no_such_key"), "no_such_key");
    ml.setShowKeys(true);
    // This key has a text, as shown above, so key mode must win over the table.
    EXPECT_EQ(ml.ML("iu_Battle_QuickFight"), "iu_Battle_QuickFight");
    // Only texts are texts; a table that is no map has none.
    client::StandardLanguage odd(nullptr, json{{"a", "x"}, {"n", 5}, {"o", json::object()}});
    EXPECT_EQ(odd.ML("a"), "x");
    EXPECT_EQ(odd.ML("n"), "n");
    EXPECT_EQ(odd.ML("o"), "o");
    // "a" had a text until here. The array is no map, so the table ends up empty and the key comes
    // back.
    odd.setTexts(json::array({"a", "x"}));
    EXPECT_EQ(odd.ML("a"), "a");
}

// ML answers a missing key with the key itself, so a gap in the packaged file would show up on
// screen as a raw key and not as an error. A key newly used by the screen has to be added to this
// list to be covered.
TEST(StandardLanguage, EveryKeyTheScreenUsesHasAText) {
    client::StandardLanguage ml(nullptr, client::StandardLanguage::packagedTexts());
    // clang-format off
    const char* keys[] = {
        "iu_Battle_BattleSet", "iu_Battle_ChangeMap", "iu_Battle_Chat", "iu_Battle_ChatSet",
        "iu_Battle_ClubChat", "iu_Battle_Map", "iu_Battle_NextFight", "iu_Battle_QuickFight",
        "iu_Battle_Send", "iu_SkyTower_SkyTowerName", "ui_Battle_Abyss", "ui_Battle_CanFight",
        "ui_Battle_ChatChannel", "ui_Battle_ChongZhi", "ui_Battle_ChuYu", "ui_Battle_Ci",
        "ui_Battle_DongJie", "ui_Battle_EnemyRunAway", "ui_Battle_EnemySuccess", "ui_Battle_Equip",
        "ui_Battle_FastFight", "ui_Battle_FastFightXiaoHao", "ui_Battle_Fight",
        "ui_Battle_FightData", "ui_Battle_FightError", "ui_Battle_Find", "ui_Battle_FindForBoss",
        "ui_Battle_FindForEnemy", "ui_Battle_FindForJingJiChang", "ui_Battle_For", "ui_Battle_Get",
        "ui_Battle_GetDiamond", "ui_Battle_GetEquip", "ui_Battle_GetEx", "ui_Battle_GetGold",
        "ui_Battle_GetJingHua", "ui_Battle_HuiFuA", "ui_Battle_HuiFuB", "ui_Battle_IfGoOn",
        "ui_Battle_Leave", "ui_Battle_Left", "ui_Battle_Meet", "ui_Battle_MoFaZhi",
        "ui_Battle_NetError", "ui_Battle_NextFight", "ui_Battle_None", "ui_Battle_NotEnough",
        "ui_Battle_NotEnoughDiamond", "ui_Battle_Now", "ui_Battle_NowYou", "ui_Battle_OpenNewMap",
        "ui_Battle_Pass", "ui_Battle_PuTongGongJi", "ui_Battle_ReadyForNext", "ui_Battle_Reduce",
        "ui_Battle_Require", "ui_Battle_Rest", "ui_Battle_Self", "ui_Battle_Sell",
        "ui_Battle_ShangHai", "ui_Battle_ShangHaiBaoJi", "ui_Battle_ShangHaiShanBi",
        "ui_Battle_ShangXian", "ui_Battle_ShengMingZhi", "ui_Battle_ShouDao",
        "ui_Battle_ShouGuanBoss", "ui_Battle_SomethingFailed", "ui_Battle_Success",
        "ui_Battle_SuccessInThisMap", "ui_Battle_Tips", "ui_Battle_To", "ui_Battle_ToNextMap",
        "ui_Battle_Use", "ui_Battle_WeiZhiJiNeng", "ui_Battle_WelcomeBack", "ui_Battle_XiShou",
        "ui_Battle_XiShouDao", "ui_Battle_XiaYiJi", "ui_Battle_YiYongWan", "ui_Battle_YouAre",
        "ui_Battle_YunXuan", "ui_Battle_ZaoCheng", "ui_MainUI_ReLogin",
    };
    // clang-format on
    for (const char* key : keys) {
        const std::string text = ml.ML(key);
        EXPECT_FALSE(text.empty()) << key;
        // This is the check that finds a missing text. It compares contents, as text is a
        // std::string.
        EXPECT_NE(text, key) << key << " has no text of its own";
    }
}

// Runs against the packaged tables, so its counts and names follow that file and have to change
// with it.
TEST(StandardClient, PackagedTablesAndContextIsComplete) {
    client::StandardClient c;
    // The other services are members and so are present from the start; the sender has to be
    // supplied.
    EXPECT_THROW(c.context(), std::logic_error);  // no sender yet
    c.setSender(std::make_unique<client::FakeCommandSender>(&c.log));
    c.loadPackagedTables();
    client::Context ctx = c.context();
    EXPECT_GE(ctx.ConfigData->cfg_map.size(), 2u);
    // The row's own mid must repeat its key, so either can be used to identify a map.
    for (const auto& [id, row] : ctx.ConfigData->cfg_map) EXPECT_EQ(client::tonum(row["mid"]), id);
    EXPECT_EQ(ctx.ConfigData->cfg_vip.size(), 16u);
    EXPECT_EQ(ctx.globalInfoAndFunc->getItemName(203), "铜钥匙");
    // An id without a row gets a name made from its number, so the caller still has something to
    // show.
    EXPECT_EQ(ctx.globalInfoAndFunc->getItemName(99999), "物品99999");
}

// The colour of a star level marks an item's worth in the report: each level at and next
// to the ends of the table, and values that name no level.
TEST(StandardUser, EachStarLevelHasItsColourAndText) {
    struct Case {
        json star;
        engine::Color3 color;
        const char* text;
    };
    const engine::Color3 white{255, 255, 255};
    // Besides the six levels, the cases hold the neighbours 0 and 7, a negative number, a numeric
    // text, a fraction just below 7, which is cut to 6, and null.
    const Case cases[] = {
        {0, white, "白色"},         {1, white, "白色"},          {2, {0, 255, 0}, "绿色"},
        {3, {0, 102, 255}, "蓝色"}, {4, {153, 0, 255}, "紫色"},  {5, {255, 128, 0}, "橙色"},
        {6, {255, 0, 0}, "红色"},   {7, white, "白色"},          {-1, white, "白色"},
        {"5", {255, 128, 0}, "橙色"}, {6.9, {255, 0, 0}, "红色"}, {json(), white, "白色"},
    };
    client::StandardUser user(nullptr);
    for (const Case& c : cases) {
        EXPECT_EQ(user.starToColor(c.star), c.color) << c.star.dump();
        EXPECT_EQ(user.starToText(c.star), c.text) << c.star.dump();
    }
}

// An equipment without a name of text is named by its id.
TEST(StandardUser, EquipmentIsNamedByItsNameElseByItsId) {
    client::StandardUser user(nullptr);
    // The name must be a text: the number 9 is passed over and the id used. The id may be a text,
    // such as "7". Without an id, or for an array, which has no fields, the number is 0.
    const std::pair<json, const char*> cases[] = {
        {{{"name", "玄铁剑"}, {"id", 5}, {"star", 3}}, "玄铁剑"},
        {{{"id", 5}, {"star", 3}}, "装备5"},
        {{{"id", "7"}, {"star", 2}}, "装备7"},
        {{{"name", 9}, {"id", 2}}, "装备2"},
        {{{"star", 4}}, "装备0"},
        {json::array({1, 2}), "装备0"},
    };
    for (const auto& [equipment, name] : cases) {
        EXPECT_EQ(user.getEquipName(equipment), name) << equipment.dump();
    }
}

TEST(StandardLookAndName, LookNamesAndShortNumbers) {
    // Neither a log nor tables are needed for looks and numbers.
    client::StandardLookAndName g(nullptr, nullptr);
    json player{{"job", 2}, {"sex", 2}};
    EXPECT_EQ(g.getPlayerAnimFile("user", player), "zj2w");
    EXPECT_EQ(g.getPlayerAnim("user", player), "2_w_");
    // Job 9 is out of range and there is no sex, so both parts take their defaults.
    EXPECT_EQ(g.getPlayerAnim("user", json{{"job", "9"}}), "1_m_");
    EXPECT_EQ(g.getPlayerAnimFile("other", json{{"hz", {{"m", 2}}}}), "gw2");
    EXPECT_EQ(g.getPlayerAnim("other", json::object()), "gw1_");
    EXPECT_EQ(g.getMuchNum(99999), "99999");
    EXPECT_EQ(g.getMuchNum(123456), "12.3万");
    EXPECT_EQ(g.getMuchNum(200000), "20万");
    EXPECT_EQ(g.getMuchNum(350000000), "3.5亿");
}

// Short numbers: digits below 100000, then tenths of 万 up to 1e8, then of 亿, cut and not
// rounded; each edge with the values at and next to it.
TEST(StandardLookAndName, ShortNumbersAtTheEdgesOfTheirUnits) {
    client::StandardLookAndName g(nullptr, nullptr);
    // 129999 is 12.9999 in units of 万, and cutting gives 12.9 where rounding would give 13. In the
    // same way 129999999 gives 1.2亿. The negative cases must mirror the positive ones.
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {99999, "99999"},
        {99999.5, "99999.5"},
        {100000, "10万"},
        {-100000, "-10万"},
        {129999, "12.9万"},
        {-123456, "-12.3万"},
        {99999999, "9999.9万"},
        {1e8, "1亿"},
        {-1e8, "-1亿"},
        {129999999, "1.2亿"},
    };
    for (const auto& [number, text] : cases) EXPECT_EQ(g.getMuchNum(number), text) << number;
}

// Jobs 1 to 3 and sexes 1 and 2 have player looks of their own; other values take job 1 and
// sex 1. The other look follows the appearance's `m`, 1 or 2.
TEST(StandardLookAndName, LooksOfEachJobAndSexAndOfOthers) {
    client::StandardLookAndName g(nullptr, nullptr);
    struct Case {
        const char* kind;
        json info;
        const char* file;
        const char* prefix;
    };
    // Job and sex fall back each on its own: job 4 with sex 2 gives zj1w, which keeps the w. For
    // kind "other" job and sex have no effect, as the last case shows.
    const Case cases[] = {
        {"user", {{"job", 1}, {"sex", 1}}, "zj1m", "1_m_"},
        {"user", {{"job", 3}, {"sex", 2}}, "zj3w", "3_w_"},
        {"user", {{"job", "3"}, {"sex", "2"}}, "zj3w", "3_w_"},
        {"user", {{"job", 4}, {"sex", 2}}, "zj1w", "1_w_"},
        {"user", {{"job", 0}, {"sex", 3}}, "zj1m", "1_m_"},
        {"user", json::object(), "zj1m", "1_m_"},
        {"other", {{"hz", {{"m", 1}}}}, "gw1", "gw1_"},
        {"other", {{"hz", {{"m", 2}}}}, "gw2", "gw2_"},
        {"other", {{"hz", {{"m", 3}}}}, "gw1", "gw1_"},
        {"other", {{"hz", {{"m", 0}}}}, "gw1", "gw1_"},
        {"other", {{"job", 2}, {"sex", 2}}, "gw1", "gw1_"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g.getPlayerAnimFile(c.kind, c.info), c.file) << c.kind << c.info.dump();
        EXPECT_EQ(g.getPlayerAnim(c.kind, c.info), c.prefix) << c.kind << c.info.dump();
    }
}

// The two dialogs are pressed by the order in which they were opened, the second one with an empty
// action.
TEST(StandardAlerts, PressRunsTheActionAndRejectsUnknownDialogs) {
    client::CallLog log;
    client::StandardAlerts alerts(&log);
    int yes = 0;
    alerts.yesno(
        "t", {}, [&] { ++yes; }, std::string("go"));
    alerts.ok("t2", {}, {});
    alerts.press(0);
    alerts.press(1);  // no action: nothing happens
    EXPECT_EQ(yes, 1);
    EXPECT_THROW(alerts.press(2), std::out_of_range);
    // press(2) is missing here, because the index is checked before the call is recorded.
    EXPECT_EQ(log.names(), (std::vector<std::string>{"AlertManager.yesno", "AlertManager.ok",
                                                     "AlertManager.press", "AlertManager.press"}));
}

// With a timeout, a request the server never answers ends with its network error.
TEST(ServerCommandSender, ATimeoutEndsARequestWithoutAnswer) {
    struct Silent : client::Server {
        client::ServerAnswer answer(const std::string&, const json&) override {
            // The last member marks the answer as one that does not come; the false before it
            // shows that no network error is reported either.
            return {json(), false, std::nullopt, true};
        }
    } server;
    client::CallLog log;
    std::vector<std::pair<double, client::Action>> pending;
    client::ServerCommandSender sender(
        &log, server, [&](double d, client::Action a) { pending.emplace_back(d, std::move(a)); });
    sender.setTimeout(60);
    int net = 0;
    // A reply callback that runs fails the test: a timeout must end a request through the
    // network-error callback.
    sender.sendCommand("pve", [](const json&) { FAIL(); }, json{1}, [&] { ++net; }, true);
    sender.sendCommand("pvequick", [](const json&) { FAIL(); }, json{1}, {}, std::nullopt);
    // The second command gave no network-error callback, so there is nobody to tell and no timer
    // is set for it.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].first, 60);
    pending[0].second();
    EXPECT_EQ(net, 1);
    // The timeout is logged when it fires, not when it is scheduled.
    EXPECT_EQ(log.all().back().what, "timeout");
}
