// Golden bytecode listings of expressions, sends, blocks, methods and classes.
#include "compiler_golden.hpp"

namespace morlix::testing_support {

// The listings start after the raw string's first line feed.
const std::vector<GoldenCase> kExpressionGoldens = {
    {"literals",
     R"st(a := 7. b := -5. c := 40000. d := 12345678901234567890. e := 2.5. f := 'hi'. g := #sym. h := $a. i := $€. j := nil. k := true. l := false)st",
     R"gold(
main:
   0: LOADI(r0, r0, r7)  ; line 1
   1: LOADI(r1, r255, r251)  ; line 1
   2: LOADK(r2, r0, r0)  ; line 1
   3: NEWLARGEINT(r3, r0, r0)  ; line 1
   4: LOADK(r4, r0, r1)  ; line 1
   5: NEWSTR(r5, r0, r1)  ; line 1
   6: LOADK(r6, r0, r2)  ; line 1
   7: LOADI(r7, r0, r97)  ; line 1
   8: UNKNOWN(r7, r7, r0)  ; line 1
   9: LOADI(r8, r32, r172)  ; line 1
  10: UNKNOWN(r8, r8, r0)  ; line 1
  11: LOADNIL(r9, r0, r0)  ; line 1
  12: LOADTRUE(r10, r0, r0)  ; line 1
  13: LOADFALSE(r0, r0, r0)  ; line 1
  14: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"literal_arrays",
     R"st(a := #(1 $a 'x' foo true nil #(2) (3 4)). b := {1. 2 + 3. a}. c := #{#a -> 1. #b -> 2}. #())st",
     R"gold(
main:
   0: NEWARR(r0, r8, r1)  ; line 1
   1: LOADI(r1, r0, r1)  ; line 1
   2: LOADI(r2, r0, r1)  ; line 1
   3: ARRPUT(r0, r2, r1)  ; line 1
   4: LOADI(r1, r0, r97)  ; line 1
   5: UNKNOWN(r1, r1, r0)  ; line 1
   6: LOADI(r2, r0, r2)  ; line 1
   7: ARRPUT(r0, r2, r1)  ; line 1
   8: NEWSTR(r1, r0, r0)  ; line 1
   9: LOADI(r2, r0, r3)  ; line 1
  10: ARRPUT(r0, r2, r1)  ; line 1
  11: LOADK(r1, r0, r0)  ; line 1
  12: LOADI(r2, r0, r4)  ; line 1
  13: ARRPUT(r0, r2, r1)  ; line 1
  14: LOADTRUE(r1, r0, r0)  ; line 1
  15: LOADI(r2, r0, r5)  ; line 1
  16: ARRPUT(r0, r2, r1)  ; line 1
  17: LOADNIL(r1, r0, r0)  ; line 1
  18: LOADI(r2, r0, r6)  ; line 1
  19: ARRPUT(r0, r2, r1)  ; line 1
  20: NEWARR(r1, r1, r1)  ; line 1
  21: LOADI(r2, r0, r2)  ; line 1
  22: LOADI(r3, r0, r1)  ; line 1
  23: ARRPUT(r1, r3, r2)  ; line 1
  24: LOADI(r2, r0, r7)  ; line 1
  25: ARRPUT(r0, r2, r1)  ; line 1
  26: NEWARR(r1, r2, r1)  ; line 1
  27: LOADI(r2, r0, r3)  ; line 1
  28: LOADI(r3, r0, r1)  ; line 1
  29: ARRPUT(r1, r3, r2)  ; line 1
  30: LOADI(r2, r0, r4)  ; line 1
  31: LOADI(r3, r0, r2)  ; line 1
  32: ARRPUT(r1, r3, r2)  ; line 1
  33: LOADI(r2, r0, r8)  ; line 1
  34: ARRPUT(r0, r2, r1)  ; line 1
  35: NEWARR(r1, r3, r1)  ; line 1
  36: LOADI(r2, r0, r1)  ; line 1
  37: LOADI(r3, r0, r1)  ; line 1
  38: ARRPUT(r1, r3, r2)  ; line 1
  39: LOADI(r2, r0, r2)  ; line 1
  40: ADDI(r3, r2, r3)  ; line 1
  41: LOADI(r2, r0, r2)  ; line 1
  42: ARRPUT(r1, r2, r3)  ; line 1
  43: LOADI(r2, r0, r3)  ; line 1
  44: ARRPUT(r1, r2, r0)  ; line 1
  45: NEWARR(r2, r2, r1)  ; line 1
  46: LOADK(r3, r0, r1)  ; line 1
  47: MOVE(r5, r3, r0)  ; line 1
  48: LOADI(r6, r0, r1)  ; line 1
  49: SEND(r4, r5, r2)  ; line 1
  50: LOADI(r3, r0, r1)  ; line 1
  51: ARRPUT(r2, r3, r4)  ; line 1
  52: LOADK(r3, r0, r3)  ; line 1
  53: MOVE(r5, r3, r0)  ; line 1
  54: LOADI(r6, r0, r2)  ; line 1
  55: SEND(r4, r5, r2)  ; line 1
  56: LOADI(r3, r0, r2)  ; line 1
  57: ARRPUT(r2, r3, r4)  ; line 1
  58: MOVE(r3, r2, r0)  ; line 1
  59: SEND(r4, r3, r4)  ; line 1
  60: NEWARR(r2, r0, r1)  ; line 1
  61: MOVE(r0, r2, r0)  ; line 1
  62: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"identifiers",
     R"st(Object subclass: #Acct instanceVariableNames: 'bal'.
Acct >> bal ^ bal !
Acct >> me ^ self !
Acct class >> make ^ self new !
Acct >> cls ^ Acct !
| t | t := 3. t)st",
     R"gold(
main:
   0: LOADNIL(r0, r0, r0)  ; line 6
   1: LOADI(r0, r0, r3)  ; line 6
   2: HALT(r0, r0, r0)  ; line 6
method bal:
   0: GETIVAR(r0, r0, r0)  ; line 2
   1: RETURN(r0, r0, r0)  ; line 2
   2: RETURN(r0, r0, r0)  ; line 2
method me:
   0: LOADSELF(r0, r0, r0)  ; line 3
   1: RETURN(r0, r0, r0)  ; line 3
   2: RETURN(r0, r0, r0)  ; line 3
method make:
   0: LOADSELF(r0, r0, r0)  ; line 4
   1: SEND(r1, r0, r0)  ; line 4
   2: RETURN(r1, r0, r0)  ; line 4
   3: RETURN(r1, r0, r0)  ; line 4
method cls:
   0: LOADCLASS(r0, r0, r52)  ; line 5
   1: RETURN(r0, r0, r0)  ; line 5
   2: RETURN(r0, r0, r0)  ; line 5
)gold"},
    {"assign_return_paren",
     R"st(Object subclass: #P instanceVariableNames: 'v'.
P >> set: x v := x. ^ (v := x + 1) !
P >> two ^ 1. 2 !
y := 5. z := y. z := (y := 6). z)st",
     R"gold(
main:
   0: LOADI(r0, r0, r5)  ; line 4
   1: LOADI(r0, r0, r6)  ; line 4
   2: MOVE(r1, r0, r0)  ; line 4
   3: HALT(r0, r0, r0)  ; line 4
method set::
   0: SETIVAR(r0, r0, r0)  ; line 2
   1: ADDI(r1, r0, r1)  ; line 2
   2: SETIVAR(r0, r1, r0)  ; line 2
   3: RETURN(r1, r0, r0)  ; line 2
   4: RETURN(r1, r0, r0)  ; line 2
method two:
   0: LOADI(r0, r0, r1)  ; line 3
   1: RETURN(r0, r0, r0)  ; line 3
   2: LOADI(r0, r0, r2)  ; line 3
   3: RETURN(r0, r0, r0)  ; line 3
)gold"},
    {"cascade",
     R"st(OrderedCollection new add: 1; add: 2; yourself)st",
     R"gold(
main:
   0: LOADCLASS(r0, r0, r13)  ; line 1
   1: SEND(r1, r0, r0)  ; line 1
   2: MOVE(r2, r1, r0)  ; line 1
   3: LOADI(r3, r0, r1)  ; line 1
   4: SEND(r0, r2, r1)  ; line 1
   5: MOVE(r2, r1, r0)  ; line 1
   6: LOADI(r3, r0, r2)  ; line 1
   7: SEND(r0, r2, r1)  ; line 1
   8: MOVE(r0, r1, r0)  ; line 1
   9: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"keyword_many_args",
     R"st(x := 1. x foo: 1 bar: x baz: 'b' qux: #q quux: (x + 1))st",
     R"gold(
main:
   0: LOADI(r0, r0, r1)  ; line 1
   1: MOVE(r1, r0, r0)  ; line 1
   2: LOADI(r2, r0, r1)  ; line 1
   3: MOVE(r3, r0, r0)  ; line 1
   4: NEWSTR(r7, r0, r0)  ; line 1
   5: MOVE(r4, r7, r0)  ; line 1
   6: LOADK(r7, r0, r0)  ; line 1
   7: MOVE(r5, r7, r0)  ; line 1
   8: ADDI(r6, r0, r1)  ; line 1
   9: SEND(r7, r1, r1)  ; line 1
  10: MOVE(r0, r7, r0)  ; line 1
  11: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"unary_binary_ops",
     R"st(x := 10. y := 3. {x + 1. x - 2. x < 3. x >= 4. x + 256. x * y. x / y. x // y. x \\ y. x <= y. x > y. x = y. x ~= y. x == y. x ~~ y. x & y. x | y. x , y. x @ y. 5 + x})st",
     R"gold(
main:
   0: LOADI(r0, r0, r10)  ; line 1
   1: LOADI(r1, r0, r3)  ; line 1
   2: NEWARR(r2, r20, r1)  ; line 1
   3: ADDI(r3, r0, r1)  ; line 1
   4: LOADI(r4, r0, r1)  ; line 1
   5: ARRPUT(r2, r4, r3)  ; line 1
   6: SUBI(r3, r0, r2)  ; line 1
   7: LOADI(r4, r0, r2)  ; line 1
   8: ARRPUT(r2, r4, r3)  ; line 1
   9: LTI(r3, r0, r3)  ; line 1
  10: LOADI(r4, r0, r3)  ; line 1
  11: ARRPUT(r2, r4, r3)  ; line 1
  12: GEI(r3, r0, r4)  ; line 1
  13: LOADI(r4, r0, r4)  ; line 1
  14: ARRPUT(r2, r4, r3)  ; line 1
  15: LOADI(r3, r1, r0)  ; line 1
  16: ADD(r4, r0, r3)  ; line 1
  17: LOADI(r3, r0, r5)  ; line 1
  18: ARRPUT(r2, r3, r4)  ; line 1
  19: MUL(r3, r0, r1)  ; line 1
  20: LOADI(r4, r0, r6)  ; line 1
  21: ARRPUT(r2, r4, r3)  ; line 1
  22: DIV(r3, r0, r1)  ; line 1
  23: LOADI(r4, r0, r7)  ; line 1
  24: ARRPUT(r2, r4, r3)  ; line 1
  25: INTDIV(r3, r0, r1)  ; line 1
  26: LOADI(r4, r0, r8)  ; line 1
  27: ARRPUT(r2, r4, r3)  ; line 1
  28: MOD(r3, r0, r1)  ; line 1
  29: LOADI(r4, r0, r9)  ; line 1
  30: ARRPUT(r2, r4, r3)  ; line 1
  31: LE(r3, r0, r1)  ; line 1
  32: LOADI(r4, r0, r10)  ; line 1
  33: ARRPUT(r2, r4, r3)  ; line 1
  34: GT(r3, r0, r1)  ; line 1
  35: LOADI(r4, r0, r11)  ; line 1
  36: ARRPUT(r2, r4, r3)  ; line 1
  37: EQ(r3, r0, r1)  ; line 1
  38: LOADI(r4, r0, r12)  ; line 1
  39: ARRPUT(r2, r4, r3)  ; line 1
  40: NE(r3, r0, r1)  ; line 1
  41: LOADI(r4, r0, r13)  ; line 1
  42: ARRPUT(r2, r4, r3)  ; line 1
  43: UNKNOWN(r3, r0, r1)  ; line 1
  44: LOADI(r4, r0, r14)  ; line 1
  45: ARRPUT(r2, r4, r3)  ; line 1
  46: UNKNOWN(r3, r0, r1)  ; line 1
  47: NOT(r3, r3, r0)  ; line 1
  48: LOADI(r4, r0, r15)  ; line 1
  49: ARRPUT(r2, r4, r3)  ; line 1
  50: AND(r3, r0, r1)  ; line 1
  51: LOADI(r4, r0, r16)  ; line 1
  52: ARRPUT(r2, r4, r3)  ; line 1
  53: OR(r3, r0, r1)  ; line 1
  54: LOADI(r4, r0, r17)  ; line 1
  55: ARRPUT(r2, r4, r3)  ; line 1
  56: MOVE(r4, r0, r0)  ; line 1
  57: MOVE(r5, r1, r0)  ; line 1
  58: SEND(r3, r4, r0)  ; line 1
  59: LOADI(r4, r0, r18)  ; line 1
  60: ARRPUT(r2, r4, r3)  ; line 1
  61: MOVE(r4, r0, r0)  ; line 1
  62: MOVE(r5, r1, r0)  ; line 1
  63: SEND(r3, r4, r1)  ; line 1
  64: LOADI(r4, r0, r19)  ; line 1
  65: ARRPUT(r2, r4, r3)  ; line 1
  66: LOADI(r3, r0, r5)  ; line 1
  67: ADD(r4, r3, r0)  ; line 1
  68: LOADI(r3, r0, r20)  ; line 1
  69: ARRPUT(r2, r3, r4)  ; line 1
  70: MOVE(r0, r2, r0)  ; line 1
  71: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"unary_open_coded",
     R"st(x := 3. {x not. x odd. x even. x isNil. x notNil. x class. x negated. x yourself. x value. x printString})st",
     R"gold(
main:
   0: LOADI(r0, r0, r3)  ; line 1
   1: NEWARR(r1, r10, r1)  ; line 1
   2: NOT(r2, r0, r0)  ; line 1
   3: LOADI(r3, r0, r1)  ; line 1
   4: ARRPUT(r1, r3, r2)  ; line 1
   5: ODD(r2, r0, r0)  ; line 1
   6: LOADI(r3, r0, r2)  ; line 1
   7: ARRPUT(r1, r3, r2)  ; line 1
   8: EVEN(r2, r0, r0)  ; line 1
   9: LOADI(r3, r0, r3)  ; line 1
  10: ARRPUT(r1, r3, r2)  ; line 1
  11: LOADNIL(r3, r0, r0)  ; line 1
  12: EQ(r2, r3, r0)  ; line 1
  13: LOADI(r3, r0, r4)  ; line 1
  14: ARRPUT(r1, r3, r2)  ; line 1
  15: LOADNIL(r3, r0, r0)  ; line 1
  16: NE(r2, r3, r0)  ; line 1
  17: LOADI(r3, r0, r5)  ; line 1
  18: ARRPUT(r1, r3, r2)  ; line 1
  19: GETCLASS(r2, r0, r0)  ; line 1
  20: LOADI(r3, r0, r6)  ; line 1
  21: ARRPUT(r1, r3, r2)  ; line 1
  22: NEG(r2, r0, r0)  ; line 1
  23: LOADI(r3, r0, r7)  ; line 1
  24: ARRPUT(r1, r3, r2)  ; line 1
  25: LOADI(r2, r0, r8)  ; line 1
  26: ARRPUT(r1, r2, r0)  ; line 1
  27: CALLVALUE(r2, r0, r0)  ; line 1
  28: LOADI(r3, r0, r9)  ; line 1
  29: ARRPUT(r1, r3, r2)  ; line 1
  30: SEND(r2, r0, r1)  ; line 1
  31: LOADI(r3, r0, r10)  ; line 1
  32: ARRPUT(r1, r3, r2)  ; line 1
  33: MOVE(r0, r1, r0)  ; line 1
  34: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"keyword_open_coded",
     R"st(a := Array new: 3. a at: 1 put: 2. {a at: 1. 3 between: 1 and: 5. 1 to: 5. 1 to: 10 by: 2. 'x' padLeft: 5 with: $ . 'y' padRight: 3 with: $-})st",
     R"gold(
main:
   0: LOADI(r0, r0, r3)  ; line 1
   1: NEWARR(r1, r0, r0)  ; line 1
   2: LOADI(r0, r0, r1)  ; line 1
   3: LOADI(r2, r0, r2)  ; line 1
   4: ARRPUT(r1, r0, r2)  ; line 1
   5: NEWARR(r0, r6, r1)  ; line 1
   6: LOADI(r2, r0, r1)  ; line 1
   7: ARRGET(r3, r1, r2)  ; line 1
   8: LOADI(r2, r0, r1)  ; line 1
   9: ARRPUT(r0, r2, r3)  ; line 1
  10: LOADI(r2, r0, r3)  ; line 1
  11: LOADI(r3, r0, r1)  ; line 1
  12: LOADI(r4, r0, r5)  ; line 1
  13: BETWEEN(r5, r2, r3)  ; line 1
  14: LOADI(r2, r0, r2)  ; line 1
  15: ARRPUT(r0, r2, r5)  ; line 1
  16: LOADI(r2, r0, r1)  ; line 1
  17: LOADI(r3, r0, r5)  ; line 1
  18: MOVE(r5, r2, r0)  ; line 1
  19: MOVE(r6, r3, r0)  ; line 1
  20: PRIMITIVE(r4, r240, r1)  ; line 1
  21: LOADI(r3, r0, r3)  ; line 1
  22: ARRPUT(r0, r3, r4)  ; line 1
  23: LOADI(r2, r0, r1)  ; line 1
  24: LOADI(r3, r0, r10)  ; line 1
  25: LOADI(r4, r0, r2)  ; line 1
  26: MOVE(r6, r2, r0)  ; line 1
  27: MOVE(r7, r3, r0)  ; line 1
  28: MOVE(r8, r4, r0)  ; line 1
  29: PRIMITIVE(r5, r241, r2)  ; line 1
  30: LOADI(r4, r0, r4)  ; line 1
  31: ARRPUT(r0, r4, r5)  ; line 1
  32: NEWSTR(r2, r0, r0)  ; line 1
  33: LOADI(r3, r0, r5)  ; line 1
  34: LOADI(r4, r0, r32)  ; line 1
  35: UNKNOWN(r4, r4, r0)  ; line 1
  36: MOVE(r5, r2, r0)  ; line 1
  37: MOVE(r6, r3, r0)  ; line 1
  38: MOVE(r7, r4, r0)  ; line 1
  39: EXTENDED(r20, r4, r5)  ; line 1
  40: LOADI(r2, r0, r5)  ; line 1
  41: ARRPUT(r0, r2, r4)  ; line 1
  42: NEWSTR(r2, r0, r1)  ; line 1
  43: LOADI(r3, r0, r3)  ; line 1
  44: LOADI(r4, r0, r45)  ; line 1
  45: UNKNOWN(r4, r4, r0)  ; line 1
  46: MOVE(r5, r2, r0)  ; line 1
  47: MOVE(r6, r3, r0)  ; line 1
  48: MOVE(r7, r4, r0)  ; line 1
  49: EXTENDED(r21, r4, r5)  ; line 1
  50: LOADI(r2, r0, r6)  ; line 1
  51: ARRPUT(r0, r2, r4)  ; line 1
  52: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"super_send",
     R"st(Object subclass: #Base instanceVariableNames: ''.
Base subclass: #Derived instanceVariableNames: ''.
Base >> greet: who ^ who !
Derived >> greet: who ^ super greet: who , '!' !
Derived >> show ^ super printString !
Derived new greet: 'x')st",
     R"gold(
