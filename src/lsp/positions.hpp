#pragma once
// Editor positions and the token queries of the language server.
//
// The editor speaks in (line, UTF-16 character) positions; the lexer in byte
// offsets.  Only '\n' ends a line ('\r' is an ordinary character), a character
// above U+FFFF counts two units, and every conversion clamps instead of
// failing.  Offsets here are document offsets: lex_document shifts the
// lexer's spans past a skipped "#!" first line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/result.hpp"
#include "lexer/scanner.hpp"
#include "lexer/token.hpp"

namespace morlix::lsp {

struct Position {
    uint32_t line = 0;
    uint32_t character = 0;
    friend bool operator==(const Position&, const Position&) = default;
    friend bool operator<(const Position& a, const Position& b) {
        return a.line != b.line ? a.line < b.line : a.character < b.character;
    }
    friend bool operator<=(const Position& a, const Position& b) { return !(b < a); }
};

struct Range {
    Position start;
    Position end;
    friend bool operator==(const Range&, const Range&) = default;
};

// The first lex error of a document, its offset counted in the whole text.
struct DocLexError {
    std::string message;
    std::size_t offset = 0;
};

using DocTokens = Result<std::vector<Token>, DocLexError>;

// Lexes a document; spans and the error offset count from the text's start.
DocTokens lex_document(std::string_view text);

// The payload text of an Identifier, Keyword or BinarySelector token; empty
// for the other kinds.
const std::string& token_text(const Token& token);

// Offsets and positions of one text, with an index of its line starts and,
// inside long lines, of a character boundary every kMarkStride bytes with its
// UTF-16 column: a conversion walks at most one stride of its line, so
// converting every token of a one-line megabyte stays linear.  Building the
// index is one pass over the text.  The text must outlive the index.
class LineIndex {
public:
    static constexpr std::size_t kMarkStride = 256;

    explicit LineIndex(std::string_view text);
    // The position of a byte offset (clamped to the text's length).  A
    // character whose first byte lies below the offset counts whole.
    Position position_at(std::size_t offset) const;
    // The byte offset of a position: a character beyond the line's end clamps
    // to its '\n', a line beyond the last one to the start of the last line.
    std::size_t offset_at(uint32_t line, uint32_t character) const;
    Range range(std::size_t start, std::size_t end) const;

private:
    // A character boundary of a line and the UTF-16 column there.
    struct Mark {
        std::size_t offset = 0;
        uint32_t column = 0;
    };
    std::string_view text_;
    std::vector<std::size_t> starts_;  // offset of the first byte of each line
    std::vector<Mark> marks_;          // inside lines longer than kMarkStride, in offset order

    // Where a walk on `line` may start for `offset`: the last mark of that
    // line at or before it, else the line's start.
    Mark walk_start_for_offset(std::size_t line, std::size_t offset) const;
    // The same for a column: the last mark of the line at or before it.
    Mark walk_start_for_column(std::size_t line, uint32_t column) const;
};

// The range of the one character at `offset` (empty at or past the end).
Range range_from_byte_offset(std::string_view text, std::size_t offset);
// The range of a byte span; each end clamped on its own.
Range range_from_byte_offsets(std::string_view text, std::size_t start, std::size_t end);
std::size_t byte_offset_at_position(std::string_view text, uint32_t line, uint32_t character);

// The index of the token that contains the position (start <= pos < end).
std::optional<std::size_t> token_index_at_position(const LineIndex& lines,
                                                   const std::vector<Token>& tokens,
                                                   Position pos);
// The last token that starts at or before `offset`.
std::optional<std::size_t> last_token_starting_at_or_before(const std::vector<Token>& tokens,
                                                            std::size_t offset);

// Period, Caret, Semicolon, Bang, RParen and RBracket end a statement window.
bool is_window_boundary(const Token& token);

// The statement window around an anchor token: inclusive token indices.
struct Window {
    std::size_t first = 0;
    std::size_t last = 0;
};
Window statement_window(const std::vector<Token>& tokens, std::size_t anchor);

// The anchor of a position: the token there, else the last one starting
// before it.  `by_position` tells which of the two it is.
struct Anchor {
    std::size_t index = 0;
    bool by_position = false;
};
std::optional<Anchor> anchor_at(const LineIndex& lines, const std::vector<Token>& tokens,
                                Position pos, std::size_t offset);

// The selector (or name) that a position designates: the keywords of the
// statement window once the position is at or after the first of them,
// otherwise the identifier or binary selector under the position.
std::optional<std::string> selector_query_at_position(std::string_view text, Position pos);
// The same over tokens already lexed from `text`.
std::optional<std::string> selector_query_in_tokens(const LineIndex& lines,
                                                    const std::vector<Token>& tokens,
                                                    Position pos);
std::optional<std::string> selector_query_from_token_context(const std::vector<Token>& tokens,
                                                             std::size_t index);

// "at:put:" -> {"at:", "put:"}; a unary or binary selector -> {}.  Text after
// the last colon is dropped.
std::vector<std::string> keyword_parts_from_selector(std::string_view selector);

// UTF-16 code units of a text.
uint32_t utf16_length(std::string_view text);

}  // namespace morlix::lsp
