/*
 * Converts between byte offsets in UTF-8 text and positions made of a line and a UTF-16 column,
 * and uses this to find the token or selector at a cursor. LineIndex holds the line starts plus
 * marks inside long lines, so a lookup is a binary search and a short walk. Cursor queries lex the
 * text, pick an anchor token, widen it to a window of tokens and read the selector from there. The
 * token searches need tokens ordered by start.
 */
#include "lsp/positions.hpp"

#include <algorithm>

#include "lexer/scanner.hpp"
#include "text/utf8.hpp"

namespace morlix::lsp {

namespace {

using K = TokenKind::Kind;

// Characters above 0xFFFF take a surrogate pair in UTF-16, so a four-byte emoji is two columns
// wide and a two-byte "é" is one.
uint32_t utf16_width(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// Lives as long as the program, so token_text can return a reference to it.
const std::string kEmpty;

}  // namespace

// The lexer's offsets do not count the shebang, so its length is added to token spans and to the
// error index alike. With a shebang of 12 bytes, a token at 0 to 3 becomes 12 to 15 and matches
// the full text.
DocTokens lex_document(std::string_view text) {
    const std::size_t shift = shebang_length(text);
    Lexer lexer{std::string(text)};
    LexResult lexed = lexer.tokenize();
    if (!lexed.ok()) {
        return DocLexError{std::move(lexed.error().message), lexed.error().index + shift};
    }
    std::vector<Token> tokens = std::move(lexed).value();
    if (shift != 0) {
        for (Token& t : tokens) {
            t.span.start += shift;
            t.span.end += shift;
        }
    }
    return tokens;
}

const std::string& token_text(const Token& token) {
    switch (token.kind.kind) {
        case K::Identifier:
        case K::Keyword:
        case K::BinarySelector:
            return token.kind.text;
        default:
            return kEmpty;
    }
}

uint32_t utf16_length(std::string_view text) {
    uint32_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode(text, i);
        n += utf16_width(d.ch);
        i += d.len;
    }
    return n;
}

namespace {

// Steps over the character at `i`, adding its UTF-16 width to `column`.
inline void step_char(std::string_view text, std::size_t& i, uint32_t& column) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
        ++column;
        return;
    }
    const auto d = utf8::decode(text, i);
    column += utf16_width(d.ch);
    i += d.len;
}

}  // namespace

// starts_ has at least one entry, and a final '\n' adds an empty last line. Lines longer than
// kMarkStride also get marks, pairs of offset and column where a later walk can begin. Marks are
// added in offset order, which the binary searches depend on.
LineIndex::LineIndex(std::string_view text) : text_(text) {
    starts_.push_back(0);
    std::size_t from = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', from);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        if (end - from > kMarkStride) {
            uint32_t column = 0;
            std::size_t next_mark = from + kMarkStride;
            for (std::size_t i = from; i < end;) {
                // A multi-byte character can step over next_mark, so the mark goes on the first
                // character boundary at or after it.
                if (i >= next_mark) {
                    marks_.push_back({i, column});
                    next_mark = i + kMarkStride;
                }
                step_char(text, i, column);
            }
        }
        if (nl == std::string_view::npos) break;
        starts_.push_back(nl + 1);
        from = nl + 1;
    }
}

LineIndex::Mark LineIndex::walk_start_for_offset(std::size_t line, std::size_t offset) const {
    const Mark line_start{starts_[line], 0};
    const auto it = std::upper_bound(marks_.begin(), marks_.end(), offset,
                                     [](std::size_t off, const Mark& m) { return off < m.offset; });
    if (it == marks_.begin()) return line_start;
    const Mark& m = *std::prev(it);
    // The nearest mark below the offset may belong to an earlier line, and its column would then
    // be wrong here.
    return m.offset > line_start.offset ? m : line_start;
}

