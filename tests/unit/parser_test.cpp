// Parser: tree shapes, rewrites, spans and every syntax error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer/debug_format.hpp"
#include "lexer/scanner.hpp"
#include "parser/parser.hpp"

namespace morlix {
namespace {

// A compact rendering of a tree, so that expected shapes fit on one line:
// sends are "(receiver selector args...)", "(:= x v)", "(^ v)", "(paren e)",
// "[:a | |t| s1. s2]", "#(..)", "{..}", "#{..}", "(cascade r; m1; m2)".
std::string sx(const Expr& e);

// Puts the selector first and the arguments after it, separated by spaces, so at: 1 put: 2 + 3
// becomes "at:put: 1 (2 + 3)". Arguments go back through sx, which is why sx is declared ahead of
// this helper.
std::string message_sx(const Message& m) {
    std::string out = m.selector();
    for (const Expr* a : m.args()) {
        out += ' ' + sx(*a);
    }
    return out;
}

// The separator goes before an element from the second one on, so an empty vector gives "" and
// nothing trails. Callers choose it: a space for array elements, ". " for statements in a body, "
// ! " for a program's statements.
std::string list_sx(const std::vector<Expr>& v, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        out += (i ? sep : "") + sx(v[i]);
    }
    return out;
}

// A space precedes each name, the first included, so a caller adds the bars and one closing space:
// "|" plus names_sx({a, b}) plus " |" gives "| a b |".
std::string names_sx(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& n : v) {
        out += ' ' + n;
    }
    return out;
}

// Tries the node kinds one after another, as<T>() giving null when the node is of another kind,
// and recurses into children. What comes back is a plain string comparison key: spans are left
// out, so the tests that check spans read the tree directly.
std::string sx(const Expr& e) {
    if (auto* n = e.as<ast::Integer>()) return std::to_string(n->value);
    // The L and F prefixes keep the numeric node kinds apart in the expected text: 12345678901
    // prints as L12345678901 and 2.5 as F2.5, while an Integer has no prefix.
    if (auto* n = e.as<ast::LargeInteger>()) return "L" + n->value.get_str();
    if (auto* n = e.as<ast::Float>()) return "F" + debug_float(n->value);
    if (auto* n = e.as<ast::String>()) return "'" + n->value + "'";
    // The symbol's text is printed bare, without quotes or escapes, so #'a b' comes out as "#a b".
    if (auto* n = e.as<ast::Symbol>()) return "#" + n->value;
    // debug_char supplies the quotes itself, which is why $a is expected as $'a'.
    if (auto* n = e.as<ast::Character>()) return "$" + debug_char(n->value);
    if (auto* n = e.as<ast::ArrayLiteral>()) return "#(" + list_sx(n->elements, " ") + ")";
    if (auto* n = e.as<ast::DynamicArray>()) return "{" + list_sx(n->elements, " ") + "}";
    if (auto* n = e.as<ast::DictLiteral>()) return "#{" + list_sx(n->elements, " ") + "}";
    if (auto* n = e.as<ast::Identifier>()) return n->name;
    if (auto* n = e.as<ast::QualifiedName>()) return n->module + "." + n->name;
    if (auto* n = e.as<ast::Assign>()) return "(:= " + n->name + " " + sx(*n->value) + ")";
    if (auto* n = e.as<ast::Return>()) return "(^ " + sx(*n->value) + ")";
    if (auto* n = e.as<ast::Parenthesized>()) return "(paren " + sx(*n->inner) + ")";
    // The parentheses come from the tree and not from the source, so they show how operands were
    // grouped: 3 + 4 * 2 prints ((3 + 4) * 2). Parentheses written in the source add a "paren"
    // node on top.
    if (auto* n = e.as<ast::MessageSend>()) return "(" + sx(*n->receiver) + " " + message_sx(n->message) + ")";
    // The receiver printed here is the one shared by the messages, not the first send's result: "a
    // foo bar; baz" gives (cascade (a foo); bar; baz).
    if (auto* n = e.as<ast::Cascade>()) {
        std::string out = "(cascade " + sx(*n->receiver);
        for (const Message& m : n->messages) {
            out += "; " + message_sx(m);
        }
        return out + ")";
    }
    // Arguments and temporaries are printed when present, each group with its own bars. [:x :y | |
    // t | t := x. y] therefore shows one bar closing the arguments and a pair around t, while an
    // empty block is just "[]".
    if (auto* n = e.as<ast::Block>()) {
        std::string out = "[";
        for (const auto& a : n->args) {
            out += ":" + a + " ";
        }
        if (!n->args.empty()) {
            out += "| ";
        }
        if (!n->temporaries.empty()) {
            out += "|" + names_sx(n->temporaries) + " | ";
        }
        return out + list_sx(n->statements, ". ") + "]";
    }
    // MethodDef is what remains once the kinds above have been ruled out, and the result is
    // dereferenced without a test. A new node kind needs its own branch before this line.
    const auto& m = *e.as<ast::MethodDef>();
    std::string out = "(method " + m.class_name + (m.is_class_method ? " class " : " ") +
                      header_selector(m.header) + " (" ;
    auto params = header_params(m.header);
    for (std::size_t i = 0; i < params.size(); ++i) {
        out += (i ? " " : "") + params[i];
    }
    out += ")";
    if (!m.temporaries.empty()) {
        out += " |" + names_sx(m.temporaries) + " |";
    }
    // Tests whether an id is present, not its value, so <primitive: 0> still prints <0>.
    if (m.primitive_id) {
        out += " <" + std::to_string(*m.primitive_id) + ">";
    }
    // The space before the statements is written even for an empty body, hence the expected
    // "(method foo bar () )".
    return out + " " + list_sx(m.statements, ". ") + ")";
}

