// The pieces of the network and database services that scripts cannot
// reach one by one: the host the network check sees, the sandbox's listener
// rule, the binding of parameter values and the statement cache.
#include <gtest/gtest.h>

#include <set>

#include "prim_fixture.hpp"
#include "sandbox/sandbox_policy.hpp"
#include "vm/builtins/http/http_builtins.hpp"
#include "vm/builtins/sqlite/sqlite_builtins.hpp"
#include "vm/primitives/network_tables.hpp"

using namespace morlix;

TEST(HttpHost, TheCheckedHostIsTheContactedHost) {
    struct Case {
        const char* url;
        const char* host;
    };
    const Case cases[] = {
        {"http://example.com:8080/path?q=1", "example.com"},
        {"https://example.com", "example.com"},
        {"http://user@example.com/", "example.com"},
        {"http://user:pw@example.com:1/x", "example.com"},
        {"http://evil.example@good.example/", "good.example"},
        {"HTTP://Example.COM/", "Example.COM"},
        {"HtTpS://api.example.org", "api.example.org"},
        {"example.com/x", "example.com"},
        {"http://[::1]:8080/", "[::1]"},
        {"http://127.0.0.1:9/", "127.0.0.1"},
        // No request speaks these: the whole text is checked.
        {"ftp://files.example.org/x", "ftp://files.example.org/x"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"http://", "http://"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_host_from_url(c.url), c.host) << c.url;
}

TEST(SandboxListen, OnlyRestrictiveModeChecksListeners) {
    EXPECT_FALSE(SandboxPolicy::permissive().network.check_listen);
    EXPECT_FALSE(SandboxPolicy::read_only().network.check_listen);
    EXPECT_TRUE(SandboxPolicy::restrictive().network.check_listen);
}

class SqliteBuiltinsTest : public test::PrimTest {};

TEST_F(SqliteBuiltinsTest, ParameterValuesKeepTheirKind) {
    auto bytes = keep(vm.alloc_object(RegHeapObject::ByteArray{{1, 2}}));
    auto params = array({NanValue::small_int(7), NanValue::from_double(0.5), str("t").get(), NanValue::boolean(true),
                         NanValue::boolean(false), NanValue::nil(), big("-3000000000").get(), bytes.get(),
                         symbol("s")});
    auto values = SqliteBuiltins::get_params(vm, params);
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 9u);
    EXPECT_EQ(std::get<int64_t>((*values)[0].value), 7);
    EXPECT_EQ(std::get<double>((*values)[1].value), 0.5);
    EXPECT_EQ(std::get<std::string_view>((*values)[2].value), "t");
    EXPECT_EQ(std::get<int64_t>((*values)[3].value), 1);
    EXPECT_EQ(std::get<int64_t>((*values)[4].value), 0);
    EXPECT_TRUE(std::holds_alternative<SqliteBindValue::Null>((*values)[5].value));
    EXPECT_EQ(std::get<int64_t>((*values)[6].value), -3000000000);
    const auto blob = std::get<SqliteBindValue::Blob>((*values)[7].value);
    EXPECT_EQ(std::vector<uint8_t>(blob.data, blob.data + blob.size), (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE(std::holds_alternative<SqliteBindValue::Null>((*values)[8].value));
    // No value keeps an integer beyond 64 bits: the list fails as a whole.
    auto huge = array({big("100000000000000000000").get()});
    EXPECT_FALSE(SqliteBuiltins::get_params(vm, huge).has_value());
    EXPECT_FALSE(SqliteBuiltins::get_params(vm, NanValue::nil()).has_value());
}

TEST_F(SqliteBuiltinsTest, ManyDistinctStatementsAndAnOpenReadAreHarmless) {
    auto db = keep(value(call(110, NanValue::class_ref(kClassSqlite), {str(":memory:")})));
    call(111, db, {str("CREATE TABLE t (x)")});
    // More distinct texts than the statement cache holds.
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(value(call(112, db, {str("INSERT INTO t VALUES (" + std::to_string(i) + " + ?)"),
                                       array({NanValue::small_int(0)})})),
                  db.get());
    }
    EXPECT_EQ(big_of(value(call(115, db, {str("SELECT sum(x) FROM t")}))), "19900");
    // execute: of a SELECT reads one row only; the statement must not keep
    // its read open (the DROP below would then fail as locked).
    EXPECT_EQ(value(call(111, db, {str("SELECT x FROM t")})), db.get());
    EXPECT_EQ(value(call(111, db, {str("DROP TABLE t")})), db.get());
    EXPECT_TRUE(value(call(113, db, {str("SELECT * FROM t")})).is_nil());
}

TEST(NetworkRegistry, EveryEntryIsInTheTableOnce) {
    RegVM vm;
    std::set<uint16_t> seen;
    for (const prim::PrimEntry& e : prim::network_primitive_entries()) {
        EXPECT_TRUE(seen.insert(e.id).second) << e.name;
        EXPECT_EQ(vm.primitives.get(e.id), e.fn) << e.name;
    }
    // Http 100..108, Sqlite 110..116, Tcp 222..229.
    EXPECT_EQ(seen.size(), 24u);
}
