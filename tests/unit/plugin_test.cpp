// The plug-in loader (search, C interface, result conversion and release)
// and the VM's value bridge, against the test plug-ins built under
// tests/plugin.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/plugin.hpp"
#include "prim_fixture.hpp"
#include "scratch_dir.hpp"
#include "vm/interp/plugin_bridge.hpp"

using namespace morlix;
using test_support::EnvGuard;
using test_support::ScratchDir;

namespace {

const std::string kPluginDir = MORLIX_TEST_PLUGIN_DIR;

// FfiValue{} zeroes the whole value first, so len is 0 and a test sets only the fields its tag
// needs.
FfiValue ffi_int(int64_t i) {
    FfiValue v{};
    v.tag = uint32_t(FfiTag::Int);
    v.as.i = i;
    return v;
}

// The text is not copied: v.as.s points at the caller's bytes, which must outlive the value. The
// default len of 0 suits CString, which ends at its NUL; a String needs its length in bytes.
FfiValue ffi_text(FfiTag tag, const char* s, std::size_t len = 0) {
    FfiValue v{};
    v.tag = uint32_t(tag);
    v.as.s = s;
    v.len = len;
    return v;
}

// ADD_FAILURE only records the error, then std::get throws std::bad_variant_access, which ends the
// test with the message already logged. The answer refers into r, so with a temporary argument it
// holds only until the end of the full expression; callers copy out what they keep.
template <class T>
const T& ok(const PluginResult<T>& r) {
    if (auto* e = std::get_if<PluginError>(&r)) ADD_FAILURE() << e->to_string();
    return std::get<T>(r);
}

// Answers a copy, so the error may outlive r. An unexpected success is recorded as a failure and
// gives a placeholder error, which lets the rest of the test run.
template <class T>
PluginError err(const PluginResult<T>& r) {
    EXPECT_TRUE(std::holds_alternative<PluginError>(r));
    if (auto* e = std::get_if<PluginError>(&r)) return *e;
    return PluginError{PluginError::Kind::NotFound, ""};
}

std::string executable_dir() {
    char buf[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the buffer and the count n.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return std::filesystem::path(std::string(buf, std::size_t(n))).parent_path().string();
}

}  // namespace

TEST(PluginList, ParsesNamesUpToTheEmptyText) {
    struct Case {
        std::string bytes;  // without the final NUL that ends the C text
        std::vector<std::string> names;
    };
    // The explicit lengths are needed because a std::string made from a plain literal would stop
    // at the first NUL. In the last case the bytes ff fe are not valid UTF-8: that name is left
    // out and parsing goes on to "next".
    const Case cases[] = {
        {std::string("a\0b\0\0", 5), {"a", "b"}},
        {std::string("\0", 1), {}},
        {std::string("ok\0\xff\xfe\0next\0\0", 13), {"ok", "next"}},
    };
    for (const Case& c : cases) {
        std::string buf = c.bytes + '\0';
        EXPECT_EQ(parse_null_separated_list(buf.c_str()), c.names);
    }
    EXPECT_TRUE(parse_null_separated_list(nullptr).empty());
}

TEST(PluginList, StopsAtAThousandNamesOrAboutOneMebibyte) {
    std::string many;
    // Adding '\0' as a char really appends a NUL; inside a literal it would be lost. The names run
    // from f0 to f1499, so a list cut at 1000 must end in f999.
    for (int i = 0; i < 1500; ++i) many += "f" + std::to_string(i) + '\0';
    many += '\0';
    auto names = parse_null_separated_list(many.c_str());
    ASSERT_EQ(names.size(), 1000u);
    EXPECT_EQ(names.back(), "f999");

    // Texts of 100,000 bytes: the eleventh crosses 0xFFFFF and is still taken.
    std::string big;
    // Each text is 99,999 letters and a NUL. Ten of them take 1,000,000 bytes, still below 0xFFFFF
    // (1,048,575), so an eleventh is begun and read to its end at 1,100,000. Its letter is 'a' +
    // 10, which is 'k'.
    for (int i = 0; i < 20; ++i) big += std::string(99'999, char('a' + i)) + '\0';
    big += '\0';
    names = parse_null_separated_list(big.c_str());
    ASSERT_EQ(names.size(), 11u);
    EXPECT_EQ(names.back()[0], 'k');
}

TEST(PluginValues, ConvertEveryTagAndRefuseBadText) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ok(ffi_to_safe(FfiValue{})).v));
    EXPECT_EQ(std::get<int64_t>(ok(ffi_to_safe(ffi_int(-5))).v), -5);
    EXPECT_EQ(std::get<std::string>(ok(ffi_to_safe(ffi_text(FfiTag::CString, nullptr))).v), "");
    // A String is measured by len and not by a NUL: three bytes of "abcdef" give "abc".
    EXPECT_EQ(std::get<std::string>(ok(ffi_to_safe(ffi_text(FfiTag::String, "abcdef", 3))).v), "abc");
    FfiValue b{};
    b.tag = uint32_t(FfiTag::Bool);
    b.as.b = 1;
    EXPECT_TRUE(std::get<bool>(ok(ffi_to_safe(b)).v));

    const PluginError bad = err(ffi_to_safe(ffi_text(FfiTag::String, "\xff", 1)));
    EXPECT_EQ(bad.to_string(), "invalid argument: invalid UTF-8 in string");
    FfiValue odd{};
    odd.tag = 9;
    EXPECT_EQ(err(ffi_to_safe(odd)).kind, PluginError::Kind::InvalidArgument);

    // An Array with a NULL pointer or no elements is empty.
    FfiValue empty{};
    empty.tag = uint32_t(FfiTag::Array);
    // The length claims four elements while the pointer is still null, so the pointer has to be
    // checked before an element is read.
    empty.len = 4;
    EXPECT_TRUE(std::get<SafeArray>(ok(ffi_to_safe(empty)).v).empty());

    // Map keys: NULL is the empty key; a later equal key replaces the value
    // and keeps the first place.
    MapEntry entries[3] = {{"k", 1, ffi_int(1)}, {nullptr, 0, ffi_int(2)}, {"kx", 1, ffi_int(3)}};
    FfiValue map{};
    map.tag = uint32_t(FfiTag::Map);
    map.as.map = entries;
    map.len = 3;
    // Copied into a local because ok() answers a reference into a temporary that is gone after
    // this statement.
    const SafeMap m = std::get<SafeMap>(ok(ffi_to_safe(map)).v);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].key, "k");
    EXPECT_EQ(std::get<int64_t>(m[0].value.v), 3);
    EXPECT_EQ(m[1].key, "");
}

