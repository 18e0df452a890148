/*
 * Turns source text into a token list in one forward pass with a single byte cursor, pos_.
 * tokenize skips blanks and comments itself, appends an empty token and lets scan_token pick a
 * scanner from the first byte; that scanner fills the token in place and leaves pos_ just past it,
 * which becomes the span's end. A failing scanner stores message and offset in error_ and answers
 * false, and the first failure ends the run. The public single-step methods move the same cursor,
 * so a later tokenize continues where they stopped.
 */
#include "lexer/scanner.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <sys/mman.h>

#include "lexer/debug_format.hpp"
#include "text/utf8.hpp"

namespace morlix {

// Token lists grow by reallocation; moving must not fall back to copying.
static_assert(std::is_nothrow_move_constructible_v<Token>);

namespace {

using K = TokenKind::Kind;

// Plain ASCII ranges, independent of the locale. Bytes of multi-byte UTF-8 characters fall outside
// them whether char is signed or not.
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
    // The ASCII blanks are absent because tokenize handles them before it decodes anything.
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
    // 36 is not below any permitted radix, so the one test in scan_radix rejects non-digits and
    // too large digits alike.
    return 36;
}

// Integer tokens stay within +-2147483647; anything larger is a LargeInteger.
constexpr int64_t kIntegerMax = std::numeric_limits<int32_t>::max();

// Makes `out` the integer token of a digit run known to be valid in `radix`,
// negated when `negative`.
void set_integer(TokenKind& out, std::string_view digits, unsigned radix, bool negative) {
    // v is at most 2147483647 before each step, so v * 36 + 35 fits in 64 bits and the loop stops
    // long before it could wrap.
    uint64_t v = 0;
    bool small = true;
    for (char c : digits) {
        v = v * radix + digit_value(c);
        // The limit applies to the magnitude, without the sign: -2147483647 is an Integer, but
        // 2147483648 and -2147483648 both become LargeInteger.
        if (v > static_cast<uint64_t>(kIntegerMax)) {
            small = false;
            break;
        }
    }
    if (small) {
        const auto s = static_cast<int64_t>(v);
        out.kind = K::Integer;
        out.int_value = negative ? -s : s;
        return;
    }
    out.kind = K::LargeInteger;
    // The digits were checked, so the conversion cannot fail.
    out.big_value.set_str(std::string(digits), static_cast<int>(radix));
    if (negative) {
        out.big_value = -out.big_value;
    }
}

// Converts decimal float text ("-"? digits ("." digits)? ([eE] [+-]? digits)?).
// Too large a magnitude becomes an infinity, too small a zero.
std::optional<double> parse_float(std::string_view text) {
    double v = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars moves ptr past the whole number even when its value is out of range, so a
    // leftover means the text is no float. It leaves v unset on a range error, hence the separate
    // decision below.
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
    // The power of ten of the first non-zero digit. For 123.4e400 it is 0 + 3 - 1 = 2, plus 400
    // makes 402: infinity. For 0.001e-400 the third decimal place gives -3, then -403: zero.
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
            // The cap keeps a very long exponent from overflowing int64_t.
            exp = std::min<int64_t>(exp * 10 + (text[i] - '0'), int64_t{1} << 40);
        }
        magnitude += exp_negative ? -exp : exp;
    }
    const double result = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    // The sign survives on zero too: -1e-999 gives -0.0, which token equality tells apart from
    // 0.0.
    return negative ? -result : result;
}

// Asks the kernel to back a large token list with huge pages.  Filling a
// freshly reserved list is dominated by first-touch page faults (120 bytes
// per token); huge pages take one fault per 2 MB instead of per 4 KB.  Pure
// advice: without transparent huge pages nothing changes.
void advise_huge_pages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    // A buffer of at least 4 MB contains a whole aligned 2 MB page wherever it starts.
    if (bytes < 2 * kHuge) {
        return;
    }
    // The start is rounded up and the end down, so the advice stays inside the buffer: one from 3
    // MB to 9 MB is advised from 4 MB to 8 MB.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

}  // namespace

std::string debug_string(const LexError& e) {
    return debug_error_record("LexError", e.message, e.index);
}

std::size_t shebang_length(std::string_view text) {
    if (text.size() < 2 || text[0] != '#' || text[1] != '!') return 0;
    const std::size_t nl = text.find('\n');
    // For "#!sh\n1" the line feed is at 4, so 5 bytes are dropped.
    return nl == std::string_view::npos ? text.size() : nl + 1;
}