main:
   0: LOADCLASS(r0, r0, r53)  ; line 6
   1: SEND(r1, r0, r0)  ; line 6
   2: MOVE(r2, r1, r0)  ; line 6
   3: NEWSTR(r1, r0, r0)  ; line 6
   4: MOVE(r3, r1, r0)  ; line 6
   5: SEND(r1, r2, r1)  ; line 6
   6: MOVE(r0, r1, r0)  ; line 6
   7: HALT(r0, r0, r0)  ; line 6
method greet::
   0: RETURN(r0, r0, r0)  ; line 3
   1: RETURN(r0, r0, r0)  ; line 3
method greet::
   0: LOADSELF(r2, r0, r0)  ; line 4
   1: MOVE(r4, r0, r0)  ; line 4
   2: NEWSTR(r5, r0, r0)  ; line 4
   3: SEND(r3, r4, r0)  ; line 4
   4: SUPERSEND(r1, r2, r1)  ; line 4
   5: RETURN(r1, r0, r0)  ; line 4
   6: RETURN(r1, r0, r0)  ; line 4
method show:
   0: LOADSELF(r0, r0, r0)  ; line 5
   1: SUPERSEND(r1, r0, r0)  ; line 5
   2: RETURN(r1, r0, r0)  ; line 5
   3: RETURN(r1, r0, r0)  ; line 5
)gold"},
    {"closure_capture_assign",
     R"st(| count inc | count := 0. inc := [:n | count := count + n]. inc value: 2. inc value: 3. count)st",
     R"gold(
main:
   0: LOADNIL(r0, r0, r0)  ; line 0
   1: NEWUPVAL(r1, r0, r0)  ; line 0
   2: ADDUPVAL(r1, r0, r0)  ; line 0
   3: LOADNIL(r1, r0, r0)  ; line 0
   4: LOADI(r2, r0, r0)  ; line 1
   5: SETUPVAL(r0, r2, r0)  ; line 1
   6: GETUPVALREF(r3, r0, r0)  ; line 1
   7: CLOSURE(r2, r0, r1)  ; line 1
   8: MOVE(r1, r2, r0)  ; line 1
   9: LOADI(r3, r0, r2)  ; line 1
  10: SEND(r4, r2, r0)  ; line 1
  11: MOVE(r2, r1, r0)  ; line 1
  12: LOADI(r3, r0, r3)  ; line 1
  13: SEND(r4, r2, r0)  ; line 1
  14: GETUPVAL(r2, r0, r0)  ; line 1
  15: MOVE(r0, r2, r0)  ; line 1
  16: HALT(r0, r0, r0)  ; line 1
block 0:
   0: GETUPVAL(r1, r0, r0)  ; line 1
   1: ADD(r2, r1, r0)  ; line 1
   2: SETUPVAL(r0, r2, r0)  ; line 1
   3: BLOCKRET(r2, r0, r0)  ; line 1
)gold"},
    {"nested_blocks",
     R"st(| a | a := 1. outer := [:x | | t | t := x. [:y | a := a + t + y]]. (outer value: 2) value: 3. a)st",
     R"gold(
main:
   0: LOADNIL(r0, r0, r0)  ; line 0
   1: NEWUPVAL(r1, r0, r0)  ; line 0
   2: ADDUPVAL(r1, r0, r0)  ; line 0
   3: LOADI(r1, r0, r1)  ; line 1
   4: SETUPVAL(r0, r1, r0)  ; line 1
   5: GETUPVALREF(r2, r0, r0)  ; line 1
   6: CLOSURE(r1, r0, r2)  ; line 1
   7: MOVE(r2, r1, r0)  ; line 1
   8: LOADI(r3, r0, r2)  ; line 1
   9: SEND(r4, r2, r0)  ; line 1
  10: MOVE(r5, r4, r0)  ; line 1
  11: LOADI(r6, r0, r3)  ; line 1
  12: SEND(r4, r5, r0)  ; line 1
  13: GETUPVAL(r2, r0, r0)  ; line 1
  14: MOVE(r0, r2, r0)  ; line 1
  15: HALT(r0, r0, r0)  ; line 1
block 0:
   0: GETUPVAL(r1, r0, r0)  ; line 1
   1: GETUPVAL(r2, r0, r1)  ; line 1
   2: ADD(r3, r1, r2)  ; line 1
   3: ADD(r1, r3, r0)  ; line 1
   4: SETUPVAL(r0, r1, r0)  ; line 1
   5: BLOCKRET(r1, r0, r0)  ; line 1
block 1:
   0: MOVE(r1, r0, r0)  ; line 1
   1: GETUPVALREF(r3, r0, r0)  ; line 1
   2: NEWUPVAL(r4, r1, r1)  ; line 1
   3: CLOSURE(r2, r0, r1)  ; line 1
   4: BLOCKRET(r2, r0, r0)  ; line 1
)gold"},
    {"block_in_block_lazy_box",
     R"st(mk := [:n | | acc | acc := n. [acc := acc + 1]]. (mk value: 5) value)st",
     R"gold(
main:
   0: CLOSURE(r0, r0, r2)  ; line 1
   1: MOVE(r1, r0, r0)  ; line 1
   2: LOADI(r2, r0, r5)  ; line 1
   3: SEND(r3, r1, r0)  ; line 1
   4: CALLVALUE(r2, r3, r1)  ; line 1
   5: MOVE(r0, r2, r0)  ; line 1
   6: HALT(r0, r0, r0)  ; line 1
block 0:
   0: GETUPVAL(r0, r0, r0)  ; line 1
   1: ADDI(r1, r0, r1)  ; line 1
   2: SETUPVAL(r0, r1, r0)  ; line 1
   3: BLOCKRET(r1, r0, r0)  ; line 1
block 1:
   0: NEWUPVAL(r1, r1, r0)  ; line 1
   1: ADDUPVAL(r1, r0, r0)  ; line 1
   2: LOADNIL(r1, r0, r0)  ; line 1
   3: MOVE(r1, r0, r0)  ; line 1
   4: GETUPVALREF(r3, r0, r0)  ; line 1
   5: CLOSURE(r2, r0, r1)  ; line 1
   6: BLOCKRET(r2, r0, r0)  ; line 1
)gold"},
    {"self_call",
     R"st(fib := [:n | n < 2 ifTrue: [n] ifFalse: [(fib value: n - 1) + (fib value: n - 2)]]. fib value: 10)st",
     R"gold(
main:
   0: NEWUPVAL(r0, r0, r0)  ; line 1
   1: ADDUPVAL(r0, r0, r0)  ; line 1
   2: LOADNIL(r0, r0, r0)  ; line 1
   3: GETUPVALREF(r2, r0, r0)  ; line 1
   4: CLOSURE(r1, r0, r1)  ; line 1
   5: SETUPVAL(r0, r1, r0)  ; line 1
   6: GETUPVAL(r1, r0, r0)  ; line 1
   7: MOVE(r2, r1, r0)  ; line 1
   8: LOADI(r3, r0, r10)  ; line 1
   9: SEND(r1, r2, r0)  ; line 1
  10: MOVE(r0, r1, r0)  ; line 1
  11: HALT(r0, r0, r0)  ; line 1
block 0:
   0: LTI(r1, r0, r2)  ; line 1
   1: JUMPIFNOT(r0, r1, r3)  ; line 1
   2: MOVE(r2, r0, r0)  ; line 1
   3: JUMP(r0, r0, r8)  ; line 1
   4: SUBI(r4, r0, r1)  ; line 1
   5: SELFCALL(r1, r3, r0)  ; line 1
   6: SEND(r1, r3, r0)  ; line 1
   7: SUBI(r4, r0, r2)  ; line 1
   8: SELFCALL(r5, r3, r0)  ; line 1
   9: SEND(r5, r3, r0)  ; line 1
  10: ADD(r2, r1, r5)  ; line 1
  11: BLOCKRET(r2, r0, r0)  ; line 1
)gold"},
    {"self_call_refused_for_self",
     R"st(Object subclass: #W instanceVariableNames: ''.
W >> walk: k | f | f := [:n | n = 0 ifTrue: [self] ifFalse: [f value: n - 1]]. ^ f value: k !
W new walk: 3)st",
     R"gold(
