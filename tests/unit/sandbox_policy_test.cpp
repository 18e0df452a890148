/*
 * Checks which file, process, network and plugin requests a sandbox policy lets through, and the
 * exact texts of its denials. Tests start from a preset policy; some then fill its path, command,
 * host or directory lists to narrow it. File and plugin paths are tried on real scratch trees,
 * because the answers depend on what exists and where links lead. Commands and hosts are judged
 * from their text alone, so nothing is executed or requested.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "sandbox/sandbox_policy.hpp"
#include "scratch_dir.hpp"

using morlix::path_starts_with;
using morlix::SandboxError;
using morlix::SandboxMode;
using morlix::SandboxPolicy;
using morlix::test_support::CwdGuard;
using morlix::test_support::ScratchDir;

namespace {

// A scratch tree with an existing file, a directory, a link to the file and a
// dangling link.
struct Tree {
    // Must stay the first member: the initialisers below use it to create entries and to build
    // paths.
    ScratchDir dir;
    std::string file = dir.write("data/a.txt", "a");
    std::string subdir = dir.mkdir("data/sub");
    std::string link = dir / "data/link";
    std::string dangling = dir / "data/dangling";
    std::string missing = dir / "data/missing.txt";
    Tree() {
        std::filesystem::create_symlink(file, link);
        // The target is never created, so the link itself exists but cannot be resolved.
        std::filesystem::create_symlink(dir / "data/gone", dangling);
    }
};

}  // namespace

TEST(SandboxPolicy, ModesAnswerEveryCheck) {
    Tree t;
    // The length is given because construction from the literal alone would stop at the NUL and
    // leave just "a".
    const std::string nul_path = std::string("a\0b", 3);
    struct Case {
        const char* name;
        SandboxPolicy policy;
        // The expected answers. `others` stands for the process, network and plugin checks
        // together, which agree within each of these modes.
        bool read_existing, read_missing, read_dangling, write_existing, write_missing, others;
    };
    // Read-only mode is strict: a path must resolve to something that exists. Hence the file, the
    // directory and the link can be read, while the missing file and the dangling link cannot.
    const Case cases[] = {
        {"permissive", SandboxPolicy::permissive(), true, true, true, true, true, true},
        {"read-only", SandboxPolicy::read_only(), true, false, false, false, false, false},
        {"restrictive", SandboxPolicy::restrictive(), false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& fs = c.policy.fs;
        EXPECT_EQ(fs.can_read(t.file), c.read_existing);
        EXPECT_EQ(fs.can_read(t.subdir), c.read_existing);
        EXPECT_EQ(fs.can_read(t.link), c.read_existing);
        EXPECT_EQ(fs.can_read(t.missing), c.read_missing);
        EXPECT_EQ(fs.can_read(t.dangling), c.read_dangling);
        // Only permissive mode lets a path that cannot be canonicalised through.
        EXPECT_EQ(fs.can_read(nul_path), c.read_missing);
        EXPECT_EQ(fs.can_read(""), c.read_missing);
        EXPECT_EQ(fs.can_write(t.file), c.write_existing);
        EXPECT_EQ(fs.can_write(t.missing), c.write_missing);
        EXPECT_EQ(c.policy.process.can_exec("ls -l"), c.others);
        EXPECT_EQ(c.policy.network.can_request("example.com"), c.others);
        EXPECT_EQ(c.policy.plugin.can_load("demo"), c.others);
    }
    EXPECT_EQ(SandboxPolicy::for_mode(SandboxMode::ReadOnly).fs.strict, true);
    EXPECT_EQ(SandboxPolicy::for_mode(SandboxMode::Restrictive).fs.allow_read, false);
    EXPECT_EQ(SandboxPolicy::for_mode(SandboxMode::Permissive).fs.strict, false);
    EXPECT_TRUE(morlix::make_shared_sandbox_policy(SandboxMode::Permissive)->fs.can_write(t.missing));
}

TEST(SandboxPolicy, ReadOnlyResolvesRelativePathsAgainstTheCurrentDirectory) {
    Tree t;
    const auto policy = SandboxPolicy::read_only();
    // Declared after the tree, so it is destroyed before it.
    CwdGuard cwd(t.dir / "data");
    EXPECT_TRUE(policy.fs.can_read("a.txt"));
    // Resolves to `data/a.txt`; the way through `sub` works because that directory exists.
    EXPECT_TRUE(policy.fs.can_read("./sub/../a.txt"));
    EXPECT_FALSE(policy.fs.can_read("missing.txt"));
    // A one-component glob pattern has the empty parent; "./x" has ".".
    EXPECT_FALSE(policy.fs.can_read(""));
    EXPECT_TRUE(policy.fs.can_read("."));
}

TEST(SandboxPolicy, PathListsMatchWholeComponents) {
    ScratchDir d;
    const std::string in = d.mkdir("in");
    d.write("in/a.txt", "a");
    d.write("inx/a.txt", "a");
    d.write("in/secret/key", "k");
    // Permissive mode sets no limits of its own, so the refusals below come from the lists and,
    // further down, from `strict`.
    SandboxPolicy p = SandboxPolicy::permissive();
    p.fs.read_paths = {in};
    p.fs.write_paths = {in};
    p.fs.denied_paths = {d / "in/secret"};

    EXPECT_TRUE(p.fs.can_read(d / "in/a.txt"));
    EXPECT_TRUE(p.fs.can_read(in));
    // `inx` begins with the same letters as `in` but is a different component, so the list does
    // not cover it.
    EXPECT_FALSE(p.fs.can_read(d / "inx/a.txt"));
    // The key lies under a listed directory as well as a denied one; the denial wins.
    EXPECT_FALSE(p.fs.can_read(d / "in/secret/key"));
    EXPECT_TRUE(p.fs.is_denied(d / "in/secret"));
    // Not strict: a missing path is compared as written.
    EXPECT_TRUE(p.fs.can_write(d / "in/new.txt"));
    EXPECT_FALSE(p.fs.can_write(d / "inx/new.txt"));
    // ".." is resolved before comparing, so it cannot climb out of the list.
    EXPECT_FALSE(p.fs.can_read(d / "in/../inx/a.txt"));

    p.fs.strict = true;
    EXPECT_FALSE(p.fs.can_write(d / "in/new.txt"));
    // Under `strict` a path that cannot be resolved counts as denied, even inside a listed
    // directory. The existing `in/a.txt` still passes.
    EXPECT_TRUE(p.fs.is_denied(d / "in/new.txt"));
    EXPECT_TRUE(p.fs.can_write(d / "in/a.txt"));
}

TEST(SandboxPolicy, PathStartsWithComparesComponents) {
    struct Case {
        const char* path;
        const char* base;
        bool expected;
    };
    // Doubled slashes, a trailing slash and a "." in the middle make no difference. A leading "."
    // does count, so "a/b" is not under "./a", and an empty base has no components and matches any
    // path here.
    const Case cases[] = {
        {"/data/in/a.txt", "/data/in", true},  {"/data/in/a.txt", "/data", true},
        {"/data/in/a.txt", "/dat", false},     {"/data/in", "/data/in", true},
        {"/data/in", "/data/in/", true},       {"/data//in/./a", "/data/in", true},
        {"/data", "/data/in", false},          {"data/in", "/data", false},
        {"./a/b", "./a", true},                {"a/b", "./a", false},         {"/x", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_starts_with(c.path, c.base), c.expected) << c.path << " vs " << c.base;
    }
}

TEST(SandboxPolicy, ProcessChecksJudgeTheFirstWord) {
    SandboxPolicy p = SandboxPolicy::permissive();
    p.process.blocked_commands = {"rm"};
    EXPECT_FALSE(p.process.can_exec("  rm -rf /tmp/x"));
    EXPECT_FALSE(p.process.can_exec("\t\xE3\x80\x80rm x"));  // U+3000 before the word
    // The whole first word is compared, and case matters: neither `rmdir` nor `RM` is `rm`.
    EXPECT_TRUE(p.process.can_exec("rmdir x"));
    EXPECT_TRUE(p.process.can_exec("RM x"));
    EXPECT_TRUE(p.process.can_exec(""));

    p.process.allowed_commands = {"ls"};
    EXPECT_TRUE(p.process.can_exec("ls\xC2\xA0-l"));  // no-break space ends the word
    EXPECT_FALSE(p.process.can_exec("cat x"));
    // With an allow list the first word must be on it, and blanks alone contain no word. Without
    // such a list the empty command above was let through.
    EXPECT_FALSE(p.process.can_exec("   "));
    // Switching processes off outweighs the allow list, which still contains `ls`.
    p.process.enabled = false;
    EXPECT_FALSE(p.process.can_exec("ls"));
}

TEST(SandboxPolicy, NetworkChecksCompareHostsExactly) {
    SandboxPolicy p = SandboxPolicy::permissive();
    p.network.blocked_hosts = {"evil.example"};
    EXPECT_FALSE(p.network.can_request("evil.example"));
    // Hosts are compared as plain text: a difference in case makes another host here, and so does
    // the added port below.
    EXPECT_TRUE(p.network.can_request("EVIL.example"));
    p.network.allowed_hosts = {"api.example"};
    EXPECT_TRUE(p.network.can_request("api.example"));
    EXPECT_FALSE(p.network.can_request("api.example:443"));
}

TEST(SandboxPolicy, PluginDirectoriesAreCanonicalised) {
    ScratchDir d;
    const std::string plugins = d.mkdir("plugins");
    d.write("plugins/demo_plugin.so", "x");
    d.write("other/demo_plugin.so", "x");
    std::filesystem::create_symlink(plugins, d / "alias");
    SandboxPolicy p = SandboxPolicy::permissive();
    // The listed directory is a link. Both it and the requested path are resolved before they are
    // compared, so either spelling of the plugin's path is accepted.
    p.plugin.allowed_dirs = {d / "alias"};
    EXPECT_TRUE(p.plugin.can_load(d / "plugins/demo_plugin.so"));
    EXPECT_TRUE(p.plugin.can_load(d / "alias/demo_plugin.so"));
    EXPECT_FALSE(p.plugin.can_load(d / "other/demo_plugin.so"));
    // A bare name does not lead into a listed directory and is refused once there is a list,
    // although permissive mode alone accepts it.
    EXPECT_FALSE(p.plugin.can_load("demo"));
}

TEST(SandboxError, DenialTexts) {
    EXPECT_EQ(SandboxError::file_read("/etc/passwd").to_string(),
              "sandbox: file_read on '/etc/passwd': file read access denied by sandbox policy");
    EXPECT_EQ(SandboxError::file_write("out.txt").to_string(),
              "sandbox: file_write on 'out.txt': file write access denied by sandbox policy");
    EXPECT_EQ(SandboxError::network_request("example.com").to_string(),
              "sandbox: network_request on 'example.com': network access denied by sandbox policy");
    // The resource is quoted exactly as it was passed, with its leading blanks.
    EXPECT_EQ(SandboxError::process_exec("  ls -l").to_string(),
              "sandbox: process_exec on '  ls -l': process execution denied by sandbox policy");
    EXPECT_EQ(SandboxError::plugin_load("demo").to_string(),
              "sandbox: plugin_load on 'demo': plugin loading denied by sandbox policy");
    const SandboxError e("op", "res", "msg");
    EXPECT_EQ(e.operation, "op");
    EXPECT_EQ(e.resource, "res");
    EXPECT_EQ(e.message, "msg");
    EXPECT_EQ(morlix::sandbox_file_handle_denial("a.txt"), "Sandbox: file read not allowed: a.txt");
}