Lexer::Lexer(std::string text) : text_(std::move(text)) {
    // This happens once: a second line starting with "#!" is ordinary input, and scan_symbol
    // refuses it.
    text_.erase(0, shebang_length(text_));
}

// Answers false so that a scanner can record the error and leave with `return fail(...)`. pos_ is
// not restored, so the cursor may stand inside the bad token afterwards.
[[gnu::cold]] bool Lexer::fail(std::string message, std::size_t index) {
    error_ = LexError{std::move(message), index};
    return false;
}

std::optional<char32_t> Lexer::peek_nth_char(std::size_t n) const {
    // Characters differ in length, so each one is decoded in turn from a local index. n must be at
    // least 1, because it is decremented before the test for zero.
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
        return LexError{"unexpected eof", pos_};
    }
    const std::size_t at = pos_;
    const utf8::Decoded d = utf8::decode(text_, pos_);
    // The cursor moves before the comparison, so a character that does not match is consumed as
    // well; `at` keeps its offset for the error.
    pos_ += d.len;
    if (d.ch != c) {
        return LexError{"expected " + debug_char(c) + ", got " + debug_char(d.ch), at};
    }
    return std::nullopt;
}

Result<TokenKind, LexError> Lexer::scan_string() {
    TokenKind kind = TokenKind::make(K::String);
    // expect_char is called for its error message. An opening quote must stay unconsumed, since
    // scan_string_into steps over it itself.
    if (pos_ >= text_.size() || text_[pos_] != '\'') {
        if (auto err = expect_char('\'')) {
            return std::move(*err);
        }
    }
    if (!scan_string_into(kind.text)) {
        return error_;
    }
    return kind;
}

Result<TokenKind, LexError> Lexer::scan_identifier_or_keyword() {
    if (pos_ >= text_.size()) {
        return LexError{"unexpected eof", pos_};
    }
    // scan_name_into does not check the first byte: without this test "1a" would pass as a name,
    // and "+" would give an empty Identifier.
    if (!is_name_start(text_[pos_])) {
        return LexError{"expected identifier", pos_};
    }
    TokenKind kind;
    scan_name_into(kind);
    return kind;
}

// The quoted text at pos_ (an opening quote), quotes removed and doubled
// quotes undoubled.
bool Lexer::scan_string_into(std::string& out) {
    // Kept so that the error points at the opening quote. For the symbol #'abc that is offset 1,
    // not the "#".
    const std::size_t open = pos_++;
    const char* data = text_.data();
    for (;;) {
        // A byte search is enough, because in UTF-8 the quote byte never occurs inside a longer
        // character. At the end of the text the length is 0 and nothing is found.
        const void* q = std::memchr(data + pos_, '\'', text_.size() - pos_);
        if (q == nullptr) {
            return fail("unterminated string", open);
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(q) - data);
        out.append(data + pos_, at - pos_);
        pos_ = at + 1;
        // For 'it''s' the first round appends "it", the second quote adds one quote, and the next
        // round appends "s". Two quotes alone give an empty text, four give a single quote.
        if (pos_ < text_.size() && text_[pos_] == '\'') {
            out += '\'';
            ++pos_;
            continue;
        }
        return true;
    }
}

// A name at pos_ (which starts with a letter or "_"): Identifier, or Keyword
// with the colon when one follows.
bool Lexer::scan_name_into(TokenKind& out) {
    const std::size_t begin = pos_;
    while (pos_ < text_.size() && is_name_char(text_[pos_])) {
        ++pos_;
    }
    // The colon must follow directly: "at:" is one Keyword, "at :" an Identifier and a Colon.
    if (pos_ < text_.size() && text_[pos_] == ':') {
        ++pos_;
        out.kind = K::Keyword;
    } else {
        out.kind = K::Identifier;
    }
    out.text.assign(text_, begin, pos_ - begin);
    return true;
}

