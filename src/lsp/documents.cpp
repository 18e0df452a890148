/*
 * Replays editor changes on a document's text and finds the first error in it, lexing first and
 * parsing only when the lexer accepts the text.
 */
#include "lsp/documents.hpp"

#include "parser/parser.hpp"

namespace morlix::lsp {

std::string apply_content_changes(std::string text, const std::vector<ContentChange>& changes) {
    for (const ContentChange& change : changes) {
        if (!change.range) {
            text = change.text;
            continue;
        }
        // Each range counts in the text left by the change before it, so the line index is rebuilt
        // for every ranged change.
        const LineIndex lines(text);
        const std::size_t start = lines.offset_at(change.range->start.line, change.range->start.character);
        const std::size_t end = lines.offset_at(change.range->end.line, change.range->end.character);
        if (end < start) continue;
        std::string next;
        next.reserve(text.size() - (end - start) + change.text.size());
        next.append(text, 0, start);
        next += change.text;
        next.append(text, end, std::string::npos);
        text = std::move(next);
    }
    return text;
}

std::optional<Diagnostic> validate_source(const std::string& text) {
    DocTokens lexed = lex_document(text);
    if (!lexed.ok()) {
        const DocLexError& e = lexed.error();
        return Diagnostic{range_from_byte_offset(text, e.offset), "lexer", e.message};
    }
    std::vector<Token>& tokens = lexed.value();
    std::vector<std::size_t> starts;
    starts.reserve(tokens.size());
    // The parser reports errors by token index and takes the tokens by move, so their start
    // offsets are saved first; an index past the last token points to the end of the text.
    for (const Token& t : tokens) starts.push_back(t.span.start);
    Parser parser(std::move(tokens));
    ParseResult parsed = parser.parse_program();
    if (parsed.ok()) return std::nullopt;
    const ParseError& e = parsed.error();
    const std::size_t offset = e.index < starts.size() ? starts[e.index] : text.size();
    return Diagnostic{range_from_byte_offset(text, offset), "parser", e.message};
}

}  // namespace morlix::lsp
