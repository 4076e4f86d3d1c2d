// The schema generator's checks: a bad schema is refused with the file and line of the fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvel_data.h"

namespace {

namespace fs = std::filesystem;

struct Result {
    int status;
    std::string err;
};

// Writes the schema files into a scratch folder and runs the generator on them.
Result generate(const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path dir = fs::temp_directory_path() /
                   ("datamodel_schema_test_" +
                    std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string cmd = std::string(ORVEL_PYTHON) + " " + ORVEL_DATAMODEL_GEN + " --out-dir " +
                      (dir / "out").string();
    for (const auto& [name, text] : files) {
        std::ofstream(dir / name) << text;
        cmd += " " + (dir / name).string();
    }
    cmd += " 2>" + (dir / "err.txt").string();
    int status = std::system(cmd.c_str());
    std::ostringstream err;
    err << std::ifstream(dir / "err.txt").rdbuf();
    fs::remove_all(dir);
    return {status, err.str()};
}

const std::string kRoots = "root sc: S data\nroot cs: C lite\n";

TEST(DatamodelSchema, GoodSchemaIsAccepted) {
    Result r = generate({{"a.schema", kRoots + "enum e.E: one, new\n"
                                               "S: x record T; y keyed array of T; z enum e.E\n"
                                               "C: q text \"NULL\"; n record Null\n"
                                               "T: a number 1;\n    b text \"\"\nNull:\n"}});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(DatamodelSchema, BadSchemasAreRefusedWithFileAndLine) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        const char* expected;  // part of the message, starting with file:line
    };
    const Case cases[] = {
        {"unknown record type",
         {{"a.schema", kRoots + "S: x record T\nC:\n"}},
         "a.schema:3: unknown type 'T'"},
        {"unknown element type",
         {{"a.schema", kRoots + "S:\nC: a number 0;\n    x keyed array of T\n"}},
         "a.schema:5: unknown type 'T'"},
        {"unknown enum",
         {{"a.schema", kRoots + "S: s enum e.Missing\nC:\n"}},
         "a.schema:3: unknown enum 'e.Missing'"},
        {"repeated key",
         {{"a.schema", kRoots + "S: a number 0; b text \"\"; a number 1\nC:\n"}},
         "a.schema:3: key 'a' declared twice in type 'S'"},
        {"repeated key on a continuation line",
         {{"a.schema", kRoots + "S: a number 0;\n    a text \"\"\nC:\n"}},
         "a.schema:4: key 'a' declared twice"},
        {"repeated type across files",
         {{"a.schema", kRoots + "S:\nC:\n"}, {"b.schema", "\n\nS: a number 0\n"}},
         "b.schema:3: type 'S' declared twice"},
        {"direct cycle",
         {{"a.schema", kRoots + "S: me record S\nC:\n"}},
         "a.schema:3: cycle: S -> S"},
        {"cycle through an array prototype",
         {{"a.schema", kRoots + "S: t record T\nC:\nT: u array of U\nU: back keyed array of T\n"}},
         "cycle: T -> U -> T"},
        {"unreadable field",
         {{"a.schema", kRoots + "S: a numbr 0\nC:\n"}},
         "a.schema:3: cannot read a field"},
        {"missing root", {{"a.schema", "root sc: S data\nS:\n"}}, "no root 'cs'"},
        {"unknown root type",
         {{"a.schema", "root sc: S data\nroot cs: X lite\nS:\n"}},
         "a.schema:2: unknown root type 'X'"},
        {"stray continuation",
         {{"a.schema", "    a number 0\n" + kRoots + "S:\nC:\n"}},
         "a.schema:1: continuation line without a type"},
    };
    for (const Case& c : cases) {
        Result r = generate(c.files);
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_NE(r.err.find(c.expected), std::string::npos)
            << c.what << ": expected \"" << c.expected << "\" in:\n"
            << r.err;
    }
}

}  // namespace
