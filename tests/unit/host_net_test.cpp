// The pieces of the network and database services that scripts cannot
// reach one by one: the host the network check sees, the sandbox's listener
// rule, the binding of parameter values and the statement cache.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "prim_fixture.hpp"
#include "sandbox/sandbox_policy.hpp"
#include "vm/builtins/http/http_builtins.hpp"
#include "vm/builtins/sqlite/sqlite_builtins.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/primitives/network_tables.hpp"

using namespace morlix;

TEST(HttpHost, TheCheckedHostIsTheContactedHost) {
    struct Case {
        const char* url;
        const char* host;
    };
    // The scheme is matched in either case, while the host keeps its spelling. Colons inside the
    // brackets of an IPv6 address do not start the port: "[::1]:8080" gives "[::1]".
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
    // The order fixes the indices checked below: 0 is the small integer, 8 the symbol.
    auto params = array({NanValue::small_int(7), NanValue::from_double(0.5), str("t").get(), NanValue::boolean(true),
                         NanValue::boolean(false), NanValue::nil(), big("-3000000000").get(), bytes.get(),
                         symbol("s")});
    auto values = SqliteBuiltins::get_params(vm, params);
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 9u);
    EXPECT_EQ(std::get<int64_t>((*values)[0].value), 7);
    EXPECT_EQ(std::get<double>((*values)[1].value), 0.5);
    // A string_view owns no characters, so the string has to stay alive as long as the bound
    // values are used.
    EXPECT_EQ(std::get<std::string_view>((*values)[2].value), "t");
    // Booleans bind as the integers 1 and 0.
    EXPECT_EQ(std::get<int64_t>((*values)[3].value), 1);
    EXPECT_EQ(std::get<int64_t>((*values)[4].value), 0);
    EXPECT_TRUE(std::holds_alternative<SqliteBindValue::Null>((*values)[5].value));
    // The value lies below the 32-bit minimum of -2147483648 but fits in 64 bits, so it still
    // binds as an integer.
    EXPECT_EQ(std::get<int64_t>((*values)[6].value), -3000000000);
    const auto blob = std::get<SqliteBindValue::Blob>((*values)[7].value);
    EXPECT_EQ(std::vector<uint8_t>(blob.data, blob.data + blob.size), (std::vector<uint8_t>{1, 2}));
    // A Symbol binds its name as text.
    EXPECT_EQ(std::get<std::string>((*values)[8].value), "s");
    // No value keeps an integer beyond 64 bits: the list fails as a whole.
    auto huge = array({big("100000000000000000000").get()});
    // 10^20 exceeds the 64-bit maximum of about 9.22 * 10^18.
    EXPECT_FALSE(SqliteBuiltins::get_params(vm, huge).has_value());
    EXPECT_FALSE(SqliteBuiltins::get_params(vm, NanValue::nil()).has_value());
}

TEST_F(SqliteBuiltinsTest, ManyDistinctStatementsAndAnOpenReadAreHarmless) {
    auto db = keep(value(call(110, NanValue::class_ref(kClassSqlite), {str(":memory:")})));
    call(111, db, {str("CREATE TABLE t (x)")});
    // More distinct texts than the statement cache holds.
    for (int i = 0; i < 200; ++i) {
        // The loop counter is part of the SQL text, so each round prepares a new statement; the
        // bound 0 leaves the inserted value equal to i.
        EXPECT_EQ(value(call(112, db, {str("INSERT INTO t VALUES (" + std::to_string(i) + " + ?)"),
                                       array({NanValue::small_int(0)})})),
                  db.get());
    }
    // 0 + 1 + ... + 199 = 199 * 200 / 2 = 19900, so each insert took effect exactly once.
    EXPECT_EQ(big_of(value(call(115, db, {str("SELECT sum(x) FROM t")}))), "19900");
    // execute: of a SELECT reads one row only; the statement must not keep
    // its read open (the DROP below would then fail as locked).
    EXPECT_EQ(value(call(111, db, {str("SELECT x FROM t")})), db.get());
    EXPECT_EQ(value(call(111, db, {str("DROP TABLE t")})), db.get());
    // The nil comes from the missing table and confirms that the DROP really happened.
    EXPECT_TRUE(value(call(113, db, {str("SELECT * FROM t")})).is_nil());
}

TEST(NetworkRegistry, EveryEntryIsInTheTableOnce) {
    RegVM vm;
    // The ranges named below add up to 9 + 8 + 8 + 1 = 26 ids.
    std::set<uint16_t> seen;
    for (const prim::PrimEntry& e : prim::network_primitive_entries()) {
        // insert reports false in `second` when the id is already in the set, which exposes two
        // entries sharing one id.
        EXPECT_TRUE(seen.insert(e.id).second) << e.name;
        // Fails if a different function sits under this id in a new VM's table.
        EXPECT_EQ(vm.primitives.get(e.id), e.fn) << e.name;
    }
    // Http 100..108, Sqlite 110..117, Tcp 222..229 and 238.
    EXPECT_EQ(seen.size(), 26u);
}