// Columns restart on each line, so marks_ as a whole is not ordered by column; the search by
// column must stay within this line's marks.
LineIndex::Mark LineIndex::walk_start_for_column(std::size_t line, uint32_t column) const {
    const Mark line_start{starts_[line], 0};
    const std::size_t line_end = line + 1 < starts_.size() ? starts_[line + 1] : text_.size();
    // The marks of this line, whose columns grow with their offsets.
    const auto first = std::upper_bound(marks_.begin(), marks_.end(), line_start.offset,
                                        [](std::size_t off, const Mark& m) { return off < m.offset; });
    const auto last = std::lower_bound(first, marks_.end(), line_end,
                                       [](const Mark& m, std::size_t off) { return m.offset < off; });
    const auto it = std::upper_bound(first, last, column,
                                     [](uint32_t col, const Mark& m) { return col < m.column; });
    return it == first ? line_start : *std::prev(it);
}

Position LineIndex::position_at(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    // Lines are counted by the '\n' bytes below the offset.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    const std::size_t line = static_cast<std::size_t>(it - starts_.begin()) - 1;
    const Mark from = walk_start_for_offset(line, offset);
    uint32_t column = from.column;
    for (std::size_t i = from.offset; i < offset;) step_char(text_, i, column);
    return {static_cast<uint32_t>(line), column};
}

// Out-of-range input is clamped: a line past the last gives the start of the last line, and a
// column past the line's end gives its '\n' or the end of the text. A column in the middle of a
// surrogate pair gives the offset after that character.
std::size_t LineIndex::offset_at(uint32_t line, uint32_t character) const {
    if (text_.empty()) return 0;
    if (line >= starts_.size()) return starts_.back();
    // Columns only grow along a line: a mark whose column is at most the
    // one asked for is passed by the walk from the line's start as well.
    const Mark from = walk_start_for_column(line, character);
    uint32_t column = from.column;
    std::size_t i = from.offset;
    while (i < text_.size()) {
        if (column >= character || text_[i] == '\n') return i;
        step_char(text_, i, column);
    }
    return text_.size();
}

Range LineIndex::range(std::size_t start, std::size_t end) const {
    if (text_.empty()) return {};
    return {position_at(start), position_at(end)};
}

// Covers the one character at the offset; at or past the end of the text the range is empty.
Range range_from_byte_offset(std::string_view text, std::size_t offset) {
    if (text.empty()) return {};
    const LineIndex lines(text);
    std::size_t end = text.size();
    if (offset < text.size()) {
        end = std::min(text.size(), offset + utf8::decode(text, offset).len);
    }
    return {lines.position_at(offset), lines.position_at(end)};
}

// Indexes the whole text on each call, so repeated lookups in one text are cheaper through a
// single LineIndex.
Range range_from_byte_offsets(std::string_view text, std::size_t start, std::size_t end) {
    return LineIndex(text).range(start, end);
}

std::size_t byte_offset_at_position(std::string_view text, uint32_t line, uint32_t character) {
    return LineIndex(text).offset_at(line, character);
}

// The token found need not reach the offset: with starts 0 and 5, offset 3 gives index 0. An
// offset before the first token gives nothing.
std::optional<std::size_t> last_token_starting_at_or_before(const std::vector<Token>& tokens,
                                                            std::size_t offset) {
    const auto it = std::upper_bound(tokens.begin(), tokens.end(), offset,
                                     [](std::size_t off, const Token& t) { return off < t.span.start; });
    if (it == tokens.begin()) return std::nullopt;
    return static_cast<std::size_t>(it - tokens.begin()) - 1;
}

std::optional<std::size_t> token_index_at_position(const LineIndex& lines,
                                                   const std::vector<Token>& tokens,
                                                   Position pos) {
    if (tokens.empty()) return std::nullopt;
    // Token starts are ordered, so their positions are too: the candidate is
    // the last token that starts at or before the position.
    std::size_t lo = 0, hi = tokens.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (lines.position_at(tokens[mid].span.start) <= pos) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // Walk back over tokens that start at the same place (empty spans).
    for (std::size_t i = lo; i > 0; --i) {
        const Token& t = tokens[i - 1];
        const Position start = lines.position_at(t.span.start);
        if (!(start <= pos)) continue;
        // The end is exclusive: in "foo bar" column 3 lies in no token.
        if (pos < lines.position_at(t.span.end)) return i - 1;
        if (t.span.start != t.span.end) break;
    }
    return std::nullopt;
}

