/*
 * Runs the command that writes embedded library modules to a directory and compares its exit
 * status, its two output streams and the files it leaves. A test makes a scratch directory and
 * passes an output name and a module table to dump, which calls the command with temporary streams
 * and returns what they received. Tests with relative output names first enter the scratch
 * directory through a guard. The guard is declared after the directory, so it is destroyed before
 * it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/commands.hpp"
#include "scratch_dir.hpp"

using morlix::EmbeddedModule;
using morlix::test_support::CwdGuard;
using morlix::test_support::read_file;
using morlix::test_support::ScratchDir;

namespace {

struct Captured {
    int status;
    std::string out;
    std::string err;
};

// Takes over the stream: it rewinds, because the writer left the position at the end, reads until
// nothing is left and closes it. The caller must not use f afterwards.
std::string drain(std::FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

Captured dump(std::string_view output, const std::vector<EmbeddedModule>& modules) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = morlix::dump_stdlib_to(output, modules, out, err);
    // The command has returned by now, so both streams are complete, and draining them also closes
    // them.
    return {status, drain(out), drain(err)};
}

// The CRLF line ends show whether bytes reach the disk unchanged, and the dotted name shows that a
// dot does not turn into a subdirectory.
const std::vector<EmbeddedModule> kModules = {
    {"Core", "core\r\ntext\r\n"},
    {"Http.Server", "server\r\n"},
    {"Collections", "collections\r\n"},
};

}  // namespace

TEST(DumpStdlib, WritesOneFlatFilePerModule) {
    ScratchDir d;
    const CwdGuard cwd(d.path());
    // Neither out nor out/nested exists yet, so the command has to create the parents too.
    const Captured c = dump("out/nested", kModules);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.out,
              "wrote out/nested/Core.st\nwrote out/nested/Http.Server.st\n"
              "wrote out/nested/Collections.st\n\nextracted 3 files to out/nested/\n");
    EXPECT_EQ(read_file(d / "out/nested/Core.st"), "core\r\ntext\r\n");
    EXPECT_EQ(read_file(d / "out/nested/Http.Server.st"), "server\r\n");

    // A second run replaces the files whole and reports the same.
    d.write("out/nested/Core.st", "a much longer text than the module holds");
    const Captured again = dump("out/nested", kModules);
    EXPECT_EQ(again.out, c.out);
    // The text put there before is longer than the module's 12 bytes, so a write that did not
    // truncate would leave its tail behind.
    EXPECT_EQ(read_file(d / "out/nested/Core.st"), "core\r\ntext\r\n");
}

TEST(DumpStdlib, TrailingSlashIsKept) {
    ScratchDir d;
    const CwdGuard cwd(d.path());
    const Captured c = dump("out/", {kModules[0]});
    // File names are joined without doubling the slash, while the summary adds its own slash to
    // the output name as given: "out/" becomes "out//".
    EXPECT_EQ(c.out, "wrote out/Core.st\n\nextracted 1 files to out//\n");
    // A name that is not UTF-8 is written as given and shown as text.
    const Captured odd = dump("o\xFF", {kModules[0]});
    EXPECT_EQ(odd.out, "wrote o\xEF\xBF\xBD/Core.st\n\nextracted 1 files to o\xEF\xBF\xBD/\n");
    EXPECT_EQ(read_file(d / "o\xFF/Core.st"), "core\r\ntext\r\n");
}

TEST(DumpStdlib, AnOutputThatIsAFileFails) {
    ScratchDir d;
    const std::string file = d.write("plain", "x");
    const Captured c = dump(file, kModules);
    EXPECT_EQ(c.status, 1);
    // The directory is made before the first module is written, so a failure there leaves no
    // report lines and no summary.
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "failed to create directory \"" + file + "\": File exists\n");

    const Captured below = dump(file + "/sub", kModules);
    EXPECT_EQ(below.status, 1);
    EXPECT_EQ(below.err, "failed to create directory \"" + file + "/sub\": Not a directory\n");
}

// The other files are still written and counted, but the status is 1.
TEST(DumpStdlib, AFileThatCannotBeWrittenIsSkippedAndFailsTheRun) {
    ScratchDir d;
    // A directory standing where the file should go makes the write fail whatever the user's
    // permissions are.
    d.mkdir("out/Http.Server.st");
    const Captured c = dump(d / "out", kModules);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "failed to write \"" + (d / "out/Http.Server.st") + "\": Is a directory\n");
    EXPECT_NE(c.out.find("\nextracted 2 files to " + (d / "out") + "/\n"), std::string::npos);
    EXPECT_EQ(read_file(d / "out/Collections.st"), "collections\r\n");
}

// The executable's own table: all seventeen library modules are embedded and
// written out, each under its module name.
TEST(DumpStdlib, TheEmbeddedLibraryHasEveryModule) {
    ScratchDir d;
    const Captured c = dump(d / "lib", morlix::get_all_embedded_sources());
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "");
    EXPECT_NE(c.out.find("\nextracted 17 files to "), std::string::npos);
    for (const char* name : {"CLI", "CodeGen", "Collections", "Core", "FastCGI", "Http", "Http.Router", "Http.Server",
                             "Lambda", "Maybe", "Observer", "Parallel", "Shell", "Terminal", "Testing", "Text",
                             "Transform"}) {
        const std::string text = read_file(d / ("lib/" + std::string(name) + ".st"));
        EXPECT_NE(text.find("Morlix Smalltalk - "), std::string::npos) << name;
        EXPECT_NE(text.find("\r\n"), std::string::npos) << name;
    }
}
