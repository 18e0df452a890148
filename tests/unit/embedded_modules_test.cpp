/*
 * Checks how modules are looked up by name in a table of embedded files. A fixture mixes module
 * files with files that are not modules, and the tests ask the same table for single names and for
 * its full list. The last test joins both ways on the built-in table: a listed name must lead back
 * to the listed text.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vm/program/embedded_modules.hpp"

using morlix::EmbeddedFile;
using morlix::EmbeddedModuleTable;

namespace {

// Module files in path order, as the build lays them out, plus files that are
// not modules.
const EmbeddedFile kFixture[] = {
    {"lib/CLI/CLI.st", "cli\r\n", 5},
    {"lib/Collections.st", "collections\r\n", 13},
    {"lib/Core/Core.st", "core\r\n", 6},
    {"lib/Core/Grammar.st", "grammar\r\n", 9},
    {"lib/Extra/Extra.st", "extra\r\n", 7},
    {"lib/Http.Router/Http.Router.st", "router\r\n", 8},
    {"lib/Http.Server/Http.Server.st", "server\r\n", 8},
    {"lib/Http/Http.st", "http\r\n", 6},
    {"lib/Shell/Other.st", "other\r\n", 7},
    {"lib/Transform/Transform.st", "transform\r\n", 11},
};

}  // namespace

TEST(EmbeddedModules, LookupIsByExactName) {
    const EmbeddedModuleTable table(kFixture);
    // Views of the stored texts, not copies.
    ASSERT_TRUE(table.find("Core"));
    EXPECT_EQ(table.find("Core")->data(), kFixture[2].text);
    EXPECT_EQ(table.find("Collections"), std::string_view("collections\r\n"));
    EXPECT_EQ(table.find("Http.Server"), std::string_view("server\r\n"));
    EXPECT_EQ(table.find("Http.Router"), std::string_view("router\r\n"));
    EXPECT_EQ(table.find("Http"), std::string_view("http\r\n"));
    // A near miss has to fail: wrong case, a path, an added suffix or a trailing space. Extra has
    // the same lib/X/X.st shape as Core and is still not found, so the shape of a path alone does
    // not make a module.
    for (const char* name : {"core", "Core.st", "lib/Core/Core.st", "Http/Server", "", "Extra",
                             "Grammar", "Shell", "CLI "}) {
        EXPECT_FALSE(table.find(name)) << name;
    }
}

TEST(EmbeddedModules, AllListsTableOrderThenCollections) {
    const EmbeddedModuleTable table(kFixture);
    const auto all = table.all();
    std::vector<std::string> names;
    for (const auto& m : all) names.emplace_back(m.name);
    // Collections comes last although its file stands second in the table; the others keep their
    // table order.
    EXPECT_EQ(names, (std::vector<std::string>{"CLI", "Core", "Http", "Http.Router", "Http.Server",
                                               "Transform", "Collections"}));
    EXPECT_EQ(all.back().text, "collections\r\n");
    // With no files there is no Collections entry either, so it is listed on the strength of its
    // file.
    EXPECT_TRUE(EmbeddedModuleTable({}).all().empty());
}

// Every module of the built-in table is found again by its own name.
TEST(EmbeddedModules, BuiltInModulesAreFoundByName) {
    for (const auto& m : morlix::get_all_embedded_sources()) {
        EXPECT_EQ(morlix::get_embedded_module(m.name), m.text) << m.name;
    }
}
