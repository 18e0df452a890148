#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "compiler_harness.hpp"

namespace {

using morlix::testing_support::CompileOptions;
using morlix::testing_support::compile_source;

// Captures what the compiler writes on standard error while it lives.
class CerrCapture {
public:
    CerrCapture() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

}  // namespace

// Both prelude texts compile without a single failing method, their methods
// land on the builtin classes, and Core's new classes are numbered from 52 in
// name order.
TEST(PreludeCompile, EveryMethodCompiles) {
    CompileOptions options;
    options.prelude = true;
    std::unique_ptr<morlix::testing_support::Compilation> c;
    std::string errors;
    {
        CerrCapture capture;
        c = compile_source("", options);
        errors = capture.text();
    }
    EXPECT_EQ(errors, "");
    ASSERT_FALSE(c->error.has_value());
    morlix::RegCompiler& compiler = *c->compiler;
    // 191 Collections methods and 38 Core methods on builtin classes.  Core's
    // other methods sit in the records of the classes it declares: ten on
    // Exception and Error (collected under their builtin names), six on
    // Association, five on ExceptionSet.
    EXPECT_EQ(compiler.builtin_methods.size() + compiler.builtin_class_methods.size(), 229u);
    const char* fresh[] = {"Association", "ExceptionSet", "FileDoesNotExist",     "FileException",
                           "FileWriteError", "Halt",     "Notification",         "SubscriptOutOfBounds", "Warning"};
    uint32_t id = 52;
    for (const char* name : fresh) {
        EXPECT_EQ(compiler.resolve_class(name), std::optional<uint32_t>(id)) << name;
        ++id;
    }
    EXPECT_EQ(compiler.resolve_class("MessageNotUnderstood"), std::optional<uint32_t>(46));
    EXPECT_EQ(compiler.get_all_ivars("MessageNotUnderstood"), (std::vector<std::string>{"messageText"}));
    EXPECT_EQ(compiler.get_all_ivars("Association"), (std::vector<std::string>{"key", "value"}));
}
