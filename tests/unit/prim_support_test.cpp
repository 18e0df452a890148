/*
 * Checks the helpers beneath the primitives directly with plain C++ values, without setting up a
 * VM. The number, date and absolute path helpers report bad input as an empty optional, so values
 * such as 0 and -1 remain usable results. The tests share no fixture, but some touch state of the
 * whole process: the local time test changes TZ and puts it back, and the interrupt test installs
 * a signal hook that accepts only one installation.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "vm/primitives/support/datetime.hpp"
#include "vm/primitives/support/interrupt_hook.hpp"
#include "vm/primitives/support/number_parse.hpp"
#include "vm/primitives/support/paths.hpp"
#include "vm/primitives/support/random.hpp"
#include "vm/primitives/support/siphash.hpp"

using namespace morlix;

TEST(NumberParse, Integers) {
    using number_parse::parse_i64;
    EXPECT_EQ(parse_i64("42"), 42);
    EXPECT_EQ(parse_i64("+7"), 7);
    // The size of the minimum is one more than the maximum, so a parser that builds the positive
    // value first and then negates it would refuse this valid number.
    EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
    // Surrounding space is refused here, although primitive 315 accepts it around a number. The
    // last entry is an Arabic-Indic digit one: only ASCII digits count.
    for (const char* bad : {"", "+", "-", "9223372036854775808", "-9223372036854775809", "12abc",
                            "1.0", " 1", "0x10", "١"}) {
        EXPECT_FALSE(parse_i64(bad)) << bad;
    }
}

TEST(NumberParse, Doubles) {
    using number_parse::parse_double;
    struct Case {
        const char* text;
        double value;
    };
    // Values outside the range of a double are not errors: 1e400 becomes infinity and 1e-400
    // becomes 0. A digit on one side of the point is enough.
    const Case cases[] = {{"1e3", 1000.0},  {".5", 0.5},     {"5.", 5.0},    {"-2.5E-1", -0.25},
                          {"+1", 1.0},      {"1e400", INFINITY}, {"-1e400", -INFINITY},
                          {"1e-400", 0.0},  {"INF", INFINITY}, {"-Infinity", -INFINITY},
                          {"99999999999999999999", 1e20}};
    for (const Case& c : cases) {
        auto v = parse_double(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
    // NaN is unequal to itself, so it cannot go through the EXPECT_EQ table above.
    EXPECT_TRUE(std::isnan(*parse_double("nan")));
    EXPECT_TRUE(std::isnan(*parse_double("NaN")));
    for (const char* bad : {"", ".", "e5", "1e", "1e+", "abc", "0x1p3", "1.2.3", "in", "- 1", "1 "}) {
        EXPECT_FALSE(parse_double(bad)) << bad;
    }
}

TEST(DateTime, ParseRfc3339) {
    using datetime::parse_rfc3339;
    EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(parse_rfc3339("2024-01-01T00:00:00+01:00"), parse_rfc3339("2023-12-31T23:00:00Z"));
    // Lower case t and z are accepted, and the fraction is cut off, not rounded: .999 still gives
    // the full second before it.
    EXPECT_EQ(parse_rfc3339("2024-01-01t00:00:00.999z"), 1704067200);
    // The offset is subtracted to reach UTC, so -00:30 adds 1800 seconds. A space may stand in for
    // the T.
    EXPECT_EQ(parse_rfc3339("2024-01-01 00:00:00-00:30"), 1704067200 + 1800);
    EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59Z"), -1);
    EXPECT_EQ(parse_rfc3339("2024-02-29T12:00:00Z"), 1709208000);
    // A zone is required and its offset needs the colon. Fields have fixed widths, a point must be
    // followed by a digit, and 29 February exists only in leap years, which 2023 is not.
    for (const char* bad : {"yesterday", "", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                            "2024-01-01T24:00:00Z", "2024-01-01T00:00:00", "2024-01-01",
                            "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+0100",
                            "2024-1-01T00:00:00Z", "2024-01-01T00:00:00Zx",
                            "2024-01-01T00:00:00+24:00"}) {
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    }
}

TEST(DateTime, FormatUtc) {
    using datetime::format_time;
    EXPECT_EQ(format_time(0, "%Y-%m-%d %H:%M:%S", true), "1970-01-01 00:00:00");
    // Splitting into days must round down. Division that truncates toward zero would put -1 on day
    // 0 and print 1970-01-01.
    EXPECT_EQ(format_time(-1, "%Y-%m-%d", true), "1969-12-31");
    EXPECT_EQ(format_time(86399, "%H:%M:%S", true), "23:59:59");
    EXPECT_EQ(format_time(0, "%z %:z %Z", true), "+0000 +00:00 UTC");
    // The time is Thursday 29 February 2024 at noon: day 31 + 29 = 60 of the year, in the eighth
    // week counted from the first Sunday.
    EXPECT_EQ(format_time(1709208000, "%j %w %U %a %b %%", true), "060 4 08 Thu Feb %");
    EXPECT_EQ(format_time(5, "%s", true), "5");
    // Unknown and incomplete conversions are copied as written.
    EXPECT_EQ(format_time(0, "%Q %! %", true), "%Q %! %");
    EXPECT_EQ(format_time(0, "%-m/%-d", true), "1/1");
}

TEST(DateTime, FormatLocalUsesZoneOffset) {
    const char* old = std::getenv("TZ");
    // The text is copied at once, because the pointer from getenv may no longer be valid after
    // setenv.
    std::string saved = old ? old : "";
    // POSIX writes the offset as what must be added to local time to reach UTC, so the minus sign
    // means a zone 5:30 ahead of it.
    setenv("TZ", "UTC-05:30", 1);
    tzset();
    EXPECT_EQ(datetime::format_time(0, "%Y-%m-%dT%H:%M:%S%:z", false), "1970-01-01T05:30:00+05:30");
    EXPECT_EQ(datetime::format_time(0, "%z %Z", false), "+0530 +05:30");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(datetime::format_time(0, "%Y-%m-%dT%H:%M:%S%:z", false), "1970-01-01T00:00:00+00:00");
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(Random, UnitDoublesStayInRange) {
    for (int i = 0; i < 100000; ++i) {
        double d = random::next_unit_double();
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
    }
    // Crosses several reseeds; the words should not repeat.
    uint64_t a = random::next_u64(), b = random::next_u64();
    EXPECT_NE(a, b);
}

TEST(SipHash, ReferenceVectorAndStringHash) {
    // SipHash-2-4 reference vector: key 00..0f, message 00..0e.
    std::string msg;
    for (int i = 0; i < 15; ++i) msg.push_back(static_cast<char>(i));
    // The key bytes 00 to 0f are read as two little-endian words, which is why the first one is
    // written 0x0706050403020100.
    EXPECT_EQ(siphash(2, 4, 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, msg),
              0xa129ca6149be45e5ull);
    EXPECT_EQ(string_hash("abc"), string_hash(std::string("abc")));
    EXPECT_NE(string_hash("abc"), string_hash("abd"));
    EXPECT_NE(string_hash(""), siphash13(0, 0, ""));  // the 0xFF terminator counts
}

TEST(Paths, TextOperations) {
    struct Case {
        const char* path;
        const char* base;
        const char* dir;
        const char* ext;
    };
    // Trailing slashes and a trailing dot component are ignored, while a leading ./ still yields .
    // as the directory. A path ending in .. has no base name. A leading dot starts a hidden name
    // and not an extension, and only the last of several extensions counts.
    const Case cases[] = {
        {"a/b/c.txt", "c.txt", "a/b", "txt"},
        {"archive.tar.gz", "archive.tar.gz", "", "gz"},
        {".profile", ".profile", "", ""},
        {"noext", "noext", "", ""},
        {"a/b.txt/", "b.txt", "a", "txt"},
        {"a/b/", "b", "a", ""},
        {"a/b/.", "b", "a", ""},
        {"a/..", "", "a", ""},
        {"/a", "a", "/", ""},
        {"/", "", "", ""},
        {".", "", "", ""},
        {"", "", "", ""},
        {"./a", "a", ".", ""},
        {"a/./b", "b", "a", ""},
        {"a//b", "b", "a", ""},
        {"a.", "a.", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paths::basename(c.path), c.base) << c.path;
        EXPECT_EQ(paths::dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(paths::extension(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(paths::join("a", "b"), "a/b");
    EXPECT_EQ(paths::join("a/", "b"), "a/b");
    EXPECT_EQ(paths::join("", "b"), "b");
    EXPECT_EQ(paths::join("a", "/b"), "/b");
}

TEST(Paths, Absolute) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(paths::absolute("."), std::string(cwd));
    EXPECT_FALSE(paths::absolute("/definitely/not/here"));
    // The length is given explicitly so that the view keeps the zero byte. Built from the literal
    // alone it would end after the a.
    EXPECT_FALSE(paths::absolute(std::string_view("a\0b", 3)));
    EXPECT_FALSE(paths::absolute(""));
}

// Runs in its own process under ctest; the hook then stays for that process.
TEST(InterruptHook, SigintSetsTheFlagOnce) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(interrupt_hook::install(flag));
    EXPECT_TRUE(interrupt_hook::installed());
    // The second installation is refused and its flag dropped. The loop below then shows that the
    // first flag is still the one being set.
    EXPECT_FALSE(interrupt_hook::install(std::make_shared<std::atomic<bool>>(false)));
    // The second round shows that the hook keeps working after it has caught one signal.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(kill(getpid(), SIGINT), 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // exchange reads and clears the flag in one step, so the second round cannot pass on the
        // signal of the first. The flag is set some time after the signal, hence the polling with
        // a deadline.
        while (!flag->exchange(false)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "watcher never set the flag";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}