namespace {

// A one-thread HTTP responder on 127.0.0.1 for redirect tests: /start
// redirects to /end on "localhost" (another origin), /end answers "end".
// It records every request head and stops after `max_requests` or when a
// wait of 10 seconds passes without a connection.
class RedirectServer {
public:
    // The socket is listening before the thread starts, so a client may connect as soon as the
    // constructor returns; early connections wait in the backlog.
    explicit RedirectServer(int max_requests) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, the address asks for port 0, which lets the kernel choose a free port;
        // getsockname then reads back the number chosen.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // port_ is set before the thread starts and not changed afterwards, so serve reads it
        // without a lock.
        thread_ = std::thread([this, max_requests] { serve(max_requests); });
    }
    ~RedirectServer() {
        // The join comes before the close because serve still polls and accepts on fd_. It can
        // take up to ten seconds if fewer requests arrive than were announced.
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    // The request heads received; read after the client is done.
    std::vector<std::string> requests() {
        // Once the thread has ended, nothing writes to requests_ any more, so the list is complete
        // and can be copied without a lock.
        thread_.join();
        // Joining a thread that was already joined throws, so an empty one takes its place for the
        // destructor or for another call.
        thread_ = std::thread([] {});
        return requests_;
    }

private:
    // Handles one connection at a time and one request on each; the replies announce Connection:
    // close, so the client opens a new connection for /end.
    void serve(int max_requests) {
        for (int n = 0; n < max_requests; ++n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10'000) <= 0) return;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string head;
            char buf[4096];
            // The head may arrive in several pieces, so reading goes on until the blank line that
            // ends it. If the client stalls or closes early, what has arrived is recorded and
            // answered.
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 10'000) <= 0) break;
                const ssize_t k = ::recv(c, buf, sizeof buf, 0);
                if (k <= 0) break;
                head.append(buf, std::size_t(k));
            }
            requests_.push_back(head);
            const std::string reply =
                head.starts_with("GET /start")
                    ? "HTTP/1.1 302 Found\r\nLocation: http://localhost:" + std::to_string(port_) +
                          "/end\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                    : "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nend";
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::string> requests_;
};

// Header names ignore case, so the head is lowered first and `lower_name` must already be in lower
// case. The leading line break and the trailing colon match whole names at the start of a line,
// not text inside a value or the request line.
bool has_header(const std::string& head, const std::string& lower_name) {
    std::string h;
    for (char c : head) h += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return h.find("\r\n" + lower_name + ":") != std::string::npos;
}

}  // namespace

class HttpRedirectTest : public test::PrimTest {
protected:
    NanValue headers() {
        auto d = keep(vm.alloc_object(RegHeapObject::Dictionary{}));
        auto secret = str("Bearer secret");
        auto keep_me = str("1");
        // The reference is taken only after the dictionary and both strings exist, so none of them
        // is allocated while it is held.
        auto& map = vm.object_as<RegHeapObject::Dictionary>(d)->map;
        map.insert_or_assign(DictKey::str("Authorization"), secret.get());
        map.insert_or_assign(DictKey::str("X-Keep"), keep_me.get());
        return d;
    }
};

TEST_F(HttpRedirectTest, CredentialsDoNotFollowToAnotherOrigin) {
    // Two requests are expected, /start and then /end, after which the server thread ends by
    // itself.
    RedirectServer server(2);
    auto h = keep(headers());
    auto url = str("http://127.0.0.1:" + std::to_string(server.port()) + "/start");
    EXPECT_EQ(text(HttpBuiltins::request_with_headers(vm, HttpBuiltins::Get, url, false, NanValue::nil(), true, h)),
              "end");
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_TRUE(has_header(reqs[0], "authorization"));
    EXPECT_FALSE(has_header(reqs[1], "authorization"));
    // The ordinary header must survive the redirect; otherwise dropping all headers would pass the
    // test too.
    EXPECT_TRUE(has_header(reqs[1], "x-keep"));
}

TEST_F(HttpRedirectTest, ARedirectToARefusedHostIsNotFollowed) {
    SandboxPolicy p = SandboxPolicy::permissive();
    p.network.blocked_hosts.insert("localhost");
    vm.host->sandbox = std::make_shared<const SandboxPolicy>(p);
    // With a single request expected, the thread ends after /start and requests() does not sit out
    // the ten-second wait.
    RedirectServer server(1);
    auto url = str("http://127.0.0.1:" + std::to_string(server.port()) + "/start");
    // The refusal makes the whole call answer nil; the 302 response is not handed back in its
    // place.
    EXPECT_TRUE(HttpBuiltins::get_with_full_response(vm, url).is_nil());
    EXPECT_EQ(server.requests().size(), 1u);
}
