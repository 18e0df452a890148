// Workspace files, URIs, the workspace cache and message framing of the
// language server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

#include "lsp/framing.hpp"
#include "lsp/workspace.hpp"
#include "scratch_dir.hpp"

namespace morlix::lsp {
namespace {

using test_support::ScratchDir;

TEST(LspWorkspace, SmalltalkFileNames) {
    for (const char* yes : {"Main.ST", "lib.Smalltalk", "a.b.st", "/w/x/y.sT"}) EXPECT_TRUE(is_smalltalk_file(yes)) << yes;
    for (const char* no : {"st", ".st", "main.st.bak", "main.", "/w/.st", "a.s t"}) EXPECT_FALSE(is_smalltalk_file(no)) << no;
    EXPECT_TRUE(is_skipped_directory("target"));
    EXPECT_FALSE(is_skipped_directory("Target"));
    EXPECT_FALSE(is_skipped_directory(".Git"));
}

TEST(LspWorkspace, FileUris) {
    EXPECT_EQ(uri_to_path("file:///tmp/proj"), "/tmp/proj");
    EXPECT_EQ(uri_to_path("file:///tmp/proj/"), "/tmp/proj");
    EXPECT_EQ(uri_to_path("file://localhost/a%20b/%C3%BC.st"), "/a b/\xC3\xBC.st");
    EXPECT_EQ(uri_to_path("FILE:///x"), "/x");
    EXPECT_EQ(uri_to_path("http://x/y"), std::nullopt);
    EXPECT_EQ(uri_to_path("file://otherhost/x"), std::nullopt);
    EXPECT_EQ(uri_to_path("untitled:Untitled-1"), std::nullopt);
    EXPECT_EQ(uri_to_path("file:///a%00b"), std::nullopt);
    EXPECT_EQ(path_to_uri("/a b/\xC3\xBC#1.st"), "file:///a%20b/%C3%BC%231.st");
    EXPECT_EQ(path_to_uri("rel/x.st"), std::nullopt);
    EXPECT_EQ(uri_to_path(*path_to_uri("/w/100% ?.st")), "/w/100% ?.st");
}

TEST(LspWorkspace, EverySpellingOfAFileUriIsOneDocument) {
    const std::string key = document_key("file:///w/caf%C3%A9%5B1%5D.st");
    EXPECT_EQ(key, "/w/caf\xC3\xA9[1].st");
    for (const char* uri : {"file:///w/caf%c3%a9%5b1%5d.st", "file:///w/caf\xC3\xA9[1].st",
                            "file://localhost/w//./caf%C3%A9[1].st", "FILE:///w/caf%c3%a9[1].st"}) {
        EXPECT_EQ(document_key(uri), key) << uri;
    }
    EXPECT_EQ(document_key("untitled:Untitled-1"), "untitled:Untitled-1");
    EXPECT_NE(document_key("file:///w/a.st"), document_key("file:///w/A.st"));
}

std::vector<std::string> relative(const ScratchDir& dir, std::vector<std::string> paths) {
    for (std::string& p : paths) p = p.substr(dir.path().size() + 1);
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(LspWorkspace, WalkSkipsDirectoriesLinksAndOtherFiles) {
    ScratchDir dir;
    for (const char* rel : {"a.st", "sub/b.ST", ".git/c.st", "target/d.st", "node_modules/e.st", "notes.txt",
                            "X.st.bak", "Target/f.st", "deep/er/g.smalltalk", "sub/target/h.st"}) {
        dir.write(rel, "x := 1.");
    }
    std::filesystem::create_directory_symlink(dir.path(), dir / "loop");  // a cycle
    std::filesystem::create_symlink(dir / "a.st", dir / "link.st");
    EXPECT_EQ(relative(dir, walk_workspace(dir.path())),
              (std::vector<std::string>{"Target/f.st", "a.st", "deep/er/g.smalltalk", "sub/b.ST"}));
    EXPECT_TRUE(walk_workspace(dir / "missing").empty());
}

TEST(LspWorkspace, CacheListsOpenDocumentsFirstAndSkipsBadFiles) {
    ScratchDir dir;
    dir.write("a.st", "A >> one ^ 1!");
    dir.write("bad.st", "\"\xFF\" x := 1.");
    dir.write("b.st", "B >> two ^ 2!");
    WorkspaceCache cache;
    const std::string a_uri = *path_to_uri(dir / "a.st");
    const DocumentMap open{{document_key(a_uri), {a_uri, make_text("A >> edited ^ 1!")}},
                           {"untitled:1", {"untitled:1", make_text("u")}}};
    const TextList texts = cache.texts(dir.path(), open);
    ASSERT_EQ(texts.size(), 3u);  // a.st once (the editor's text), b.st; bad.st left out
    EXPECT_EQ(*texts[0].text, "A >> edited ^ 1!");
    EXPECT_EQ(texts[1].uri, "untitled:1");
    EXPECT_EQ(texts[2].uri, *path_to_uri(dir / "b.st"));
    EXPECT_EQ(cache.texts(std::nullopt, open).size(), 2u);  // no root: the open documents only
}

TEST(LspWorkspace, ClosingDropsUnsavedTextAndOutsideFiles) {
    ScratchDir dir;
    ScratchDir outside;
    dir.write("a.st", "on disk");
    WorkspaceCache cache;
    const std::string a_uri = *path_to_uri(dir / "a.st");
    const std::string out_uri = *path_to_uri(outside / "o.st");
    ASSERT_EQ(cache.texts(dir.path(), {}).size(), 1u);  // the first walk
    cache.update_for_uri(a_uri, make_text("unsaved"));
    cache.update_for_uri(out_uri, make_text("outside"));
    TextList texts = cache.texts(dir.path(), {});
    ASSERT_EQ(texts.size(), 2u);  // the notifications' texts
    EXPECT_EQ(*texts[0].text, "unsaved");
    EXPECT_EQ(*texts[1].text, "outside");
    cache.forget_uri(a_uri, dir.path());
    cache.forget_uri(out_uri, dir.path());
    texts = cache.texts(dir.path(), {});
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(*texts[0].text, "on disk");
}

TEST(LspWorkspace, FirstRequestWalksEvenRightAfterANotification) {
    // A notification fills the file list before any walk; the first request
    // must still walk, also on a machine whose clock started moments ago.
    ScratchDir dir;
    dir.write("lib.st", "x := 1.");
    WorkspaceCache cache;
    cache.update_for_uri(*path_to_uri(dir / "main.st"), make_text("y := 2."));
    const TextList texts = cache.texts(dir.path(), {});
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].uri, *path_to_uri(dir / "lib.st"));
}

TEST(LspWorkspace, AWalkThatFoundNothingIsKeptLikeAnyOther) {
    // A root without Smalltalk files was walked again on every request; its
    // walk now counts for the walk interval too, so a file made right after
    // it is listed only by a later walk.
    ScratchDir dir;
    dir.write("notes.txt", "x");
    WorkspaceCache cache;
    EXPECT_TRUE(cache.texts(dir.path(), {}).empty());
    dir.write("new.st", "x := 1.");
    EXPECT_TRUE(cache.texts(dir.path(), {}).empty());
}

TEST(LspFraming, ReadsFramesAndSkipsBrokenHeaders) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string input =
        "content-length: 2\r\nContent-Type: x\r\n\r\n{}"
        "X-Other: 1\r\n\r\n"                       // no length: dropped
        "Content-Length: 3\n\n[1]"                 // bare line feeds
        "Content-Length: 99\r\n\r\n{\"cut";        // ends early
    ASSERT_TRUE(write_all(fds[1], input));
    ::close(fds[1]);
    FrameReader reader(fds[0]);
    EXPECT_EQ(reader.next(), "{}");
    EXPECT_EQ(reader.next(), "[1]");
    EXPECT_EQ(reader.next(), std::nullopt);
    ::close(fds[0]);
    EXPECT_EQ(frame_message("{}"), "Content-Length: 2\r\n\r\n{}");
}

