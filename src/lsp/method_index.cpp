/*
 * Finds method headers and message sends in token lists and answers definition, reference and
 * rename queries from them. The definition index and the walk over selector uses both rely on
 * header_at, so they agree on what a header looks like. Definition queries search the header
 * records, exact matches first. Reference and rename queries go through each text's use index and
 * turn byte spans into line and column ranges. A rename expects its new name to have passed the
 * refusal check.
 */
#include "lsp/method_index.hpp"

#include <algorithm>
#include <functional>

#include "lexer/scanner.hpp"
#include "lsp/text_facts.hpp"

namespace morlix::lsp {

namespace {

using K = TokenKind::Kind;

enum class SelectorKind { Unary, Binary, Keyword };

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// A ':' anywhere decides first, so "at:put:" is Keyword though it starts with a letter. "size" is
// Unary; "+" and whatever else is left, the empty string included, is Binary.
SelectorKind selector_kind(std::string_view s) {
    if (s.find(':') != std::string_view::npos) return SelectorKind::Keyword;
    if (!s.empty() && is_name_start(s[0])) return SelectorKind::Unary;
    return SelectorKind::Binary;
}

// True when `name` lexes as tokens of one kind only, spelling it exactly
// (for a keyword selector, its parts one after another).
bool lexes_as(std::string_view name, K kind, bool single) {
    if (name.empty() || name.find_first_of(" \t\r\n\"'") != std::string_view::npos) return false;
    LexResult lexed = Lexer(std::string(name)).tokenize();
    if (!lexed.ok() || lexed->empty() || (single && lexed->size() != 1)) return false;
    std::string joined;
    for (const Token& t : lexed.value()) {
        if (!t.kind.is(kind)) return false;
        joined += t.kind.text;
    }
    // The token texts must add up to the whole name, so a character that ended up in no token
    // makes the check fail.
    return joined == name;
}

// A method header at token i: where its selector tokens are and where the
// method's body begins.
struct Header {
    std::size_t body = 0;              // first token after the header
    std::vector<std::size_t> keywords;  // keyword parts (keyword headers)
    std::size_t selector_token = 0;    // unary and binary headers
    SelectorKind kind = SelectorKind::Unary;
};

// The kind of the third token picks the shape. `body` lies past the selector and any argument
// names, and may equal tokens.size() when nothing follows.
std::optional<Header> header_at(const std::vector<Token>& tokens, std::size_t i) {
    if (i + 2 >= tokens.size()) return std::nullopt;
    if (!tokens[i].kind.is(K::Identifier) || !tokens[i + 1].kind.is(K::BinarySelector) ||
        tokens[i + 1].kind.text != ">>") {
        return std::nullopt;
    }
    const Token& sel = tokens[i + 2];
    Header h;
    if (sel.kind.is(K::Identifier)) {
        h.kind = SelectorKind::Unary;
        h.selector_token = i + 2;
        h.body = i + 3;
    } else if (sel.kind.is(K::BinarySelector)) {
        h.kind = SelectorKind::Binary;
        h.selector_token = i + 2;
        h.body = i + 3;
        if (h.body < tokens.size() && tokens[h.body].kind.is(K::Identifier)) ++h.body;
    } else if (sel.kind.is(K::Keyword)) {
        h.kind = SelectorKind::Keyword;
        std::size_t j = i + 2;
        // An argument name after a keyword is optional. For "Foo >> at: i put: v" at token 0 this
        // collects tokens 2 and 4 and leaves j at 6; at least one keyword is sure to be collected.
        while (j < tokens.size() && tokens[j].kind.is(K::Keyword)) {
            h.keywords.push_back(j);
            ++j;
            if (j < tokens.size() && tokens[j].kind.is(K::Identifier)) ++j;
        }
        h.body = j;
    } else {
        return std::nullopt;
    }
    return h;
}

// For each token index, the index of the first Bang at or after it.
std::vector<std::size_t> next_bangs(const std::vector<Token>& tokens) {
    // The extra slot answers for the index just past the last token, and tokens.size() means that
    // no Bang follows. Four tokens with a Bang at 2 give 2, 2, 2, 4, 4.
    std::vector<std::size_t> next(tokens.size() + 1, tokens.size());
    for (std::size_t i = tokens.size(); i > 0; --i) {
        next[i - 1] = tokens[i - 1].kind.is(K::Bang) ? i - 1 : next[i];
    }
    return next;
}

// Tells a unary send from a plain name by the token before it: in "x size" the x can be a
// receiver, while a name after a keyword or a caret starts an operand itself. A semicolon counts
// because a selector follows it in a cascade.
bool ends_operand(const Token& t) {
    switch (t.kind.kind) {
        case K::Identifier: case K::Integer: case K::LargeInteger: case K::Float: case K::String:
        case K::Symbol: case K::Character: case K::ShellLiteral: case K::RParen: case K::RBracket:
        case K::RBrace: case K::Semicolon:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::vector<MethodDefInfo> build_method_def_index(const std::vector<Token>& tokens) {
    std::vector<MethodDefInfo> index;
    if (tokens.size() < 3) return index;
    const std::vector<std::size_t> bang = next_bangs(tokens);
    std::size_t i = 0;
    while (i + 2 < tokens.size()) {
        const auto h = header_at(tokens, i);
        if (!h) {
            ++i;
            continue;
        }
        MethodDefInfo info;
        info.class_name = tokens[i].kind.text;
        // A binary header's argument is itself tried as the start of a header; keyword headers
        // skip theirs by resuming at the body.
        std::size_t next = i + 3;
        std::size_t last_selector;
        if (h->kind == SelectorKind::Keyword) {
            for (std::size_t k : h->keywords) info.selector += tokens[k].kind.text;
            last_selector = h->keywords.back();
            next = h->body;
        } else {
            info.selector = tokens[i + 2].kind.text;
            last_selector = i + 2;
        }
        // For "at: i put: v" the span runs from "at:" through "put:" and covers the argument i,
        // while `selector` holds just "at:put:".
        info.selector_span = {tokens[i + 2].span.start, tokens[last_selector].span.end};
        // Without a Bang ahead the definition ends at its selector. Two headers before the same
        // Bang get the same end, so definition spans can overlap.
        const std::size_t b = bang[last_selector + 1];
        info.definition_span = {tokens[i].span.start,
                                b < tokens.size() ? tokens[b].span.end : tokens[last_selector].span.end};
        index.push_back(std::move(info));
        i = next;
    }
    return index;
}

// Two passes let an exact match late in the index beat an earlier partial one: "at:" prefers a
// record "at:" over "at:put:" in front of it. An empty query yields the first record, if there is
// one. The result points into `index`, so that vector must outlive it unchanged; null means no
// match.
const MethodDefInfo* find_matching_record(const std::vector<MethodDefInfo>& index, std::string_view selector) {
    for (const MethodDefInfo& r : index) {
        if (r.selector == selector) return &r;
    }
    for (const MethodDefInfo& r : index) {
        if (r.selector.find(selector) != std::string::npos) return &r;
    }
    return nullptr;
}

std::optional<FoundDefinition> find_method_def_info_in_documents(const TextList& texts,
                                                                 std::string_view selector) {
    std::vector<std::shared_ptr<const TextFacts>> facts;
    facts.reserve(texts.size());
    for (const DocText& doc : texts) facts.push_back(facts_for(doc.text));
    // The pass is the outer loop, so an exact match in the last text wins over a partial one in
    // the first.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t d = 0; d < texts.size(); ++d) {
            for (const MethodDefInfo& r : facts[d]->index) {
                const bool hit = pass == 0 ? r.selector == selector : r.selector.find(selector) != std::string::npos;
                if (!hit) continue;
                const LineIndex lines(*texts[d].text);
                return FoundDefinition{texts[d].uri, r, lines.position_at(r.selector_span.start),
                                       lines.range(r.selector_span.start, r.selector_span.end)};
            }
        }
    }
    return std::nullopt;
}

std::optional<Range> find_definition_range_for_query_in_text(const std::string& text, std::string_view selector) {
    DocTokens lexed = lex_document(text);
    if (!lexed.ok()) return std::nullopt;
    const auto index = build_method_def_index(lexed.value());
    const MethodDefInfo* r = find_matching_record(index, selector);
    if (!r) return std::nullopt;
    return range_from_byte_offsets(text, r->selector_span.start, r->selector_span.end);
}

// Keeps one frame per open bracket, so the keywords of a nested message gather apart from those
// around it. In "d at: (e at: 1) put: 2" the inner "at:" is emitted at the ')', the outer
// "at:put:" when its statement ends, as parts 0 and 1. The string given to `emit` may be a buffer
// that the next message overwrites, so a callback must copy what it keeps.
void for_each_selector_use(const std::vector<Token>& tokens,
                           const std::function<void(const std::string&, const SelectorUse&)>& emit) {
    struct Frame {
        bool literal = false;
        std::vector<std::size_t> group;  // keyword tokens of the message being read
    };
    std::vector<Frame> frames(1);
    std::string joined;
    auto flush = [&](Frame& f, bool declaration) {
        if (f.group.empty()) return;
        joined.clear();
        for (std::size_t k : f.group) joined += tokens[k].kind.text;
        for (std::size_t p = 0; p < f.group.size(); ++p) emit(joined, {tokens[f.group[p]].span, declaration, p});
        f.group.clear();
    };
    // Emits what open frames still hold, then drops them, so a bracket left unclosed has no effect
    // after this point.
    auto reset = [&] {
        for (Frame& f : frames) flush(f, false);
        frames.assign(1, Frame{});
    };
    std::size_t statement_start = 0;  // no send can start here
    std::size_t i = 0;
    while (i < tokens.size()) {
        const Token& t = tokens[i];
        if (!frames.back().literal) {
            if (auto h = header_at(tokens, i)) {
                reset();
                if (h->kind == SelectorKind::Keyword) {
                    frames.back().group = h->keywords;
                    flush(frames.back(), true);
                } else {
                    emit(tokens[h->selector_token].kind.text, {tokens[h->selector_token].span, true, 0});
                }
                // Argument names are stepped over. In "Foo >> size count" the name count follows
                // an identifier and would pass for a send to size if statement_start did not mark
                // it as the first body token.
                i = statement_start = h->body;
                continue;
            }
        }
        Frame& top = frames.back();
        switch (t.kind.kind) {
            case K::LParen: case K::LBracket: case K::LBrace: case K::DictStart:
                // A bracket inside a literal array is literal too, whatever its kind.
                frames.push_back(Frame{top.literal, {}});
                break;
            case K::ArrayStart:
                frames.push_back(Frame{true, {}});
                break;
            case K::RParen: case K::RBracket: case K::RBrace:
                // The inner message must be emitted before its frame goes. The bottom frame stays,
                // so a stray closing bracket leaves frames.back() valid.
                flush(top, false);
                if (frames.size() > 1) frames.pop_back();
                break;
            case K::Period: case K::Semicolon: case K::Caret:
                // Cuts a cascade at its semicolon: "d at: 1 put: 2; at: 3 put: 4" gives "at:put:"
                // twice, not one selector of four parts.
                flush(top, false);
                break;
            case K::Bang:
                reset();
                break;
            case K::Keyword:
                if (!top.literal) top.group.push_back(i);
                break;
            case K::Identifier:
                // A unary send follows its receiver (or the ';' of a cascade).
                if (!top.literal && i > statement_start && ends_operand(tokens[i - 1])) {
                    emit(t.kind.text, {t.span, false, 0});
                }
                break;
            case K::BinarySelector:
                if (!top.literal) emit(t.kind.text, {t.span, false, 0});
                break;
            case K::Pipe:
                if (!top.literal) {
                    // Temporaries "| a b |": their names are never sends.
                    std::size_t j = i + 1;
                    while (j < tokens.size() && tokens[j].kind.is(K::Identifier)) ++j;
                    if (j < tokens.size() && tokens[j].kind.is(K::Pipe)) {
                        i = statement_start = j + 1;
                        continue;
                    }
                }
                break;
            default:
                break;
        }
        ++i;
    }
    reset();
}

std::vector<SelectorUse> find_selector_uses(const std::vector<Token>& tokens, std::string_view selector) {
    std::vector<SelectorUse> uses;
    for_each_selector_use(tokens, [&](const std::string& sel, const SelectorUse& u) {
        if (sel == selector) uses.push_back(u);
    });
    // An inner keyword message is emitted before the outer one that began earlier, so text order
    // has to be restored.
    std::sort(uses.begin(), uses.end(),
              [](const SelectorUse& a, const SelectorUse& b) { return a.span.start < b.span.start; });
    return uses;
}

// In "d at: (e at: 1) put: 2" the first "at:" and the "put:" both give "at:put:", while the inner
// "at:" gives "at:". A keyword in a literal array belongs to no message and gives nothing.
std::optional<std::string> message_selector_at(const std::string& text, Position pos) {
    DocTokens lexed = lex_document(text);
    if (!lexed.ok()) return std::nullopt;
    const std::vector<Token>& tokens = lexed.value();
    const LineIndex lines(text);
    const auto at = token_index_at_position(lines, tokens, pos);
    if (!at || !tokens[*at].kind.is(K::Keyword)) return std::nullopt;
    std::optional<std::string> found;
    const Span span = tokens[*at].span;
    for_each_selector_use(tokens, [&](const std::string& sel, const SelectorUse& u) {
        if (u.span == span) found = sel;
    });
    return found;
}

namespace {

// The uses of a selector in each text, in list order, from the use index
// that the text's facts keep.
template <class Fn>
void for_each_use(const TextList& texts, std::string_view selector, Fn&& fn) {
    const std::string key(selector);
    for (const DocText& doc : texts) {
        const auto facts = facts_for(doc.text);
        const TextFacts::UseMap& uses = use_index(*facts, *doc.text);
        const auto it = uses.find(key);
        if (it == uses.end()) continue;
        for (const SelectorUse& u : it->second) fn(doc, *facts->lines, u);
    }
}

}  // namespace

// Each keyword part is a location of its own, so one send of "at:put:" gives two.
std::vector<Location> find_reference_locations_in_documents(const TextList& texts, std::string_view selector,
                                                            bool include_declaration) {
    std::vector<Location> out;
    for_each_use(texts, selector, [&](const DocText& doc, const LineIndex& lines, const SelectorUse& u) {
        if (u.declaration && !include_declaration) return;
        out.push_back({doc.uri, lines.range(u.span.start, u.span.end)});
    });
    return out;
}

std::optional<std::string> rename_refusal(std::string_view selector, std::string_view new_name) {
    const std::string shown = "'" + std::string(new_name) + "'";
    switch (selector_kind(selector)) {
        case SelectorKind::Keyword: {
            if (!lexes_as(new_name, K::Keyword, false)) return shown + " is not a keyword selector (like at:put:)";
            // Edits replace part for part, so the counts must match: "at:put:" can become
            // "key:value:", but "get:" has 1 part against 2.
            const std::size_t want = keyword_parts_from_selector(selector).size();
            const std::size_t got = keyword_parts_from_selector(new_name).size();
            if (got != want) {
                return shown + " has " + std::to_string(got) + " keyword parts but " + std::string(selector) +
                       " has " + std::to_string(want);
            }
            return std::nullopt;
        }
        case SelectorKind::Unary: {
            static constexpr std::string_view kReserved[] = {"self", "super", "nil", "true", "false", "thisContext"};
            if (!lexes_as(new_name, K::Identifier, true)) return shown + " is not a unary selector (a name)";
            if (std::find(std::begin(kReserved), std::end(kReserved), new_name) != std::end(kReserved)) {
                return shown + " is a reserved name";
            }
            return std::nullopt;
        }
        case SelectorKind::Binary:
            if (!lexes_as(new_name, K::BinarySelector, true)) return shown + " is not a binary selector (like + or <=)";
            return std::nullopt;
    }
    return std::nullopt;
}

// Arguments stay untouched: renaming "at:put:" to "key:value:" turns "d at: k put: v" into "d key:
// k value: v".
RenameEdits rename_selector_in_documents(const TextList& texts, std::string_view selector,
                                         std::string_view new_name) {
    const auto new_parts = keyword_parts_from_selector(new_name);
    RenameEdits edits;
    for_each_use(texts, selector, [&](const DocText& doc, const LineIndex& lines, const SelectorUse& u) {
        // Texts that share a URI are merged into one entry. push_back may move the entries, so
        // `it` is taken anew after it.
        auto it = std::find_if(edits.changes.begin(), edits.changes.end(),
                               [&](const auto& c) { return c.first == doc.uri; });
        if (it == edits.changes.end()) {
            edits.changes.push_back({doc.uri, {}});
            it = std::prev(edits.changes.end());
        }
        // A unary or binary name has no colon, hence no parts, and goes in whole. at() throws when
        // the new name has too few parts, which rename_refusal rules out beforehand.
        const std::string text = new_parts.empty() ? std::string(new_name) : new_parts.at(u.part);
        it->second.push_back({lines.range(u.span.start, u.span.end), text});
    });
    return edits;
}

}  // namespace morlix::lsp
