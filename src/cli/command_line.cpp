/*
 * Turns the argument list into a ParseOutcome, which holds either a command to run or the texts to
 * print with an exit status. The second argument selects the subcommand, and the tokens after it
 * go to that subcommand's own parser, which stops at the first misuse. Help requests end in
 * help_of and misuses in usage_error; both take a Scope, so that the usage line fits the
 * subcommand concerned. The constant tables feed the help texts, the error texts and the matching
 * of names, which keeps the three in step.
 */
#include "cli/command_line.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "text/utf8.hpp"

// A hand-written parser: the command line is small and fixed, and it needs
// rules that general option parsers get wrong or cannot express together
// (run's trailing arguments that may look like options, no help flag on run
// but a help subcommand, help texts per enumerated value, a usage line in
// every error).  Parsing is a pure function from the argument list to a
// command or to texts plus an exit status, so it is tested directly.

namespace morlix {

namespace {

constexpr std::string_view kAbout = "Morlix Smalltalk - A fast Smalltalk implementation";

// One row of a help section: the left column and its (possibly multi-line)
// description.
struct HelpRow {
    std::string left;
    std::vector<std::string> lines;
};

// The help text's sections, in order; an empty section is left out.
struct HelpSection {
    std::string_view title;
    std::vector<HelpRow> rows;
};

// Each section is aligned on its own longest left column. In the root options "-V, --version" is
// the longest with 13 characters, so descriptions start after 2 + 13 + 2 = 17 columns, and further
// lines of a description are indented by the same amount. A row without description lines prints
// nothing, not even its left column.
std::string format_sections(const std::vector<HelpSection>& sections) {
    std::string out;
    for (const HelpSection& section : sections) {
        if (section.rows.empty()) continue;
        std::size_t width = 0;
        for (const HelpRow& row : section.rows) width = std::max(width, row.left.size());
        out += fmt::format("\n{}:\n", section.title);
        for (const HelpRow& row : section.rows) {
            const std::string indent(2 + width + 2, ' ');
            for (std::size_t i = 0; i < row.lines.size(); ++i) {
                if (i == 0) {
                    out += fmt::format("  {:<{}}  {}\n", row.left, width, row.lines[0]);
                } else {
                    out += indent + row.lines[i] + '\n';
                }
            }
        }
    }
    return out;
}

// Where a help text or an error belongs.
enum class Scope { Root, DumpStdlib, Run, Repl, Lsp, Help };

struct SubcommandInfo {
    std::string_view name;
    std::string_view about;
    Scope scope;
};

// The order here is the order in the root help. parse_help finds names through this table, but
// parse_command_line compares the names itself, so a new subcommand has to be added in both
// places.
constexpr std::array<SubcommandInfo, 5> kSubcommands = {{
    {"dump-stdlib", "Extract embedded standard library source files to a directory", Scope::DumpStdlib},
    {"run", "Run a script", Scope::Run},
    {"repl", "Run in interactive mode (REPL)", Scope::Repl},
    {"lsp", "Start the Language Server Protocol server", Scope::Lsp},
    {"help", "Print this message or the help of the given subcommand(s)", Scope::Help},
}};

struct SandboxValue {
    std::string_view name;
    std::string_view help;
    SandboxMode mode;
};

// These rows decide which names --sandbox accepts, and they also supply the help and the list in
// error texts. The word "(default)" is only text: the mode used without the option is whatever
// RunOptions starts with.
constexpr std::array<SandboxValue, 3> kSandboxValues = {{
    {"permissive", "All operations allowed (default)", SandboxMode::Permissive},
    {"read-only", "Only file reads allowed, no writes/process/network/plugins", SandboxMode::ReadOnly},
    {"restrictive", "All operations denied by default", SandboxMode::Restrictive},
}};

constexpr std::string_view kSandboxOption = "--sandbox <SANDBOX>";
constexpr std::string_view kOutputOption = "--output <OUTPUT>";

// Root has no row and would get the first one, dump-stdlib, so help_of handles Root before it
// asks.
const SubcommandInfo& info_of(Scope scope) {
    for (const SubcommandInfo& s : kSubcommands) {
        if (s.scope == scope) return s;
    }
    return kSubcommands[0];
}

std::string usage_of(Scope scope, std::string_view prog) {
    switch (scope) {
    case Scope::Root:
        return fmt::format("{} <COMMAND>", prog);
    case Scope::DumpStdlib:
        return fmt::format("{} dump-stdlib [OPTIONS]", prog);
    case Scope::Run:
        return fmt::format("{} run [OPTIONS] <SCRIPT> [ARGS]...", prog);
    case Scope::Repl:
        return fmt::format("{} repl", prog);
    case Scope::Lsp:
        return fmt::format("{} lsp", prog);
    case Scope::Help:
        return fmt::format("{} help [COMMAND]", prog);
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return std::string(prog);
}

HelpRow help_flag_row() {
    return {"-h, --help", {"Print help"}};
}

// The text is the about line, the usage line and then the sections, each of which brings its own
// leading blank line. Run lists no help flag because RunParser does not know one: its help is
// reached through "help run".
std::string help_of(Scope scope, std::string_view prog) {
    std::vector<HelpSection> sections;
    std::string_view about = scope == Scope::Root ? kAbout : info_of(scope).about;
    switch (scope) {
    case Scope::Root: {
        HelpSection commands{"Commands", {}};
        for (const SubcommandInfo& s : kSubcommands) {
            commands.rows.push_back({std::string(s.name), {std::string(s.about)}});
        }
        sections.push_back(std::move(commands));
        sections.push_back({"Options", {help_flag_row(), {"-V, --version", {"Print version"}}}});
        break;
    }
    case Scope::DumpStdlib:
        sections.push_back(
            {"Options",
             {{fmt::format("-o, {}", kOutputOption),
               {"Output directory (default: ./stdlib) [default: stdlib]"}},
              help_flag_row()}});
        break;
    case Scope::Run: {
        sections.push_back(
            {"Arguments",
             {{"<SCRIPT>", {"The .st script file to execute"}},
              {"[ARGS]...", {"Arguments passed to the script (accessible via System args)"}}}});
        HelpRow sandbox{std::string(kSandboxOption),
                        {"Sandbox mode for security control [default: permissive]", "Possible values:"}};
        for (const SandboxValue& v : kSandboxValues) {
            // The column of 13 fits the longest name, "restrictive:", with its 12 characters and
            // one space. A name of 12 or more letters would run into its description, so the width
            // has to grow with it.
            sandbox.lines.push_back(fmt::format("- {:<13}{}", fmt::format("{}:", v.name), v.help));
        }
        sections.push_back(
            {"Options",
             {std::move(sandbox),
              {"--dump", {"Dump AST and bytecode without executing"}},
              {"--trace-jit",
               {"Trace JIT compilation decisions (shows which methods are JIT compiled and why)"}},
              {"--no-jit", {"Disable JIT compilation (interpreter only)"}}}});
        break;
    }
    case Scope::Repl:
    case Scope::Lsp:
        sections.push_back({"Options", {help_flag_row()}});
        break;
    case Scope::Help:
        sections.push_back({"Arguments", {{"[COMMAND]", {"The subcommand whose help to print"}}}});
        break;
    }
    return fmt::format("{}\n\nUsage: {}\n", about, usage_of(scope, prog)) + format_sections(sections);
}

ParseOutcome print_help(Scope scope, std::string_view prog) {
    ParseOutcome r;
    r.out = help_of(scope, prog);
    r.status = 0;
    return r;
}

// The error text always starts with "error: " and so is never empty, which RunParser::parse relies
// on to tell a misuse from an accepted option.
ParseOutcome usage_error(Scope scope, std::string_view prog, std::string_view message) {
    ParseOutcome r;
    // `run` has no --help of its own, so point at the help subcommand there.
    const std::string hint =
        scope == Scope::Run ? fmt::format("{} help run", prog) : std::string("--help");
    r.err = fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '{}'.\n", message,
                        usage_of(scope, prog), hint);
    r.status = 2;
    return r;
}

// Arguments can hold arbitrary bytes, so user text goes through here before it is placed in a
// message.
std::string shown(std::string_view arg) {
    return utf8::to_lossy(arg);
}

std::string possible_sandbox_values() {
    std::string out = "  [possible values: ";
    for (std::size_t i = 0; i < kSandboxValues.size(); ++i) {
        if (i > 0) out += ", ";
        out += kSandboxValues[i].name;
    }
    return out + "]";
}

// True for a token that looks like an option: "-" followed by anything.  A
// lone "-" is an ordinary value (standard input).
bool looks_like_option(std::string_view tok) {
    return tok.size() > 1 && tok.front() == '-';
}

// Reads run's tokens in three stages: options before the script, options between the script and
// its first argument, and then script arguments taken as they are. For "a.st --dump x --dump" the
// first --dump sets the flag, x starts the arguments and the second --dump is passed to the
// script. An object is good for one parse, because parse() moves the collected options out.
class RunParser {
public:
    RunParser(std::span<const std::string> tokens, std::string_view prog)
        : tokens_(tokens), prog_(prog) {}

