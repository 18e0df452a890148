#include "lexer/scanner.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "lexer/debug_format.hpp"
#include "lexer/utf8.hpp"

namespace morlix {

// Token lists grow by reallocation; moving must not fall back to copying.
static_assert(std::is_nothrow_move_constructible_v<Token>);

namespace {

using K = TokenKind::Kind;

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_name_start(char c) {
    return is_alpha(c) || c == '_';
}
constexpr bool is_name_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '_';
}
// Characters that may continue a binary selector; all but "|" may start one.
constexpr bool is_binary_char(char c) {
    switch (c) {
        case '%': case '&': case '*': case '+': case ',': case '-': case '/': case '<':
        case '=': case '>': case '?': case '@': case '\\': case '|': case '~':
            return true;
        default:
            return false;
    }
}

// The Unicode White_Space set beyond ASCII.
constexpr bool is_unicode_space(char32_t c) {
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Value of a digit in radix 2..36, or 36 for anything else.
constexpr unsigned digit_value(char c) {
    if (is_digit(c)) {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return 36;
}

LexError error_at(std::string message, std::size_t index) {
    return LexError{std::move(message), index};
}

// Integer tokens stay within +-2147483647; anything larger is a LargeInteger.
constexpr int64_t kIntegerMax = std::numeric_limits<int32_t>::max();

// Converts a digit run known to be valid in `radix` to a token, negated when
// `negative`.
TokenKind integer_token(std::string_view digits, unsigned radix, bool negative) {
    uint64_t v = 0;
    bool small = true;
    for (char c : digits) {
        v = v * radix + digit_value(c);
        if (v > static_cast<uint64_t>(kIntegerMax)) {
            small = false;
            break;
        }
    }
    if (small) {
        const auto s = static_cast<int64_t>(v);
        return TokenKind::make_integer(negative ? -s : s);
    }
    mpz_class big;
    // The digits were checked, so the conversion cannot fail.
    big.set_str(std::string(digits), static_cast<int>(radix));
    if (negative) {
        big = -big;
    }
    return TokenKind::make_large_integer(std::move(big));
}

// Converts decimal float text ("-"? digits ("." digits)? ([eE] [+-]? digits)?).
// Too large a magnitude becomes an infinity, too small a zero.
std::optional<double> parse_float(std::string_view text) {
    double v = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    if (r.ec == std::errc()) {
        return v;
    }
    if (r.ec != std::errc::result_out_of_range) {
        return std::nullopt;
    }
    // Out of range: decide between overflow and underflow by the decimal
    // magnitude of the first non-zero digit; it is hundreds away from zero.
    const bool negative = text.front() == '-';
    std::size_t i = negative ? 1 : 0;
    int64_t magnitude = 0;
    bool found = false;
    int64_t int_digits = 0;
    for (; i < text.size() && is_digit(text[i]); ++i, ++int_digits) {
        if (!found && text[i] != '0') {
            found = true;
            magnitude = -int_digits;  // corrected by the digit count below
        }
    }
    if (found) {
        magnitude += int_digits - 1;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (int64_t k = 1; i < text.size() && is_digit(text[i]); ++i, ++k) {
            if (!found && text[i] != '0') {
                found = true;
                magnitude = -k;
            }
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        int64_t exp = 0;
        bool exp_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exp_negative = text[i] == '-';
            ++i;
        }
        for (; i < text.size(); ++i) {
            exp = std::min<int64_t>(exp * 10 + (text[i] - '0'), int64_t{1} << 40);
        }
        magnitude += exp_negative ? -exp : exp;
    }
    const double result = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -result : result;
}

}  // namespace

std::string debug_string(const LexError& e) {
    return debug_error_record("LexError", e.message, e.index);
}

Lexer::Lexer(std::string text) : text_(std::move(text)) {
    if (text_.size() >= 2 && text_[0] == '#' && text_[1] == '!') {
        const std::size_t nl = text_.find('\n');
        text_.erase(0, nl == std::string::npos ? text_.size() : nl + 1);
    }
}

std::optional<char32_t> Lexer::peek_nth_char(std::size_t n) const {
    std::size_t i = pos_;
    for (;;) {
        if (i >= text_.size()) {
            return std::nullopt;
        }
        const utf8::Decoded d = utf8::decode(text_, i);
        if (--n == 0) {
            return d.ch;
        }
        i += d.len;
    }
}

std::optional<LexError> Lexer::expect_char(char32_t c) {
    if (pos_ >= text_.size()) {
        return error_at("unexpected eof", pos_);
    }
    const std::size_t at = pos_;
    const utf8::Decoded d = utf8::decode(text_, pos_);
    pos_ += d.len;
    if (d.ch != c) {
        return error_at("expected " + debug_char(c) + ", got " + debug_char(d.ch), at);
    }
    return std::nullopt;
}

Result<TokenKind, LexError> Lexer::scan_string() {
    const std::size_t open = pos_;
    if (auto err = expect_char('\'')) {
        return std::move(*err);
    }
    std::string value;
    const char* data = text_.data();
    for (;;) {
        const void* q = std::memchr(data + pos_, '\'', text_.size() - pos_);
        if (q == nullptr) {
            return error_at("unterminated string", open);
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(q) - data);
        value.append(data + pos_, at - pos_);
        pos_ = at + 1;
        if (pos_ < text_.size() && text_[pos_] == '\'') {
            value += '\'';
            ++pos_;
            continue;
        }
        return TokenKind::make_text(K::String, std::move(value));
    }
}

std::string Lexer::scan_name() {
    const std::size_t begin = pos_;
    while (pos_ < text_.size() && is_name_char(text_[pos_])) {
        ++pos_;
    }
    return text_.substr(begin, pos_ - begin);
}

Result<TokenKind, LexError> Lexer::scan_identifier_or_keyword() {
    if (pos_ >= text_.size()) {
        return error_at("unexpected eof", pos_);
    }
    if (!is_name_start(text_[pos_])) {
        return error_at("expected identifier", pos_);
    }
    std::string name = scan_name();
    if (pos_ < text_.size() && text_[pos_] == ':') {
        ++pos_;
        name += ':';
        return TokenKind::make_text(K::Keyword, std::move(name));
    }
    return TokenKind::make_text(K::Identifier, std::move(name));
}

LexResult Lexer::tokenize() {
    std::vector<Token> tokens;
    const std::size_t n = text_.size();
    while (pos_ < n) {
        const char c = text_[pos_];
        // White space and comments produce no token.
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            ++pos_;
            continue;
        }
        if (c == '"') {
            const void* q = std::memchr(text_.data() + pos_ + 1, '"', n - pos_ - 1);
            if (q == nullptr) {
                return error_at("unterminated comment", pos_);
            }
            pos_ = static_cast<std::size_t>(static_cast<const char*>(q) - text_.data()) + 1;
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            const utf8::Decoded d = utf8::decode(text_, pos_);
            if (is_unicode_space(d.ch)) {
                pos_ += d.len;
                continue;
            }
        }
        const std::size_t start = pos_;
        auto kind = scan_token(start);
        if (!kind) {
            return std::move(kind).error();
        }
        tokens.push_back(Token{std::move(kind).value(), Span{start, pos_}});
    }
    return tokens;
}

Result<TokenKind, LexError> Lexer::scan_token(std::size_t start) {
    const char c = text_[pos_];
    const std::size_t n = text_.size();
    auto single = [this](K k) {
        ++pos_;
        return TokenKind::make(k);
    };
    switch (c) {
        case '!': return single(K::Bang);
        case '(': return single(K::LParen);
        case ')': return single(K::RParen);
        case '[': return single(K::LBracket);
        case ']': return single(K::RBracket);
        case '{': return single(K::LBrace);
        case '}': return single(K::RBrace);
        case '.': return single(K::Period);
        case ';': return single(K::Semicolon);
        case '^': return single(K::Caret);
        case '|': return single(K::Pipe);
        case ':':
            if (pos_ + 1 < n && text_[pos_ + 1] == '=') {
                pos_ += 2;
                return TokenKind::make(K::Assign);
            }
            return single(K::Colon);
        case '$': {
            ++pos_;
            if (pos_ >= n) {
                return error_at("unexpected eof after $", start);
            }
            const utf8::Decoded d = utf8::decode(text_, pos_);
            pos_ += d.len;
            return TokenKind::make_character(d.ch);
        }
        case '#':
            return scan_symbol(start);
        case '\'':
            return scan_string();
        case '`':
            return scan_shell(start);
        default:
            break;
    }
    if (is_digit(c) || (c == '-' && pos_ + 1 < n && is_digit(text_[pos_ + 1]))) {
        return scan_number(start);
    }
    if (is_name_start(c)) {
        return scan_identifier_or_keyword();
    }
    if (is_binary_char(c)) {
        ++pos_;
        while (pos_ < n && is_binary_char(text_[pos_])) {
            ++pos_;
        }
        return TokenKind::make_text(K::BinarySelector, text_.substr(start, pos_ - start));
    }
    const utf8::Decoded d = utf8::decode(text_, pos_);
    return error_at("unexpected character: " + debug_char(d.ch), start);
}

Result<TokenKind, LexError> Lexer::scan_number(std::size_t start) {
    const std::size_t n = text_.size();
    const bool negative = text_[pos_] == '-';
    if (negative) {
        ++pos_;
    }
    const std::size_t digits_start = pos_;
    while (pos_ < n && is_digit(text_[pos_])) {
        ++pos_;
    }
    const std::string_view digits(text_.data() + digits_start, pos_ - digits_start);
    if (pos_ < n && text_[pos_] == 'r') {
        ++pos_;
        return scan_radix(start, negative, digits);
    }
    bool is_float = false;
    if (pos_ + 1 < n && text_[pos_] == '.' && is_digit(text_[pos_ + 1])) {
        pos_ += 2;
        while (pos_ < n && is_digit(text_[pos_])) {
            ++pos_;
        }
        is_float = true;
    }
    if (pos_ + 1 < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        const char next = text_[pos_ + 1];
        std::size_t exp_digits = 0;
        if (is_digit(next)) {
            exp_digits = pos_ + 1;
        } else if ((next == '+' || next == '-') && pos_ + 2 < n && is_digit(text_[pos_ + 2])) {
            exp_digits = pos_ + 2;
        }
        if (exp_digits != 0) {
            pos_ = exp_digits;
            while (pos_ < n && is_digit(text_[pos_])) {
                ++pos_;
            }
            is_float = true;
        }
    }
    if (is_float) {
        // The literal text, sign included, exactly as written.
        const std::string_view text(text_.data() + start, pos_ - start);
        const std::optional<double> v = parse_float(text);
        if (!v) {
            return error_at("invalid float", start);
        }
        return TokenKind::make_float(*v);
    }
    return integer_token(digits, 10, negative);
}

Result<TokenKind, LexError> Lexer::scan_radix(std::size_t start, bool negative,
                                              std::string_view digits) {
    uint64_t radix = 0;
    for (char c : digits) {
        radix = radix * 10 + static_cast<uint64_t>(c - '0');
        if (radix > std::numeric_limits<uint32_t>::max()) {
            return error_at("invalid radix", start);
        }
    }
    if (radix < 2 || radix > 36) {
        return error_at("radix out of range (2..36)", start);
    }
    const std::size_t begin = pos_;
    while (pos_ < text_.size() && (is_alpha(text_[pos_]) || is_digit(text_[pos_]))) {
        ++pos_;
    }
    const std::string_view run(text_.data() + begin, pos_ - begin);
    if (run.empty()) {
        return error_at("missing radix digits", start);
    }
    for (char c : run) {
        if (digit_value(c) >= radix) {
            return error_at("invalid radix digits", start);
        }
    }
    return integer_token(run, static_cast<unsigned>(radix), negative);
}

Result<TokenKind, LexError> Lexer::scan_symbol(std::size_t start) {
    ++pos_;  // "#"
    if (pos_ >= text_.size()) {
        return error_at("unexpected eof after #", start);
    }
    const char c = text_[pos_];
    if (c == '\'') {
        auto s = scan_string();
        if (s) {
            s->kind = K::Symbol;
        }
        return s;
    }
    if (c == '(') {
        ++pos_;
        return TokenKind::make(K::ArrayStart);
    }
    if (c == '{') {
        ++pos_;
        return TokenKind::make(K::DictStart);
    }
    if (is_name_start(c)) {
        std::string name = scan_name();
        if (pos_ < text_.size() && text_[pos_] == ':') {
            return error_at("symbol cannot be keyword: " + name + ":", start);
        }
        return TokenKind::make_text(K::Symbol, std::move(name));
    }
    const utf8::Decoded d = utf8::decode(text_, pos_);
    return error_at("unexpected character after #: " + debug_char(d.ch), start);
}

Result<TokenKind, LexError> Lexer::scan_shell(std::size_t start) {
    const std::size_t n = text_.size();
    ++pos_;  // "`"
    std::vector<ShellPart> parts;
    std::string buf;
    auto flush = [&] {
        if (!buf.empty()) {
            parts.push_back(ShellPart{ShellPart::Kind::Text, std::move(buf)});
            buf.clear();
        }
    };
    for (;;) {
        if (pos_ >= n) {
            return error_at("unterminated shell literal", start);
        }
        const char c = text_[pos_];
        if (c == '`') {
            ++pos_;
            flush();
            return TokenKind::make_shell(std::move(parts));
        }
        if (c == '\\' && pos_ + 1 < n &&
            (text_[pos_ + 1] == '$' || text_[pos_ + 1] == '\\' || text_[pos_ + 1] == '`')) {
            buf += text_[pos_ + 1];
            pos_ += 2;
            continue;
        }
        if (c == '$' && pos_ + 1 < n && text_[pos_ + 1] == '{') {
            flush();
            pos_ += 2;
            if (pos_ >= n || !is_name_start(text_[pos_])) {
                return error_at("empty variable in shell literal: ${}", pos_);
            }
            std::string name = scan_name();
            if (pos_ >= n || text_[pos_] != '}') {
                return error_at("expected '}' after variable name", pos_);
            }
            ++pos_;
            parts.push_back(ShellPart{ShellPart::Kind::Var, std::move(name)});
            continue;
        }
        buf += c;
        ++pos_;
    }
}

}  // namespace morlix
