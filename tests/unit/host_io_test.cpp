// Files, wildcards, encodings and line readers below the script level: the
// wildcard matcher and the encoding decoders as tables, and the primitives
// over a VM that collects before every allocation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "prim_fixture.hpp"
#include "vm/primitives/host_tables.hpp"
#include "vm/primitives/support/encodings.hpp"
#include "vm/primitives/support/glob.hpp"
#include "vm/primitives/support/mapped_file.hpp"

using namespace morlix;

namespace {

// A scratch directory removed with everything in it at the end of a test.
class ScratchDir {
public:
    ScratchDir() {
        char name[] = "/tmp/morlix-host-io-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name, const std::string& bytes) const {
        std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

private:
    std::string path_;
};

}  // namespace

TEST(GlobMatch, ComponentPatterns) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*", "", true},           {"*", ".hidden", true},      {"*.log", "a.log", true},
        {"*.log", "a.log.gz", false}, {"*.log", ".log", true},  {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYc_", false}, {"?", "é", true},            {"??", "é", false},
        {"x?z", "xyz", true},       {"x?z", "xz", false},        {"[abc]", "b", true},
        {"[abc]", "d", false},      {"[!abc]", "d", true},       {"[!abc]", "a", false},
        {"[a-c]x", "bx", true},     {"[a-c]x", "Bx", false},     {"[]]", "]", true},
        {"[!]]", "a", true},        {"[é-ê]", "ê", true},        {"[-a]", "-", true},
        {"*.LOG", "a.log", false},  {"a*", "a", true},           {"*a", "bab", false},
        {"a[*]", "a*", true},       {"a[*]", "ab", false},       {"**", "anything", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(glob::match_component(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    }
}

TEST(GlobMatch, ParentOfPattern) {
    const std::pair<const char*, const char*> cases[] = {
        {"src/*.st", "src"}, {"*.st", ""},   {"", "."},        {"/", "."},        {"//", "."},
        {"/x", "/"},        {"./*.st", "."}, {"a/b/", "a"},    {"a/**/b.st", "a/**"},
    };
    for (const auto& [pattern, parent] : cases) EXPECT_EQ(glob::parent_of(pattern), parent) << pattern;
}

TEST(GlobExpand, MalformedPatternsAnswerNothing) {
    for (const char* p : {"a**b", "***", "x/**b/y", "[ab", "a/[!x"}) {
        EXPECT_FALSE(glob::expand(p).has_value()) << p;
    }
    EXPECT_TRUE(glob::expand("no/such/dir/*").has_value());
    EXPECT_TRUE(glob::expand("no/such/dir/*")->empty());
}

TEST(Encodings, Utf16AndWindows1252) {
    // Surrogate pair, unpaired high surrogate, lone low surrogate, odd tail.
    EXPECT_EQ(encodings::decode_utf16(std::string("\x3D\xD8\x00\xDE", 4), true), "\xF0\x9F\x98\x80");
    EXPECT_EQ(encodings::decode_utf16(std::string("\xD8\x3D\x00\x41", 4), false), "\xEF\xBF\xBD" "A");
    EXPECT_EQ(encodings::decode_utf16(std::string("\x00\xDC\x41\x00", 4), true), "\xEF\xBF\xBD" "A");
    EXPECT_EQ(encodings::decode_utf16(std::string("\x41\x00\x42", 3), true), "A\xEF\xBF\xBD");
    // The Windows table, and the five undefined bytes as C1 controls.
    EXPECT_EQ(encodings::decode_windows_1252("\x80\x9F\xFF"), "\xE2\x82\xAC\xC5\xB8\xC3\xBF");
    EXPECT_EQ(encodings::decode_windows_1252("\x81\x8D\x8F\x90\x9D"),
              "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
}

TEST(Encodings, NamesMarksAndMalformedInput) {
    struct Case {
        std::string bytes;
        const char* name;
        std::string text;
    };
    const std::string bom8 = "\xEF\xBB\xBF";
    const Case cases[] = {
        {bom8 + "x", "sjis", "x"},                      // a UTF-8 mark wins over a named encoding
        {bom8 + "x", "utf-8", "\xEF\xBB\xBF" "x"},      // but not over UTF-8 itself
        {bom8 + "x", "unknown", "\xEF\xBB\xBF" "x"},    // nor over an unknown name (read as UTF-8)
        {std::string("\xFF\xFE" "A\x00", 4), "euc-kr", "A"},  // UTF-16LE mark
        {std::string("\xFE\xFF\x00" "A", 4), "big5", "A"},    // UTF-16BE mark
        {"\xEF\xBB", "latin1", "\xC3\xAF\xC2\xBB"},     // two bytes are no UTF-8 mark
        {"a\xFF" "b", "utf8", "a\xEF\xBF\xBD" "b"},
        {"\xA4\xA2", "euc-jp", "\xE3\x81\x82"},         // あ
        {"a\x8E" "b", "euc-jp", "a\xEF\xBF\xBD" "b"},   // a bad trail byte, then decoding goes on
        {"\x82\xA0", "cp932", "\xE3\x81\x82"},          // あ
        {"\x82", "cp932", "\xEF\xBF\xBD"},              // cut short at the end
        {"", "gbk", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodings::decode_with_encoding(c.bytes, c.name), c.text) << c.name;
    }
}

TEST(MappedFile, LinesLongerAndShorterThanTheBufferBefore) {
    ScratchDir dir;
    const std::string long_line(5000, 'y');
    const std::string p = dir.file("f.txt", "short\n" + long_line + "\r\nab\n\xC3\xA9\n" + long_line + "x");
    auto map = mapped_file::open(p);
    ASSERT_NE(map, nullptr);
    std::string buf;
    std::size_t len = 0, next = 0, at = 0;
    std::vector<std::string> lines;
    while (at < map->length) {
        ASSERT_TRUE(mapped_file::read_line(*map, at, buf, len, next));
        lines.emplace_back(buf.data(), len);
        // Whatever follows the line in the buffer never continues a character.
        if (len < buf.size()) {
            EXPECT_NE(static_cast<unsigned char>(buf[len]) & 0xC0, 0x80);
        }
        at = next;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"short", long_line, "ab", "\xC3\xA9", long_line + "x"}));
    EXPECT_EQ(mapped_file::open(dir.path()), nullptr);
    EXPECT_EQ(mapped_file::open(dir.path() + "/missing"), nullptr);
    auto empty = mapped_file::open(dir.file("e.txt", ""));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->length, 0u);
}

TEST(MappedFile, ShortenedFileEndsTheReadingInsteadOfTheProcess) {
    ScratchDir dir;
    std::string content;
    for (int i = 0; i < 100000; ++i) content += "line " + std::to_string(i) + "\n";
    const std::string p = dir.file("big.txt", content);
    auto map = mapped_file::open(p);
    ASSERT_NE(map, nullptr);
    std::string buf;
    std::size_t len = 0, next = 0;
    ASSERT_TRUE(mapped_file::read_line(*map, 0, buf, len, next));
    ASSERT_EQ(::truncate(p.c_str(), 0), 0);
    EXPECT_FALSE(mapped_file::read_line(*map, next, buf, len, next));
    EXPECT_TRUE(map->cut_short);
    EXPECT_FALSE(mapped_file::read_line(*map, 0, buf, len, next));
}

namespace {

class HostIoPrim : public morlix::test::PrimTest {};

}  // namespace

TEST_F(HostIoPrim, EntriesAndSizesSurviveCollections) {
    ScratchDir dir;
    for (const char* n : {"b", "a", "B", "c.txt"}) dir.file(n, "xy");
    ::mkdir((dir.path() + "/sub").c_str(), 0777);
    // A sparse file of 3,000,000,000 bytes: its size is a LargeInteger.
    int fd = ::open((dir.path() + "/huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 3000000000LL), 0);
    ::close(fd);

    auto entries = keep(value(call(169, NanValue::nil(), {str(dir.path())})));
    std::vector<std::string> names;
    for (NanValue e : elements(entries)) names.push_back(text(elements(e)[0]));
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "c.txt", "huge", "sub"}));
    auto huge = elements(elements(entries)[4]);
    ASSERT_NE(vm.object_as<RegHeapObject::LargeInteger>(huge[2]), nullptr);
    EXPECT_EQ(vm.object_as<RegHeapObject::LargeInteger>(huge[2])->value.get_str(), "3000000000");
    auto sub = elements(elements(entries)[5]);
    EXPECT_EQ(sub[1], NanValue::boolean(true));
    EXPECT_EQ(sub[2], NanValue::small_int(0));
    EXPECT_EQ(elements(elements(entries)[0])[2], NanValue::small_int(2));

