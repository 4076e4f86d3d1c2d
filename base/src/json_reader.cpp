#include "base/json_reader.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace base {

namespace fs = std::filesystem;

JsonError::JsonError(std::string_view source, std::size_t line, std::size_t column,
                     std::string why)
    : std::runtime_error(fmt::format("{}: line {}, column {}: {}", source, line, column, why)),
      source_(source),
      line_(line),
      column_(column),
      why_(std::move(why)) {}

JsonError::JsonError(std::string_view source, std::string why)
    : std::runtime_error(fmt::format("{}: {}", source, why)), source_(source), why_(std::move(why)) {}

namespace {

// Builds the document as the parser reports it, one value at a time, and stops at the first
// container that would open past the bound. The parser checks the grammar and the end. With a
// taker, each value at the taking depth is offered once whole and left out when taken; a
// container at that depth is built apart until then.
class Builder {
  public:
    Builder(json& root, int depth = 0, JsonTaker* taker = nullptr)
        : root_(root), depth_(static_cast<std::size_t>(depth)), taker_(taker) {}

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
    bool string(json::string_t& v) { return put(json(std::move(v))); }
    bool binary(json::binary_t&) { return false; }  // JSON text has none
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool key(json::string_t& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string& token, const json::exception& e) {
        failed = true;
        errorPosition = position;
        errorToken = token;
        errorId = e.id;
        errorText = e.what();
        return false;
    }

    bool tooDeep = false;
    bool failed = false;
    std::size_t errorPosition = 0;
    std::string errorToken, errorText;
    int errorId = 0;

  private:
    struct Frame {
        json* container = nullptr;
        std::size_t entries = 0;  // read so far
        JsonStep self;            // how it stands in its parent (its key kept in `key`)
        std::string key;
        bool apart = false;  // at the taking depth: built in `apart_`, offered when it closes
    };

    bool taking() const { return taker_ && open_.size() == depth_; }

    // The step of the next entry of the innermost container; counts it.
    JsonStep nextStep() {
        Frame& top = open_.back();
        JsonStep step;
        step.member = top.container->is_object();
        step.index = top.entries++;
        return step;
    }

    // The path of a value whose own step is `last`, through the open containers.
    std::span<const JsonStep> pathTo(const JsonStep* last) {
        path_.clear();
        for (std::size_t i = 1; i < open_.size(); ++i) {
            JsonStep step = open_[i].self;
            step.key = open_[i].key;
            path_.push_back(step);
        }
        if (last) path_.push_back(*last);
        return path_;
    }

    json* insert(json&& v, std::string&& key) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json& top = *open_.back().container;
        if (top.is_array()) {
            auto& items = top.get_ref<json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        // A key given twice keeps its last value, as the library's own parser does.
        auto [it, fresh] =
            top.get_ref<json::object_t&>().insert_or_assign(std::move(key), std::move(v));
        return &it->second;
    }

    bool put(json&& v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return true;
        }
        JsonStep step = nextStep();
        if (taking()) {
            step.key = key_;
            if (taker_->take(pathTo(&step), v)) return true;
        }
        insert(std::move(v), std::move(key_));
        return true;
    }

    bool open(json&& container) {
        if (open_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
            tooDeep = true;
            return false;
        }
        Frame f;
        if (!open_.empty()) {
            f.self = nextStep();
            if (taker_ && open_.size() <= depth_) f.key = key_;  // a step of a path offered
        }
        if (taking()) {
            apart_ = std::move(container);
            f.container = &apart_;
            f.apart = true;
        } else {
            f.container = insert(std::move(container), std::move(key_));
        }
        open_.push_back(std::move(f));
        if (taker_ && open_.size() == depth_) taker_->open(pathTo(nullptr));
        return true;
    }

    bool close() {
        if (open_.back().apart) {
            const bool taken = taker_->take(pathTo(nullptr), apart_);
            std::string key = std::move(open_.back().key);
            open_.pop_back();
            if (!taken) insert(std::move(apart_), std::move(key));
            apart_ = json();
            return true;
        }
        open_.pop_back();
        return true;
    }

    json& root_;
    std::size_t depth_;
    JsonTaker* taker_;
    std::vector<Frame> open_;
    std::vector<JsonStep> path_;
    json apart_;
    json::string_t key_;
};

// Line and column (from 1, the column in characters) of a byte offset.
std::pair<std::size_t, std::size_t> placeOf(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1, lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return {line, utf8::count(text.substr(lineStart, offset - lineStart)) + 1};
}

// The offset of the bracket that opens the first container past the bound. Called only on a
// text that the parser read well up to there, so strings are whole.
std::size_t tooDeepAt(std::string_view text) {
    int depth = 0;
    bool inText = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inText) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inText = false;
            }
        } else if (c == '"') {
            inText = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

// A token as a message quotes it: a long one by its start.
std::string shown(std::string_view token) {
    constexpr std::size_t kShown = 40;
    std::string out;
    const std::string_view part = utf8::cut(token, kShown);
    for (char c : part) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out += fmt::format("\\x{:02X}", b);
        } else {
            out += c;
        }
    }
    return part.size() < token.size() ? "'" + out + "...'" : "'" + out + "'";
}

