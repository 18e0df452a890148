/*
 * Turns grammar text into a flat list of tokens closed by Eof, or stops at the first error.
 * tokenize looks at the byte at pos_ and tries blanks, comments, line feeds, quoted bodies,
 * prefixed names, plain names and punctuation in that order; read_identifier serves both kinds of
 * names. Literal and pattern bodies are passed on as written, with their escapes. pos_ and line_
 * are shared by the methods and not reset, so a lexer makes one pass over its text.
 */
#include "grammar/lexer.hpp"

#include <fmt/format.h>

#include "cli/quoted_path.hpp"
#include "grammar/regex.hpp"
#include "text/utf8.hpp"
#include "vm/primitives/support/unicode.hpp"

namespace morlix::grammar::lexer {

namespace {

// Indexed by the value of TokenKind, so it must have the same order and length as the enum.
constexpr std::string_view kKindNames[] = {
    "RuleName", "TerminalName", "Literal", "RegexPattern", "Capture", "Colon", "Pipe", "LParen", "RParen",
    "LBracket", "RBracket", "Question", "Star", "Plus", "Directive", "Newline", "Eof",
};

// A new kind that carries text must be added here, or debug_text will leave its payload out.
bool has_payload(TokenKind k) {
    switch (k) {
        case TokenKind::RuleName:
        case TokenKind::TerminalName:
        case TokenKind::Literal:
        case TokenKind::RegexPattern:
        case TokenKind::Capture:
        case TokenKind::Directive:
            return true;
        default:
            return false;
    }
}

// The character at `pos` and its length in bytes (a malformed byte is one
// replacement character).
std::pair<char32_t, std::size_t> char_at(std::string_view s, std::size_t pos) {
    const char* p = s.data() + pos;
    // decode moves `p` past the character, and the distance is its length. `pos` must lie inside
    // the text.
    char32_t c = utf8::decode(p, s.data() + s.size());
    return {c, static_cast<std::size_t>(p - (s.data() + pos))};
}

bool is_ident_start(char32_t c) { return c == '_' || unicode::is_alphabetic(c); }
bool is_ident_char(char32_t c) { return is_ident_start(c) || unicode::is_numeric(c); }

GrammarError lex_error(std::string message, uint64_t line, uint64_t pos) {
    return GrammarError{GrammarError::Kind::Lex, std::move(message), line, pos};
}

}  // namespace

std::string_view kind_name(TokenKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::string debug_text(TokenKind kind, std::string_view payload) {
    std::string out(kind_name(kind));
    // Decided by the kind and not by the payload, so an empty literal still shows its parentheses.
    if (!has_payload(kind)) return out;
    return out + "(" + quoted_path(payload) + ")";
}

// Does not ask whether the first character may start a name. tokenize checks that for plain names,
// but not after % or @, so @1 is a capture named 1.
std::variant<std::string, GrammarError> GrammarLexer::read_identifier() {
    std::size_t begin = pos_;
    while (pos_ < text_.size()) {
        auto [c, len] = char_at(text_, pos_);
        if (!is_ident_char(c)) break;
        pos_ += len;
    }
    if (pos_ == begin) return lex_error("expected identifier", line_, pos_);
    return std::string(text_.substr(begin, pos_ - begin));
}

std::variant<std::vector<Token>, GrammarError> GrammarLexer::tokenize() {
    std::vector<Token> out;
    auto push = [&](TokenKind k, std::size_t start, std::string text = {}) {
        // The token ends at pos_, so the caller must have moved past it before pushing.
        out.push_back(Token{k, std::move(text), start, pos_, line_});
    };
    // Scans a literal or pattern body up to `quote`; pos_ is just after the
    // opening character.  Answers the body, or nothing when unterminated.
    auto scan_quoted = [&](char quote) -> std::optional<std::string> {
        std::size_t begin = pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            // Skips the backslash and the whole character after it, so an escaped quote does not
            // close the body. The escape is kept: a\"b yields four characters.
            if (c == '\\') {
                if (pos_ + 1 >= text_.size()) return std::nullopt;
                pos_ += char_at(text_, pos_ + 1).second + 1;
                continue;
            }
            if (c == '\n') return std::nullopt;
            if (c == quote) {
                std::string body(text_.substr(begin, pos_ - begin));
                ++pos_;
                return body;
            }
            // Stepping by bytes is enough, because the bytes tested above do not occur inside a
            // multi-byte UTF-8 character.
            ++pos_;
        }
        return std::nullopt;
    };
    while (pos_ < text_.size()) {
        const std::size_t start = pos_;
        char c = text_[pos_];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++pos_;
            continue;
        }
        // Must come before the pattern test below. Two slashes therefore start a comment and
        // cannot be an empty pattern. The line feed is left to become a token.
        if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
            while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            continue;
        }
        if (c == '\n') {
            ++pos_;
            push(TokenKind::Newline, start);
            // Counted after the push, so a line feed belongs to the line it ends.
            ++line_;
            continue;
        }
        if (c == '"') {
            ++pos_;
            auto body = scan_quoted('"');
            if (!body) return lex_error("unterminated string literal", line_, start + 1);
            push(TokenKind::Literal, start, std::move(*body));
            continue;
        }
        if (c == '/') {
            ++pos_;
            auto body = scan_quoted('/');
            if (!body) return lex_error("unterminated regex pattern", line_, start + 1);
            // Compiled only to report a bad pattern with its line; the token carries the source
            // text.
            auto compiled = Regex::compile(*body);
            if (auto* err = std::get_if<std::string>(&compiled)) {
                return lex_error(fmt::format("invalid regex: {}", *err), line_, start + 1);
            }
            push(TokenKind::RegexPattern, start, std::move(*body));
            continue;
        }
        if (c == '%' || c == '@') {
            ++pos_;
            auto id = read_identifier();
            if (auto* err = std::get_if<GrammarError>(&id)) return std::move(*err);
            push(c == '%' ? TokenKind::Directive : TokenKind::Capture, start, std::get<std::string>(std::move(id)));
            continue;
        }
        auto [ch, len] = char_at(text_, pos_);
        if (is_ident_start(ch)) {
            auto id = read_identifier();
            if (auto* err = std::get_if<GrammarError>(&id)) return std::move(*err);
            // The first character decides: Expr is a terminal, while expr and _Expr are rules.
            bool upper = (ch >= 'A' && ch <= 'Z') || (ch >= 0x80 && unicode::is_uppercase(ch));
            push(upper ? TokenKind::TerminalName : TokenKind::RuleName, start, std::get<std::string>(std::move(id)));
            continue;
        }
        TokenKind k;
        switch (c) {
            case ':': k = TokenKind::Colon; break;
            case '|': k = TokenKind::Pipe; break;
            case '(': k = TokenKind::LParen; break;
            case ')': k = TokenKind::RParen; break;
            case '[': k = TokenKind::LBracket; break;
            case ']': k = TokenKind::RBracket; break;
            case '?': k = TokenKind::Question; break;
            case '*': k = TokenKind::Star; break;
            case '+': k = TokenKind::Plus; break;
            default:
                // Quotes the character in full, all `len` bytes of it, and not just its first
                // byte.
                return lex_error(fmt::format("unexpected character: '{}'", text_.substr(pos_, len)), line_, pos_);
        }
        ++pos_;
        push(k, start);
    }
    out.push_back(Token{TokenKind::Eof, {}, text_.size(), text_.size(), line_});
    return out;
}

}  // namespace morlix::grammar::lexer