// What a reader makes of a whole input read from a file (reads of 64 KiB).
struct Framed {
    std::vector<std::string> bodies;
    std::vector<FrameFault> faults;
};

Framed read_all_frames(const std::string& input) {
    ScratchDir dir;
    dir.write("in", input);
    const int fd = ::open((dir / "in").c_str(), O_RDONLY);
    Framed out;
    FrameReader reader(fd, [&](FrameFault f) { out.faults.push_back(std::move(f)); });
    while (auto body = reader.next()) out.bodies.push_back(*body);
    ::close(fd);
    return out;
}

TEST(LspFraming, RefusedHeaderBlocksResynchroniseOnTheNextLength) {
    const std::string next = "Content-Length: 2\r\n\r\n{}";
    struct Case {
        std::string input;
        std::string reason;
        std::size_t skipped;  // bytes skipped after the refused block
    };
    const Case cases[] = {
        {"X-Other: 1\r\n\r\n{\"id\":1}" + next, "no Content-Length header", 8},
        {"Content-Length: 1x\r\n\r\n{\"id\":1}" + next, "Content-Length '1x' is not a byte count", 8},
        {"content-length:\r\n\r\nab" + next, "Content-Length '' is not a byte count", 2},
        {"Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}" + next, "two different Content-Length headers", 2},
        // The name is found in any case, also right after a body.
        {"X: 1\r\n\r\nabcontent-LENGTH: 2\r\n\r\n{}", "no Content-Length header", 2},
        // A long line is refused once it passes the bound, even when it
        // begins with the name: the search starts after its first byte.
        {"Content-Length: 2" + std::string(9000, ' ') + "\r\n\r\n{}" + next,
         "a header line longer than 8192 bytes", 17 + 9000 + 4 + 2},
        // The name split over two reads of 64 KiB.
        {"Content-Length: x\r\n\r\n" + std::string(65536 - 21 - 7, 'y') + next,
         "Content-Length 'x' is not a byte count", 65536 - 21 - 7},
    };
    for (const Case& c : cases) {
        const Framed got = read_all_frames(c.input);
        EXPECT_EQ(got.bodies, std::vector<std::string>{"{}"}) << c.input.substr(0, 60);
        ASSERT_EQ(got.faults.size(), 1u) << c.input.substr(0, 60);
        EXPECT_EQ(got.faults[0].reason, c.reason);
        EXPECT_TRUE(got.faults[0].skipped_whole);
        EXPECT_EQ(got.faults[0].skipped.size(), c.skipped) << c.input.substr(0, 60);
    }
    // A refused block at the end of the input: reported, then the end.
    const Framed tail = read_all_frames("Bad\r\n\r\nnothing more");
    EXPECT_TRUE(tail.bodies.empty());
    ASSERT_EQ(tail.faults.size(), 1u);
    EXPECT_EQ(tail.faults[0].skipped, "nothing more");
    // A skip too long to keep is reported without its bytes.
    const Framed huge = read_all_frames("X: 1\r\n\r\n" + std::string(200000, 'z') + next);
    EXPECT_EQ(huge.bodies, std::vector<std::string>{"{}"});
    ASSERT_EQ(huge.faults.size(), 1u);
    EXPECT_FALSE(huge.faults[0].skipped_whole);
    EXPECT_TRUE(huge.faults[0].skipped.empty());
}

}  // namespace
}  // namespace morlix::lsp
