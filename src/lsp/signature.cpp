/*
 * Answers signature help and hover for a cursor position by finding a selector in the tokens
 * around it and looking up its definition in the given documents. Signature help tries the
 * statement window's keywords first, then a binary operator, then the name under the cursor. Both
 * give nothing when the text does not lex.
 */
#include "lsp/signature.hpp"

#include "text/utf8.hpp"
#include "lsp/method_index.hpp"
#include "lsp/symbols.hpp"

namespace morlix::lsp {

namespace {

using K = TokenKind::Kind;

std::string label_for(const std::optional<FoundDefinition>& found, const std::string& searched) {
    return found ? symbol_name(found->info.class_name, found->info.selector) : searched;
}

}  // namespace

// Copies valid sequences and replaces each undecodable byte. The length test tells a bad byte from
// a genuine U+FFFD, which takes three bytes and is copied as it stands.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto d = utf8::decode(bytes, i);
        if (d.ch == utf8::kReplacement && d.len == 1) {
            utf8::append(out, utf8::kReplacement);
        } else {
            out.append(bytes.substr(i, d.len));
        }
        i += d.len;
    }
    return out;
}

std::optional<SignatureInfo> signature_help_at(const std::string& text, Position pos, const TextList& texts) {
    if (text.empty()) return std::nullopt;
    const LineIndex lines(text);
    const std::size_t offset = lines.offset_at(pos.line, pos.character);
    DocTokens lexed = lex_document(text);
    if (!lexed.ok()) return std::nullopt;
    const std::vector<Token>& tokens = lexed.value();
    const auto anchor = anchor_at(lines, tokens, pos, offset);
    if (!anchor) return std::nullopt;
    const Window w = statement_window(tokens, anchor->index);

    std::string query;
    // Counts the keywords that start at or before the cursor. In "d at: 1 put: 2" with the cursor
    // on the 2, the query is "at:put:" and typed is 2, so parameter 1 is active; before "at:" it
    // is 0 and parameter 0 is active.
    uint32_t typed = 0;
    for (std::size_t i = w.first; i <= w.last; ++i) {
        if (!tokens[i].kind.is(K::Keyword)) continue;
        query += tokens[i].kind.text;
        if (tokens[i].span.start <= offset) ++typed;
    }
    if (!query.empty()) {
        const auto found = find_method_def_info_in_documents(texts, query);
        // Parameters follow the definition found, which may have other parts than the keywords
        // typed.
        const std::string& selector = found ? found->info.selector : query;
        SignatureInfo sig{label_for(found, query), keyword_parts_from_selector(selector), typed > 0 ? typed - 1 : 0};
        // A record that only contains the query may have fewer parts before
        // the active one; never point past the list.
        if (!sig.parameters.empty() && *sig.active_parameter >= sig.parameters.size()) {
            sig.active_parameter = static_cast<uint32_t>(sig.parameters.size() - 1);
        }
        return sig;
    }
    // Walks back to the nearest operator at or before the cursor: on c in "a + b * c" that is "*".
    // Decrementing inside the test includes w.first and keeps the unsigned index from wrapping
    // when it is 0.
    for (std::size_t i = w.last + 1; i-- > w.first;) {
        const Token& t = tokens[i];
        if (!t.kind.is(K::BinarySelector) || t.span.start > offset) continue;
        const auto found = find_method_def_info_in_documents(texts, t.kind.text);
        return SignatureInfo{label_for(found, t.kind.text), {"arg"}, 0};
    }
    // Without a keyword or earlier operator, a label needs a definition; the branches above fall
    // back to the typed text.
    const auto query_here = selector_query_in_tokens(lines, tokens, pos);
    if (!query_here) return std::nullopt;
    const auto found = find_method_def_info_in_documents(texts, *query_here);
    if (!found) return std::nullopt;
    return SignatureInfo{symbol_name(found->info.class_name, found->info.selector), {}, std::nullopt};
}

std::optional<std::string> hover_text_at(const std::string& text, Position pos, const TextList& texts) {
    DocTokens lexed = lex_document(text);
    if (!lexed.ok()) return std::nullopt;
    const LineIndex lines(text);
    const auto query = selector_query_in_tokens(lines, lexed.value(), pos);
    if (!query) return std::nullopt;
    auto found = find_method_def_info_in_documents(texts, *query);
    if (!found) {
        // Second attempt, skipped when it would repeat the same search.
        const auto message = message_selector_at(text, pos);
        if (message && *message != *query) found = find_method_def_info_in_documents(texts, *message);
    }
    if (!found) return std::nullopt;
    const auto path = uri_to_path(found->uri);
    std::string out = "**" + found->info.class_name + " >> " + found->info.selector + "**\n\n";
    out += "Defined in: " + (path ? lossy_utf8(*path) : found->uri) + "\n";
    // Lines count from 0 but are shown from 1; widening first keeps the largest line number from
    // wrapping to 0.
    out += "Line: " + std::to_string(static_cast<uint64_t>(found->position.line) + 1);
    return out;
}

}  // namespace morlix::lsp