main:
   0: LOADCLASS(r0, r0, r52)  ; line 3
   1: SEND(r1, r0, r0)  ; line 3
   2: MOVE(r2, r1, r0)  ; line 3
   3: LOADI(r3, r0, r3)  ; line 3
   4: SEND(r1, r2, r1)  ; line 3
   5: MOVE(r0, r1, r0)  ; line 3
   6: HALT(r0, r0, r0)  ; line 3
block 0:
   0: LOADI(r1, r0, r0)  ; line 2
   1: EQ(r2, r0, r1)  ; line 2
   2: JUMPIFNOT(r0, r2, r3)  ; line 2
   3: LOADSELF(r1, r0, r0)  ; line 2
   4: JUMP(r0, r0, r4)  ; line 2
   5: GETUPVAL(r3, r0, r0)  ; line 2
   6: SUBI(r4, r0, r1)  ; line 2
   7: SEND(r1, r3, r0)  ; line 2
   8: BLOCKRET(r1, r0, r0)  ; line 2
method walk::
   0: LOADNIL(r1, r0, r0)  ; line 0
   1: NEWUPVAL(r2, r1, r0)  ; line 0
   2: ADDUPVAL(r2, r0, r0)  ; line 0
   3: GETUPVALREF(r3, r0, r0)  ; line 2
   4: CLOSURE(r2, r0, r1)  ; line 2
   5: SETUPVAL(r0, r2, r0)  ; line 2
   6: GETUPVAL(r3, r0, r0)  ; line 2
   7: MOVE(r4, r0, r0)  ; line 2
   8: SEND(r2, r3, r0)  ; line 2
   9: RETURN(r2, r0, r0)  ; line 2
  10: RETURN(r2, r0, r0)  ; line 2
)gold"},
    {"service_classes",
     R"st(Env at: 'HOME'. Env home. Http get: 'u'. File read: 'p'. Random next. DateTime now. Array with: 1 with: 2. Array with: 1. Array new: 4. Plugin list. Plugin load: 'p'. Plugin call: 'p' function: 'f' args: #(). Sqlite open: 'db' do: [:db | db])st",
     R"gold(
main:
   0: LOADCLASS(r0, r0, r20)  ; line 1
   1: NEWSTR(r2, r0, r0)  ; line 1
   2: MOVE(r1, r2, r0)  ; line 1
   3: SEND(r2, r0, r0)  ; line 1
   4: LOADCLASS(r0, r0, r20)  ; line 1
   5: SEND(r1, r0, r1)  ; line 1
   6: LOADCLASS(r0, r0, r24)  ; line 1
   7: NEWSTR(r2, r0, r1)  ; line 1
   8: MOVE(r1, r2, r0)  ; line 1
   9: SEND(r2, r0, r2)  ; line 1
  10: LOADCLASS(r0, r0, r34)  ; line 1
  11: NEWSTR(r2, r0, r2)  ; line 1
  12: MOVE(r1, r2, r0)  ; line 1
  13: SEND(r2, r0, r3)  ; line 1
  14: LOADCLASS(r0, r0, r37)  ; line 1
  15: SEND(r1, r0, r4)  ; line 1
  16: LOADCLASS(r0, r0, r32)  ; line 1
  17: SEND(r1, r0, r5)  ; line 1
  18: LOADI(r0, r0, r1)  ; line 1
  19: LOADI(r2, r0, r2)  ; line 1
  20: MOVE(r1, r2, r0)  ; line 1
  21: EXTENDED(r31, r2, r0)  ; line 1
  22: LOADI(r0, r0, r1)  ; line 1
  23: EXTENDED(r30, r1, r0)  ; line 1
  24: LOADI(r0, r0, r4)  ; line 1
  25: NEWARR(r1, r0, r0)  ; line 1
  26: EXTENDED(r42, r0, r0)  ; line 1
  27: NEWSTR(r0, r0, r2)  ; line 1
  28: EXTENDED(r40, r1, r0)  ; line 1
  29: NEWSTR(r0, r0, r2)  ; line 1
  30: NEWSTR(r1, r0, r3)  ; line 1
  31: NEWARR(r2, r0, r1)  ; line 1
  32: MOVE(r3, r0, r0)  ; line 1
  33: MOVE(r4, r1, r0)  ; line 1
  34: MOVE(r5, r2, r0)  ; line 1
  35: EXTENDED(r41, r2, r3)  ; line 1
  36: LOADCLASS(r0, r0, r22)  ; line 1
  37: NEWSTR(r3, r0, r4)  ; line 1
  38: MOVE(r1, r3, r0)  ; line 1
  39: CLOSURE(r3, r0, r1)  ; line 1
  40: MOVE(r2, r3, r0)  ; line 1
  41: SEND(r3, r0, r6)  ; line 1
  42: MOVE(r0, r3, r0)  ; line 1
  43: HALT(r0, r0, r0)  ; line 1
block 0:
   0: BLOCKRET(r0, r0, r0)  ; line 1
)gold"},
    {"grammar",
     R"st(g := Grammar from: 'r = a'. Grammar findAll: g in: 'text'. Grammar from: 'x' parser: 'peg')st",
     R"gold(
main:
   0: NEWSTR(r0, r0, r0)  ; line 1
   1: GRAMMARFROM(r1, r0, r0)  ; line 1
   2: NEWSTR(r0, r0, r1)  ; line 1
   3: GRAMMARFIND(r2, r1, r0)  ; line 1
   4: NEWSTR(r0, r0, r2)  ; line 1
   5: NEWSTR(r2, r0, r3)  ; line 1
   6: GRAMMARFROM(r3, r0, r0)  ; line 1
   7: MOVE(r5, r3, r0)  ; line 1
   8: MOVE(r6, r2, r0)  ; line 1
   9: PRIMITIVE(r4, r237, r1)  ; line 1
  10: MOVE(r0, r4, r0)  ; line 1
  11: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"primitive_pragma",
     R"st(Object subclass: #Q instanceVariableNames: ''.
Q >> at: i put: v <primitive: 61> ^ self error: 'failed' !
Q new)st",
     R"gold(
