// Compiled programs run on the VM: every case runs with and without the
// optimizer and must give the same, expected value.
#include <gtest/gtest.h>

#include "compiler_golden.hpp"
#include "compiler_run_harness.hpp"

namespace morlix {
namespace {

using testing_support::run_source;

// One program with the text its value must have. The program runs behind the harness prelude, so
// it can use new, basicNew and signal without defining them, and its last statement gives the
// value. Statements are separated by periods, and method definitions end with an exclamation mark.
struct RunCase {
    // Becomes part of the gtest test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* source;
    // Compared with the text of Executed::outcome(), not with a value: strings keep their quotes,
    // symbols their #, arrays print as (1 2) and an instance as a Foo. A program that stops with
    // an error yields text that begins with error: instead.
    const char* expected;
};

// Counters gathered in a final array show which blocks ran and how often, not just what they
// answered. In mirrored_conditionals f adds 1 to n and t adds 10: false ifFalse: f answers 1 with
// n = 1, then the nil test with ifNil: t answers 2 with n = 11, so a block run twice would change
// the last element. In to_do_negative_steps_and_floats a is built as a * 10 + k from 10, 8, 6, 4
// and 2: 10, 108, 1086, 10864, 108642, which checks the order as well as the count.
const RunCase kRunCases[] = {
    {"mirrored_conditionals",
     "| n f t | n := 0.\n"
     "f := [n := n + 1. 1]. t := [n := n + 10. 2].\n"
     "{3 > 2 ifFalse: [#small] ifTrue: [#big]. 3 < 2 ifFalse: [#small] ifTrue: [#big].\n"
     " nil ifNotNil: [:v | v + 1] ifNil: [#none]. 41 ifNotNil: [:v | v + 1] ifNil: [#none].\n"
     " false ifFalse: f ifTrue: t. nil ifNotNil: [:v | v] ifNil: t. n}",
     "(#big #small #none 42 1 2 11)"},
    {"method_recursion",
     "Object subclass: #M instanceVariableNames: ''.\n"
     "M >> fact: n ^ n < 2 ifTrue: [1] ifFalse: [n * (self fact: n - 1)] !\n"
     "M new fact: 10",
     "3628800"},
    {"block_recursion_selfcall",
     "fib := [:n | n < 2 ifTrue: [n] ifFalse: [(fib value: n - 1) + (fib value: n - 2)]].\n"
     "fib value: 20",
     "6765"},
    {"recursive_block_using_self_is_a_send",
     "Object subclass: #W instanceVariableNames: 'hits'.\n"
     "W >> hits ^ hits !\n"
     "W >> walk: k | f | hits := 0. f := [:n | hits := hits + 1. n = 0 ifTrue: [self] "
     "ifFalse: [f value: n - 1]]. ^ (f value: k) hits !\n"
     "W new walk: 4",
     "5"},
    {"closures_as_counters",
     "| make a b | make := [| n | n := 0. [n := n + 1]].\n"
     "a := make value. b := make value.\n"
     "a value. a value. b value. {a value. b value}",
     "(3 2)"},
    {"closures_share_assigned_outer_variable",
     "| total add | total := 0. add := [:k | total := total + k].\n"
     "add value: 5. add value: 7. total",
     "12"},
    {"nested_blocks_three_levels",
     "| x | x := 1. ([:a | [:b | [:c | x := x + a + b + c]]] value: 10) value: 20.\n"
     "((([:a | [:b | [:c | x := x + a + b + c]]] value: 1) value: 2) value: 3). x",
     "7"},
    {"instance_variables",
     "Object subclass: #Acct instanceVariableNames: 'bal'.\n"
     "Acct >> init bal := 0 !\n"
     "Acct >> deposit: n bal := bal + n. ^ self !\n"
     "Acct >> bal ^ bal !\n"
     "(Acct new init; deposit: 5; deposit: 7; yourself) bal",
     "12"},
    {"class_side_methods",
     "Object subclass: #P instanceVariableNames: 'x'.\n"
     "P class >> x: v ^ self new setX: v !\n"
     "P >> setX: v x := v. ^ self !\n"
     "P >> x ^ x !\n"
     "(P x: 42) x",
     "42"},
    {"inheritance_and_super",
     "Object subclass: #Animal instanceVariableNames: 'name'.\n"
     "Animal subclass: #Dog instanceVariableNames: 'tricks'.\n"
     "Animal >> describe ^ 1 !\n"
     "Animal >> legs ^ 4 !\n"
     "Dog >> describe ^ super describe + 10 !\n"
     "Dog >> setup name := 7. tricks := 3 !\n"
     "Dog >> total ^ name + tricks !\n"
     "d := Dog new. d setup. {d describe. d legs. d total. Animal new describe}",
     "(11 4 10 1)"},
    {"non_local_return_from_block_argument",
     "Object subclass: #F instanceVariableNames: ''.\n"
     "F >> each: blk 1 to: 5 do: [:i | blk value: i]. ^ 0 !\n"
     "F >> find: x self each: [:e | e = x ifTrue: [^ e * 100]]. ^ nil !\n"
     "{F new find: 3. F new find: 9}",
     "(300 nil)"},
    {"early_exit_from_loops",
     "Object subclass: #E instanceVariableNames: ''.\n"
     "E >> firstOver: n | i | i := 0. [true] whileTrue: [i := i + 1. i * i > n ifTrue: [^ i]] !\n"
     "E >> scan 1 to: 100 do: [:k | k \\\\ 7 = 0 ifTrue: [^ k]]. ^ nil !\n"
     "{E new firstOver: 50. E new scan}",
     "(8 7)"},
    {"ensure_runs_on_every_exit",
     "Object subclass: #G instanceVariableNames: 'log'.\n"
     "G >> log ^ log !\n"
     "G >> normal log := 0. [1] ensure: [log := log + 1]. ^ log !\n"
     "G >> early log := 0. [^ 5] ensure: [log := log + 10]. ^ 99 !\n"
     "G >> viaRaise | n | n := 0. [[1/0] ensure: [n := n + 100]] on: ZeroDivide do: [:e | "
     "n := n + 1]. ^ n !\n"
     "g := G new. {g normal. g early. g log. g viaRaise}",
     "(1 5 10 101)"},
    {"vm_errors_are_caught_as_errors",
     "[nil foo] on: Error do: [:x | 8]",
     "8"},
    {"handlers_catch_class_filters",
     "Error subclass: #MyError instanceVariableNames: ''.\n"
     "a := [[MyError new signal] on: ZeroDivide do: [:e | 1]] on: MyError do: [:e | 2].\n"
     "b := [[1/0] on: MyError do: [:e | 1]] on: Error do: [:e | 3].\n"
     "c := [[MyError new signal] on: Error do: [:e | 4]] on: Exception do: [:e | 5].\n"
     "d := [[Error new signal] on: MyError do: [:e | 6]] on: Exception do: [:e | 7].\n"
     "e := [nil foo] on: Exception do: [:x | 8].\n"
     "f := [3] on: Error do: [:x | 9].\n"
     "{a. b. c. d. e. f}",
     "(2 3 4 7 8 3)"},
    {"to_do_negative_steps_and_floats",
     "a := 0. 10 to: 1 by: -2 do: [:k | a := a * 10 + k].\n"
     "b := 0. 10 to: 1 by: 0 - 2 do: [:k | b := b + 1].\n"
     "c := 0. 1 to: 2.5 do: [:k | c := c + k].\n"
     "d := 0. 0.5 to: 2 do: [:k | d := d + k].\n"
     "e := 0. 5 to: 1 do: [:k | e := e + 1].\n"
     "n := 1. n to: 3 do: [:k | nil].\n"
     "{a. b. c. d. e. n}",
     "(108642 5 3 2 0 1)"},
    {"while_forms",
     "i := 0. r := [i < 3] whileTrue: [i := i + 1. i * 10].\n"
     "j := 5. q := [j < 3] whileTrue: [j := j + 1].\n"
     "[i >= 6] whileFalse: [i := i + 1].\n"
     "k := 0. [k := k + 1. k < 4] whileTrue.\n"
     "{r. q. i. k}",
     "(30 nil 6 4)"},
    {"times_repeat_and_counts",
     "a := 0. 3 timesRepeat: [a := a + 1]. 0 timesRepeat: [a := 100]. -1 timesRepeat: [a := 100].\n"
     "a",
     "3"},
    {"conditionals",
     "x := nil. y := 3.\n"
     "{false ifTrue: [1]. true ifTrue: [1]. 3 ifTrue: [1]. nil ifFalse: [1].\n"
     " x ifNil: [0]. y ifNil: [0]. x ifNotNil: [:v | v + 1]. y ifNotNil: [:v | v + 1].\n"
     " x ifNil: [1] ifNotNil: [:v | v * 2]. y ifNil: [1] ifNotNil: [:v | v * 2].\n"
     " nil and: [1]. 3 or: [1]. false or: 7. true and: 7. y > 2 ifTrue: ['a'] ifFalse: ['b']}",
     "(nil 1 1 1 0 3 nil 4 1 6 false true 7 7 'a')"},
    {"cascade_answers_receiver",
     "Object subclass: #C instanceVariableNames: 'n'.\n"
     "C >> bump n := (n ifNil: [0]) + 1 !\n"
     "C >> n ^ n !\n"
     "(C new bump; bump; bump; yourself) n",
     "3"},
    {"method_answers_last_statement",
     "Object subclass: #L instanceVariableNames: ''.\n"
     "L >> three 3 !\n"
     "L >> empty !\n"
     "L >> me ^ self !\n"
     "{L new three. L new empty. L new me}",
     "(3 nil a L)"},
    {"assignment_never_aliases",
     "x := 3. y := x. y := 4. {x. y}",
     "(3 4)"},
    {"binary_receiver_protected_from_argument",
     "x := 5. {x - (x := 3). x}",
     "(2 3)"},
    {"binary_receiver_kept_when_the_argument_writes_its_variable",
     "Object subclass: #B instanceVariableNames: ''.\n"
     "B >> run | x y | x := 5. y := x - (true ifTrue: [x := 3] ifFalse: [0]). ^ {y. x * (x := 4). x} !\n"
     "B >> boxed | x b | x := 4. b := [x := 100]. ^ {x + ([:k | x := k] value: 10). x + b value. x} !\n"
     "B >> two ^ 2 !\n"
     "B >> sums | s | s := 0. 1 to: 3 do: [:i | s := s + (self two * i) - (s := s + 1)]. ^ {self two - self two. s} !\n"
     "{B new run. B new boxed. B new sums}",
     "((2 12 4) (14 110 100) (0 5))"},
    {"binary_send_takes_its_receiver_before_the_argument",
     "Object subclass: #P instanceVariableNames: 'v'.\n"
     "P >> v: x v := x. ^ self !\n"
     "P >> v ^ v !\n"
     "P >> %% other ^ {v. other v} !\n"
     "P >> run: q | p r | p := self. r := p %% (p := q). ^ {r. p %% (p := self). p v} !\n"
     "(P new v: 1) run: (P new v: 2)",
     "((1 2) (2 1) 1)"},
    {"conditionals_and_sends_computed_in_argument_slots",
     "Object subclass: #S instanceVariableNames: ''.\n"
     "S >> a: x b: y c: z ^ {x. y. z} !\n"
     "S >> run: n | t | t := 0.\n"
     "  ^ self a: (n > 1 ifTrue: [t := n. n * 2] ifFalse: [n - 1])\n"
     "      b: (t > 0 and: [(self a: t b: nil c: t + 1) notNil]) c: (t isNil or: [t]) !\n"
     "{S new run: 3. S new run: 0}",
     "((6 true 3) (-1 false 0))"},
    {"and_or_tested_at_once_in_methods",
     "Object subclass: #T instanceVariableNames: ''.\n"
     "T >> t: a u: b ^ {(a and: [b]) ifTrue: [1] ifFalse: [2]. (a or: [b]) ifTrue: [3] ifFalse: [4].\n"
     "  (a and: [b]) ifFalse: [5]. (a or: [b]) ifTrue: [6]} !\n"
     "{T new t: true u: true. T new t: true u: false. T new t: false u: true. T new t: false u: false}",
     "((1 3 nil 6) (2 3 5 6) (2 3 5 6) (2 4 5 nil))"},
    {"nil_tests_in_loops",
     "Object subclass: #N instanceVariableNames: 'next'.\n"
     "N >> next ^ next !\n"
     "N >> next: n next := n. ^ self !\n"
     "N >> count | x n | x := self. n := 0.\n"
     "  [x isNil] whileFalse: [x next ifNil: [n := n + 100]. n := n + 1. x := x next]. ^ n !\n"
     "(N new next: (N new next: N new)) count",
     "103"},
    {"primitive_pragma_fallback",
     "Object subclass: #Q instanceVariableNames: ''.\n"
     "Q >> viaMissing: a <primitive: 250> ^ a + 1 !\n"
     "Q class >> made <primitive: 75> ^ 0 !\n"
     "{Q new viaMissing: 41. Q made}",
     "(42 a Q)"},
    {"non_literal_control_arguments",
     "b := [3]. n := 0. inc := [:k | n := n + k].\n"
     "{true ifTrue: b. false ifFalse: b. true ifTrue: 'a' ifFalse: 'b'. false ifTrue: 1 ifFalse: 2.\n"
     " (1 to: 4 do: inc) . n. 2 timesRepeat: b. nil ifNil: b}",
     "(3 3 'a' 2 nil 10 nil 3)"},
    {"while_on_block_variables",
     "i := 0. cond := [i < 5]. cond whileTrue: [i := i + 1].\n"
     "j := 0. step := [j := j + 2]. [j >= 6] whileFalse: step.\n"
     "k := 0. [:unused | k := k + 1. k < 3] whileTrue: [nil].\n"
     "{i. j}",
     "(5 6)"},
    {"loop_body_temporaries_reset_each_iteration",
     "seen := 0. i := 0.\n"
     "[i < 3] whileTrue: [| t | t ifNil: [seen := seen + 1]. t := i. i := i + 1].\n"
     "1 to: 3 do: [:k | | u | u ifNil: [seen := seen + 10]. u := k].\n"
     "3 timesRepeat: [| w | w ifNil: [seen := seen + 100]. w := 1].\n"
     "seen",
     "333"},
    {"loop_closures_keep_their_iteration",
     "| a b c | 1 to: 3 do: [:i | i = 1 ifTrue: [a := [i]]. i = 2 ifTrue: [b := [i]]].\n"
     "{a value. b value}",
     "(1 2)"},
    {"boxes_made_in_a_loop_keep_their_slots",
     "| f | f := [:m | | r later blocks | blocks := Array new: 3. r := 0.\n"
     "  1 to: 3 do: [:i | blocks at: i put: [i + m]].\n"
     "  later := 100. r := [later + m] value.\n"
     "  {r. (blocks at: 1) value. later}].\n"
     "f value: 5",
     "(105 6 100)"},
    {"branch_boxes_keep_their_slots",
     "| f | f := [:c | | a b | a := 1. b := 2.\n"
     "  c ifTrue: [[a] value].\n"
     "  [b] value].\n"
     "{f value: false. f value: true}",
     "(2 2)"},
    {"long_array_literal",
     "a := #(0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 "
     "31 32 33 34 35 36 37 38 39 40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55 56 57 58 59 60 61 "
     "62 63 64 65 66 67 68 69 70 71 72 73 74 75 76 77 78 79 80 81 82 83 84 85 86 87 88 89 90 91 92 "
     "93 94 95 96 97 98 99 100 101 102 103 104 105 106 107 108 109 110 111 112 113 114 115 116 117 "
     "118 119 120 121 122 123 124 125 126 127 128 129 130 131 132 133 134 135 136 137 138 139 140 "
     "141 142 143 144 145 146 147 148 149 150 151 152 153 154 155 156 157 158 159 160 161 162 163 "
     "164 165 166 167 168 169 170 171 172 173 174 175 176 177 178 179 180 181 182 183 184 185 186 "
     "187 188 189 190 191 192 193 194 195 196 197 198 199 200 201 202 203 204 205 206 207 208 209 "
     "210 211 212 213 214 215 216 217 218 219 220 221 222 223 224 225 226 227 228 229 230 231 232 "
     "233 234 235 236 237 238 239 240 241 242 243 244 245 246 247 248 249 250 251 252 253 254 255 "
     "256 257 258 259).\n"
     "{a at: 1. a at: 256. a at: 260. a at: 261}",
     "(0 255 259 nil)"},
};

// Holds no state: each run_source call builds its own compilation and VM, so cases do not depend
// on the order they run in. A new case needs only an entry in kRunCases.
class CompiledRuns : public ::testing::TestWithParam<RunCase> {};

// Both runs are checked against the written value, not just against each other, so a mistake that
// the two compilations share is still caught. In x := 5. {x - (x := 3). x} the 5 must be read
// before the assignment, giving (2 3); reading x afterwards would give (0 3). The sums method
// repeats this in a loop: s becomes 0 + 2 - 1 = 1, then 1 + 4 - 2 = 3, then 3 + 6 - 4 = 5.
TEST_P(CompiledRuns, SameValueWithAndWithoutOptimizer) {
    const RunCase& c = GetParam();
    ::testing::internal::CaptureStderr();
    // Both runs stay inside one stderr capture, because a method that fails to compile is reported
    // there and skipped while the program goes on. The captured text is dropped, so such a failure
    // shows only through the outcome, for example when the missing method is sent. gtest allows
    // one stderr capture at a time, so this one has to end before the next test starts its own.
    auto optimized = run_source(c.source, true);
    auto plain = run_source(c.source, false);
    ::testing::internal::GetCapturedStderr();
    std::string expected = c.expected;
    // A trailing '*' matches any rest (ids that depend on interning order).
    if (!expected.empty() && expected.back() == '*') {
        // What is left is a prefix: a Foo* becomes a Foo, and only the first 5 characters of each
        // outcome are compared. An outcome shorter than the prefix is returned whole by substr and
        // then fails the comparison.
        expected.pop_back();
        EXPECT_EQ(optimized->outcome().substr(0, expected.size()), expected);
        EXPECT_EQ(plain->outcome().substr(0, expected.size()), expected);
        return;
    }
    EXPECT_EQ(optimized->outcome(), expected);
    EXPECT_EQ(plain->outcome(), expected);
}

// A loop closing a branch long enough for the long jump form: the inserted
// word moves the whole loop, which must still run to the right value.
TEST(CompiledRunsLong, LoopAtTheEndOfALongBranch) {
    std::string source = "x := 0. c := true. r := c ifTrue: [";
    // These additions make the true branch long. A short jump reaches 127 words and 128 takes the
    // long form, so at two words per addition, 130 in all, the limit is passed before the loop's
    // own words count.
    for (int i = 0; i < 65; ++i) source += "x := x + 1000. ";
    // The additions leave x at 65000, so the loop runs 1000 times and stops when x > 64000 fails
    // at 64000. The loop is the last statement of the branch, so r takes the value of its last
    // pass, also 64000. Checking both x and r covers the number of passes and the value that the
    // branch hands on.
    source += "[x > 64000] whileTrue: [x := x - 1]] ifFalse: [0]. {x. r}";
    for (bool optimize : {true, false}) {
        auto run = run_source(source, optimize);
        // The streamed flag names the failing setting: 1 with the optimizer, 0 without.
        EXPECT_EQ(run->outcome(), "(64000 64000)") << optimize;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, CompiledRuns, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                             // Without this function gtest would number the tests; the name makes
                             // a failure point at its program.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace morlix

namespace morlix {
namespace {

// Every golden program runs to the same outcome (value or error, with its
// trace) with and without the optimizer.
class GoldenRuns : public ::testing::TestWithParam<testing_support::GoldenCase> {};

// The plain run is the reference here, as this test has no written value to compare with. Only
// equality counts: a program that ends in a compile error or a VM error passes when both runs give
// the same text. Since the error text is compared too, an optimization that alters what an error
// reports fails this test even if the computed values agree.
TEST_P(GoldenRuns, OptimizerDoesNotChangeTheOutcome) {
    ::testing::internal::CaptureStderr();
    auto optimized = run_source(GetParam().source, true);
    auto plain = run_source(GetParam().source, false);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(optimized->outcome(), plain->outcome());
}

// Shared by both instantiations below. gtest needs names to be unique within one instantiation, so
// the two golden tables may use the same name, the prefix telling them apart.
std::string golden_name(const ::testing::TestParamInfo<testing_support::GoldenCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Expressions, GoldenRuns,
                         ::testing::ValuesIn(testing_support::kExpressionGoldens), golden_name);
INSTANTIATE_TEST_SUITE_P(Control, GoldenRuns,
                         ::testing::ValuesIn(testing_support::kControlGoldens), golden_name);

}  // namespace
}  // namespace morlix