LexResult Lexer::tokenize() {
    std::vector<Token> tokens;
    const std::size_t n = text_.size();
    // Source code averages well over four bytes per token; reserving that
    // much up front spares the copies of repeated growth.  Capacity that is
    // never written costs no memory.
    tokens.reserve((n - pos_) / 4 + 16);
    // Must come before the first token is written, since pages touched earlier already have their
    // small backing.
    advise_huge_pages(tokens.data(), tokens.capacity() * sizeof(Token));
    while (pos_ < n) {
        const char c = text_[pos_];
        // White space and comments produce no token.
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            ++pos_;
            continue;
        }
        if (c == '"') {
            // A comment runs to the next double quote, across lines and with no escape. A doubled
            // quote ends one comment and starts another.
            const void* q = std::memchr(text_.data() + pos_ + 1, '"', n - pos_ - 1);
            if (q == nullptr) {
                return LexError{"unterminated comment", pos_};
            }
            pos_ = static_cast<std::size_t>(static_cast<const char*>(q) - text_.data()) + 1;
            continue;
        }
        // The cast matters where char is signed. A non-ASCII character that is no space falls
        // through to scan_token, which reports it.
        if (static_cast<unsigned char>(c) >= 0x80) {
            const utf8::Decoded d = utf8::decode(text_, pos_);
            if (is_unicode_space(d.ch)) {
                pos_ += d.len;
                continue;
            }
        }
        // The reference stays valid because nothing else is appended before the next round. If
        // scanning fails, the half-filled token goes away with the list.
        Token& token = tokens.emplace_back();
        token.span.start = pos_;
        if (!scan_token(token.kind)) {
            return std::move(error_);
        }
        token.span.end = pos_;
    }
    return tokens;
}

bool Lexer::scan_token(TokenKind& out) {
    const std::size_t start = pos_;
    const char c = text_[pos_];
    const std::size_t n = text_.size();
    auto single = [&](K k) {
        ++pos_;
        out.kind = k;
        return true;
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
        // A leading pipe stands alone, so "||" is two Pipes, while ">|" is one selector.
        case '|': return single(K::Pipe);
        case ':':
            // Steps over the colon here and leaves the "=" to `single`, so both bytes are
            // consumed.
            if (pos_ + 1 < n && text_[pos_ + 1] == '=') {
                ++pos_;
                return single(K::Assign);
            }
            return single(K::Colon);
        case '$': {
            ++pos_;
            if (pos_ >= n) {
                return fail("unexpected eof after $", start);
            }
            // Whatever character follows is taken whole, even a blank or a quote, so the quote in
            // "$'" opens no string.
            const utf8::Decoded d = utf8::decode(text_, pos_);
            pos_ += d.len;
            out.kind = K::Character;
            out.char_value = d.ch;
            return true;
        }
        case '#':
            return scan_symbol(out);
        case '\'':
            out.kind = K::String;
            return scan_string_into(out.text);
        case '`':
            return scan_shell(out);
        default:
            break;
    }
    // A minus joins the number whenever a digit follows directly, whatever came before: "3-4" is
    // the Integers 3 and -4, "3 - 4" has a selector between them. This test must precede the one
    // for selectors.
    if (is_digit(c) || (c == '-' && pos_ + 1 < n && is_digit(text_[pos_ + 1]))) {
        return scan_number(out);
    }
    if (is_name_start(c)) {
        return scan_name_into(out);
    }
    if (is_binary_char(c)) {
        ++pos_;
        // The run is as long as possible and ignores digits behind a minus: "<-1" is the selector
        // "<-" and the Integer 1.
        while (pos_ < n && is_binary_char(text_[pos_])) {
            ++pos_;
        }
        out.kind = K::BinarySelector;
        out.text.assign(text_, start, pos_ - start);
        return true;
    }
    // Decodes the full character so that the message does not show a single byte of it.
    const utf8::Decoded d = utf8::decode(text_, pos_);
    return fail("unexpected character: " + debug_char(d.ch), start);
}

bool Lexer::scan_number(TokenKind& out) {
    const std::size_t start = pos_;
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
    // An "r" right after the digits commits to a radix number: "3rd" fails with "invalid radix
    // digits", since d counts 13, instead of splitting into 3 and a name.
    if (pos_ < n && text_[pos_] == 'r') {
        ++pos_;
        return scan_radix(start, negative, digits, out);
    }
    bool is_float = false;
    // The dot needs a digit behind it, so "3." is an Integer and a Period.
    if (pos_ + 1 < n && text_[pos_] == '.' && is_digit(text_[pos_ + 1])) {
        pos_ += 2;
        while (pos_ < n && is_digit(text_[pos_])) {
            ++pos_;
        }
        is_float = true;
    }
    if (pos_ + 1 < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        const char next = text_[pos_ + 1];
        // Index of the first exponent digit, with 0 for none; a real one is never 0 because digits
        // and the "e" come first. "2e-5" is a Float, while "2e" leaves the "e" to the next token.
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
        const std::optional<double> v = parse_float(std::string_view(text_.data() + start, pos_ - start));
        if (!v) {
            return fail("invalid float", start);
        }
        out.kind = K::Float;
        out.float_value = *v;
        return true;
    }
    set_integer(out, digits, 10, negative);
    return true;
}

