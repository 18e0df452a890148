// What `run` derives from its script path: the plug-in base directory.
#include <gtest/gtest.h>

#include "cli/script_source.hpp"

namespace morlix {
namespace {

TEST(ScriptSource, ParentDirectoryOfTheScriptPathAsWritten) {
    struct Case {
        const char* path;
        std::optional<std::string> parent;
    };
    const Case cases[] = {
        {"examples/app.st", "examples"},
        {"app.st", ""},
        {"/app.st", "/"},
        {"/srv/scripts/app.st", "/srv/scripts"},
        {"a//b.st", "a"},
        {"dir/", ""},
        {"../up.st", ".."},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(script_parent_dir(c.path), c.parent) << c.path;
    }
}

}  // namespace
}  // namespace morlix