    ParseOutcome parse() {
        bool escaped = false;    // "--" seen: no more options
        bool in_args = false;    // the first script argument is taken
        bool have_script = false;
        for (i_ = 0; i_ < tokens_.size(); ++i_) {
            const std::string& tok = tokens_[i_];
            // Once the first script argument is taken, nothing is interpreted any more, not even
            // "--".
            if (in_args) {
                opts_.args.push_back(tok);
                continue;
            }
            // Only the first "--" is dropped. It allows a script whose name starts with a dash, as
            // in "run -- -x.st", and after the script it passes even known options on: "run a.st
            // -- --dump" gives the script --dump.
            if (!escaped && tok == "--") {
                escaped = true;
                continue;
            }
            if (!escaped && looks_like_option(tok)) {
                if (auto known = option(tok)) {
                    // A filled error text ends the parse; an empty outcome means that the option
                    // was taken, together with its value if it had one.
                    if (!known->err.empty()) return std::move(*known);
                    continue;
                }
                if (!have_script) return error(fmt::format("unexpected argument '{}' found", shown(tok)));
                // Past SCRIPT an unknown option is the script's first argument.
                in_args = true;
                opts_.args.push_back(tok);
                continue;
            }
            if (!have_script) {
                // An empty string is refused only as the script path; as a script argument it is
                // kept.
                if (tok.empty()) {
                    return error("invalid value '' for '<SCRIPT>': the path must not be empty");
                }
                opts_.script = tok;
                have_script = true;
            } else {
                in_args = true;
                opts_.args.push_back(tok);
            }
        }
        if (!have_script) {
            return error("the following required arguments were not provided:\n  <SCRIPT>");
        }
        // Runs after the scan, so a usage error is reported before an encoding error. It covers
        // the script's arguments, not the script path.
        for (const std::string& a : opts_.args) {
            if (!utf8::is_valid(a)) return error("invalid UTF-8 was detected in one or more arguments");
        }
        ParseOutcome r;
        r.has_command = true;
        r.command.subcommand = Subcommand::Run;
        r.command.run = std::move(opts_);
        return r;
    }

private:
    ParseOutcome error(std::string_view message) const { return usage_error(Scope::Run, prog_, message); }

