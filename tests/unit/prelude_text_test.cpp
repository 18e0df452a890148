#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vm/program/embedded_modules.hpp"

namespace {

// The two prelude texts as the executable carries them.
std::string_view prelude_text(std::string_view name) {
    const auto text = morlix::get_embedded_module(name);
    EXPECT_TRUE(text.has_value()) << name;
    return text.value_or(std::string_view());
}

}  // namespace

// Each text opens with its header comment, the title on the line after the
// opening quote.
TEST(PreludeText, HeaderComments) {
    EXPECT_TRUE(prelude_text("Collections").starts_with("\"\r\nMorlix Smalltalk - Collections Library\r\n"));
    EXPECT_TRUE(prelude_text("Core").starts_with(
        "\"\r\nMorlix Smalltalk - Core Module\r\nModule: Core\r\n"
        "Exports: Exception, Error, Halt, Notification, Warning,\r\n"
        "ZeroDivide, MessageNotUnderstood, SubscriptOutOfBounds,\r\n"
        "FileException, FileDoesNotExist, FileWriteError, ExceptionSet\r\n"));
}

// Every line, the last one included, ends with CR LF, and no CR stands alone.
TEST(PreludeText, EveryLineEndsWithCrLf) {
    for (const char* name : {"Collections", "Core"}) {
        const std::string_view text = prelude_text(name);
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_TRUE(text.ends_with("\r\n")) << name;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << name << " LF without CR at " << i;
            } else if (text[i] == '\r') {
                ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << name << " lone CR at " << i;
            }
        }
    }
}
