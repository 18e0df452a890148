// Golden debug renderings of syntax trees: the pretty multi-line form of the
// syntax-tree listing and the one-line form used in messages.
#include <gtest/gtest.h>

#include <string>

#include "lexer/scanner.hpp"
#include "parser/parser.hpp"

namespace morlix {
namespace {

// Runs the real lexer and parser over the source, so a golden text below can change because of
// either of them as well as the renderer. The checks are EXPECT and not ASSERT because the fatal
// form returns without a value, which a function returning a Program does not allow.
Program parse(const std::string& src) {
    LexResult tokens = Lexer(src).tokenize();
    EXPECT_TRUE(tokens.ok());
    ParseResult program = Parser(std::move(tokens).value()).parse_program();
    // On failure the rendered parse error joins the test output, which shows what the parser
    // objected to.
    EXPECT_TRUE(program.ok()) << debug_string(program.error());
    return std::move(program).value();
}

// The pretty renderings of all statements, each followed by a line feed, as
// the syntax-tree listing prints them.
std::string pretty_statements(const std::string& src) {
    std::string out;
    // The range binds to a data member of the temporary Program, which keeps the whole Program
    // alive until the loop ends. Reaching the statements through a function that returns a
    // reference would not give that guarantee before C++23.
    for (const Expr& e : parse(src).statements) {
        // The renderer ends at the closing brace without a line feed. The one added here is why
        // the raw strings compared with this helper's result close on a line of their own.
        out += pretty_debug_string(e) + "\n";
    }
    return out;
}

// Pins the basic layout: four spaces for each level, a trailing comma after each field or element,
// and a span on the expression and on the message alike. Spans are half-open offsets into the
// source: "3" is 0 to 1, "printNl" is 2 to 9, and the whole send runs from its receiver's start to
// its message's end, 0 to 9.
TEST(AstDebug, UnarySendOfALiteral) {
    EXPECT_EQ(pretty_statements("3 printNl"), R"(Expr {
    kind: MessageSend {
        receiver: Expr {
            kind: Integer(
                3,
            ),
            span: Span {
                start: 0,
                end: 1,
            },
        },
        message: Message {
            kind: Unary {
                selector: "printNl",
            },
            span: Span {
                start: 2,
                end: 9,
            },
        },
    },
    span: Span {
        start: 0,
        end: 9,
    },
}
)");
}

// Covers a method definition with its optional parts filled in. The "class" before ">>" shows up
// only as is_class_method, and the primitive number becomes primitive_id and not a statement.
// Keyword parts print as pairs: of a selector part and a parameter name in the header, but of a
// selector part and a full expression in a send.
TEST(AstDebug, ClassSideKeywordMethodWithPrimitive) {
    // The cascade's receiver is the bare "self" at 57 to 61, not the send "self at: i"; that first
    // message stands in the list beside "yourself". The assignment ends at 53, before its period,
    // while the return starts at its "^" at 55. The definition itself ends at 79, which takes in
    // the closing "!" at 78.
    EXPECT_EQ(pretty_statements("Foo class >> at: i put: v | t | <primitive: 7> t := i. ^ self at: i; yourself !"), R"(Expr {
    kind: MethodDef {
        class_name: "Foo",
        header: Keyword {
            parts: [
                (
                    "at:",
                    "i",
                ),
                (
                    "put:",
                    "v",
                ),
            ],
        },
        temporaries: [
            "t",
        ],
        statements: [
            Expr {
                kind: Assign {
                    name: "t",
                    value: Expr {
                        kind: Identifier(
                            "i",
                        ),
                        span: Span {
                            start: 52,
                            end: 53,
                        },
                    },
                },
                span: Span {
                    start: 47,
                    end: 53,
                },
            },
            Expr {
                kind: Return(
                    Expr {
                        kind: Cascade {
                            receiver: Expr {
                                kind: Identifier(
                                    "self",
                                ),
                                span: Span {
                                    start: 57,
                                    end: 61,
                                },
                            },
                            messages: [
                                Message {
                                    kind: Keyword {
                                        parts: [
                                            (
                                                "at:",
                                                Expr {
                                                    kind: Identifier(
                                                        "i",
                                                    ),
                                                    span: Span {
                                                        start: 66,
                                                        end: 67,
                                                    },
                                                },
                                            ),
                                        ],
                                    },
                                    span: Span {
                                        start: 62,
                                        end: 67,
                                    },
                                },
                                Message {
                                    kind: Unary {
                                        selector: "yourself",
                                    },
                                    span: Span {
                                        start: 69,
                                        end: 77,
                                    },
                                },
                            ],
                        },
                        span: Span {
                            start: 57,
                            end: 77,
                        },
                    },
                ),
                span: Span {
                    start: 55,
                    end: 77,
                },
            },
        ],
        is_class_method: true,
        primitive_id: Some(
            7,
        ),
    },
    span: Span {
        start: 0,
        end: 79,
    },
}
)");
}