    // Handles one of run's own options.  Answers nothing for a token that is
    // not one of them, an outcome with an error text for a misuse, and an
    // empty outcome when the option was taken.
    std::optional<ParseOutcome> option(std::string_view tok) {
        if (!tok.starts_with("--")) return std::nullopt;
        const std::size_t eq = tok.find('=');
        // For "--sandbox=read-only" the '=' is at 9, so the name is the 7 characters from position
        // 2 and the value is "read-only". The leading "--" means '=' cannot come before position
        // 2, so eq - 2 does not wrap.
        const std::string_view name = tok.substr(2, eq == std::string_view::npos ? tok.npos : eq - 2);
        std::optional<std::string_view> inline_value;
        if (eq != std::string_view::npos) inline_value = tok.substr(eq + 1);

        if (name == "sandbox") return sandbox(inline_value);
        bool* flag = nullptr;
        if (name == "dump") flag = &opts_.dump;
        if (name == "trace-jit") flag = &opts_.trace_jit;
        if (name == "no-jit") flag = &opts_.no_jit;
        if (flag == nullptr) return std::nullopt;
        const std::string spelled = fmt::format("--{}", name);
        if (inline_value) {
            return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                     shown(*inline_value), spelled));
        }
        // The flag itself records that the option was seen, so it has to start out false.
        if (*flag) return error(fmt::format("the argument '{}' cannot be used multiple times", spelled));
        *flag = true;
        return ParseOutcome{};
    }

