// The interactive session: inputs run one after another in one VM, each in a
// frame of its own, and the limits of the heap and of strings end or raise
// as they do in a script.
#include <gtest/gtest.h>

#include <string>

#include "repl/repl.hpp"
#include "vm/interp/reg_vm.hpp"

using namespace morlix;
using repl::ReplSession;

namespace {

std::string value_of(ReplSession& s, const std::string& line) {
    ReplSession::Step step = s.add_line(line);
    EXPECT_EQ(step.kind, ReplSession::Step::Kind::Value) << line << " gave " << step.text;
    return step.text;
}

std::string error_of(ReplSession& s, const std::string& line) {
    ReplSession::Step step = s.add_line(line);
    EXPECT_EQ(step.kind, ReplSession::Step::Kind::Error) << line << " gave " << step.text;
    return step.text;
}

}  // namespace

TEST(ReplSession, FrameStackIsEmptyBetweenInputs) {
    ReplSession s;
    struct Case {
        const char* input;
        const char* want;  // value, or nullptr for an error
    };
    const Case cases[] = {
        {"3 + 4", "7"},
        {"^ 5", "5"},
        {"b := [:x | ^ x]. 1", "1"},
        {"b value: 9", "9"},
        {"[:x | x foo] value: 3", nullptr},
        {"#(1 2) collect: [:e | e * 2]", "#(2 4)"},
        {"[^ 8] value", "8"},
    };
    for (const Case& c : cases) {
        if (c.want) {
            EXPECT_EQ(value_of(s, c.input), c.want) << c.input;
        } else {
            error_of(s, c.input);
        }
        EXPECT_TRUE(s.vm().frames.empty()) << c.input;
        EXPECT_TRUE(s.vm().handlers.empty()) << c.input;
        EXPECT_TRUE(s.vm().open_upvalues.empty()) << c.input;
    }
}

// More inputs than the frame stack has room for frames.
TEST(ReplSession, TenThousandInputsAllAnswer) {
    ReplSession s;
    value_of(s, "n := 0");
    for (int i = 1; i <= 10'000; ++i) {
        ASSERT_EQ(value_of(s, "n := n + 1"), std::to_string(i));
    }
    EXPECT_TRUE(s.vm().frames.empty());
}

// The heap limit ends an input with its exact line, promptly: near the limit
// the collector does not run again at every allocation.  The session goes on.
TEST(ReplSession, HeapLimitEndsTheInputAndTheSessionGoesOn) {
    ReplSession s;
    s.vm().heap_limit = 200'000;
    EXPECT_EQ(error_of(s, "oc := OrderedCollection new. 1 to: 300000 do: [:i | oc add: Object new]. oc size"),
              "heap limit exceeded: 200000 objects (limit: 200000)");
    EXPECT_EQ(error_of(s, "1 to: 10 do: [:i | oc add: Object new]"),
              "heap limit exceeded: 200000 objects (limit: 200000)");
    // Garbage alone never reaches the limit.
    EXPECT_EQ(value_of(s, "oc := nil. n := 0. 1 to: 500000 do: [:i | n := n + (Array new: 2) size]. n"), "1000000");
}

// A string longer than the string table allows is a catchable Error, from
// `,`, from streams and from `*` alike (the limit lowered for the test).
TEST(ReplSession, StringLengthLimitRaisesACatchableError) {
    ReplSession s;
    s.vm().max_string_bytes = 48;
    struct Case {
        const char* input;
        const char* want;
    };
    const Case cases[] = {
        {"a := '123456789012345678901234'. a , a", "'123456789012345678901234123456789012345678901234'"},
        {"[a , a , 'x'] on: Error do: [:e | e messageText]", "'string too long: 49 bytes (limit: 48)'"},
        {"[a , a , 'x'] on: Error do: [:e | e class]", "Error"},
        {"[| w | w := StringStream new. 1 to: 60 do: [:i | w nextPutAll: 'x']. w contents] "
         "on: Error do: [:e | e messageText]",
         "'string too long: 49 bytes (limit: 48)'"},
        {"[a * 3] on: Error do: [:e | e messageText]", "'string too long: 72 bytes (limit: 48)'"},
    };
    for (const Case& c : cases) EXPECT_EQ(value_of(s, c.input), c.want) << c.input;
    EXPECT_EQ(error_of(s, "a , a , 'x'"), "unhandled exception: string too long: 49 bytes (limit: 48)");
}