// Runs the lexer and hands its tokens to the parser. A lexer failure is recorded with EXPECT,
// because ASSERT cannot be used in a function that returns a value, and a placeholder error lets
// the caller carry on to its own check.
ParseResult parse(const std::string& src) {
    LexResult tokens = Lexer(src).tokenize();
    EXPECT_TRUE(tokens.ok()) << src;
    if (!tokens) {
        return ParseError{"lex error", 0};
    }
    return Parser(std::move(tokens).value()).parse_program();
}

// The statements of a program in compact form separated by " ! ", or the
// error's debug form.
std::string parse_sx(const std::string& src) {
    ParseResult r = parse(src);
    if (!r) {
        // Failure is returned as text too, so one table can hold accepted and rejected sources
        // side by side, as assignment_ends_unary_chain does.
        return debug_string(r.error());
    }
    // The program's own temporaries are not printed: "| a | a := 1" would show just (:= a 1).
    // LeadingTemporariesAndNilAssignSpans checks them separately.
    return list_sx(r->statements, " ! ");
}

struct ParseCase {
    // Becomes the last part of the test's name, so it must be unique in the table and use just
    // letters, digits and underscores.
    const char* name;
    const char* src;
    const char* expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the name for a
// parameter instead of a dump of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseShapes : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseShapes, Tree) {
    EXPECT_EQ(parse_sx(GetParam().src), GetParam().expected) << GetParam().src;
}

