// The reference reader: nlohmann's SAX parser feeding a builder of our own. It reads what the
// fast reader declines, and it is the oracle the fast reader is tested against: every refusal
// is worded here, with the file, the line and column, and the path of the value.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory_resource>
#include <nlohmann/json.hpp>

#include "detail/file_data.h"

namespace orvel::designtables::detail {

namespace {

// Line and column (1-based) of a byte offset.
std::pair<std::size_t, std::size_t> line_column(std::string_view bytes, std::size_t offset) {
    offset = std::min(offset, bytes.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (bytes[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// "file:line:column" of a byte offset.
std::string place(std::string_view source, std::string_view bytes, std::size_t offset) {
    auto [line, column] = line_column(bytes, offset);
    return fmt::format("{}:{}:{}", source, line, column);
}

// nlohmann's messages start "[json.exception.parse_error.101] parse error at line 1, column 5: ";
// keep what follows, since we name the place ourselves.
std::string parse_detail(const std::string& what) {
    auto at = what.find("column ");
    if (at != std::string::npos) {
        auto colon = what.find(": ", at);
        if (colon != std::string::npos) return what.substr(colon + 2);
    }
    return what;
}

// The bytes handed to nlohmann's parser, one at a time, noting how far it has read: SAX
// callbacks carry no place, and a refusal of a value names where the value stands.
class ReadingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    ReadingIterator(const char* p, const char** reached) : p_(p), reached_(reached) {}
    reference operator*() const { return *p_; }
    ReadingIterator& operator++() {
        *reached_ = ++p_;
        return *this;
    }
    ReadingIterator operator++(int) {
        ReadingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const ReadingIterator& other) const { return p_ == other.p_; }
    bool operator!=(const ReadingIterator& other) const { return p_ != other.p_; }

  private:
    const char* p_;
    const char** reached_;
};

bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The digits of a number's magnitude where its value is whole, however it is written
// ("120e-1" gives "12", "0.0" gives "0"); nullopt where it has a fraction.
std::optional<std::string> whole_digits(std::string_view text) {
    std::size_t i = text.starts_with('-') ? 1 : 0;
    std::string digits;
    long long exponent = 0;  // of the last digit
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) digits += text[i];
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            digits += text[i];
            --exponent;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        long long e = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            e = std::min<long long>(e * 10 + (text[i] - '0'), 1'000'000'000);
        exponent += negative ? -e : e;
    }
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty()) return "0";
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    if (exponent < 0) return std::nullopt;
    // A finite real has at most 309 whole digits; more stand for no real.
    if (exponent > 400) return std::string(401, '9');
    digits.append(static_cast<std::size_t>(exponent), '0');
    return digits;
}

// Keys and short texts repeat from row to row ("army", "npc1"): the reference reader keeps
// one copy of each. Long texts are mostly unique and are copied as they come.
class TextTable {
  public:
    TextTable(Arena& arena, std::pmr::memory_resource* scratch) : arena_(arena), slots_(scratch) {}

    std::string_view intern(std::string_view s) {
        if (s.size() > 24) return arena_.copy_text(s);
        if (slots_.size() < 2 * (used_ + 1)) grow();
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash(s) & mask;; i = (i + 1) & mask) {
            if (slots_[i].data() == nullptr) {
                slots_[i] = arena_.copy_text(s);
                if (slots_[i].data() == nullptr) slots_[i] = kEmpty;  // "" needs a non-null mark
                ++used_;
                return slots_[i];
            }
            if (slots_[i] == s) return slots_[i];
        }
    }

  private:
    void grow() {
        std::pmr::vector<std::string_view> old(std::max<std::size_t>(16, slots_.size() * 2),
                                               slots_.get_allocator());
        old.swap(slots_);
        std::size_t mask = slots_.size() - 1;
        for (std::string_view t : old) {
            if (t.data() == nullptr) continue;
            std::size_t i = hash(t) & mask;
            while (slots_[i].data() != nullptr) i = (i + 1) & mask;
            slots_[i] = t;
        }
    }
    static constexpr std::string_view kEmpty{"", 0};
    static std::size_t hash(std::string_view s) noexcept {
        // FNV-1a
        std::uint64_t h = 14695981039346656037ull;
        for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }

    Arena& arena_;
    std::pmr::vector<std::string_view> slots_;  // open addressing; empty slots hold nullptr
    std::size_t used_ = 0;
};

// The builder: nlohmann's SAX parser feeds it, and it words every refusal with the place and
// the path of the value (smallPve[12].rwd[0]).
class Builder final : public nlohmann::json_sax<nlohmann::json> {
  public:
    // `scratch` serves the builder's working lists, which die with the parse.
    Builder(Arena& arena, TextTable& texts, std::string_view source, std::string_view bytes,
            std::pmr::memory_resource* scratch)
        : arena_(arena),
          texts_(texts),
          source_(source),
          bytes_(bytes),
          reached_(bytes.data()),
          frames_(scratch),
          values_(scratch),
          members_(scratch) {
        frames_.reserve(16);
        values_.reserve(64);
        members_.reserve(64);
    }

