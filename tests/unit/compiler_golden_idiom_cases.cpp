// Golden bytecode listings of the open-coded collection idioms.
#include "compiler_golden.hpp"

namespace morlix::testing_support {

// The listings start after the raw string's first line feed.
const std::vector<GoldenCase> kIdiomGoldens = {
    // The loop skeleton; the sum is no captured variable.
    {"do_literal_array",
     R"st(| s | s := 0. #(1 2) do: [:e | s := s + e]. s)st",
     R"gold(
main:
   0: LOADI(r0, r0, r0)  ; line 0
   1: NEWARR(r1, r2, r1)  ; line 1
   2: LOADI(r2, r0, r1)  ; line 1
   3: LOADI(r3, r0, r1)  ; line 1
   4: ARRPUT(r1, r3, r2)  ; line 1
   5: LOADI(r2, r0, r2)  ; line 1
   6: LOADI(r3, r0, r2)  ; line 1
   7: ARRPUT(r1, r3, r2)  ; line 1
   8: ARRSIZE(r2, r1, r0)  ; line 1
   9: LOADI(r3, r0, r0)  ; line 1
  10: LT(r5, r3, r2)  ; line 1
  11: JUMPIFNOT(r0, r5, r6)  ; line 1
  12: ADDI(r6, r3, r1)  ; line 1
  13: ARRGET(r4, r1, r6)  ; line 1
  14: ADD(r0, r0, r4)  ; line 1
  15: ADDI(r3, r3, r1)  ; line 1
  16: JUMP(r255, r255, r250)  ; line 1
  17: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"select_literal_array",
     R"st(#(1 2 3) select: [:e | e > 1])st",
     R"gold(
main:
   0: NEWARR(r0, r3, r1)  ; line 1
   1: LOADI(r1, r0, r1)  ; line 1
   2: LOADI(r2, r0, r1)  ; line 1
   3: ARRPUT(r0, r2, r1)  ; line 1
   4: LOADI(r1, r0, r2)  ; line 1
   5: LOADI(r2, r0, r2)  ; line 1
   6: ARRPUT(r0, r2, r1)  ; line 1
   7: LOADI(r1, r0, r3)  ; line 1
   8: LOADI(r2, r0, r3)  ; line 1
   9: ARRPUT(r0, r2, r1)  ; line 1
  10: ARRSIZE(r2, r0, r0)  ; line 1
  11: LOADI(r5, r0, r0)  ; line 1
  12: NEWARR(r1, r5, r0)  ; line 1
  13: LOADI(r3, r0, r0)  ; line 1
  14: LT(r5, r3, r2)  ; line 1
  15: JUMPIFNOT(r0, r5, r9)  ; line 1
  16: ADDI(r6, r3, r1)  ; line 1
  17: ARRGET(r4, r0, r6)  ; line 1
  18: LOADI(r6, r0, r1)  ; line 1
  19: GT(r7, r4, r6)  ; line 1
  20: JUMPIFNOT(r0, r7, r2)  ; line 1
  21: ARRADD(r1, r4, r0)  ; line 1
  22: ADDI(r3, r3, r1)  ; line 1
  23: JUMP(r255, r255, r247)  ; line 1
  24: MOVE(r0, r1, r0)  ; line 1
  25: HALT(r0, r0, r0)  ; line 1
)gold"},
    {"detect_if_none",
     R"st(#(1 2) detect: [:e | e > 5] ifNone: [0])st",
     R"gold(
main:
   0: NEWARR(r0, r2, r1)  ; line 1
   1: LOADI(r1, r0, r1)  ; line 1
   2: LOADI(r2, r0, r1)  ; line 1
   3: ARRPUT(r0, r2, r1)  ; line 1
   4: LOADI(r1, r0, r2)  ; line 1
   5: LOADI(r2, r0, r2)  ; line 1
   6: ARRPUT(r0, r2, r1)  ; line 1
   7: ARRSIZE(r2, r0, r0)  ; line 1
   8: LOADI(r3, r0, r0)  ; line 1
   9: LT(r5, r3, r2)  ; line 1
  10: JUMPIFNOT(r0, r5, r10)  ; line 1
  11: ADDI(r6, r3, r1)  ; line 1
  12: ARRGET(r4, r0, r6)  ; line 1
  13: LOADI(r6, r0, r5)  ; line 1
  14: GT(r7, r4, r6)  ; line 1
  15: JUMPIFNOT(r0, r7, r3)  ; line 1
  16: MOVE(r1, r4, r0)  ; line 1
  17: JUMP(r0, r0, r4)  ; line 1
  18: ADDI(r3, r3, r1)  ; line 1
  19: JUMP(r255, r255, r246)  ; line 1
  20: LOADI(r1, r0, r0)  ; line 1
  21: MOVE(r0, r1, r0)  ; line 1
  22: HALT(r0, r0, r0)  ; line 1
)gold"},
    // The class test, the loop for an Array, the send for anything else.
    {"collect_guarded",
     R"st(| a | a := #(1 2). a collect: [:e | e + 1])st",
     R"gold(
main:
   0: LOADNIL(r0, r0, r0)  ; line 0
   1: NEWARR(r1, r2, r1)  ; line 1
   2: LOADI(r2, r0, r1)  ; line 1
   3: LOADI(r3, r0, r1)  ; line 1
   4: ARRPUT(r1, r3, r2)  ; line 1
   5: LOADI(r2, r0, r2)  ; line 1
   6: LOADI(r3, r0, r2)  ; line 1
   7: ARRPUT(r1, r3, r2)  ; line 1
   8: MOVE(r0, r1, r0)  ; line 1
   9: MOVE(r1, r0, r0)  ; line 1
  10: GETCLASS(r3, r1, r0)  ; line 1
  11: LOADCLASS(r4, r0, r4)  ; line 1
  12: EQ(r5, r4, r3)  ; line 1
  13: JUMPIFNOT(r0, r5, r13)  ; line 1
  14: ARRSIZE(r4, r1, r0)  ; line 1
  15: NEWARR(r3, r4, r0)  ; line 1
  16: LOADI(r5, r0, r0)  ; line 1
  17: LT(r6, r5, r4)  ; line 1
  18: JUMPIFNOT(r0, r6, r7)  ; line 1
  19: ADDI(r7, r5, r1)  ; line 1
  20: ARRGET(r2, r1, r7)  ; line 1
  21: ADDI(r8, r2, r1)  ; line 1
  22: ARRPUT(r3, r7, r8)  ; line 1
  23: ADDI(r5, r5, r1)  ; line 1
  24: JUMP(r255, r255, r249)  ; line 1
  25: JUMP(r0, r0, r6)  ; line 1
  26: MOVE(r4, r1, r0)  ; line 1
  27: CLOSURE(r6, r0, r1)  ; line 1
  28: MOVE(r5, r6, r0)  ; line 1
  29: SEND(r2, r4, r0)  ; line 1
  30: MOVE(r3, r2, r0)  ; line 1
  31: MOVE(r0, r3, r0)  ; line 1
  32: HALT(r0, r0, r0)  ; line 1
block 0:
   0: ADDI(r1, r0, r1)  ; line 1
   1: BLOCKRET(r1, r0, r0)  ; line 1
)gold"},
    {"any_satisfy_guarded",
     R"st(| a | a := #(1 2). a anySatisfy: [:e | e > 1])st",
     R"gold(
main:
   0: LOADNIL(r0, r0, r0)  ; line 0
   1: NEWARR(r1, r2, r1)  ; line 1
   2: LOADI(r2, r0, r1)  ; line 1
   3: LOADI(r3, r0, r1)  ; line 1
   4: ARRPUT(r1, r3, r2)  ; line 1
   5: LOADI(r2, r0, r2)  ; line 1
   6: LOADI(r3, r0, r2)  ; line 1
   7: ARRPUT(r1, r3, r2)  ; line 1
   8: MOVE(r0, r1, r0)  ; line 1
   9: MOVE(r1, r0, r0)  ; line 1
  10: GETCLASS(r3, r1, r0)  ; line 1
  11: LOADCLASS(r4, r0, r4)  ; line 1
  12: EQ(r5, r4, r3)  ; line 1
  13: JUMPIFNOT(r0, r5, r16)  ; line 1
  14: LOADFALSE(r3, r0, r0)  ; line 1
  15: ARRSIZE(r4, r1, r0)  ; line 1
  16: LOADI(r5, r0, r0)  ; line 1
  17: LT(r6, r5, r4)  ; line 1
  18: JUMPIFNOT(r0, r6, r10)  ; line 1
  19: ADDI(r7, r5, r1)  ; line 1
  20: ARRGET(r2, r1, r7)  ; line 1
  21: LOADI(r7, r0, r1)  ; line 1
  22: GT(r8, r2, r7)  ; line 1
  23: JUMPIFNOT(r0, r8, r3)  ; line 1
  24: LOADTRUE(r3, r0, r0)  ; line 1
  25: JUMP(r0, r0, r3)  ; line 1
  26: ADDI(r5, r5, r1)  ; line 1
  27: JUMP(r255, r255, r246)  ; line 1
  28: JUMP(r0, r0, r6)  ; line 1
  29: MOVE(r4, r1, r0)  ; line 1
  30: CLOSURE(r6, r0, r1)  ; line 1
  31: MOVE(r5, r6, r0)  ; line 1
  32: SEND(r2, r4, r0)  ; line 1
  33: MOVE(r3, r2, r0)  ; line 1
  34: MOVE(r0, r3, r0)  ; line 1
  35: HALT(r0, r0, r0)  ; line 1
block 0:
   0: LOADI(r1, r0, r1)  ; line 1
   1: GT(r2, r0, r1)  ; line 1
   2: BLOCKRET(r2, r0, r0)  ; line 1
)gold"},
    {"lines_do",
     R"st(| n | n := 0. LazyFileStream linesDo: 'f.txt' do: [:line | n := n + 1]. n)st",
     R"gold(
main:
   0: LOADI(r0, r0, r0)  ; line 0
   1: NEWSTR(r1, r0, r0)  ; line 1
   2: LOADNIL(r3, r0, r0)  ; line 1
   3: MOVE(r4, r1, r0)  ; line 1
   4: PRIMITIVE(r2, r80, r1)  ; line 1
   5: MOVE(r5, r2, r0)  ; line 1
   6: PRIMITIVE(r4, r81, r0)  ; line 1
   7: MOVE(r3, r4, r0)  ; line 1
   8: LOADNIL(r4, r0, r0)  ; line 1
   9: EQ(r5, r4, r3)  ; line 1
  10: JUMPIF(r0, r5, r3)  ; line 1
  11: ADDI(r0, r0, r1)  ; line 1
  12: JUMP(r255, r255, r249)  ; line 1
  13: HALT(r0, r0, r0)  ; line 1
)gold"},
};

}  // namespace morlix::testing_support
