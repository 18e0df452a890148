/*
 * Checks how a requested source path becomes text: from a module table, from directories on disk,
 * or from a chain that asks several resolvers in turn. The thread through the tests is the
 * three-way status. Not found lets a search go on to the next directory or resolver, while a text
 * or an error ends it, so a damaged file is reported rather than replaced by another copy. Disk
 * tests build their trees in scratch directories and pin the library path variable and, where it
 * matters, the working directory, because lookups read both from the process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "scratch_dir.hpp"
#include "vm/program/source_resolvers.hpp"

using morlix::ChainResolver;
using morlix::EmbeddedResolver;
using morlix::FileSystemResolver;
using morlix::SourceLookup;
using morlix::SourceResolver;
using morlix::test_support::CwdGuard;
using morlix::test_support::EnvGuard;
using morlix::test_support::ScratchDir;
using Status = SourceLookup::Status;

namespace {

// A stand-in for the embedded module table.
std::optional<std::string_view> fixture_modules(std::string_view name) {
    // Static, because the returned view points into these strings and must stay valid after the
    // call. std::less<> lets find take a string_view without building a std::string.
    static const std::map<std::string, std::string, std::less<>> modules = {
        {"Core", "core text\r\n"},
        {"Collections", "collections text\r\n"},
        {"Shell", "shell text\r\n"},
        {"Http.Server", "server text\r\n"},
    };
    auto it = modules.find(name);
    if (it == modules.end()) return std::nullopt;
    return it->second;
}

// A resolver that answers a fixed result and counts its calls.
class FixedResolver : public SourceResolver {
public:
    // The counter belongs to the caller and must outlive the resolver; it stays readable there
    // after the resolver has moved into a chain.
    FixedResolver(SourceLookup answer, int* calls) : answer_(std::move(answer)), calls_(calls) {}
    SourceLookup resolve(std::string_view) override {
        ++*calls_;
        return answer_;
    }

private:
    SourceLookup answer_;
    int* calls_;
};

}  // namespace

TEST(EmbeddedResolver, MapsRequestedPathsToModuleNames) {
    struct Case {
        const char* path;
        const char* module;
    };
    // With both lib/ and .st present, the name is what lies between them, up to the first slash:
    // lib/Core/Grammar.st gives Core/Grammar, then Core. Without lib/ a slash stays, as in
    // dir/Shell, and without .st the path comes back whole, as in lib/a.s.
    const Case cases[] = {
        {"lib/Core/Core.st", "Core"},
        {"lib/Core/Grammar.st", "Core"},
        {"(embedded) lib/Core/Core.st", "Core"},
        {"(embedded) lib/Collections.st", "Collections"},
        {"lib/Collections.st", "Collections"},
        {"lib/Http.Server/Http.Server.st", "Http.Server"},
        {"Shell.st", "Shell"},
        {"Shell", "Shell"},
        {"lib/.st", ""},
        {"lib//x.st", ""},
        {"lib/a.s", "lib/a.s"},
        {"dir/Shell.st", "dir/Shell"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EmbeddedResolver::module_name_for(c.path), c.module) << c.path;
    }
}

TEST(EmbeddedResolver, AnswersCopiesOfTheModuleText) {
    EmbeddedResolver r(&fixture_modules);
    EXPECT_EQ(r.resolve("lib/Core/Grammar.st").text, "core text\r\n");
    EXPECT_EQ(r.resolve("(embedded) lib/Collections.st").text, "collections text\r\n");
    EXPECT_EQ(r.resolve("Shell").text, "shell text\r\n");
    // This path maps to the empty name, which the table lacks. The next one fails because names
    // are compared with case: core is not Core.
    EXPECT_EQ(r.resolve("lib/.st").status, Status::NotFound);
    EXPECT_EQ(r.resolve("lib/core/core.st").status, Status::NotFound);
    EXPECT_TRUE(r.exists("lib/Shell/Shell.st"));
    EXPECT_FALSE(r.exists("lib/Nope/Nope.st"));
    // A resolver that finds nothing, as the bytecode listing uses.
    EmbeddedResolver none([](std::string_view) { return std::optional<std::string_view>(); });
    EXPECT_EQ(none.resolve("lib/Core/Core.st").status, Status::NotFound);
}

TEST(FileSystemResolver, SearchesDirectoriesInOrder) {
    ScratchDir a, b;
    b.write("lib/Shell/Shell.st", "from b");
    b.write("lib/Text/Text.st", "text from b");
    a.write("lib/Text/Text.st", "text from a");
    // Unset, so that a value inherited from the shell running the tests cannot add further roots
    // to the search.
    const EnvGuard env("MORLIX_ST_LIB_PATH", std::nullopt);
    FileSystemResolver r({a.path(), b.path()});
    EXPECT_EQ(r.resolve("lib/Shell/Shell.st").text, "from b");
    // Both directories hold this file, so the order of the constructor's list decides; the lookup
    // above reached b only because a has no Shell.
    EXPECT_EQ(r.resolve("lib/Text/Text.st").text, "text from a");
    EXPECT_EQ(r.resolve("lib/Nope/Nope.st").status, Status::NotFound);
    EXPECT_FALSE(r.exists("lib/Nope/Nope.st"));
}

TEST(FileSystemResolver, AFailureOtherThanNotFoundEndsTheSearch) {
    ScratchDir a, b;
    a.mkdir("lib/Shell/Shell.st");  // a directory named like the file
    // The byte 0xFF occurs nowhere in UTF-8, so this file opens but fails as text. The good copy
    // in b must not hide that.
    a.write("lib/Text/Text.st", "bad \xFF byte");
    b.write("lib/Shell/Shell.st", "from b");
    b.write("lib/Text/Text.st", "from b");
    const EnvGuard env("MORLIX_ST_LIB_PATH", std::nullopt);
    FileSystemResolver r({a.path(), b.path()});

    const SourceLookup dir = r.resolve("lib/Shell/Shell.st");
    EXPECT_EQ(dir.status, Status::Error);
    EXPECT_EQ(dir.text, "Is a directory");
    EXPECT_FALSE(r.exists("lib/Shell/Shell.st"));
    EXPECT_EQ(r.resolve("lib/Text/Text.st").status, Status::Error);

    if (::geteuid() != 0) {  // root reads whatever the mode says
        a.write("lib/Maybe/Maybe.st", "secret");
        b.write("lib/Maybe/Maybe.st", "from b");
        ::chmod((a / "lib/Maybe/Maybe.st").c_str(), 0);
        EXPECT_EQ(r.resolve("lib/Maybe/Maybe.st").status, Status::Error);
    }
}

// Opening a file below a's plain file lib fails because a path component is no directory. That
// counts as not found, unlike a directory standing where the file should be, so the search goes on
// to b.
TEST(FileSystemResolver, APlainFileInThePathIsNotFound) {
    ScratchDir a, b;
    a.write("lib", "not a directory");
    b.write("lib/Shell/Shell.st", "from b");
    const EnvGuard env("MORLIX_ST_LIB_PATH", std::nullopt);
    FileSystemResolver r({a.path(), b.path()});
    EXPECT_EQ(r.resolve("lib/Shell/Shell.st").text, "from b");
}

TEST(FileSystemResolver, AbsolutePathsAreReadDirectly) {
    ScratchDir a;
    const std::string abs = a.write("x/abs.st", "absolute");
    // A decoy at the place reached by appending the absolute path to a root. If a.path() were
    // /tmp/d, the file would be /tmp/d/tmp/d/x/missing.st. The root is both a search directory and
    // in the variable, so a resolver that searched either for absolute paths would find it.
    a.write(a.path().substr(1) + "/x/missing.st", "must not be found by searching");
    const EnvGuard env("MORLIX_ST_LIB_PATH", a.path());
    FileSystemResolver r({a.path()});
    EXPECT_EQ(r.resolve(abs).text, "absolute");
    const SourceLookup missing = r.resolve(a / "x/missing.st");
    EXPECT_EQ(missing.status, Status::NotFound);
    EXPECT_EQ(r.resolve(a / "x").status, Status::Error);
}

TEST(FileSystemResolver, LibraryPathRootsAreTrimmedAndSearchedInOrder) {
    ScratchDir a, r1, r2;
    r1.write("lib/One/One.st", "one from r1");
    r2.write("lib/One/One.st", "one from r2");
    r2.write("lib/Two/Two.st", "two from r2");
    FileSystemResolver r({a.path()});
    {
        // Splitting at the colons gives r1 with spaces around it, a blank entry, and r2 followed
        // by U+3000, a white space character outside ASCII. The blank entry must not disturb the
        // roots around it, and r1 wins for One because it comes first.
        const EnvGuard env("MORLIX_ST_LIB_PATH", "  " + r1.path() + " : \t: " + r2.path() + "\xE3\x80\x80");
        EXPECT_EQ(r.resolve("lib/One/One.st").text, "one from r1");
        EXPECT_EQ(r.resolve("lib/Two/Two.st").text, "two from r2");
    }
    {
        // The variable is read at every lookup, and a value that is not UTF-8
        // is ignored as a whole.
        const EnvGuard env("MORLIX_ST_LIB_PATH", r2.path() + ":\xFF");
        EXPECT_EQ(r.resolve("lib/Two/Two.st").status, Status::NotFound);
    }
    const EnvGuard env("MORLIX_ST_LIB_PATH", std::nullopt);
    EXPECT_EQ(r.resolve("lib/Two/Two.st").status, Status::NotFound);
}

TEST(FileSystemResolver, TheCurrentDirectoryIsTakenAtEachLookup) {
    ScratchDir a, b;
    a.write("mod.st", "in a");
    b.write("mod.st", "in b");
    const EnvGuard env("MORLIX_ST_LIB_PATH", std::nullopt);
    // A single resolver serves both directories below, so it must not fix the meaning of its
    // relative search directory when it is built.
    FileSystemResolver r = FileSystemResolver::with_defaults();
    {
        const CwdGuard cwd(a.path());
        EXPECT_EQ(r.resolve("mod.st").text, "in a");
    }
    const CwdGuard cwd(b.path());
    EXPECT_EQ(r.resolve("mod.st").text, "in b");
}

TEST(FileSystemResolver, DefaultsAreCurrentThenExecutableDirectory) {
    FileSystemResolver r = FileSystemResolver::with_defaults();
    // ASSERT rather than EXPECT, so that a shorter list ends the test before it is indexed.
    ASSERT_EQ(r.search_dirs().size(), 2u);
    EXPECT_EQ(r.search_dirs()[0], ".");
    EXPECT_EQ(r.search_dirs()[1],
              std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
}

TEST(ChainResolver, FirstTextWinsAndAnErrorStopsTheSearch) {
    int calls[3] = {0, 0, 0};
    // Link i of the chain counts into calls[i], which shows how far a search went and not just
    // what it answered.
    auto make = [&](std::vector<SourceLookup> answers) {
        ChainResolver chain;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            chain.add(std::make_unique<FixedResolver>(answers[i], &calls[i]));
        }
        return chain;
    };
    ChainResolver found = make({SourceLookup::not_found(), SourceLookup::found("second"),
                                      SourceLookup::found("third")});
    EXPECT_EQ(found.resolve("x").text, "second");
    EXPECT_EQ(calls[2], 0);

    // The first chain already raised the first two counters, and both chains share the array.
    calls[0] = calls[1] = calls[2] = 0;
    ChainResolver failing = make({SourceLookup::not_found(), SourceLookup::error("boom"),
                                        SourceLookup::found("third")});
    const SourceLookup r = failing.resolve("x");
    EXPECT_EQ(r.status, Status::Error);
    EXPECT_EQ(r.text, "boom");
    EXPECT_EQ(calls[2], 0);
    // An error makes exists answer false, the same as not found; only resolve tells the two apart.
    EXPECT_FALSE(failing.exists("x"));

    ChainResolver empty;
    EXPECT_EQ(empty.resolve("x").status, Status::NotFound);
}

TEST(ChainResolver, FilesOnDiskShadowTheEmbeddedLibrary) {
    ScratchDir d;
    d.write("lib/Shell/Shell.st", "shell on disk");
    // 0xC3 starts a two-byte sequence, but a space follows, so the file is invalid UTF-8 while the
    // table holds a good Core.
    d.write("lib/Core/Core.st", "core \xC3 broken");
    const EnvGuard env("MORLIX_ST_LIB_PATH", std::nullopt);
    ChainResolver chain;
    chain.add(std::make_unique<FileSystemResolver>(std::vector<std::string>{d.path()}));
    chain.add(std::make_unique<EmbeddedResolver>(&fixture_modules));
    EXPECT_EQ(chain.resolve("lib/Shell/Shell.st").text, "shell on disk");
    EXPECT_EQ(chain.resolve("lib/Http.Server/Http.Server.st").text, "server text\r\n");
    // A broken file hides the embedded module instead of falling back to it.
    EXPECT_EQ(chain.resolve("lib/Core/Core.st").status, Status::Error);
    EXPECT_EQ(chain.resolve("lib/Nope/Nope.st").status, Status::NotFound);
}

TEST(ChainResolver, DefaultChainReadsTheCurrentDirectoryFirst) {
    ScratchDir d;
    d.write("lib/Collections.st", "collections on disk");
    const EnvGuard env("MORLIX_ST_LIB_PATH", std::nullopt);
    // Declared after d, so the old working directory is restored before d is removed.
    const CwdGuard cwd(d.path());
    const auto chain = morlix::make_default_resolver_chain();
    EXPECT_EQ(chain->resolve("lib/Collections.st").text, "collections on disk");
    EXPECT_EQ(chain->resolve("lib/No.Such.Module/No.Such.Module.st").status, Status::NotFound);
}
