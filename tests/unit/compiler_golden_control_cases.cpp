// Golden bytecode listings of the inlined control forms: conditionals, and:/or:,
// loops, handlers and ensure blocks.
#include "compiler_golden.hpp"

namespace morlix::testing_support {

// The listings start after the raw string's first line feed.
const std::vector<GoldenCase> kControlGoldens = {
    {"and_or",
     R"st(x := 3. y := nil. {x and: [y]. y or: [x]. false or: 7. true and: 7})st",
     R"gold(
main:
   0: LOADI(r0, r0, r3)  ; line 1
   1: LOADNIL(r1, r0, r0)  ; line 1
   2: NEWARR(r2, r4, r1)  ; line 1
   3: JUMPIFNOT(r0, r0, r3)  ; line 1
   4: MOVE(r3, r1, r0)  ; line 1
   5: JUMP(r0, r0, r2)  ; line 1
   6: LOADFALSE(r3, r0, r0)  ; line 1
   7: LOADI(r4, r0, r1)  ; line 1
   8: ARRPUT(r2, r4, r3)  ; line 1
   9: JUMPIF(r0, r1, r3)  ; line 1
  10: MOVE(r3, r0, r0)  ; line 1
  11: JUMP(r0, r0, r2)  ; line 1
  12: LOADTRUE(r3, r0, r0)  ; line 1
  13: LOADI(r4, r0, r2)  ; line 1
  14: ARRPUT(r2, r4, r3)  ; line 1
  15: LOADFALSE(r3, r0, r0)  ; line 1
  16: JUMPIF(r0, r3, r3)  ; line 1
  17: LOADI(r4, r0, r7)  ; line 1
  18: JUMP(r0, r0, r2)  ; line 1
  19: LOADTRUE(r4, r0, r0)  ; line 1
  20: LOADI(r3, r0, r3)  ; line 1
  21: ARRPUT(r2, r3, r4)  ; line 1
  22: LOADTRUE(r3, r0, r0)  ; line 1
  23: JUMPIFNOT(r0, r3, r3)  ; line 1
  24: LOADI(r4, r0, r7)  ; line 1
  25: JUMP(r0, r0, r2)  ; line 1
  26: LOADFALSE(r4, r0, r0)  ; line 1
  27: LOADI(r3, r0, r4)  ; line 1
  28: ARRPUT(r2, r3, r4)  ; line 1
  29: MOVE(r0, r2, r0)  ; line 1
  30: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"if_true_false",
     R"st(x := 3. {x > 2 ifTrue: [1]. x > 2 ifFalse: [2]. x > 2 ifTrue: [1] ifFalse: [2]. false ifTrue: [1]. nil ifFalse: [1]})st",
     R"gold(
main:
   0: LOADI(r0, r0, r3)  ; line 1
   1: NEWARR(r1, r5, r1)  ; line 1
   2: LOADI(r2, r0, r2)  ; line 1
   3: GT(r3, r0, r2)  ; line 1
   4: LOADNIL(r2, r0, r0)  ; line 1
   5: JUMPIFNOT(r0, r3, r2)  ; line 1
   6: LOADI(r2, r0, r1)  ; line 1
   7: LOADI(r3, r0, r1)  ; line 1
   8: ARRPUT(r1, r3, r2)  ; line 1
   9: LOADI(r2, r0, r2)  ; line 1
  10: GT(r3, r0, r2)  ; line 1
  11: LOADNIL(r2, r0, r0)  ; line 1
  12: JUMPIF(r0, r3, r2)  ; line 1
  13: LOADI(r2, r0, r2)  ; line 1
  14: LOADI(r3, r0, r2)  ; line 1
  15: ARRPUT(r1, r3, r2)  ; line 1
  16: LOADI(r2, r0, r2)  ; line 1
  17: GT(r3, r0, r2)  ; line 1
  18: JUMPIFNOT(r0, r3, r3)  ; line 1
  19: LOADI(r2, r0, r1)  ; line 1
  20: JUMP(r0, r0, r2)  ; line 1
  21: LOADI(r2, r0, r2)  ; line 1
  22: LOADI(r3, r0, r3)  ; line 1
  23: ARRPUT(r1, r3, r2)  ; line 1
  24: LOADFALSE(r2, r0, r0)  ; line 1
  25: LOADNIL(r3, r0, r0)  ; line 1
  26: JUMPIFNOT(r0, r2, r2)  ; line 1
  27: LOADI(r3, r0, r1)  ; line 1
  28: LOADI(r2, r0, r4)  ; line 1
  29: ARRPUT(r1, r2, r3)  ; line 1
  30: LOADNIL(r2, r0, r0)  ; line 1
  31: LOADNIL(r3, r0, r0)  ; line 1
  32: JUMPIF(r0, r2, r2)  ; line 1
  33: LOADI(r3, r0, r1)  ; line 1
  34: LOADI(r2, r0, r5)  ; line 1
  35: ARRPUT(r1, r2, r3)  ; line 1
  36: MOVE(r0, r1, r0)  ; line 1
  37: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"if_nil_forms",
     R"st(x := nil. {x ifNil: [0]. x ifNotNil: [:v | v + 1]. x ifNil: [1] ifNotNil: [:v | v * 2]. x ifNotNil: [:v | v]})st",
     R"gold(
main:
   0: LOADNIL(r0, r0, r0)  ; line 1
   1: NEWARR(r1, r4, r1)  ; line 1
   2: MOVE(r2, r0, r0)  ; line 1
   3: LOADNIL(r3, r0, r0)  ; line 1
   4: EQ(r4, r3, r0)  ; line 1
   5: JUMPIFNOT(r0, r4, r2)  ; line 1
   6: LOADI(r2, r0, r0)  ; line 1
   7: LOADI(r3, r0, r1)  ; line 1
   8: ARRPUT(r1, r3, r2)  ; line 1
   9: MOVE(r2, r0, r0)  ; line 1
  10: LOADNIL(r4, r0, r0)  ; line 1
  11: EQ(r5, r4, r0)  ; line 1
  12: JUMPIF(r0, r5, r3)  ; line 1
  13: MOVE(r3, r0, r0)  ; line 1
  14: ADDI(r2, r3, r1)  ; line 1
  15: LOADI(r3, r0, r2)  ; line 1
  16: ARRPUT(r1, r3, r2)  ; line 1
  17: LOADNIL(r4, r0, r0)  ; line 1
  18: EQ(r5, r4, r0)  ; line 1
  19: JUMPIFNOT(r0, r5, r3)  ; line 1
  20: LOADI(r2, r0, r1)  ; line 1
  21: JUMP(r0, r0, r4)  ; line 1
  22: MOVE(r3, r0, r0)  ; line 1
  23: LOADI(r4, r0, r2)  ; line 1
  24: MUL(r2, r3, r4)  ; line 1
  25: LOADI(r3, r0, r3)  ; line 1
  26: ARRPUT(r1, r3, r2)  ; line 1
  27: MOVE(r2, r0, r0)  ; line 1
  28: LOADNIL(r4, r0, r0)  ; line 1
  29: EQ(r5, r4, r0)  ; line 1
  30: JUMPIF(r0, r5, r3)  ; line 1
  31: MOVE(r3, r0, r0)  ; line 1
  32: MOVE(r2, r3, r0)  ; line 1
  33: LOADI(r3, r0, r4)  ; line 1
  34: ARRPUT(r1, r3, r2)  ; line 1
  35: MOVE(r0, r1, r0)  ; line 1
  36: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"if_temps_and_capture",
     R"st(| n blocks | n := 1. blocks := OrderedCollection new. n > 0 ifTrue: [| t | t := n. blocks add: [t + n]]. blocks)st",
     R"gold(
main:
   0: LOADNIL(r0, r0, r0)  ; line 0
   1: NEWUPVAL(r1, r0, r0)  ; line 0
   2: ADDUPVAL(r1, r0, r0)  ; line 0
   3: LOADNIL(r1, r0, r0)  ; line 0
   4: LOADI(r2, r0, r1)  ; line 1
   5: SETUPVAL(r0, r2, r0)  ; line 1
   6: LOADCLASS(r2, r0, r13)  ; line 1
   7: SEND(r3, r2, r0)  ; line 1
   8: MOVE(r1, r3, r0)  ; line 1
   9: GETUPVAL(r2, r0, r0)  ; line 1
  10: LOADI(r3, r0, r0)  ; line 1
  11: GT(r4, r2, r3)  ; line 1
  12: JUMPIFNOT(r0, r4, r10)  ; line 1
  13: LOADNIL(r2, r0, r0)  ; line 1
  14: GETUPVAL(r3, r0, r0)  ; line 1
  15: MOVE(r2, r3, r0)  ; line 1
  16: MOVE(r3, r1, r0)  ; line 1
  17: NEWUPVAL(r6, r2, r1)  ; line 1
  18: GETUPVALREF(r7, r0, r0)  ; line 1
  19: CLOSURE(r5, r0, r1)  ; line 1
  20: MOVE(r4, r5, r0)  ; line 1
  21: SEND(r5, r3, r1)  ; line 1
  22: MOVE(r0, r1, r0)  ; line 1
  23: HALT(r0, r0, r0)  ; line 1
block 0:
   0: GETUPVAL(r0, r0, r0)  ; line 1
   1: GETUPVAL(r1, r0, r1)  ; line 1
   2: ADD(r2, r0, r1)  ; line 1
   3: BLOCKRET(r2, r0, r0)  ; line 1
)gold"},
    {"while_loops",
     R"st(i := 0. [i < 3] whileTrue: [i := i + 1. i * 10]. [i >= 6] whileFalse: [i := i + 1]. [i := i - 1. i > 0] whileTrue. i)st",
     R"gold(
main:
   0: LOADI(r0, r0, r0)  ; line 1
   1: LOADI(r1, r0, r10)  ; line 1
   2: LOADNIL(r2, r0, r0)  ; line 1
   3: LTI(r3, r0, r3)  ; line 1
   4: JUMPIFNOT(r0, r3, r4)  ; line 1
   5: ADDI(r0, r0, r1)  ; line 1
   6: MUL(r2, r0, r1)  ; line 1
   7: JUMP(r255, r255, r252)  ; line 1
   8: LOADNIL(r1, r0, r0)  ; line 1
   9: GEI(r2, r0, r6)  ; line 1
  10: JUMPIF(r0, r2, r4)  ; line 1
  11: ADDI(r0, r0, r1)  ; line 1
  12: MOVE(r1, r0, r0)  ; line 1
  13: JUMP(r255, r255, r252)  ; line 1
  14: LOADI(r1, r0, r0)  ; line 1
  15: LOADNIL(r2, r0, r0)  ; line 1
  16: SUBI(r3, r0, r1)  ; line 1
  17: MOVE(r0, r3, r0)  ; line 1
  18: GT(r3, r0, r1)  ; line 1
  19: JUMPIFNOT(r0, r3, r2)  ; line 1
  20: JUMP(r255, r255, r252)  ; line 1
  21: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"while_body_temps",
     R"st(i := 0. blocks := OrderedCollection new. [i < 3] whileTrue: [| t | t printNl. t := i. blocks add: [t]. i := i + 1]. blocks)st",
     R"gold(
main:
   0: LOADI(r0, r0, r0)  ; line 1
   1: LOADCLASS(r1, r0, r13)  ; line 1
   2: SEND(r2, r1, r0)  ; line 1
   3: LOADNIL(r3, r0, r0)  ; line 1
   4: LTI(r4, r0, r3)  ; line 1
   5: JUMPIFNOT(r0, r4, r13)  ; line 1
   6: LOADNIL(r1, r0, r0)  ; line 1
   7: SEND(r4, r1, r1)  ; line 1
   8: MOVE(r1, r0, r0)  ; line 1
   9: MOVE(r3, r1, r0)  ; line 1
  10: MOVE(r4, r2, r0)  ; line 1
  11: NEWUPVAL(r7, r1, r1)  ; line 1
  12: CLOSURE(r6, r0, r1)  ; line 1
  13: MOVE(r5, r6, r0)  ; line 1
  14: SEND(r6, r4, r2)  ; line 1
  15: ADDI(r0, r0, r1)  ; line 1
  16: MOVE(r3, r0, r0)  ; line 1
  17: JUMP(r255, r255, r243)  ; line 1
  18: MOVE(r0, r2, r0)  ; line 1
  19: HALT(r0, r0, r0)  ; line 1
block 0:
   0: GETUPVAL(r0, r0, r0)  ; line 1
   1: BLOCKRET(r0, r0, r0)  ; line 1
)gold"},
    {"to_do_forms",
     R"st(s := 0. 1 to: 3 do: [:k | s := s + k]. 10 to: 1 by: -2 do: [:k | s := s + k]. 10 to: 1 by: 0 - 2 do: [:k | s := s + k]. 3 timesRepeat: [s := s + 1]. n := 1. n to: 3 do: [:k | s := s + k]. n)st",
     R"gold(
main:
   0: LOADI(r0, r0, r0)  ; line 1
   1: LOADI(r1, r0, r1)  ; line 1
   2: LOADI(r2, r0, r3)  ; line 1
   3: MOVE(r3, r2, r0)  ; line 1
   4: JUMP(r0, r0, r3)  ; line 1
   5: ADD(r0, r0, r1)  ; line 1
   6: ADDI(r1, r1, r1)  ; line 1
   7: LE(r2, r1, r3)  ; line 1
   8: JUMPIFNOT(r0, r2, r2)  ; line 1
   9: JUMP(r255, r255, r252)  ; line 1
  10: LOADNIL(r2, r0, r0)  ; line 1
  11: LOADI(r1, r0, r10)  ; line 1
  12: LOADI(r2, r0, r1)  ; line 1
  13: LOADI(r3, r255, r254)  ; line 1
  14: MOVE(r4, r2, r0)  ; line 1
  15: MOVE(r2, r3, r0)  ; line 1
  16: JUMP(r0, r0, r3)  ; line 1
  17: ADD(r0, r0, r1)  ; line 1
  18: ADD(r1, r1, r2)  ; line 1
  19: GE(r3, r1, r4)  ; line 1
  20: JUMPIFNOT(r0, r3, r2)  ; line 1
  21: JUMP(r255, r255, r252)  ; line 1
  22: LOADNIL(r2, r0, r0)  ; line 1
  23: LOADI(r1, r0, r10)  ; line 1
  24: LOADI(r2, r0, r1)  ; line 1
  25: LOADI(r3, r0, r0)  ; line 1
  26: SUBI(r4, r3, r2)  ; line 1
  27: MOVE(r3, r2, r0)  ; line 1
  28: MOVE(r2, r4, r0)  ; line 1
  29: LTI(r4, r2, r0)  ; line 1
  30: JUMPIF(r0, r4, r5)  ; line 1
  31: LOADI(r5, r0, r0)  ; line 1
  32: GT(r5, r2, r5)  ; line 1
  33: JUMPIF(r0, r5, r2)  ; line 1
  34: EXTENDED(r52, r6, r0)  ; line 1
  35: JUMP(r0, r0, r3)  ; line 1
  36: ADD(r0, r0, r1)  ; line 1
  37: ADD(r1, r1, r2)  ; line 1
  38: JUMPIF(r0, r4, r4)  ; line 1
  39: LE(r5, r1, r3)  ; line 1
  40: JUMPIFNOT(r0, r5, r5)  ; line 1
  41: JUMP(r255, r255, r251)  ; line 1
  42: GE(r5, r1, r3)  ; line 1
  43: JUMPIFNOT(r0, r5, r2)  ; line 1
  44: JUMP(r255, r255, r248)  ; line 1
  45: LOADNIL(r2, r0, r0)  ; line 1
  46: LOADI(r1, r0, r3)  ; line 1
  47: LOADI(r2, r0, r0)  ; line 1
  48: LT(r3, r2, r1)  ; line 1
  49: JUMPIFNOT(r0, r3, r4)  ; line 1
  50: ADDI(r0, r0, r1)  ; line 1
  51: ADDI(r2, r2, r1)  ; line 1
  52: JUMP(r255, r255, r252)  ; line 1
  53: LOADNIL(r1, r0, r0)  ; line 1
  54: LOADI(r1, r0, r1)  ; line 1
  55: MOVE(r2, r1, r0)  ; line 1
  56: LOADI(r3, r0, r3)  ; line 1
  57: MOVE(r4, r3, r0)  ; line 1
  58: JUMP(r0, r0, r3)  ; line 1
  59: ADD(r0, r0, r2)  ; line 1
  60: ADDI(r2, r2, r1)  ; line 1
  61: LE(r3, r2, r4)  ; line 1
  62: JUMPIFNOT(r0, r3, r2)  ; line 1
  63: JUMP(r255, r255, r252)  ; line 1
  64: LOADNIL(r3, r0, r0)  ; line 1
  65: MOVE(r0, r1, r0)  ; line 1
  66: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"nested_loops",
     R"st(t := 0. 1 to: 3 do: [:i | 1 to: i do: [:j | t := t + (i * j)]]. [t > 0] whileTrue: [t := t - 5]. t)st",
     R"gold(
main:
   0: LOADI(r0, r0, r0)  ; line 1
   1: LOADI(r1, r0, r1)  ; line 1
   2: LOADI(r2, r0, r3)  ; line 1
   3: MOVE(r3, r2, r0)  ; line 1
   4: JUMP(r0, r0, r12)  ; line 1
   5: LOADI(r4, r0, r1)  ; line 1
   6: MOVE(r5, r1, r0)  ; line 1
   7: JUMP(r0, r0, r4)  ; line 1
   8: MUL(r7, r1, r4)  ; line 1
   9: ADD(r0, r0, r7)  ; line 1
  10: ADDI(r4, r4, r1)  ; line 1
  11: LE(r6, r4, r5)  ; line 1
  12: JUMPIFNOT(r0, r6, r2)  ; line 1
  13: JUMP(r255, r255, r251)  ; line 1
  14: LOADNIL(r5, r0, r0)  ; line 1
  15: ADDI(r1, r1, r1)  ; line 1
  16: LE(r2, r1, r3)  ; line 1
  17: JUMPIFNOT(r0, r2, r2)  ; line 1
  18: JUMP(r255, r255, r243)  ; line 1
  19: LOADNIL(r2, r0, r0)  ; line 1
  20: LOADI(r1, r0, r0)  ; line 1
  21: LOADNIL(r2, r0, r0)  ; line 1
  22: GT(r3, r0, r1)  ; line 1
  23: JUMPIFNOT(r0, r3, r5)  ; line 1
  24: SUBI(r3, r0, r5)  ; line 1
  25: MOVE(r0, r3, r0)  ; line 1
  26: MOVE(r2, r0, r0)  ; line 1
  27: JUMP(r255, r255, r251)  ; line 1
  28: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"loop_closures_get_a_cell_per_iteration",
     R"st(blocks := OrderedCollection new. 1 to: 3 do: [:i | blocks add: [i]]. 1 to: 2 do: [:i | | k | k := i. blocks add: [k]. k := 0]. blocks)st",
     R"gold(
main:
   0: NEWUPVAL(r0, r4, r0)  ; line 1
   1: ADDUPVAL(r0, r0, r0)  ; line 1
   2: LOADNIL(r4, r0, r0)  ; line 1
   3: LOADCLASS(r0, r0, r13)  ; line 1
   4: SEND(r1, r0, r0)  ; line 1
   5: LOADI(r0, r0, r1)  ; line 1
   6: LOADI(r2, r0, r3)  ; line 1
   7: MOVE(r3, r2, r0)  ; line 1
   8: JUMP(r0, r0, r7)  ; line 1
   9: MOVE(r4, r1, r0)  ; line 1
  10: NEWUPVAL(r7, r0, r1)  ; line 1
  11: CLOSURE(r6, r0, r1)  ; line 1
  12: MOVE(r5, r6, r0)  ; line 1
  13: SEND(r6, r4, r1)  ; line 1
  14: ADDI(r0, r0, r1)  ; line 1
  15: LE(r2, r0, r3)  ; line 1
  16: JUMPIFNOT(r0, r2, r2)  ; line 1
  17: JUMP(r255, r255, r248)  ; line 1
  18: LOADNIL(r2, r0, r0)  ; line 1
  19: LOADI(r0, r0, r1)  ; line 1
  20: LOADI(r2, r0, r2)  ; line 1
  21: MOVE(r3, r2, r0)  ; line 1
  22: JUMP(r0, r0, r12)  ; line 1
  23: LOADNIL(r4, r0, r0)  ; line 1
  24: MOVE(r4, r0, r0)  ; line 1
  25: MOVE(r5, r1, r0)  ; line 1
  26: GETUPVALREF(r8, r0, r0)  ; line 1
  27: CLOSURE(r7, r0, r2)  ; line 1
  28: MOVE(r6, r7, r0)  ; line 1
  29: SEND(r7, r5, r1)  ; line 1
  30: LOADI(r5, r0, r0)  ; line 1
  31: SETUPVAL(r0, r5, r0)  ; line 1
  32: RENEWUPVAL(r0, r4, r0)  ; line 1
  33: ADDI(r0, r0, r1)  ; line 1
  34: LE(r2, r0, r3)  ; line 1
  35: JUMPIFNOT(r0, r2, r2)  ; line 1
  36: JUMP(r255, r255, r243)  ; line 1
  37: LOADNIL(r3, r0, r0)  ; line 1
  38: MOVE(r0, r1, r0)  ; line 1
  39: HALT(r0, r0, r0)  ; line 1
block 0:
   0: GETUPVAL(r0, r0, r0)  ; line 1
   1: BLOCKRET(r0, r0, r0)  ; line 1
block 1:
   0: GETUPVAL(r0, r0, r0)  ; line 1
   1: BLOCKRET(r0, r0, r0)  ; line 1
)gold"},
    {"non_literal_control_args",
     R"st(c := true. b := [3]. c ifTrue: b. c ifTrue: 'a' ifFalse: 'b'. b whileFalse: [c := false]. 3 timesRepeat: b. 1 to: 3 do: b. [:x | x] whileTrue: [1])st",
     R"gold(
main:
   0: LOADTRUE(r0, r0, r0)  ; line 1
   1: CLOSURE(r1, r0, r1)  ; line 1
   2: LOADNIL(r2, r0, r0)  ; line 1
   3: JUMPIFNOT(r0, r0, r8)  ; line 1
   4: GETCLASS(r3, r1, r0)  ; line 1
   5: LOADCLASS(r4, r0, r6)  ; line 1
   6: EQ(r3, r4, r3)  ; line 1
   7: JUMPIFNOT(r0, r3, r3)  ; line 1
   8: CALLVALUE(r2, r1, r0)  ; line 1
   9: JUMP(r0, r0, r2)  ; line 1
  10: MOVE(r2, r1, r0)  ; line 1
  11: NEWSTR(r3, r0, r0)  ; line 1
  12: NEWSTR(r4, r0, r1)  ; line 1
  13: JUMPIFNOT(r0, r0, r3)  ; line 1
  14: MOVE(r2, r3, r0)  ; line 1
  15: JUMP(r0, r0, r1)  ; line 1
  16: LOADNIL(r2, r0, r0)  ; line 1
  17: CALLVALUE(r3, r1, r0)  ; line 1
  18: JUMPIF(r0, r3, r4)  ; line 1
  19: LOADFALSE(r0, r0, r0)  ; line 1
  20: MOVE(r2, r0, r0)  ; line 1
  21: JUMP(r255, r255, r252)  ; line 1
  22: LOADI(r2, r0, r3)  ; line 1
  23: LOADI(r3, r0, r0)  ; line 1
  24: LT(r4, r3, r2)  ; line 1
  25: JUMPIFNOT(r0, r4, r10)  ; line 1
  26: GETCLASS(r6, r1, r0)  ; line 1
  27: LOADCLASS(r7, r0, r6)  ; line 1
  28: EQ(r6, r7, r6)  ; line 1
  29: JUMPIFNOT(r0, r6, r3)  ; line 1
  30: CALLVALUE(r5, r1, r0)  ; line 1
  31: JUMP(r0, r0, r2)  ; line 1
  32: MOVE(r5, r1, r0)  ; line 1
  33: ADDI(r3, r3, r1)  ; line 1
  34: JUMP(r255, r255, r246)  ; line 1
  35: LOADNIL(r2, r0, r0)  ; line 1
  36: LOADI(r2, r0, r1)  ; line 1
  37: LOADI(r3, r0, r3)  ; line 1
  38: MOVE(r4, r3, r0)  ; line 1
  39: MOVE(r3, r2, r0)  ; line 1
  40: JUMP(r0, r0, r5)  ; line 1
  41: MOVE(r6, r1, r0)  ; line 1
  42: MOVE(r7, r3, r0)  ; line 1
  43: SEND(r8, r6, r1)  ; line 1
  44: ADDI(r3, r3, r1)  ; line 1
  45: LE(r5, r3, r4)  ; line 1
  46: JUMPIFNOT(r0, r5, r2)  ; line 1
  47: JUMP(r255, r255, r250)  ; line 1
  48: LOADNIL(r2, r0, r0)  ; line 1
  49: CLOSURE(r2, r0, r2)  ; line 1
  50: LOADNIL(r3, r0, r0)  ; line 1
  51: CALLVALUE(r4, r2, r0)  ; line 1
  52: JUMPIFNOT(r0, r4, r3)  ; line 1
  53: LOADI(r3, r0, r1)  ; line 1
  54: JUMP(r255, r255, r253)  ; line 1
  55: MOVE(r0, r3, r0)  ; line 1
  56: HALT(r0, r0, r0)  ; line 1
block 0:
   0: LOADI(r0, r0, r3)  ; line 1
   1: BLOCKRET(r0, r0, r0)  ; line 1
block 1:
   0: BLOCKRET(r0, r0, r0)  ; line 1
)gold"},
    {"handlers",
     R"st(r := [1/0] on: ZeroDivide do: [:e | 0]. [2] on: Exception do: [:e | 1]. [3] on: Object do: [:e | 1]. [4] on: Error, ZeroDivide do: [:e | 1]. [5] on: NoSuchName do: [:e | 1]. [6] ensure: [7])st",
     R"gold(
main:
   0: CLOSURE(r0, r0, r1)  ; line 1
   1: CLOSURE(r1, r0, r2)  ; line 1
   2: PUSHHANDLER(r2, r0, r1)  ; line 1
   3: SETHANDLERCLASS(r0, r0, r45)  ; line 1
   4: CALLBLOCK(r2, r0, r0)  ; line 1
   5: POPHANDLER(r0, r0, r0)  ; line 1
   6: CLOSURE(r3, r0, r3)  ; line 1
   7: CLOSURE(r4, r0, r4)  ; line 1
   8: PUSHHANDLER(r1, r3, r4)  ; line 1
   9: CALLBLOCK(r1, r3, r0)  ; line 1
  10: POPHANDLER(r0, r0, r0)  ; line 1
  11: CLOSURE(r3, r0, r5)  ; line 1
  12: CLOSURE(r4, r0, r6)  ; line 1
  13: PUSHHANDLER(r1, r3, r4)  ; line 1
  14: CALLBLOCK(r1, r3, r0)  ; line 1
  15: POPHANDLER(r0, r0, r0)  ; line 1
  16: CLOSURE(r3, r0, r7)  ; line 1
  17: LOADCLASS(r1, r0, r44)  ; line 1
  18: MOVE(r4, r1, r0)  ; line 1
  19: LOADCLASS(r1, r0, r45)  ; line 1
  20: MOVE(r5, r1, r0)  ; line 1
  21: SEND(r0, r4, r0)  ; line 1
  22: CLOSURE(r4, r0, r8)  ; line 1
  23: PUSHHANDLER(r1, r3, r4)  ; line 1
  24: SETHANDLERVALUE(r0, r0, r0)  ; line 1
  25: CALLBLOCK(r1, r3, r0)  ; line 1
  26: POPHANDLER(r0, r0, r0)  ; line 1
  27: CLOSURE(r3, r0, r9)  ; line 1
  28: CLOSURE(r4, r0, r10)  ; line 1
  29: PUSHHANDLER(r1, r3, r4)  ; line 1
  30: SETHANDLERCLASS(r0, r0, r43)  ; line 1
  31: CALLBLOCK(r1, r3, r0)  ; line 1
  32: POPHANDLER(r0, r0, r0)  ; line 1
  33: CLOSURE(r3, r0, r11)  ; line 1
  34: CLOSURE(r4, r0, r12)  ; line 1
  35: PUSHENSURE(r0, r4, r0)  ; line 1
  36: CALLBLOCK(r1, r3, r0)  ; line 1
  37: POPENSURE(r4, r0, r0)  ; line 1
  38: MOVE(r0, r1, r0)  ; line 1
  39: HALT(r0, r0, r0)  ; line 1
block 0:
   0: LOADI(r0, r0, r1)  ; line 1
   1: LOADI(r1, r0, r0)  ; line 1
   2: DIV(r2, r0, r1)  ; line 1
   3: BLOCKRET(r2, r0, r0)  ; line 1
block 1:
   0: LOADI(r1, r0, r0)  ; line 1
   1: BLOCKRET(r1, r0, r0)  ; line 1
block 2:
   0: LOADI(r0, r0, r2)  ; line 1
   1: BLOCKRET(r0, r0, r0)  ; line 1
block 3:
   0: LOADI(r1, r0, r1)  ; line 1
   1: BLOCKRET(r1, r0, r0)  ; line 1
block 4:
   0: LOADI(r0, r0, r3)  ; line 1
   1: BLOCKRET(r0, r0, r0)  ; line 1
block 5:
   0: LOADI(r1, r0, r1)  ; line 1
   1: BLOCKRET(r1, r0, r0)  ; line 1
block 6:
   0: LOADI(r0, r0, r4)  ; line 1
   1: BLOCKRET(r0, r0, r0)  ; line 1
block 7:
   0: LOADI(r1, r0, r1)  ; line 1
   1: BLOCKRET(r1, r0, r0)  ; line 1
block 8:
   0: LOADI(r0, r0, r5)  ; line 1
   1: BLOCKRET(r0, r0, r0)  ; line 1
block 9:
   0: LOADI(r1, r0, r1)  ; line 1
   1: BLOCKRET(r1, r0, r0)  ; line 1
block 10:
   0: LOADI(r0, r0, r6)  ; line 1
   1: BLOCKRET(r0, r0, r0)  ; line 1
block 11:
   0: LOADI(r0, r0, r7)  ; line 1
   1: BLOCKRET(r0, r0, r0)  ; line 1
)gold"},
    {"handlers_in_loop",
     R"st(t := 0. 1 to: 3 do: [:i | t := t + ([i / (i - 2)] on: ZeroDivide do: [:e | 100])]. [t := t + 1] ensure: [t printNl]. t)st",
     R"gold(
main:
   0: NEWUPVAL(r0, r0, r0)  ; line 1
   1: ADDUPVAL(r0, r0, r0)  ; line 1
   2: LOADI(r0, r0, r0)  ; line 1
   3: LOADI(r1, r0, r1)  ; line 1
   4: LOADI(r2, r0, r3)  ; line 1
   5: MOVE(r3, r2, r0)  ; line 1
   6: JUMP(r0, r0, r10)  ; line 1
   7: NEWUPVAL(r5, r1, r1)  ; line 1
   8: CLOSURE(r4, r0, r1)  ; line 1
   9: CLOSURE(r5, r0, r2)  ; line 1
  10: PUSHHANDLER(r6, r4, r5)  ; line 1
  11: SETHANDLERCLASS(r0, r0, r45)  ; line 1
  12: CALLBLOCK(r6, r4, r0)  ; line 1
  13: POPHANDLER(r0, r0, r0)  ; line 1
  14: ADD(r0, r0, r6)  ; line 1
  15: ADDI(r1, r1, r1)  ; line 1
  16: LE(r2, r1, r3)  ; line 1
  17: JUMPIFNOT(r0, r2, r2)  ; line 1
  18: JUMP(r255, r255, r245)  ; line 1
  19: LOADNIL(r2, r0, r0)  ; line 1
  20: GETUPVALREF(r2, r0, r0)  ; line 1
  21: CLOSURE(r1, r0, r3)  ; line 1
  22: GETUPVALREF(r3, r0, r0)  ; line 1
  23: CLOSURE(r2, r0, r4)  ; line 1
  24: PUSHENSURE(r0, r2, r0)  ; line 1
  25: CALLBLOCK(r3, r1, r0)  ; line 1
  26: POPENSURE(r2, r0, r0)  ; line 1
  27: GETUPVAL(r1, r0, r0)  ; line 1
  28: MOVE(r0, r1, r0)  ; line 1
  29: HALT(r0, r0, r0)  ; line 1
block 0:
   0: GETUPVAL(r0, r0, r0)  ; line 1
   1: GETUPVAL(r1, r0, r0)  ; line 1
   2: SUBI(r2, r1, r2)  ; line 1
   3: DIV(r1, r0, r2)  ; line 1
   4: BLOCKRET(r1, r0, r0)  ; line 1
block 1:
   0: LOADI(r1, r0, r100)  ; line 1
   1: BLOCKRET(r1, r0, r0)  ; line 1
block 2:
   0: GETUPVAL(r0, r0, r0)  ; line 1
   1: ADDI(r1, r0, r1)  ; line 1
   2: SETUPVAL(r0, r1, r0)  ; line 1
   3: BLOCKRET(r1, r0, r0)  ; line 1
block 3:
   0: GETUPVAL(r0, r0, r0)  ; line 1
   1: SEND(r1, r0, r0)  ; line 1
   2: BLOCKRET(r1, r0, r0)  ; line 1
)gold"},
};

}  // namespace morlix::testing_support