// Several rows pin down where one statement stops. "3-1" reads as the two literals 3 and -1 and so
// gives two statements, and a cascade part takes a single message, so in "a foo; bar baz" the word
// baz starts a new statement. Temporaries declared after the start turn into assignments of nil:
// "[1. | t | t]" becomes [1. (:= t nil). t].
const ParseCase kShapeCases[] = {
    {"empty", "", ""},
    {"periods_only", ". . .", ""},
    {"precedence", "x := 3 + 4 * 2", "(:= x ((3 + 4) * 2))"},
    {"keyword_args_are_binary", "a max: b + 1 min: c", "(a max:min: (b + 1) c)"},
    {"unary_binds_tightest", "a foo + b bar baz: c qux", "(((a foo) + (b bar)) baz: (c qux))"},
    {"pipe_is_binary", "a | b", "(a | b)"},
    {"pipe_chain", "a | b | c", "((a | b) | c)"},
    {"minus_literal_splits_statements", "3-1", "3 ! -1"},
    {"no_separator_needed", "3 4", "3 ! 4"},
    {"chained_assignment", "x := y := 3", "(:= x (:= y 3))"},
    {"return_of_assignment", "^ x := 3", "(^ (:= x 3))"},
    {"return_chain", "^ ^ 1", "(^ (^ 1))"},
    {"assignment_ends_unary_chain", "a foo b := 3", "ParseError { message: \"unexpected token: Some(Assign)\", index: 3 }"},
    {"cascade", "Transcript show: 'x'; cr", "(cascade Transcript; show: 'x'; cr)"},
    {"cascade_on_outer_message", "a foo bar; baz; + 2 sqrt; at: 1 put: 2 + 3",
     "(cascade (a foo); bar; baz; + (2 sqrt); at:put: 1 (2 + 3))"},
    {"cascade_message_is_one_message", "a foo; bar baz", "(cascade a; foo; bar) ! baz"},
    {"cascade_in_assignment", "x := OrderedCollection new add: 1; yourself",
     "(:= x (cascade (OrderedCollection new); add: 1; yourself))"},
    {"parenthesized", "(x := 3) foo: (y bar)", "((paren (:= x 3)) foo: (paren (y bar)))"},
    {"parenthesized_cascade_and_return", "(^ a b; c)", "(paren (^ (cascade a; b; c)))"},
    {"literal_array", "#(1 $a 'x' foo true nil #(2) (3 4))", "#(1 $'a' 'x' #foo true nil #(2) #(3 4))"},
    {"literal_array_numbers_and_symbols", "#(-1 2.5 12345678901 #bar #'a b' false)",
     "#(-1 F2.5 L12345678901 #bar #a b false)"},
    {"literal_array_empty_nested", "#(() #())", "#(#() #())"},
    {"dict_literal", "#{#a -> 1. #b -> 2}", "#{(#a -> 1) (#b -> 2)}"},
    {"dict_empty", "#{}", "#{}"},
    {"brace_elements_need_no_period", "{1 2 3}", "{1 2 3}"},
    {"brace_unary_send", "{a b}", "{(a b)}"},
    {"brace_full_expressions", "{x := 1. ^ 2. a b; c.}", "{(:= x 1) (^ 2) (cascade a; b; c)}"},
    {"qualified_name", "Testing.TestRunner new", "(Testing.TestRunner new)"},
    {"blanks_end_the_statement_before_a_capital", "Foo. Bar baz", "Foo ! (Bar baz)"},
    {"blank_after_module_name", "Foo .Bar", "Foo ! Bar"},
    {"braces_of_class_names", "{Foo. Bar}", "{Foo Bar}"},
    {"lowercase_is_no_module", "foo. Bar", "foo ! Bar"},
    {"lowercase_is_no_name", "Foo. bar", "Foo ! bar"},
    {"block_args", "[:x | x]", "[:x | x]"},
    {"block_args_and_temps", "[:x :y | | t | t := x. y]", "[:x :y | | t | (:= t x). y]"},
    {"block_temps_only", "[| t | t]", "[| t | t]"},
    {"block_empty", "[]", "[]"},
    {"block_later_temps_become_nil", "[1. | t | t]", "[1. (:= t nil). t]"},
    {"block_bar_bar", "[|| 1]", "[1]"},
    {"temporaries_rewrite", "| a b | a := 1. | c | c := 2", "(:= a 1) ! (:= c nil) ! (:= c 2)"},
    {"unclosed_temporaries_stand", "x. | a b", "x ! (:= a nil) ! (:= b nil)"},
    {"shell_literal", "`ls ${dir}`", "(Sh output: ('ls ' , (dir asString)))"},
    {"shell_literal_empty", "``", "(Sh output: '')"},
    {"shell_literal_joins_left_to_right", "`a${x}b${y}`", "(Sh output: ((('a' , (x asString)) , 'b') , (y asString)))"},
    {"shell_literal_var_only", "`${x}` size", "((Sh output: (x asString)) size)"},
    {"method_unary", "Foo >> bar ^ 1 !", "(method Foo bar () (^ 1))"},
    {"method_class_side_keyword_primitive", "Foo class >> bar: x <primitive: 7> ^ x !",
     "(method Foo class bar: (x) <7> (^ x))"},
    {"method_binary_with_temps", "Foo >> + other | t | t := other. ^ t !",
     "(method Foo + (other) | t | (:= t other). (^ t))"},
    {"method_keyword_temps_then_primitive", "Foo >> at: i put: v | t | <primitive: 0> v !",
     "(method Foo at:put: (i v) | t | <0> v)"},
    {"method_lowercase_class", "foo >> bar !", "(method foo bar () )"},
    {"method_then_statements", "Foo >> a ! Foo class >> b ! 3", "(method Foo a () ) ! (method Foo class b () ) ! 3"},
    {"method_in_block", "[Foo >> bar ^ 1 !]", "[(method Foo bar () (^ 1))]"},
    {"method_binary_angle", "Foo >> < x ^ 1 !", "(method Foo < (x) (^ 1))"},
    {"class_unary_send_is_no_method", "Foo class name", "((Foo class) name)"},
};

