/*
 * Turns script input into a parsed program, and a script path into its parent directory. Failures
 * to lex or parse are printed here, so a caller that gets nothing back only has to choose its exit
 * status.
 */
#include "cli/script_source.hpp"

#include <cerrno>
#include <unistd.h>

#include <fmt/format.h>

#include "lexer/scanner.hpp"
#include "parser/parser.hpp"
#include "text/utf8.hpp"

namespace morlix {

std::string read_standard_input_text() {
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return std::string();
        }
    }
    // Checked only once all input is in, because a multi-byte character may be split between two
    // reads.
    if (!utf8::is_valid(text)) return std::string();
    return text;
}

std::optional<std::string> script_parent_dir(std::string_view path) {
    // Trailing separators name the same file.
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.empty() || path == "/") return std::nullopt;
    const std::size_t slash = path.rfind('/');
    // An empty string means a bare file name, which differs from nullopt, meaning no parent at
    // all.
    if (slash == std::string_view::npos) return std::string();
    // Repeated separators collapse too: "a//b/" becomes "a//b", then "a/", then "a".
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return std::string("/");
    return std::string(parent);
}

std::optional<Program> parse_script_or_report(const std::string& text) {
    LexResult tokens = Lexer(text).tokenize();
    if (!tokens.ok()) {
        fmt::print(stderr, "lex error: {} @{}\n", tokens.error().message, tokens.error().index);
        return std::nullopt;
    }
    ParseResult program = Parser(std::move(tokens.value())).parse_program();
    if (!program.ok()) {
        fmt::print(stderr, "parse error: {} @{}\n", program.error().message, program.error().index);
        return std::nullopt;
    }
    return std::move(program.value());
}

}  // namespace morlix