namespace {
// The release callback receives nothing but the pointer, so the record has to be a global, and
// each use clears it first. record_free frees nothing itself: a block released twice shows up as a
// second entry instead of corrupting the heap.
std::vector<void*> g_freed;
void record_free(void* p) { g_freed.push_back(p); }
}  // namespace

TEST(PluginValues, ReleaseGivesBackEveryBlockOnce) {
    g_freed.clear();
    char* text = static_cast<char*>(std::malloc(2));
    char* key = static_cast<char*>(std::malloc(2));
    auto* inner = static_cast<FfiValue*>(std::calloc(1, sizeof(FfiValue)));
    inner[0] = ffi_text(FfiTag::CString, text);
    auto* entries = static_cast<MapEntry*>(std::calloc(1, sizeof(MapEntry)));
    entries[0].key = key;
    entries[0].key_len = 1;
    entries[0].value.tag = uint32_t(FfiTag::Array);
    entries[0].value.as.array = inner;
    entries[0].value.len = 1;
    FfiValue top{};
    top.tag = uint32_t(FfiTag::Map);
    top.as.map = entries;
    top.len = 1;
    Plugin::free_ffi_value(top, record_free);
    // Contents go before their container: the entry's key, then its value (the text inside the
    // array, then the array), and last the entries block, which held the pointers to the others.
    EXPECT_EQ(g_freed, (std::vector<void*>{key, text, inner, entries}));
    for (void* p : g_freed) std::free(p);

    // An Array of no elements holds nothing to give back.
    g_freed.clear();
    FfiValue none{};
    none.tag = uint32_t(FfiTag::Array);
    // The pointer is deliberately not null, and it is the address of a local: only the length of 0
    // keeps it from being handed to the callback.
    none.as.array = &top;
    Plugin::free_ffi_value(none, record_free);
    EXPECT_TRUE(g_freed.empty());
}