// The lambda names instances after their row, giving Parser/ParseShapes.Tree/cascade instead of a
// number, so adding a row does not rename the others.
INSTANTIATE_TEST_SUITE_P(Parser, ParseShapes, testing::ValuesIn(kShapeCases),
                         [](const testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

TEST(Parser, LeadingTemporariesAndNilAssignSpans) {
    ParseResult r = parse("| a b | a := 1. | c | c := 2");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->temporaries, (std::vector<std::string>{"a", "b"}));
    // The three are a := 1, c := nil and c := 2. The leading declaration adds no statement; the
    // later one adds the assignment in the middle.
    ASSERT_EQ(r->statements.size(), 3u);
    // The synthesized nodes carry the span of the token after the declaration.
    const Expr& nil_assign = r->statements[1];
    // Spans are half-open offsets: 22 is the c of "c := 2", the token following the closing bar.
    EXPECT_EQ(nil_assign.span, (Span{22, 23}));
    EXPECT_EQ(nil_assign.as<ast::Assign>()->value->span, (Span{22, 23}));

    ParseResult at_end = parse("x. | t |");
    ASSERT_TRUE(at_end.ok());
    EXPECT_TRUE(at_end->temporaries.empty());
    // No token follows the declaration here, so the synthesized assignment falls back to the empty
    // span at 0.
    EXPECT_EQ(at_end->statements[1].span, (Span{0, 0}));
}

TEST(Parser, Spans) {
    struct SpanCase {
        const char* src;
        Span statement;
        // Starts at the selector, not the receiver: in "a foo: b bar: c" the send covers 0 to 15
        // and its message 2 to 15. Left as {} for other statements, where it is not compared.
        Span first_message;  // of the statement's send or cascade, if any
    };
    const SpanCase cases[] = {
        {"a foo: b bar: c", {0, 15}, {2, 15}},
        {"x foo", {0, 5}, {2, 5}},
        {"x + 12", {0, 6}, {2, 6}},
        {"a b; c: 1; d", {0, 12}, {2, 3}},
        {"  x := 3 + 4", {2, 12}, {}},
        {"^ 1", {0, 3}, {}},
        {"(1)", {0, 3}, {}},
        {"[:a | a]", {0, 8}, {}},
        {"#(1 (2))", {0, 8}, {}},
        {"{1}", {0, 3}, {}},
        {"#{}", {0, 3}, {}},
        {"Mod.Name", {0, 8}, {}},
        {"Foo class >> x ^ 1 !", {0, 20}, {}},
        {"`a ${b}`", {0, 8}, {0, 8}},
        {"-3 abs", {0, 6}, {3, 6}},
    };
    for (const SpanCase& c : cases) {
        ParseResult r = parse(c.src);
        ASSERT_TRUE(r.ok()) << c.src;
        const Expr& e = r->statements.at(0);
        EXPECT_EQ(e.span, c.statement) << c.src;
        if (auto* s = e.as<ast::MessageSend>()) {
            EXPECT_EQ(s->message.span, c.first_message) << c.src;
        } else if (auto* k = e.as<ast::Cascade>()) {
            EXPECT_EQ(k->messages[0].span, c.first_message) << c.src;
            // Fits the table's one cascade, "a b; c: 1; d", whose second message "c: 1" runs from
            // 5 to 9. A further cascade row would need this expectation moved into the table.
            EXPECT_EQ(k->messages[1].span, (Span{5, 9})) << c.src;
        }
    }
}

TEST(Parser, ShellExpansionNodesCarryTheLiteralSpan) {
    ParseResult r = parse("x := `a${b}`");
    ASSERT_TRUE(r.ok());
    const Expr& send = *r->statements[0].as<ast::Assign>()->value;
    // From the opening backquote at 5 to just past the closing one at 11. The nodes made for the
    // expansion have no source text of their own, so they borrow this range.
    const Span lit{5, 12};
    EXPECT_EQ(send.span, lit);
    const auto& sh = *send.as<ast::MessageSend>();
    EXPECT_EQ(sh.receiver->span, lit);
    EXPECT_EQ(sh.message.span, lit);
    // The argument of output: is the send 'a' , (b asString); its own argument, checked last, is
    // the b asString send.
    const Expr& joined = *sh.message.args()[0];
    EXPECT_EQ(joined.span, lit);
    EXPECT_EQ(joined.as<ast::MessageSend>()->message.args()[0]->span, lit);
}

struct ErrorCase {
    const char* src;
    const char* message;
    // Counts tokens from 0, not characters. When input runs out it equals the number of tokens:
    // "[1" has two, so its error is at 2.
    std::size_t index;
};

TEST(Parser, EveryErrorWithItsTokenIndex) {
    // The index depends on what was already consumed. In "Foo >> bar <primitive: x>" the wrong
    // token x is itself reported, at 5; with 300 the integer has been taken before its range is
    // checked, so the error is at 6. 99999999999 fails as a non-integer instead, since it does not
    // arrive as an ordinary Integer token.
    const ErrorCase cases[] = {
        {"Foo >> bar ^ 1", "unexpected eof", 5},
        {"[1", "unexpected eof", 2},
        {"(1 2)", "expected RParen, got Integer(2)", 2},
        {"!", "unexpected token: Some(Bang)", 0},
        {"1 ]", "unexpected token: Some(RBracket)", 1},
        {"x := (", "unexpected token: None", 3},
        {"{1 2", "unexpected token: None", 3},
        {"#{1", "unexpected token: None", 2},
        {"x foo: ", "unexpected token: None", 2},
        {"x >> 3", "unexpected token in method header: Some(Integer(3))", 2},
        {"x >>", "unexpected token in method header: None", 2},
        {"Foo class >> ;", "unexpected token in method header: Some(Semicolon)", 3},
        {"Foo >> + 3 !", "expected binary method arg name, got Some(Integer(3))", 3},
        {"Foo >> at: 1 !", "expected keyword method arg name, got Some(Integer(1))", 3},
        {"Foo >> at: a put:", "expected keyword method arg name, got None", 5},
        {"Foo >> bar <primitive: 300> !", "primitive ID must be 0-255, got 300", 6},
        {"Foo >> bar <primitive: -1> !", "primitive ID must be 0-255, got -1", 6},
        {"Foo >> bar <primitive: 256>", "primitive ID must be 0-255, got 256", 6},
        {"Foo >> bar <foo: 1> !", "expected 'primitive:' after '<'", 4},
        {"Foo >> bar < 3 !", "expected 'primitive:' after '<'", 4},
        {"Foo >> bar <primitive: x> !", "expected integer after 'primitive:'", 5},
        {"Foo >> bar <primitive: 99999999999> !", "expected integer after 'primitive:'", 5},
        {"Foo >> bar <primitive:", "expected integer after 'primitive:'", 5},
        {"Foo >> bar <primitive: 1 !", "expected '>' after primitive id", 6},
        {"Foo >> bar <primitive: 1", "expected '>' after primitive id", 6},
        {"[:x x]", "expected '|' after block args", 3},
        {"[:x", "expected '|' after block args", 3},
        {"[: 3]", "expected block arg name", 2},
        {"[:", "expected block arg name", 2},
        {"(1 + 2); foo", "cascade requires a message send before ';'", 5},
        {"x; foo", "cascade requires a message send before ';'", 1},
        {"x foo; 3", "unexpected token in cascade message: Some(Integer(3))", 3},
        {"x foo; | y", "unexpected token in cascade message: Some(Pipe)", 3},
        {"x foo;", "unexpected token in cascade message: None", 3},
        {"| a 3 |", "unexpected token in temporaries: Integer(3)", 2},
        {"x. | a: |", "unexpected token in temporaries: Keyword(\"a:\")", 3},
        {"#(1 [2])", "unsupported array literal element: Some(LBracket)", 2},
        {"#(at:put:)", "unsupported array literal element: Some(Keyword(\"at:\"))", 1},
        {"#(#{)", "unsupported array literal element: Some(DictStart)", 1},
        {"#(1 2", "unsupported array literal element: None", 3},
        {"#((1)", "unsupported array literal element: None", 4},
    };
    for (const ErrorCase& c : cases) {
        ParseResult r = parse(c.src);
        ASSERT_FALSE(r.ok()) << c.src;
        EXPECT_EQ(r.error(), (ParseError{c.message, c.index})) << c.src;
    }
}

TEST(Parser, ErrorDebugForm) {
    // The message already holds quotes from a token's debug form, and they must be escaped again
    // when the message is quoted. The raw string needs the x delimiter because its text contains a
    // parenthesis followed by a quote, which would end a plain one.
    EXPECT_EQ(debug_string(ParseError{"unexpected token: Some(String(\"x\"))", 3}),
              R"x(ParseError { message: "unexpected token: Some(String(\"x\"))", index: 3 })x");
}

TEST(Parser, ShebangOffsetsReachTheTree) {
    ParseResult r = parse("#!/usr/bin/env morlix-st\nx foo");
    ASSERT_TRUE(r.ok());
    // Offsets count from the text after the shebang line, so x is at 0 although it follows a whole
    // line in the source.
    EXPECT_EQ(r->statements[0].span, (Span{0, 5}));
}

TEST(Parser, CopiesShareNothing) {
    ParseResult r = parse("x := #(1 2) , {3}. [:a | a foo: 'b'] value: 1");
    ASSERT_TRUE(r.ok());
    Program copy = *r;
    // Taken as text before the copy is edited, so it stays a fixed reference even if the two trees
    // turned out to share nodes.
    const std::string before = debug_string(*r);
    EXPECT_EQ(debug_string(copy), before);
    copy.statements[0].as<ast::Assign>()->value->span = Span{99, 99};
    // Reaches a node several owners deep: the receiver of value:, then the block, its first
    // statement, and the identifier a. Copying just the upper levels would let this edit show up
    // in the original.
    auto& block = *copy.statements[1].as<ast::MessageSend>()->receiver->as<ast::Block>();
    block.statements[0].as<ast::MessageSend>()->receiver->as<ast::Identifier>()->name = "changed";
    EXPECT_EQ(debug_string(*r), before);
    // Guards the check before it: if the edits did not show in the debug text, the original would
    // seem unchanged whether or not nodes were shared.
    EXPECT_NE(debug_string(copy), before);
}

}  // namespace
}  // namespace morlix
