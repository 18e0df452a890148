/*
 * Gives token kinds their names, equality, factories and debug text. The kind tag decides which
 * payload field counts: comparison and rendering both switch on it, with has_text covering the
 * kinds that share the text field. The append_debug functions write to the end of a caller's
 * string, and the debug_string forms build on them.
 */
#include "lexer/token.hpp"

#include <bit>

#include "lexer/debug_format.hpp"

namespace morlix {

namespace {

// Indexed by enumerator value, so the order must follow TokenKind::Kind exactly.
constexpr const char* kKindNames[] = {
    "Integer",  "LargeInteger", "Float",     "String",    "Symbol",       "Character", "Identifier",
    "Keyword",  "BinarySelector", "Assign",  "Colon",     "Period",       "Pipe",      "Caret",
    "Semicolon", "Bang",        "LParen",    "RParen",    "LBracket",     "RBracket",  "LBrace",
    "RBrace",   "ArrayStart",   "DictStart", "ShellLiteral",
};
// Compares counts and relies on ShellLiteral being the last enumerator. Two swapped names would
// still compile.
static_assert(sizeof(kKindNames) / sizeof(kKindNames[0]) ==
              static_cast<std::size_t>(TokenKind::Kind::ShellLiteral) + 1);

// A new kind that uses the text field must be added here, or equality would ignore its text and
// the debug form would omit it.
bool has_text(TokenKind::Kind k) {
    using K = TokenKind::Kind;
    return k == K::String || k == K::Symbol || k == K::Identifier || k == K::Keyword ||
           k == K::BinarySelector;
}

}  // namespace

const char* kind_name(TokenKind::Kind k) {
    // There is no range check, so k must be a declared enumerator.
    return kKindNames[static_cast<std::size_t>(k)];
}

bool operator==(const TokenKind& a, const TokenKind& b) {
    using K = TokenKind::Kind;
    // Kinds are compared before values, so Integer 5 and LargeInteger 5 are different.
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        case K::Integer:
            return a.int_value == b.int_value;
        case K::LargeInteger:
            return a.big_value == b.big_value;
        case K::Float:
            // Bitwise, so that a NaN payload equals itself and 0.0 differs from -0.0.
            return std::bit_cast<uint64_t>(a.float_value) == std::bit_cast<uint64_t>(b.float_value);
        case K::Character:
            return a.char_value == b.char_value;
        case K::ShellLiteral:
            return a.parts == b.parts;
        default:
            // Kinds without payload, such as RParen, are equal as soon as the kinds match.
            return !has_text(a.kind) || a.text == b.text;
    }
}

TokenKind TokenKind::make(Kind k) {
    TokenKind t;
    t.kind = k;
    return t;
}

// Takes v as given. The lexer makes an Integer only up to a magnitude of 2147483647, so a larger
// one made here equals no scanned token.
TokenKind TokenKind::make_integer(int64_t v) {
    TokenKind t;
    t.kind = Kind::Integer;
    t.int_value = v;
    return t;
}

TokenKind TokenKind::make_large_integer(mpz_class v) {
    TokenKind t;
    t.kind = Kind::LargeInteger;
    t.big_value = std::move(v);
    return t;
}

TokenKind TokenKind::make_float(double v) {
    TokenKind t;
    t.kind = Kind::Float;
    t.float_value = v;
    return t;
}

// k is not checked: with a kind outside has_text, the text is stored but neither compared nor
// shown.
TokenKind TokenKind::make_text(Kind k, std::string text) {
    TokenKind t;
    t.kind = k;
    t.text = std::move(text);
    return t;
}

TokenKind TokenKind::make_character(char32_t c) {
    TokenKind t;
    t.kind = Kind::Character;
    t.char_value = c;
    return t;
}

TokenKind TokenKind::make_shell(std::vector<ShellPart> parts) {
    TokenKind t;
    t.kind = Kind::ShellLiteral;
    t.parts = std::move(parts);
    return t;
}

void append_debug(std::string& out, const TokenKind& t) {
    using K = TokenKind::Kind;
    out += kind_name(t.kind);
    switch (t.kind) {
        case K::Integer:
            out += '(';
            out += std::to_string(t.int_value);
            out += ')';
            break;
        case K::LargeInteger:
            out += '(';
            append_debug_bigint(out, t.big_value);
            out += ')';
            break;
        case K::Float:
            out += '(';
            append_debug_float(out, t.float_value);
            out += ')';
            break;
        case K::Character:
            out += '(';
            append_debug_char(out, t.char_value);
            out += ')';
            break;
        case K::ShellLiteral:
            out += "([";
            // A literal with the text "ls " and the variable dir shows as ShellLiteral([Text("ls
            // "), Var("dir")]), one without parts as ShellLiteral([]).
            for (std::size_t i = 0; i < t.parts.size(); ++i) {
                if (i > 0) {
                    out += ", ";
                }
                out += t.parts[i].kind == ShellPart::Kind::Text ? "Text(" : "Var(";
                append_debug_str(out, t.parts[i].text);
                out += ')';
            }
            out += "])";
            break;
        default:
            // Payload-free kinds end after their name, without parentheses.
            if (has_text(t.kind)) {
                out += '(';
                append_debug_str(out, t.text);
                out += ')';
            }
            break;
    }
}

void append_debug(std::string& out, const Span& span) {
    out += "Span { start: ";
    out += std::to_string(span.start);
    out += ", end: ";
    out += std::to_string(span.end);
    out += " }";
}

std::string debug_string(const TokenKind& kind) {
    std::string out;
    append_debug(out, kind);
    return out;
}

std::string debug_string(const Span& span) {
    std::string out;
    append_debug(out, span);
    return out;
}

std::string debug_string(const Token& token) {
    // Kind and span are appended to this one string, which avoids temporary strings for the nested
    // forms.
    std::string out = "Token { kind: ";
    append_debug(out, token.kind);
    out += ", span: ";
    append_debug(out, token.span);
    out += " }";
    return out;
}

}  // namespace morlix