TEST(PluginErrors, DisplayAndDebugForms) {
    struct Case {
        PluginError e;
        const char* display;
        const char* debug;
    };
    // The display form puts a prefix for the kind before the raw text, except for NotFound, whose
    // text is already a full report. The debug form names the kind and quotes the text, escaping
    // quotes, newlines and backslashes.
    const Case cases[] = {
        {{PluginError::Kind::LoadFailed, "x.so: bad"}, "failed to load plugin: x.so: bad", "LoadFailed(\"x.so: bad\")"},
        {{PluginError::Kind::MissingSymbol, "morlix_plugin_call"}, "missing symbol: morlix_plugin_call",
         "MissingSymbol(\"morlix_plugin_call\")"},
        {{PluginError::Kind::InitFailed, "init returned null"}, "plugin init failed: init returned null",
         "InitFailed(\"init returned null\")"},
        {{PluginError::Kind::PluginNotFound, "geo"}, "plugin not found: geo", "PluginNotFound(\"geo\")"},
        {{PluginError::Kind::NotFound, "report"}, "report", "NotFound(\"report\")"},
        {{PluginError::Kind::CallFailed, "say \"no\"\n"}, "call failed: say \"no\"\n",
         "CallFailed(\"say \\\"no\\\"\\n\")"},
        {{PluginError::Kind::InvalidArgument, "a\\b"}, "invalid argument: a\\b", "InvalidArgument(\"a\\\\b\")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.e.to_string(), c.display);
        EXPECT_EQ(c.e.debug(), c.debug);
    }
}

TEST(PluginLoader, SearchReportListsEveryCandidate) {
    ScratchDir env_dir;
    EnvGuard env("MORLIX_ST_PLUGIN_PATH", env_dir.path());
    const PluginError e = err(Plugin::load_by_name("geo", std::string("/base")));
    EXPECT_EQ(e.kind, PluginError::Kind::NotFound);
    // The order is part of the check: the directory from the environment, taken as it is, then the
    // "plugins" directories under the script's base, beside the executable and under the working
    // directory.
    EXPECT_EQ(e.to_string(), "Plugin 'geo' not found. Searched:\n  - " + env_dir.path() +
                                 "/geo_plugin.so\n  - /base/plugins/geo_plugin.so\n  - " + executable_dir() +
                                 "/plugins/geo_plugin.so\n  - plugins/geo_plugin.so");
    // The suffix is never doubled; an existing but broken candidate adds
    // the last error.
    std::filesystem::copy_file(kPluginDir + "/nocall_plugin.so", env_dir / "geo_plugin.so");
    const PluginError broken = err(Plugin::load_by_name("geo_plugin", std::nullopt));
    EXPECT_NE(broken.text.find("  - " + env_dir.path() + "/geo_plugin.so\n"), std::string::npos);
    EXPECT_TRUE(broken.text.ends_with("\n\nLast error: MissingSymbol(\"morlix_plugin_call\")")) << broken.text;
}

TEST(PluginLoader, PathsAreTriedAgainstTheScriptDirectoryFirst) {
    EnvGuard env("MORLIX_ST_PLUGIN_PATH", std::nullopt);
    const std::string parent = std::filesystem::path(kPluginDir).parent_path().string();
    // The slash in rel makes it a path rather than a bare name, so it is resolved against parent
    // without the search through the plug-in directories.
    const std::string rel = std::filesystem::path(kPluginDir).filename().string() + "/testkit_plugin.so";
    auto p = Plugin::load_by_name(rel, parent);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Plugin>>(p)) << err(p).to_string();
    EXPECT_EQ(std::get<std::unique_ptr<Plugin>>(p)->name(), "testkit");
    // Without that directory the relative path is the loader's to refuse.
    EXPECT_EQ(err(Plugin::load_by_name("no/such/lib.so", std::nullopt)).kind, PluginError::Kind::LoadFailed);
    EXPECT_EQ(err(Plugin::open_path(kPluginDir + "/badinit_plugin.so")).to_string(),
              "plugin init failed: init returned null");
}

TEST(PluginManager, StoresByOwnNameAndReleasesRefusedResults) {
    EnvGuard env("MORLIX_ST_PLUGIN_PATH", kPluginDir);
    PluginManager m;
    EXPECT_EQ(ok(m.load("testkit", std::nullopt))->name(), "testkit");
    // The same plug-in is loaded again, this time by path. The list still has one entry because
    // the key is the name the plug-in gives itself, not the text it was asked for by.
    EXPECT_EQ(ok(m.load(kPluginDir + "/testkit_plugin.so", std::nullopt))->name(), "testkit");
    EXPECT_EQ(m.list(), std::vector<std::string>{"testkit"});
    EXPECT_EQ(err(m.call_safe("geo", "x", nullptr, 0)).to_string(), "plugin not found: geo");

    const FfiValue args[2] = {ffi_int(40), ffi_int(2)};
    EXPECT_EQ(std::get<int64_t>(ok(m.call_safe("testkit", "add", args, 2)).v), 42);
    EXPECT_EQ(err(m.call_safe("testkit", "fail", nullptr, 0)).to_string(), "call failed: boom");
    // A call that fails without leaving a message still gets a readable text.
    EXPECT_EQ(err(m.call_safe("testkit", "fail_silent", nullptr, 0)).to_string(), "call failed: unknown error");
    // The string_view needs its length of 3 to carry the NUL. As a C string the name would be cut
    // to "a" and could reach a different function, so it is refused.
    EXPECT_EQ(err(m.call_safe("testkit", std::string_view("a\0b", 3), nullptr, 0)).to_string(),
              "invalid argument: function name contains null");
    // A result refused for its text still goes back to the plug-in.
    EXPECT_EQ(err(m.call_safe("testkit", "bad_utf8", nullptr, 0)).kind, PluginError::Kind::InvalidArgument);
    ok(m.call_safe("testkit", "pairs", nullptr, 0));
    // Asked last on purpose: by now one result has been refused and others converted, and the
    // count must be back at 0 after both outcomes.
    EXPECT_EQ(std::get<int64_t>(ok(m.call_safe("testkit", "live", nullptr, 0)).v), 0);
}