// Two definitions in one source give two statements, rendered one after the other. The second
// starts at 31 because offsets count from the start of the whole source and not from the method.
// The pair also fixes the empty forms: a list without elements stays on one line as "[]", and a
// method without a primitive prints None.
TEST(AstDebug, BinaryAndUnaryMethods) {
    // Parentheses are kept as a node of their own. The Parenthesized expression spans 17 to 28
    // with both brackets, and the send inside it spans 18 to 27. Dropping the wrapper in the
    // parser would change this text even though the computed value stayed the same.
    EXPECT_EQ(pretty_statements("Foo >> + other ^ (other - 1) ! Foo >> bar !"), R"(Expr {
    kind: MethodDef {
        class_name: "Foo",
        header: Binary {
            selector: "+",
            arg: "other",
        },
        temporaries: [],
        statements: [
            Expr {
                kind: Return(
                    Expr {
                        kind: Parenthesized(
                            Expr {
                                kind: MessageSend {
                                    receiver: Expr {
                                        kind: Identifier(
                                            "other",
                                        ),
                                        span: Span {
                                            start: 18,
                                            end: 23,
                                        },
                                    },
                                    message: Message {
                                        kind: Binary {
                                            selector: "-",
                                            arg: Expr {
                                                kind: Integer(
                                                    1,
                                                ),
                                                span: Span {
                                                    start: 26,
                                                    end: 27,
                                                },
                                            },
                                        },
                                        span: Span {
                                            start: 24,
                                            end: 27,
                                        },
                                    },
                                },
                                span: Span {
                                    start: 18,
                                    end: 27,
                                },
                            },
                        ),
                        span: Span {
                            start: 17,
                            end: 28,
                        },
                    },
                ),
                span: Span {
                    start: 15,
                    end: 28,
                },
            },
        ],
        is_class_method: false,
        primitive_id: None,
    },
    span: Span {
        start: 0,
        end: 30,
    },
}
Expr {
    kind: MethodDef {
        class_name: "Foo",
        header: Unary {
            selector: "bar",
        },
        temporaries: [],
        statements: [],
        is_class_method: false,
        primitive_id: None,
    },
    span: Span {
        start: 31,
        end: 43,
    },
}
)");
}

// The two array forms are different nodes: "#(1)" is an ArrayLiteral and "{}" a DynamicArray. Both
// spans include the delimiters, so the literal covers 0 to 4 and its element only 2 to 3. The
// empty brace array still has a span, 7 to 9. The comma is an ordinary binary selector here, whose
// message runs from the operator to the end of its argument, 5 to 9.
TEST(AstDebug, LiteralArrayAndEmptyBraceArray) {
    EXPECT_EQ(pretty_statements("#(1) , {}"), R"(Expr {
    kind: MessageSend {
        receiver: Expr {
            kind: ArrayLiteral(
                [
                    Expr {
                        kind: Integer(
                            1,
                        ),
                        span: Span {
                            start: 2,
                            end: 3,
                        },
                    },
                ],
            ),
            span: Span {
                start: 0,
                end: 4,
            },
        },
        message: Message {
            kind: Binary {
                selector: ",",
                arg: Expr {
                    kind: DynamicArray(
                        [],
                    ),
                    span: Span {
                        start: 7,
                        end: 9,
                    },
                },
            },
            span: Span {
                start: 5,
                end: 9,
            },
        },
    },
    span: Span {
        start: 0,
        end: 9,
    },
}
)");
}