    auto size = value(call(267, NanValue::nil(), {str(dir.path() + "/huge")}));
    ASSERT_NE(vm.object_as<RegHeapObject::LargeInteger>(size), nullptr);

    auto found = keep(value(call(168, NanValue::nil(), {str(dir.path() + "/[a-c]*")})));
    std::vector<std::string> paths;
    for (NanValue p : elements(found)) paths.push_back(text(p).substr(dir.path().size()));
    EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b", "/c.txt"}));
}

TEST_F(HostIoPrim, LineSlotIsReusedButNeverUnderAWindowOfIt) {
    ScratchDir dir;
    const std::string first = "the first line, long enough for a window";
    const std::string p = dir.file("f.txt", first + "\nsecond\n" + first + "\n");
    auto reader = keep(value(call(80, NanValue::nil(), {str(p)})));
    auto line = keep(value(call(81, reader)));
    EXPECT_EQ(text(line), first);
    // A window over the line (copyFrom:to:) shares its buffer: the next line
    // must not overwrite what the window shows.
    auto window = keep(value(call(310, line, {NanValue::small_int(1), NanValue::small_int(30)})));
    EXPECT_EQ(value(call(81, reader)), line.get());
    EXPECT_EQ(text(line), "second");
    EXPECT_EQ(text(window), first.substr(0, 30));
    EXPECT_EQ(value(call(81, reader)), line.get());
    EXPECT_EQ(text(line), first);
    EXPECT_TRUE(value(call(81, reader)).is_nil());
    EXPECT_EQ(value(call(82, reader)), NanValue::boolean(true));
}

