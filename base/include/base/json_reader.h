#pragma once
// The one way JSON from outside comes in: packaged files, scripts, replies in text form and the
// simulated server's own data. Every reader holds to the same rules:
// - the whole input is one document: after the value only whitespace may follow, and a NUL byte
//   is refused wherever it stands;
// - arrays and objects nest at most kMaxJsonDepth levels (a scalar has 0, [] and [1] have 1,
//   [[1]] has 2), checked as the parser goes, so a deep input is refused before it is built
//   (copying a value recurses once per level);
// - every number lies within a double;
// - the size of each kind of input is bounded, and a file's size is checked before it is read;
// - time and memory are linear in the input.
// A refusal is a JsonError whose message names the input, the line and the column.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace base {

using json = nlohmann::json;

inline constexpr int kMaxJsonDepth = 64;

// The largest whole number a double holds exactly along with all below it: 2^53 - 1.
inline constexpr std::int64_t kLargestExact = (std::int64_t{1} << 53) - 1;

class JsonError : public std::runtime_error {
  public:
    // A fault at a place: "SOURCE: line L, column C: WHY" (both from 1, the column counted in
    // characters).
    JsonError(std::string_view source, std::size_t line, std::size_t column, std::string why);
    // A fault of the whole input: "SOURCE: WHY".
    JsonError(std::string_view source, std::string why);

    const std::string& source() const { return source_; }
    std::size_t line() const { return line_; }  // 0 for a fault of the whole input
    std::size_t column() const { return column_; }
    const std::string& why() const { return why_; }

  private:
    std::string source_;
    std::size_t line_ = 0, column_ = 0;
    std::string why_;
};

// Reads `text` as one document under the rules above; `source` names it in messages. A text
// longer than `largest` bytes is refused without being parsed.
json readJson(std::string_view text, std::string_view source, std::size_t largest);

// A step on the way from the root to a value: a member by its key, or an element of a list.
struct JsonStep {
    bool member = false;
    std::string_view key;   // of a member
    std::size_t index = 0;  // of an element: its place in the list, from 0
};

// Takes values out of a document while it is read, so that a caller who keeps only what it
// needs of each never holds the whole document (readJson with a taker).
class JsonTaker {
  public:
    virtual ~JsonTaker() = default;
    // A container whose entries are offered opens at `path`. A member given twice opens twice:
    // what was taken of the first occurrence is then no longer the document's.
    virtual void open(std::span<const JsonStep> path) { (void)path; }
    // Offered each value that lies inside exactly `depth` containers, once it is read whole.
    // True when taken (the value may be moved from): the document then leaves it out. A value
    // may be offered before a later part of the text is refused, so a taker commits nothing
    // until readJson returns.
    virtual bool take(std::span<const JsonStep> path, json& value) = 0;
};

// readJson, offering each value inside `depth` (1 or more) containers to `taker`. The rules
// and the refusals are those of readJson; the document returned lacks what was taken.
json readJson(std::string_view text, std::string_view source, std::size_t largest, int depth,
              JsonTaker& taker);

// The bytes of a file of at most `largest` bytes: the size is checked before anything is read.
// Throws JsonError naming `source` for a file that is missing, unreadable or too large.
std::string readFileBounded(const std::filesystem::path& file, std::string_view source,
                            std::size_t largest);
// The bytes of a stream (standard input) up to its end, refused once past `largest`.
std::string readStreamBounded(std::istream& in, std::string_view source, std::size_t largest);
// readFileBounded, then readJson.
json readJsonFile(const std::filesystem::path& file, std::string_view source,
                  std::size_t largest);

// The value of a number that must be exact (an id, a count): a whole number within
// +-kLargestExact. One that lies beyond is refused however it is written: 9007199254740993 and
// 9007199254740993.0 alike, though the second reads as 2^53. None for anything else.
std::optional<std::int64_t> exactWhole(const json& value);

}  // namespace base