    ReadingIterator begin() { return {bytes_.data(), &reached_}; }
    ReadingIterator end() { return {bytes_.data() + bytes_.size(), &reached_}; }

    std::optional<Value> root;
    std::string error;  // set where a callback stopped the parse
    std::optional<std::size_t> syntax_error_at;

    bool null() override { return reject("null", 4); }
    bool boolean(bool v) override { return reject("true or false", v ? 4 : 5); }
    bool number_integer(number_integer_t v) override {
        double d = static_cast<double>(v);
        if (to_whole(d) != v) return reject_number(std::to_string(v));
        return emit(Value::number(d));
    }
    bool number_unsigned(number_unsigned_t v) override {
        double d = static_cast<double>(v);
        if (!(d < 1.8446744073709552e19) || static_cast<number_unsigned_t>(d) != v)
            return reject_number(std::to_string(v));
        return emit(Value::number(d));
    }
    bool number_float(number_float_t v, const string_t& text) override {
        if (!std::isfinite(v)) return reject_number(text);
        // A whole number is kept only where exact, whichever way it is written (whole numbers
        // beyond 64-bit integers come here too).
        if (auto digits = whole_digits(text); digits && fmt::format("{:.0f}", std::fabs(v)) != *digits)
            return reject_number(text);
        return emit(Value::number(v));
    }
    bool string(string_t& s) override {
        if (s.size() > UINT32_MAX) return fail(offset_read(), "text too long");
        std::string_view t = texts_.intern(s);
        return emit(Value::text(t.data(), static_cast<std::uint32_t>(t.size())));
    }
    bool binary(binary_t&) override { return reject("binary data", 0); }
    bool start_object(std::size_t) override {
        if (frames_.size() >= kMaxDepth) return too_deep();
        frames_.push_back({true, members_.size(), {}, 0, offset_read() - 1});
        return true;
    }
    bool key(string_t& k) override {
        frames_.back().key = texts_.intern(k);
        return true;
    }
    bool end_object() override {
        Frame f = frames_.back();
        auto begin = members_.begin() + static_cast<std::ptrdiff_t>(f.start);
        std::sort(begin, members_.end(),
                  [](const Member& a, const Member& b) { return a.key < b.key; });
        auto dup = std::adjacent_find(
            begin, members_.end(), [](const Member& a, const Member& b) { return a.key == b.key; });
        if (dup != members_.end())
            return fail(f.at, fmt::format("key \"{}\" appears twice", dup->key));
        std::size_t n = members_.size() - f.start;
        if (n > UINT32_MAX) return fail(f.at, "map too large");
        const Member* p = arena_.copy(members_.data() + f.start, n);
        members_.resize(f.start);
        frames_.pop_back();
        return emit(Value::map(p, static_cast<std::uint32_t>(n)));
    }
    bool start_array(std::size_t) override {
        if (frames_.size() >= kMaxDepth) return too_deep();
        frames_.push_back({false, values_.size(), {}, 0, offset_read() - 1});
        return true;
    }
    bool end_array() override {
        Frame f = frames_.back();
        std::size_t n = values_.size() - f.start;
        if (n > UINT32_MAX) return fail(f.at, "list too large");
        const Value* p = arena_.copy(values_.data() + f.start, n);
        values_.resize(f.start);
        frames_.pop_back();
        return emit(Value::list(p, static_cast<std::uint32_t>(n)));
    }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& ex) override {
        // A number beyond a real is refused as the others are that it cannot hold.
        if (ex.id == kNumberOverflow) return reject_number(token);
        // The caller turns the offset into a line and column.
        error = parse_detail(ex.what());
        syntax_error_at = position;
        return false;
    }

  private:
    static constexpr int kNumberOverflow = 406;  // nlohmann's out_of_range.406