main:
   0: LOADCLASS(r0, r0, r52)  ; line 3
   1: SEND(r1, r0, r0)  ; line 3
   2: MOVE(r0, r1, r0)  ; line 3
   3: HALT(r0, r0, r0)  ; line 3
method at:put::
   0: LOADSELF(r3, r0, r0)  ; line 0
   1: MOVE(r4, r0, r0)  ; line 0
   2: MOVE(r5, r1, r0)  ; line 0
   3: PRIMITIVE(r2, r61, r130)  ; line 0
   4: RETURN(r2, r0, r0)  ; line 0
   5: LOADSELF(r7, r0, r0)  ; line 2
   6: NEWSTR(r8, r0, r0)  ; line 2
   7: SEND(r6, r7, r0)  ; line 2
   8: RETURN(r6, r0, r0)  ; line 2
   9: RETURN(r6, r0, r0)  ; line 2
)gold"},
    {"non_local_return",
     R"st(Object subclass: #F instanceVariableNames: ''.
F >> find: x in: coll coll do: [:e | e = x ifTrue: [^ e]]. ^ nil !
F new find: 2 in: #(1 2 3))st",
     R"gold(
main:
   0: LOADCLASS(r0, r0, r52)  ; line 3
   1: SEND(r1, r0, r0)  ; line 3
   2: MOVE(r2, r1, r0)  ; line 3
   3: LOADI(r3, r0, r2)  ; line 3
   4: NEWARR(r1, r3, r1)  ; line 3
   5: LOADI(r0, r0, r1)  ; line 3
   6: LOADI(r5, r0, r1)  ; line 3
   7: ARRPUT(r1, r5, r0)  ; line 3
   8: LOADI(r0, r0, r2)  ; line 3
   9: LOADI(r5, r0, r2)  ; line 3
  10: ARRPUT(r1, r5, r0)  ; line 3
  11: LOADI(r0, r0, r3)  ; line 3
  12: LOADI(r5, r0, r3)  ; line 3
  13: ARRPUT(r1, r5, r0)  ; line 3
  14: MOVE(r4, r1, r0)  ; line 3
  15: SEND(r1, r2, r1)  ; line 3
  16: MOVE(r0, r1, r0)  ; line 3
  17: HALT(r0, r0, r0)  ; line 3
block 0:
   0: GETUPVAL(r1, r0, r0)  ; line 2
   1: EQ(r2, r0, r1)  ; line 2
   2: LOADNIL(r1, r0, r0)  ; line 2
   3: JUMPIFNOT(r0, r2, r3)  ; line 2
   4: RETURN(r0, r0, r0)  ; line 2
   5: MOVE(r1, r0, r0)  ; line 2
   6: BLOCKRET(r1, r0, r0)  ; line 2
method find:in::
   0: MOVE(r2, r1, r0)  ; line 2
   1: GETCLASS(r4, r2, r0)  ; line 2
   2: LOADCLASS(r5, r0, r4)  ; line 2
   3: EQ(r6, r5, r4)  ; line 2
   4: JUMPIFNOT(r0, r6, r13)  ; line 2
   5: ARRSIZE(r4, r2, r0)  ; line 2
   6: LOADI(r5, r0, r0)  ; line 2
   7: LT(r6, r5, r4)  ; line 2
   8: JUMPIFNOT(r0, r6, r8)  ; line 2
   9: ADDI(r7, r5, r1)  ; line 2
  10: ARRGET(r3, r2, r7)  ; line 2
  11: EQ(r7, r3, r0)  ; line 2
  12: JUMPIFNOT(r0, r7, r2)  ; line 2
  13: RETURN(r3, r0, r0)  ; line 2
  14: ADDI(r5, r5, r1)  ; line 2
  15: JUMP(r255, r255, r248)  ; line 2
  16: JUMP(r0, r0, r6)  ; line 2
  17: MOVE(r4, r2, r0)  ; line 2
  18: NEWUPVAL(r7, r0, r1)  ; line 2
  19: CLOSURE(r6, r0, r1)  ; line 2
  20: MOVE(r5, r6, r0)  ; line 2
  21: SEND(r3, r4, r0)  ; line 2
  22: LOADNIL(r2, r0, r0)  ; line 2
  23: RETURN(r2, r0, r0)  ; line 2
  24: RETURN(r2, r0, r0)  ; line 2
)gold"},
};

}  // namespace morlix::testing_support