class PluginBridgeTest : public test::PrimTest {};

TEST_F(PluginBridgeTest, ArgumentsOfEveryKindAndTheirRelease) {
    auto nested = array({NanValue::small_int(1)});
    auto s = str("héllo");
    auto withnul = str(std::string("a\0b", 3));
    auto arr = array({NanValue::nil(), NanValue::boolean(true), NanValue::small_int(-3), NanValue::from_double(2.5),
                      s.get(), withnul.get(), nested.get(), symbol("sym"), big("3000000000").get()});
    std::vector<FfiValue> args = convert_to_ffi_args(vm, arr);
    ASSERT_EQ(args.size(), 9u);
    // In order: nil, boolean, small integer, double, two strings and the nested array. The symbol
    // and the big integer at the end have no counterpart here and pass as nil, tag 0.
    const uint32_t tags[] = {0, 3, 1, 2, 4, 4, 6, 0, 0};
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(args[i].tag, tags[i]) << i;
    EXPECT_EQ(args[1].as.b, 1);
    EXPECT_EQ(args[2].as.i, -3);
    EXPECT_STREQ(args[4].as.s, "héllo");
    // A string with a NUL inside passes as empty text rather than being cut to "a".
    EXPECT_STREQ(args[5].as.s, "");
    ASSERT_EQ(args[6].len, 1u);
    EXPECT_EQ(args[6].as.array[0].as.i, 1);
    for (FfiValue& v : args) cleanup_ffi_value(v);
    EXPECT_TRUE(convert_to_ffi_args(vm, NanValue::small_int(5)).empty());

    // A self-containing Array ends in nil instead of recursing for ever.
    auto self = array({NanValue::nil()});
    // The array must exist before it can hold itself, so the nil it was made with is replaced
    // afterwards.
    vm.object_as<RegHeapObject::Array>(self)->elements[0] = self;
    FfiValue deep = nanvalue_to_ffi(vm, self);
    int depth = 0;
    // Follows the first element down until a tag is no longer Array. The conversion copies the
    // array once per level, 256 in all, so the result is a finite chain that cleanup_ffi_value can
    // walk to its end.
    for (const FfiValue* p = &deep; p->tag == uint32_t(FfiTag::Array); p = &p->as.array[0]) ++depth;
    EXPECT_EQ(depth, 256);
    cleanup_ffi_value(deep);
}

TEST_F(PluginBridgeTest, ResultsSurviveCollectionsWhileBuilt) {
    // The threshold of 0 collects at every allocation of the conversion.
    SafeValue v{SafeMap{
        {"list", SafeValue{SafeArray{SafeValue{std::string("a")}, SafeValue{int64_t(4294967296)},
                                     SafeValue{std::string("b")}}}},
        {"n", SafeValue{int64_t(7)}},
        {"t", SafeValue{true}},
    }};
    auto d = keep(convert_from_safe_value(vm, v));
    auto* dict = vm.object_as<RegHeapObject::Dictionary>(d);
    ASSERT_NE(dict, nullptr);
    auto list = keep(*dict->map.find(DictKey::str("list")));
    EXPECT_EQ(int_of(*vm.object_as<RegHeapObject::Dictionary>(d)->map.find(DictKey::str("n"))), 7);
    auto items = elements(list);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(text(items[0]), "a");
    // 4294967296 is 2^32, too large for a small integer, so it becomes a heap object of its own.
    // It is built between the two strings, so "a" has to survive its allocation and that of "b".
    EXPECT_EQ(big_of(items[1]), "4294967296");
    EXPECT_EQ(text(items[2]), "b");
}

TEST_F(PluginBridgeTest, EveryNaNIsTheCanonicalOne) {
    // These are NaNs with different signs and payloads. NanValue keeps its tagged values in NaN
    // bit patterns, so a payload passed through unchanged could read as something other than a
    // double.
    for (uint64_t bits : {0xFFFF000000000001ull, 0x7FFC000100000000ull, 0xFFF8000000000000ull, 0x7FF0000000000001ull}) {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        NanValue v = convert_from_safe_value(vm, SafeValue{d});
        EXPECT_TRUE(v.is_double()) << std::hex << bits;
        EXPECT_EQ(v.bits(), 0x7FF8000000000000ull);
    }
    // Compared by bits because -0.0 == 0.0 holds, which would hide a lost sign.
    EXPECT_EQ(convert_from_safe_value(vm, SafeValue{-0.0}).bits(), NanValue::from_double(-0.0).bits());
}
