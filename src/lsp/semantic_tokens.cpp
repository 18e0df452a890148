/*
 * Turns a document into the flat integer list of the editor protocol's semantic tokens. The text
 * is lexed once, each token's kind is mapped to a legend index, and a line index converts byte
 * offsets to UTF-16 positions. Every entry is relative to the previously emitted one, so tokens
 * must come in source order.
 */
#include "lsp/semantic_tokens.hpp"

#include <optional>
#include <string_view>

#include "lsp/positions.hpp"

namespace morlix::lsp {

namespace {

using K = TokenKind::Kind;

std::optional<uint32_t> token_type(const Token& t) {
    switch (t.kind.kind) {
        case K::Integer: case K::Float:
            return 1;
        case K::String:
            return 0;
        case K::Symbol: case K::Keyword:
            return 2;
        case K::Identifier: {
            const std::string& s = t.kind.text;
            return (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') ? 3 : 4;
        }
        case K::BinarySelector:
            return 5;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::vector<uint32_t> semantic_tokens_data(const std::string& text) {
    std::vector<uint32_t> data;
    DocTokens lexed = lex_document(text);
    if (!lexed.ok()) return data;
    const LineIndex lines(text);
    Position prev;
    bool first = true;
    for (const Token& t : lexed.value()) {
        const auto type = token_type(t);
        if (!type || t.span.start >= t.span.end) continue;
        const std::size_t end = std::min(t.span.end, text.size());
        // A start at or past the text's end would leave nothing to spell, and past it substr would
        // throw.
        if (t.span.start >= end) continue;
        const std::string_view spelled = std::string_view(text).substr(t.span.start, end - t.span.start);
        // Skipping leaves prev alone, so the next delta still counts from the last emitted token.
        if (spelled.find('\n') != std::string_view::npos) continue;
        const Position p = lines.position_at(t.span.start);
        const bool same_line = !first && p.line == prev.line;
        data.push_back(first ? p.line : p.line - prev.line);
        // Tokens at (2,4), (2,9) and (5,1) give the pairs 2,4 then 0,5 then 3,1.
        data.push_back(same_line ? p.character - prev.character : p.character);
        data.push_back(utf16_length(spelled));
        data.push_back(*type);
        data.push_back(0);
        prev = p;
        first = false;
    }
    return data;
}

}  // namespace morlix::lsp
