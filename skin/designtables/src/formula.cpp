#include "designtables/formula.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace orvel::designtables {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_name_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Recursive descent over the text; depth is bounded so a hostile formula cannot exhaust the
// stack.
class Parser {
  public:
    Parser(std::string_view text, const FormulaVariables& vars) : text_(text), vars_(vars) {}

    double run() {
        double v = expr();
        skip_blanks();
        if (pos_ < text_.size()) fail(fmt::format("unexpected '{}'", text_[pos_]));
        if (!std::isfinite(v)) fail("the result is not a finite number");
        return v;
    }

  private:
    static constexpr int kMaxDepth = 200;

    [[noreturn]] void fail(const std::string& what) const {
        throw FormulaError(fmt::format("formula \"{}\": {} at offset {}", text_, what, pos_));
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

    double expr() {
        double v = term();
        for (;;) {
            if (take('+')) {
                v += term();
            } else if (take('-')) {
                v -= term();
            } else {
                return v;
            }
        }
    }

    double term() {
        double v = factor();
        for (;;) {
            if (take('*')) {
                v *= factor();
            } else if (take('/')) {
                std::size_t at = pos_;
                double d = factor();
                if (d == 0) {
                    pos_ = at;
                    fail("division by zero");
                }
                v /= d;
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
        fail(fmt::format("expected a number, a variable or '(' but found '{}'", c));
    }

    double variable() {
        std::size_t start = ++pos_;
        while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
        std::string_view name = text_.substr(start, pos_ - start);
        if (name.empty()) fail("expected a variable name after '$'");
        auto it = vars_.find(name);
        if (it == vars_.end()) {
            pos_ = start - 1;
            fail(fmt::format("unknown variable ${}", name));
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