bool Lexer::scan_radix(std::size_t start, bool negative, std::string_view digits, TokenKind& out) {
    uint64_t radix = 0;
    for (char c : digits) {
        radix = radix * 10 + static_cast<uint64_t>(c - '0');
        // Checked at each step so that a long digit run cannot wrap around into the permitted
        // range.
        if (radix > std::numeric_limits<uint32_t>::max()) {
            return fail("invalid radix", start);
        }
    }
    if (radix < 2 || radix > 36) {
        return fail("radix out of range (2..36)", start);
    }
    const std::size_t begin = pos_;
    // Takes letters and digits even beyond the radix, so "2r102" is one error and not 2r10
    // followed by 2. An underscore ends the run.
    while (pos_ < text_.size() && (is_alpha(text_[pos_]) || is_digit(text_[pos_]))) {
        ++pos_;
    }
    const std::string_view run(text_.data() + begin, pos_ - begin);
    if (run.empty()) {
        return fail("missing radix digits", start);
    }
    for (char c : run) {
        if (digit_value(c) >= radix) {
            return fail("invalid radix digits", start);
        }
    }
    // "16rFF" gives 15 * 16 + 15 = 255, and "-16rFF" gives -255.
    set_integer(out, run, static_cast<unsigned>(radix), negative);
    return true;
}

bool Lexer::scan_symbol(TokenKind& out) {
    const std::size_t start = pos_++;  // "#"
    if (pos_ >= text_.size()) {
        return fail("unexpected eof after #", start);
    }
    const char c = text_[pos_];
    if (c == '\'') {
        out.kind = K::Symbol;
        return scan_string_into(out.text);
    }
    if (c == '(' || c == '{') {
        ++pos_;
        out.kind = c == '(' ? K::ArrayStart : K::DictStart;
        return true;
    }
    if (is_name_start(c)) {
        scan_name_into(out);
        // scan_name_into swallows a following colon, so "#at:" arrives here as a Keyword and is
        // refused. For "#at" the kind is replaced and the text stays "at", without the "#".
        if (out.kind == K::Keyword) {
            return fail("symbol cannot be keyword: " + out.text, start);
        }
        out.kind = K::Symbol;
        return true;
    }
    const utf8::Decoded d = utf8::decode(text_, pos_);
    return fail("unexpected character after #: " + debug_char(d.ch), start);
}

bool Lexer::scan_shell(TokenKind& out) {
    const std::size_t start = pos_++;  // "`"
    const std::size_t n = text_.size();
    out.kind = K::ShellLiteral;
    std::vector<ShellPart>& parts = out.parts;
    std::string buf;
    auto flush = [&] {
        // Empty text adds no part: "${a}${b}" gives two Var parts, and an empty literal gives
        // none. The clear() is needed because a moved-from string has unspecified content.
        if (!buf.empty()) {
            parts.push_back(ShellPart{ShellPart::Kind::Text, std::move(buf)});
            buf.clear();
        }
    };
    for (;;) {
        if (pos_ >= n) {
            return fail("unterminated shell literal", start);
        }
        const char c = text_[pos_];
        if (c == '`') {
            ++pos_;
            flush();
            return true;
        }
        // Other backslashes are kept, so "\n" stays two characters. Taking both bytes at once
        // keeps "\${x}" plain text.
        if (c == '\\' && pos_ + 1 < n &&
            (text_[pos_ + 1] == '$' || text_[pos_ + 1] == '\\' || text_[pos_ + 1] == '`')) {
            buf += text_[pos_ + 1];
            pos_ += 2;
            continue;
        }
        if (c == '$' && pos_ + 1 < n && text_[pos_ + 1] == '{') {
            // The text before the variable goes in first to keep the parts in source order. A "$"
            // without "{" is ordinary text.
            flush();
            pos_ += 2;
            if (pos_ >= n || !is_name_start(text_[pos_])) {
                return fail("empty variable in shell literal: ${}", pos_);
            }
            const std::size_t name_start = pos_;
            while (pos_ < n && is_name_char(text_[pos_])) {
                ++pos_;
            }
            std::string name = text_.substr(name_start, pos_ - name_start);
            // "${a b}" fails here, with the offset of the blank where the brace was expected.
            if (pos_ >= n || text_[pos_] != '}') {
                return fail("expected '}' after variable name", pos_);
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