    struct Frame {
        bool is_map;
        std::size_t start;
        std::string_view key;
        std::size_t count;  // items so far (for paths in messages)
        std::size_t at;     // where the map or list starts in the bytes
    };

    bool emit(Value v) {
        if (frames_.empty()) {
            root = v;
            return true;
        }
        Frame& f = frames_.back();
        if (f.is_map) {
            members_.push_back({f.key, v});
        } else {
            values_.push_back(v);
        }
        ++f.count;
        return true;
    }

    // How far the parser has read.
    std::size_t offset_read() const { return static_cast<std::size_t>(reached_ - bytes_.data()); }
    // Where the number just read starts: the parser reads one byte past a number (unless the
    // input ends there), and nothing but white space or `[ : ,` comes before one.
    std::size_t number_start() const {
        std::size_t end = offset_read();
        if (end > 0 && !is_number_byte(bytes_[end - 1])) --end;
        std::size_t start = end;
        while (start > 0 && is_number_byte(bytes_[start - 1])) --start;
        return start;
    }

    // Path of the value being read: smallPve[12].rwd[0].
    std::string path() const {
        std::string p;
        for (const Frame& f : frames_) {
            if (f.is_map) {
                if (!p.empty()) p += '.';
                p += f.key;
            } else {
                p += fmt::format("[{}]", f.count);
            }
        }
        return p.empty() ? "the root" : p;
    }
    bool fail(std::size_t offset, const std::string& what) {
        error = fmt::format("{}: at {}: {}", place(source_, bytes_, offset), path(), what);
        return false;
    }
    // A literal of `length` bytes just read.
    bool reject(const char* what, std::size_t length) {
        return fail(offset_read() - std::min(length, offset_read()),
                    fmt::format("{} is no design-table value (numbers, texts, lists, maps)", what));
    }
    bool too_deep() {
        error = fmt::format("{}: values nested more than {} levels deep",
                            place(source_, bytes_, offset_read() - 1), kMaxDepth);
        return false;
    }
    bool reject_number(const std::string& text) {
        return fail(number_start(),
                    fmt::format("the number {} cannot be held exactly as a 64-bit real", text));
    }

    Arena& arena_;
    TextTable& texts_;
    std::string_view source_;
    std::string_view bytes_;
    const char* reached_;
    std::pmr::vector<Frame> frames_;
    std::pmr::vector<Value> values_;
    std::pmr::vector<Member> members_;
};

// Where the document's value starts: after a byte order mark and white space.
std::size_t value_start(std::string_view bytes) {
    std::size_t i = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' ||
                                bytes[i] == '\r'))
        ++i;
    return i;
}

}  // namespace

std::shared_ptr<const DesignTableFile> read_reference(std::string_view bytes,
                                                      std::string_view source) {
    // The values take about as much memory as the text they come from.
    auto file = FileData::make(bytes.size(), source);
    std::array<std::byte, 8192> scratch_bytes;
    std::pmr::monotonic_buffer_resource scratch(scratch_bytes.data(), scratch_bytes.size());
    TextTable texts(file->arena(), &scratch);
    Builder builder(file->arena(), texts, file->source(), bytes, &scratch);
    bool ok = nlohmann::json::sax_parse(builder.begin(), builder.end(), &builder,
                                        nlohmann::json::input_format_t::json, true);
    if (!ok || !builder.root) {
        if (builder.syntax_error_at) {
            // nlohmann counts the bytes read, the faulty one included.
            std::size_t at = *builder.syntax_error_at;
            throw ParseError(
                fmt::format("{}: {}", place(source, bytes, at > 0 ? at - 1 : 0), builder.error));
        }
        throw ParseError(builder.error.empty() ? fmt::format("{}: not a JSON document", source)
                                               : builder.error);
    }
    // nlohmann's parser takes a NUL byte for the end of the input: the whole input is the
    // document, and a NUL after the value is refused as any other byte there would be.
    if (const void* nul = std::memchr(bytes.data(), '\0', bytes.size()))
        throw ParseError(fmt::format(
            "{}: a NUL byte after the value: nothing but white space may follow it",
            place(source, bytes, static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()))));
    if (!builder.root->is_map())
        throw ParseError(fmt::format("{}: the root is not a map of tables",
                                     place(source, bytes, value_start(bytes))));
    file->set_root(*builder.root);
    link(*file);
    return file;
}

}  // namespace orvel::designtables::detail