TEST_F(HostIoPrim, PairsAlternateTheirSlotsAcrossCollections) {
    ScratchDir dir;
    const std::string p = dir.file("f.txt", "l1\nl2\nl3\n");
    auto reader = keep(value(call(83, NanValue::nil(), {str(p)})));
    auto pair1 = keep(value(call(84, reader)));
    auto pair2 = keep(value(call(84, reader)));
    EXPECT_TRUE(value(call(84, reader)).is_nil());
    auto a = elements(pair1);
    auto b = elements(pair2);
    EXPECT_NE(a[0], a[1]);
    EXPECT_EQ(a[1], b[0]);  // the line read second is the earlier line of the next pair
    EXPECT_EQ(a[0], b[1]);  // and the slots take turns
    EXPECT_EQ(text(b[0]), "l2");
    EXPECT_EQ(text(b[1]), "l3");
    EXPECT_TRUE(call(84, keep(value(call(80, NanValue::nil(), {str(p)})))).is_fail());
}

TEST(HostRegistry, EveryEntryIsInTheTableOnce) {
    RegVM vm;
    std::set<uint16_t> seen;
    for (const prim::PrimEntry& e : prim::host_primitive_entries()) {
        EXPECT_TRUE(seen.insert(e.id).second) << e.name;
        EXPECT_EQ(vm.primitives.get(e.id), e.fn) << e.name;
    }
    // The line readers, which no selector reaches, are in the table too.
    for (uint16_t id = 80; id <= 87; ++id) EXPECT_TRUE(seen.count(id)) << id;
}

TEST_F(HostIoPrim, RefilledLineIsNotReadThroughOffsetsOfTheLineBefore) {
    ScratchDir dir;
    // Long lines with characters of different widths in different places:
    // character offsets of the first line are wrong for the second.
    std::string first, second;
    for (int i = 0; i < 100; ++i) first += "\xC3\xA9" "a";  // é a ...
    for (int i = 0; i < 100; ++i) second += "ab\xE6\x97\xA5";  // a b 日 ...
    const std::string p = dir.file("f.txt", first + "\n" + second + "\n");
    auto reader = keep(value(call(80, NanValue::nil(), {str(p)})));
    auto line = keep(value(call(81, reader)));
    // copyFrom:to: of characters 3..4 of the first line ("éa").
    EXPECT_EQ(text(value(call(310, line, {NanValue::small_int(3), NanValue::small_int(4)}))), "\xC3\xA9" "a");
    vm.perform_gc();  // the window made above is gone: the line buffer is not shared
    ASSERT_EQ(value(call(81, reader)), line.get());
    EXPECT_EQ(text(value(call(310, line, {NanValue::small_int(3), NanValue::small_int(5)}))),
              "\xE6\x97\xA5" "ab");
    EXPECT_EQ(text(value(call(310, line, {NanValue::small_int(298), NanValue::small_int(300)}))),
              "ab\xE6\x97\xA5");
}