    ParseOutcome sandbox(std::optional<std::string_view> inline_value) {
        // A separate marker is needed because the mode cannot show whether it was given:
        // "--sandbox permissive" may name the value already in place.
        if (seen_sandbox_) {
            return error(fmt::format("the argument '{}' cannot be used multiple times", kSandboxOption));
        }
        seen_sandbox_ = true;
        std::string_view value;
        if (inline_value) {
            value = *inline_value;
        } else if (i_ + 1 < tokens_.size() && !looks_like_option(tokens_[i_ + 1])) {
            value = tokens_[++i_];
        } else {
            return error(fmt::format("a value is required for '{}' but none was supplied\n{}",
                                     kSandboxOption, possible_sandbox_values()));
        }
        for (const SandboxValue& v : kSandboxValues) {
            if (v.name == value) {
                opts_.sandbox = v.mode;
                return ParseOutcome{};
            }
        }
        // An empty value from "--sandbox=" also ends here, since names must match exactly,
        // including case.
        return error(fmt::format("invalid value '{}' for '{}'\n{}", shown(value), kSandboxOption,
                                 possible_sandbox_values()));
    }

    // This span and prog_ refer to the caller's data, which has to outlive the parser.
    std::span<const std::string> tokens_;
    std::string_view prog_;
    // Position in tokens_, a member because sandbox() also moves it forward.
    std::size_t i_ = 0;
    RunOptions opts_;
    bool seen_sandbox_ = false;
};

ParseOutcome parse_dump_stdlib(std::span<const std::string> tokens, std::string_view prog) {
    const auto error = [&](std::string_view m) { return usage_error(Scope::DumpStdlib, prog, m); };
    const std::string_view spelled = kOutputOption;
    DumpStdlibOptions opts;
    bool seen_output = false;
    bool escaped = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view tok = tokens[i];
        // This subcommand has no positional arguments, so "--" on its own is accepted but a token
        // after it is an error. A lone "-" is refused here too.
        if (escaped || !looks_like_option(tok)) {
            return error(fmt::format("unexpected argument '{}' found", shown(tok)));
        }
        if (tok == "--") {
            escaped = true;
            continue;
        }
        // Answers at once, so help wins over whatever follows it, while a misuse before it is
        // reported first.
        if (tok == "-h" || tok == "--help") return print_help(Scope::DumpStdlib, prog);
        std::optional<std::string_view> value;
        if (tok == "-o" || tok == "--output") {
            // A directory that starts with a dash cannot be given as a separate token;
            // "--output=-x" or "-o=-x" can express it.
            if (i + 1 < tokens.size() && !looks_like_option(tokens[i + 1])) {
                value = tokens[++i];
            } else {
                return error(fmt::format("a value is required for '{}' but none was supplied", spelled));
            }
        } else if (tok.starts_with("--output=")) {
            // 9 is the length of "--output=".
            value = tok.substr(9);
        } else if (tok.starts_with("-o")) {
            // -oDIR and -o=DIR
            value = tok.substr(tok.size() > 2 && tok[2] == '=' ? 3 : 2);
        } else {
            return error(fmt::format("unexpected argument '{}' found", shown(tok)));
        }
        // All spellings meet here, so "-o a --output=b" counts as a repetition.
        if (seen_output) {
            return error(fmt::format("the argument '{}' cannot be used multiple times", spelled));
        }
        seen_output = true;
        if (value->empty()) {
            return error(fmt::format("invalid value '' for '{}': the path must not be empty", spelled));
        }
        opts.output = std::string(*value);
    }
    ParseOutcome r;
    r.has_command = true;
    r.command.subcommand = Subcommand::DumpStdlib;
    r.command.dump_stdlib = std::move(opts);
    return r;
}

