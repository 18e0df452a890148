#pragma once
// The messages that the compiler open-codes by selector text alone (operators,
// the unary and keyword forms with instructions or primitives of their own,
// the inlined control forms), and the block calls that the send instruction
// answers itself (value: and its kin), in one list.
//
// Their compiled forms never look the selector up, so the list is what the
// rest of the system consults instead:
//   - a form whose receiver is an instance or a class of the program (or of a
//     library module) sends the message when that class defines it (the
//     forms' slow paths, vm/interp/program_forms.cpp);
//   - perform: and respondsTo: know each selector for builtin receivers
//     (perform: runs the compiled form, compiled once per selector).
//
// One row per selector: X(Name, "selector", arguments, Receivers), where
// Receivers says for which builtin receivers the compiled form is meaningful
// (respondsTo: answers true for them):
//   Any        every value
//   Numbers    integers, floats and fractions
//   Ordered    numbers, strings, symbols and characters (compared by value)
//   Repeated   numbers, strings and symbols (a string or a symbol times a
//              count repeats its text)
//   Text       strings and symbols
//   Blocks     blocks
//   Booleans   true and false
//   Messages   the Message of doesNotUnderstand:
//   Databases  Sqlite handles
#include <array>
#include <cstdint>
#include <string_view>

#include "vm/primitives/primitive_ids.hpp"

