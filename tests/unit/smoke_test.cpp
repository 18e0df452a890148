#include <gtest/gtest.h>

#include "vm/program/embedded_lib.hpp"

// The embedded module table is sorted by path and every text uses CRLF line ends.
TEST(EmbeddedLib, TextsAreCrlfAndSorted) {
    auto files = morlix::embedded_files();
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string_view text(files[i].text, files[i].size);
        for (std::size_t j = 0; j < text.size(); ++j) {
            if (text[j] == '\n') {
                ASSERT_GT(j, 0u);
                EXPECT_EQ(text[j - 1], '\r') << files[i].path;
            }
        }
        if (i > 0) {
            EXPECT_LT(std::string_view(files[i - 1].path), std::string_view(files[i].path));
        }
    }
}
