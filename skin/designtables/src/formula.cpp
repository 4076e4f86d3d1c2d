#include "designtables/formula.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace orvel::designtables {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_name_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of the UTF-8 character at `at`, or 0 when the bytes there are no whole,
// well-formed one.
std::size_t char_length(std::string_view text, std::size_t at) {
    return base::utf8::at(text, at).length;
}

// The character at `at` as a message shows it: whole, or as \xNN for a byte that starts none.
std::string shown_char(std::string_view text, std::size_t at) {
    std::size_t n = char_length(text, at);
    if (n == 0) return fmt::format("\\x{:02X}", static_cast<unsigned char>(text[at]));
    return std::string(text.substr(at, n));
}

// A variable name as a message shows it: a long one by its start.
std::string shown_name(std::string_view name) {
    constexpr std::size_t kShown = 40;
    if (name.size() <= kShown) return std::string(name);
    return fmt::format("{}...", name.substr(0, kShown));
}

// Bytes of the formula a message quotes on each side of the fault.
constexpr std::size_t kQuoteAround = 40;

// The stretch of the formula around `at` that a message quotes, cut between whole characters and
// marked with "..." where it leaves text out.
std::string excerpt(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());
    std::size_t from = at > kQuoteAround ? at - kQuoteAround : 0;
    std::size_t to = std::min(text.size(), at + kQuoteAround);
    // A character has at most three continuation bytes; stray ones further on are escaped.
    for (int i = 0; i < 3 && from > 0 && from < text.size() && is_continuation(text[from]); ++i)
        --from;
    for (int i = 0; i < 3 && to < text.size() && is_continuation(text[to]); ++i) ++to;
    std::string out = from > 0 ? "..." : "";
    for (std::size_t i = from; i < to;) {
        std::size_t n = std::max<std::size_t>(char_length(text, i), 1);
        out += shown_char(text, i);
        i += n;
    }
    if (to < text.size()) out += "...";
    return out;
}

// Recursive descent over the text; depth is bounded so a hostile formula cannot exhaust the
// stack.
class Parser {
  public:
    Parser(std::string_view text, const FormulaVariables& vars) : text_(text), vars_(vars) {}

    double run() {
        double v = expr();
        skip_blanks();
        if (pos_ < text_.size()) fail(fmt::format("unexpected '{}'", shown_char(text_, pos_)));
        if (!std::isfinite(v)) fail("the result is not a finite number");
        return v;
    }

  private:
    static constexpr int kMaxDepth = 200;

    [[noreturn]] void fail(const std::string& what) const {
        throw FormulaError(
            fmt::format("formula \"{}\": {} at offset {}", excerpt(text_, pos_), what, pos_));
    }

    // Every step must stay finite: 1/($big*10) would give 0 from an infinite divisor.
    double checked(double v, std::size_t at) {
        if (!std::isfinite(v)) {
            pos_ = at;
            fail("a value that is not a finite number");
        }
        return v;
    }

    void skip_blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    bool take(char c) {
        skip_blanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // The offset of the operator just taken.
    std::size_t operator_at() const { return pos_ - 1; }

    double expr() {
        double v = term();
        for (;;) {
            if (take('+')) {
                std::size_t op = operator_at();
                v = checked(v + term(), op);
            } else if (take('-')) {
                std::size_t op = operator_at();
                v = checked(v - term(), op);
            } else {
                return v;
            }
        }
    }

    double term() {
        double v = factor();
        for (;;) {
            if (take('*')) {
                std::size_t op = operator_at();
                v = checked(v * factor(), op);
            } else if (take('/')) {
                std::size_t op = operator_at();
                std::size_t at = pos_;
                double d = factor();
                if (d == 0) {
                    pos_ = at;
                    fail("division by zero");
                }
                v = checked(v / d, op);
            } else {
                return v;
            }
        }
    }

    double factor() {
        if (++depth_ > kMaxDepth) fail("too deeply nested");
        double v = primary();
        --depth_;
        return v;
    }

    double primary() {
        if (take('-')) return -factor();
        if (take('+')) return factor();
        if (take('(')) {
            double v = expr();
            if (!take(')')) fail("expected ')'");
            return v;
        }
        skip_blanks();
        if (pos_ >= text_.size()) fail("expected a number, a variable or '(' but the text ends");
        char c = text_[pos_];
        if (c == '$') return variable();
        if (is_digit(c)) return number();
        fail(fmt::format("expected a number, a variable or '(' but found '{}'",
                         shown_char(text_, pos_)));
    }

    double variable() {
        std::size_t start = ++pos_;
        while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
        std::string_view name = text_.substr(start, pos_ - start);
        if (name.empty()) fail("expected a variable name after '$'");
        auto it = vars_.find(name);
        if (it == vars_.end()) {
            pos_ = start - 1;
            fail(fmt::format("unknown variable ${}", shown_name(name)));
        }
        if (!std::isfinite(it->second)) {
            pos_ = start - 1;
            fail(fmt::format("the variable ${} is not a finite number", shown_name(name)));
        }
        return it->second;
    }

    double number() {
        std::size_t start = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("expected digits after '.'");
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        double v = 0;
        auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, v);
        if (ec != std::errc() || end != text_.data() + pos_) {
            pos_ = start;
            fail("number out of range");
        }
        return v;
    }

    std::string_view text_;
    const FormulaVariables& vars_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

double evaluate_formula(std::string_view formula, const FormulaVariables& vars) {
    return Parser(formula, vars).run();
}

}  // namespace orvel::designtables