// repl and lsp take nothing but their help flag.
ParseOutcome parse_bare(Scope scope, Subcommand sub, std::span<const std::string> tokens,
                        std::string_view prog) {
    // The first token decides and the loop never reaches a second: "repl --help x" prints the
    // help, and "repl x --help" is an error about x.
    for (const std::string& tok : tokens) {
        if (tok == "-h" || tok == "--help") return print_help(scope, prog);
        return usage_error(scope, prog, fmt::format("unexpected argument '{}' found", shown(tok)));
    }
    ParseOutcome r;
    r.has_command = true;
    r.command.subcommand = sub;
    return r;
}

ParseOutcome parse_help(std::span<const std::string> tokens, std::string_view prog) {
    if (tokens.empty()) return print_help(Scope::Root, prog);
    // Checked before the token count, so "help -h run" prints the help of help itself instead of
    // complaining about run.
    if (tokens[0] == "-h" || tokens[0] == "--help") return print_help(Scope::Help, prog);
    if (tokens.size() > 1) {
        return usage_error(Scope::Help, prog,
                           fmt::format("unexpected argument '{}' found", shown(tokens[1])));
    }
    for (const SubcommandInfo& s : kSubcommands) {
        if (s.name == tokens[0]) return print_help(s.scope, prog);
    }
    return usage_error(Scope::Help, prog, fmt::format("unrecognized subcommand '{}'", shown(tokens[0])));
}

// Takes the last path component, so "/usr/bin/morlix-st" gives "morlix-st". Trailing slashes are
// removed first, but a path of only slashes keeps one, leaves an empty name and falls back to the
// fixed one, as do an empty list and an empty first argument.
std::string program_name(std::span<const std::string> argv) {
    if (argv.empty() || argv[0].empty()) return "morlix-st";
    std::string_view path = argv[0];
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.empty() ? std::string("morlix-st") : shown(name);
}

}  // namespace

ParseOutcome parse_command_line(std::span<const std::string> argv) {
    const std::string prog = program_name(argv);
    if (argv.size() <= 1) {
        // No arguments at all: the root help, but as a usage error.
        ParseOutcome r;
        r.err = help_of(Scope::Root, prog);
        r.status = 2;
        return r;
    }
    const std::string& first = argv[1];
    // subspan(2) needs at least two elements, which the early return above ensures; with exactly
    // two, rest is empty.
    const std::span<const std::string> rest = argv.subspan(2);
    if (first == "-h" || first == "--help") return print_help(Scope::Root, prog);
    if (first == "-V" || first == "--version") {
        ParseOutcome r;
        r.out = fmt::format("{}\n", kVersionLine);
        return r;
    }
    if (first == "run") return RunParser(rest, prog).parse();
    if (first == "dump-stdlib") return parse_dump_stdlib(rest, prog);
    if (first == "repl") return parse_bare(Scope::Repl, Subcommand::Repl, rest, prog);
    if (first == "lsp") return parse_bare(Scope::Lsp, Subcommand::Lsp, rest, prog);
    if (first == "help") return parse_help(rest, prog);
    // Only the wording differs: "-x" is reported as an unexpected argument, while "foo" or a lone
    // "-" is an unrecognized subcommand. Both give status 2.
    if (looks_like_option(first)) {
        return usage_error(Scope::Root, prog, fmt::format("unexpected argument '{}' found", shown(first)));
    }
    return usage_error(Scope::Root, prog, fmt::format("unrecognized subcommand '{}'", shown(first)));
}

}  // namespace morlix