bool is_window_boundary(const Token& token) {
    switch (token.kind.kind) {
        case K::Period:
        case K::Caret:
        case K::Semicolon:
        case K::Bang:
        case K::RParen:
        case K::RBracket:
            return true;
        default:
            return false;
    }
}

// The anchor must be a valid index and is not itself tested as a boundary. Opening brackets do not
// stop the window but ')' and ']' do, so it can reach from inside a bracket out to the receiver
// before it.
Window statement_window(const std::vector<Token>& tokens, std::size_t anchor) {
    Window w{anchor, anchor};
    while (w.first > 0 && !is_window_boundary(tokens[w.first - 1])) --w.first;
    while (w.last + 1 < tokens.size() && !is_window_boundary(tokens[w.last + 1])) ++w.last;
    return w;
}

std::optional<Anchor> anchor_at(const LineIndex& lines, const std::vector<Token>& tokens,
                                Position pos, std::size_t offset) {
    if (auto at = token_index_at_position(lines, tokens, pos)) return Anchor{*at, true};
    if (auto before = last_token_starting_at_or_before(tokens, offset)) return Anchor{*before, false};
    return std::nullopt;
}

std::optional<std::string> selector_query_from_token_context(const std::vector<Token>& tokens,
                                                             std::size_t index) {
    if (index >= tokens.size()) return std::nullopt;
    const Token& t = tokens[index];
    if (t.kind.is(K::Identifier) || t.kind.is(K::BinarySelector)) return t.kind.text;
    return std::nullopt;
}

std::optional<std::string> selector_query_in_tokens(const LineIndex& lines,
                                                    const std::vector<Token>& tokens,
                                                    Position pos) {
    const std::size_t offset = lines.offset_at(pos.line, pos.character);
    const auto anchor = anchor_at(lines, tokens, pos, offset);
    if (!anchor) return std::nullopt;
    const Window w = statement_window(tokens, anchor->index);
    std::string keywords;
    std::optional<std::size_t> first_start;
    for (std::size_t i = w.first; i <= w.last; ++i) {
        if (!tokens[i].kind.is(K::Keyword)) continue;
        if (!first_start) first_start = tokens[i].span.start;
        keywords += tokens[i].kind.text;
    }
    // From the first keyword on, the joined keywords win; before it, the anchor token does. In
    // "dict at: k put: v" the first keyword starts at 5, so a cursor on k gives "at:put:" and one
    // on dict gives "dict".
    if (first_start && offset >= *first_start) return keywords;
    const Token& a = tokens[anchor->index];
    // A cursor right behind a name still selects it; one farther off, past blanks, gives nothing.
    if (anchor->by_position || offset <= a.span.end) {
        return selector_query_from_token_context(tokens, anchor->index);
    }
    return std::nullopt;
}

std::optional<std::string> selector_query_at_position(std::string_view text, Position pos) {
    DocTokens lexed = lex_document(text);
    if (!lexed.ok()) return std::nullopt;
    const LineIndex lines(text);
    return selector_query_in_tokens(lines, lexed.value(), pos);
}

// "at:put:" gives "at:" and "put:". Text after the last colon is dropped, so "size" and "+" give
// an empty list, which callers can read as not a keyword selector.
std::vector<std::string> keyword_parts_from_selector(std::string_view selector) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : selector) {
        current += c;
        if (c == ':') {
            parts.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it is cleared before the next part
            // is gathered.
            current.clear();
        }
    }
    return parts;
}

}  // namespace morlix::lsp