bool says(const std::string& text, std::string_view what) {
    return text.find(what) != std::string::npos;
}

// Our own words for what the parser refused, and the offset it lies at.
std::pair<std::string, std::size_t> refusal(const Builder& b, std::string_view text) {
    // The parser's position counts the bytes read (the end of the text as one more), the last
    // of them the offending one.
    const std::size_t offset = std::min(b.errorPosition > 0 ? b.errorPosition - 1 : 0, text.size());
    const std::string& e = b.errorText;
    if (b.errorId == 406) {
        // Read whole: the position stands right after it.
        const std::size_t start =
            b.errorPosition >= b.errorToken.size() ? b.errorPosition - b.errorToken.size() : 0;
        return {fmt::format("the number {} lies outside the range of a double",
                            shown(b.errorToken)),
                start};
    }
    if (text.find_first_not_of(" \t\n\r") == std::string_view::npos) {
        return {"no value", text.size()};
    }
    if (says(e, "missing closing quote")) return {"the text ends inside a string", text.size()};
    if (offset >= text.size()) return {"the text ends inside the value", text.size()};
    if (says(e, "expected end of input")) return {"only whitespace may follow the value", offset};
    if (says(e, "control character")) return {"a control character inside a string", offset};
    if (says(e, "ill-formed UTF-8")) return {"a string that is no well-formed UTF-8", offset};
    if (says(e, "invalid string")) return {"a malformed escape inside a string", offset};
    const std::size_t n = utf8::step(text, offset).length;
    return {fmt::format("unexpected {}", shown(text.substr(offset, n))), offset};
}

[[noreturn]] void refuse(std::string_view text, std::string_view source, std::size_t offset,
                         std::string why) {
    auto [line, column] = placeOf(text, offset);
    throw JsonError(source, line, column, std::move(why));
}

std::string tooLarge(std::size_t largest, std::uintmax_t size) {
    return fmt::format("larger than {} bytes ({} bytes)", largest, size);
}

}  // namespace

namespace {

json read(std::string_view text, std::string_view source, std::size_t largest, int depth,
          JsonTaker* taker) {
    if (text.size() > largest) throw JsonError(source, tooLarge(largest, text.size()));
    // The library's parser takes a NUL byte for the end of the text and would pass over what
    // follows; the document is what comes before it, and the NUL is then refused in its place.
    const std::size_t nul = text.find('\0');
    const std::string_view doc = text.substr(0, nul);
    json root;
    Builder b(root, depth, taker);
    json::sax_parse(doc.begin(), doc.end(), &b, json::input_format_t::json, true);
    if (b.tooDeep) {
        refuse(text, source, tooDeepAt(doc),
               fmt::format("arrays and objects nested deeper than {} levels", kMaxJsonDepth));
    }
    if (b.failed) {
        auto [why, offset] = refusal(b, doc);
        if (nul != std::string_view::npos && offset >= doc.size()) {
            refuse(text, source, nul, "a NUL byte");
        }
        refuse(text, source, offset, std::move(why));
    }
    if (nul != std::string_view::npos) {
        refuse(text, source, nul, "a NUL byte (only whitespace may follow the value)");
    }
    return root;
}

}  // namespace

json readJson(std::string_view text, std::string_view source, std::size_t largest) {
    return read(text, source, largest, 0, nullptr);
}

json readJson(std::string_view text, std::string_view source, std::size_t largest, int depth,
              JsonTaker& taker) {
    if (depth < 1) throw std::invalid_argument("readJson: values are taken from depth 1 on");
    return read(text, source, largest, depth, &taker);
}

std::string readFileBounded(const fs::path& file, std::string_view source, std::size_t largest) {
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (ec || !fs::exists(status)) throw JsonError(source, "cannot be opened (no such file)");
    if (!fs::is_regular_file(status)) throw JsonError(source, "cannot be read (not a file)");
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) throw JsonError(source, "cannot be read");
    if (size > largest) throw JsonError(source, tooLarge(largest, size));
    std::ifstream in(file, std::ios::binary);
    if (!in) throw JsonError(source, fmt::format("cannot be opened ({})", std::strerror(errno)));
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    if (in.bad()) throw JsonError(source, "cannot be read");
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A file that grew since its size was taken (or, as the kernel's own files, holds more
    // than its size says) is refused too, not read on without bound nor cut to that size.
    if (in && in.peek() != std::char_traits<char>::eof()) {
        throw JsonError(source,
                        fmt::format("cannot be read (it holds more than the {} bytes its size "
                                    "gave)",
                                    size));
    }
    return text;
}

std::string readStreamBounded(std::istream& in, std::string_view source, std::size_t largest) {
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > largest) throw JsonError(source, tooLarge(largest, text.size()));
    }
    if (in.bad()) throw JsonError(source, "cannot be read");
    return text;
}

json readJsonFile(const fs::path& file, std::string_view source, std::size_t largest) {
    return readJson(readFileBounded(file, source, largest), source, largest);
}

std::optional<std::int64_t> exactWhole(const json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(kLargestExact)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v > kLargestExact || v < -kLargestExact) return std::nullopt;
        return v;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Beyond 2^53 - 1 a double no longer tells a number from its neighbour.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > static_cast<double>(kLargestExact)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

}  // namespace base