namespace morlix {

#define MORLIX_OPEN_CODED_SELECTORS(X)                  \
    X(Plus, "+", 1, Numbers)                            \
    X(Minus, "-", 1, Numbers)                           \
    X(Times, "*", 1, Repeated)                          \
    X(Divide, "/", 1, Numbers)                          \
    X(IntDivide, "//", 1, Numbers)                      \
    X(Modulo, "\\\\", 1, Numbers)                       \
    X(Less, "<", 1, Ordered)                            \
    X(LessEqual, "<=", 1, Ordered)                      \
    X(Greater, ">", 1, Ordered)                         \
    X(GreaterEqual, ">=", 1, Ordered)                   \
    X(Equal, "=", 1, Any)                               \
    X(NotEqual, "~=", 1, Any)                           \
    X(Identical, "==", 1, Any)                          \
    X(NotIdentical, "~~", 1, Any)                       \
    X(And, "&", 1, Any)                                 \
    X(Or, "|", 1, Any)                                  \
    X(Not, "not", 0, Any)                               \
    X(Odd, "odd", 0, Numbers)                           \
    X(Even, "even", 0, Numbers)                         \
    X(Negated, "negated", 0, Numbers)                   \
    X(IsNil, "isNil", 0, Any)                           \
    X(NotNil, "notNil", 0, Any)                         \
    X(Class, "class", 0, Any)                           \
    X(Yourself, "yourself", 0, Any)                     \
    X(Value, "value", 0, Blocks)                        \
    X(Value1, "value:", 1, Blocks)                      \
    X(Value2, "value:value:", 2, Blocks)                \
    X(Value3, "value:value:value:", 3, Blocks)          \
    X(Selector, "selector", 0, Messages)                \
    X(Arguments, "arguments", 0, Messages)              \
    X(At, "at:", 1, Any)                                \
    X(AtPut, "at:put:", 2, Any)                         \
    X(Between, "between:and:", 2, Ordered)              \
    X(To, "to:", 1, Numbers)                            \
    X(ToBy, "to:by:", 2, Numbers)                       \
    X(Query, "query:", 1, Databases)                    \
    X(QueryWith, "query:with:", 2, Databases)           \
    X(QueryScalar, "queryScalar:", 1, Databases)        \
    X(QueryScalarWith, "queryScalar:with:", 2, Databases) \
    X(PadLeft, "padLeft:with:", 2, Text)                \
    X(PadRight, "padRight:with:", 2, Text)              \
    X(AndBlock, "and:", 1, Booleans)                    \
    X(OrBlock, "or:", 1, Booleans)                      \
    X(IfTrue, "ifTrue:", 1, Booleans)                   \
    X(IfFalse, "ifFalse:", 1, Booleans)                 \
    X(IfTrueIfFalse, "ifTrue:ifFalse:", 2, Booleans)    \
    X(IfFalseIfTrue, "ifFalse:ifTrue:", 2, Booleans)    \
    X(IfNil, "ifNil:", 1, Any)                          \
    X(IfNotNil, "ifNotNil:", 1, Any)                    \
    X(IfNilIfNotNil, "ifNil:ifNotNil:", 2, Any)         \
    X(IfNotNilIfNil, "ifNotNil:ifNil:", 2, Any)         \
    X(WhileTrue, "whileTrue:", 1, Blocks)               \
    X(WhileFalse, "whileFalse:", 1, Blocks)             \
    X(WhileTrueUnary, "whileTrue", 0, Blocks)           \
    X(WhileFalseUnary, "whileFalse", 0, Blocks)         \
    X(ToDo, "to:do:", 2, Numbers)                       \
    X(ToByDo, "to:by:do:", 3, Numbers)                  \
    X(TimesRepeat, "timesRepeat:", 1, Numbers)          \
    X(OnDo, "on:do:", 2, Blocks)                        \
    X(Ensure, "ensure:", 1, Blocks)

// The open-coded selectors by name.
enum class OpenSel : uint8_t {
#define MORLIX_OPEN_SEL_ENUM(name, text, args, receivers) name,
    MORLIX_OPEN_CODED_SELECTORS(MORLIX_OPEN_SEL_ENUM)
#undef MORLIX_OPEN_SEL_ENUM
};

// The builtin receivers of a row (see the list's header).
enum class OpenReceivers : uint8_t { Any, Numbers, Ordered, Repeated, Text, Blocks, Booleans, Messages, Databases };

// One row of the list.
struct OpenSelRow {
    OpenSel sel;
    std::string_view text;
    uint8_t args;
    OpenReceivers receivers;
};

inline constexpr OpenSelRow kOpenSelRows[] = {
#define MORLIX_OPEN_SEL_ROW(name, text, args, receivers) {OpenSel::name, text, args, OpenReceivers::receivers},
    MORLIX_OPEN_CODED_SELECTORS(MORLIX_OPEN_SEL_ROW)
#undef MORLIX_OPEN_SEL_ROW
};
inline constexpr std::size_t kOpenSelCount = std::size(kOpenSelRows);

constexpr const OpenSelRow& open_sel_row(OpenSel s) { return kOpenSelRows[static_cast<std::size_t>(s)]; }

// The open-coded messages that compile to one PRIMITIVE over a window of
// registers (the receiver and the arguments): X(OpenSel name, primitive,
// window first) -- the sqlite queries take their window before the
// arguments are compiled.
#define MORLIX_OPEN_CODED_PRIMITIVES(X)                             \
    X(To, PrimId::interval_new, false)                              \
    X(ToBy, PrimId::interval_new_by, false)                         \
    X(Query, PrimId::sqlite_query, true)                            \
    X(QueryWith, PrimId::sqlite_query_with, true)                   \
    X(QueryScalar, PrimId::sqlite_query_scalar, true)               \
    X(QueryScalarWith, PrimId::sqlite_query_scalar_with, true)

struct OpenPrimitiveForm {
    OpenSel sel;
    PrimOperand primitive;
    bool window_first;
};

inline constexpr OpenPrimitiveForm kOpenPrimitiveForms[] = {
#define MORLIX_OPEN_PRIM_ROW(name, prim, first) {OpenSel::name, prim, first},
    MORLIX_OPEN_CODED_PRIMITIVES(MORLIX_OPEN_PRIM_ROW)
#undef MORLIX_OPEN_PRIM_ROW
};

}  // namespace morlix