// The one-line form has the same fields as the pretty one but no line breaks or trailing commas.
// The Program around the statements has no span of its own. Binary sends group to the left, so the
// send joining the first two collections, 5 to 33, is the receiver of the second comma, and the
// assignment wraps them all from 0 to 65.
TEST(AstDebug, OneLineProgramWithEveryLiteralKind) {
    // The two source pieces join without a gap, so the block starts at 67. A bare foo inside "#(
    // )" becomes a Symbol. The string spans 25 to 32, seven source characters, though its doubled
    // quote leaves only four in the value. The 20-digit number is above the signed 64-bit maximum
    // of 9223372036854775807 and prints as LargeInteger. The dictionary keeps its entry as a plain
    // "->" send, and "-7" is one Integer including its sign, at 96 to 98.
    EXPECT_EQ(
        debug_string(parse("x := #(1 $a foo) , {2.5. 'it''s'} , #{#k -> 12345678901234567890}. "
                           "[:a | | b | Mod.Name] value: -7")),
        R"(Program { temporaries: [], statements: [Expr { kind: Assign { name: "x", value: Expr { kind: MessageSend { receiver: Expr { kind: MessageSend { receiver: Expr { kind: ArrayLiteral([Expr { kind: Integer(1), span: Span { start: 7, end: 8 } }, Expr { kind: Character('a'), span: Span { start: 9, end: 11 } }, Expr { kind: Symbol("foo"), span: Span { start: 12, end: 15 } }]), span: Span { start: 5, end: 16 } }, message: Message { kind: Binary { selector: ",", arg: Expr { kind: DynamicArray([Expr { kind: Float(2.5), span: Span { start: 20, end: 23 } }, Expr { kind: String("it's"), span: Span { start: 25, end: 32 } }]), span: Span { start: 19, end: 33 } } }, span: Span { start: 17, end: 33 } } }, span: Span { start: 5, end: 33 } }, message: Message { kind: Binary { selector: ",", arg: Expr { kind: DictLiteral([Expr { kind: MessageSend { receiver: Expr { kind: Symbol("k"), span: Span { start: 38, end: 40 } }, message: Message { kind: Binary { selector: "->", arg: Expr { kind: LargeInteger(12345678901234567890), span: Span { start: 44, end: 64 } } }, span: Span { start: 41, end: 64 } } }, span: Span { start: 38, end: 64 } }]), span: Span { start: 36, end: 65 } } }, span: Span { start: 34, end: 65 } } }, span: Span { start: 5, end: 65 } } }, span: Span { start: 0, end: 65 } }, Expr { kind: MessageSend { receiver: Expr { kind: Block { args: ["a"], temporaries: ["b"], statements: [Expr { kind: QualifiedName { module: "Mod", name: "Name" }, span: Span { start: 79, end: 87 } }] }, span: Span { start: 67, end: 88 } }, message: Message { kind: Keyword { parts: [("value:", Expr { kind: Integer(-7), span: Span { start: 96, end: 98 } })] }, span: Span { start: 89, end: 98 } } }, span: Span { start: 67, end: 98 } }] })");
}

// Renders a whole Program in the pretty form. Temporaries are bare names without spans, while the
// use of the same name is an Identifier expression at 6 to 7. The renderer is called directly and
// not through pretty_statements, so the expected text ends at the brace with no line feed.
TEST(AstDebug, PrettyProgram) {
    EXPECT_EQ(pretty_debug_string(parse("| a | a")), R"(Program {
    temporaries: [
        "a",
    ],
    statements: [
        Expr {
            kind: Identifier(
                "a",
            ),
            span: Span {
                start: 6,
                end: 7,
            },
        },
    ],
})");
}

// Escaping depends on the kind of literal. A double quote is escaped inside a String, while a
// single quote is escaped in a Character but stands plain in a String, as "it's" in the one-line
// test shows. A backslash in a Symbol is doubled. Floats print in a normalized form and not as
// written: 0.00001234 becomes 1.234e-5, and 3.0 keeps its fraction, which tells it from an
// Integer.
TEST(AstDebug, EscapesAndNumberForms) {
    // The source is an ordinary C++ literal, so its backslash escapes are gone before lexing: the
    // first string is five characters, 0 to 5, and the symbol six, 39 to 45. The expected pieces
    // are raw strings, where a backslash stands for itself. They join into one line, so the space
    // at the end of a piece is part of the text and must survive any rewrapping.
    EXPECT_EQ(debug_string(parse("'a\"b' , $' , 1e16 , 0.00001234 , 3.0 , #'x\\y'").statements[0]),
              R"x(Expr { kind: MessageSend { receiver: Expr { kind: MessageSend { receiver: Expr { kind: )x"
              R"x(MessageSend { receiver: Expr { kind: MessageSend { receiver: Expr { kind: MessageSend { )x"
              R"x(receiver: Expr { kind: String("a\"b"), span: Span { start: 0, end: 5 } }, message: )x"
              R"x(Message { kind: Binary { selector: ",", arg: Expr { kind: Character('\''), span: Span { )x"
              R"x(start: 8, end: 10 } } }, span: Span { start: 6, end: 10 } } }, span: Span { start: 0, )x"
              R"x(end: 10 } }, message: Message { kind: Binary { selector: ",", arg: Expr { kind: )x"
              R"x(Float(1e16), span: Span { start: 13, end: 17 } } }, span: Span { start: 11, end: 17 } } }, )x"
              R"x(span: Span { start: 0, end: 17 } }, message: Message { kind: Binary { selector: ",", arg: )x"
              R"x(Expr { kind: Float(1.234e-5), span: Span { start: 20, end: 30 } } }, span: Span { start: )x"
              R"x(18, end: 30 } } }, span: Span { start: 0, end: 30 } }, message: Message { kind: Binary { )x"
              R"x(selector: ",", arg: Expr { kind: Float(3.0), span: Span { start: 33, end: 36 } } }, span: )x"
              R"x(Span { start: 31, end: 36 } } }, span: Span { start: 0, end: 36 } }, message: Message { )x"
              R"x(kind: Binary { selector: ",", arg: Expr { kind: Symbol("x\\y"), span: Span { start: 39, )x"
              R"x(end: 45 } } }, span: Span { start: 37, end: 45 } } }, span: Span { start: 0, end: 45 } })x");
}

}  // namespace
}  // namespace morlix
