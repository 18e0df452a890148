// The limits host services keep that scripts cannot observe one by one: the
// file a read-only database is opened through, a Ctrl-C ending the wait for
// a locked database, the profiler map never written through a planted name,
// and source loading that reads no file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "prim_fixture.hpp"
#include "scratch_dir.hpp"
#include "vm/builtins/sqlite/sqlite_builtins.hpp"
#include "vm/builtins/sqlite/sqlite_guard.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/jit/perf_map.hpp"
#include "vm/program/source_resolvers.hpp"

using namespace morlix;
using morlix::test_support::CwdGuard;
using morlix::test_support::EnvGuard;
using morlix::test_support::ScratchDir;

namespace {

// A database file with one table; in WAL mode when `wal` (closed, so that
// no -wal or -shm file remains).
void make_database(const std::string& path, bool wal) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // WAL mode is recorded in the database file itself, so it outlasts this connection and a later
    // reader still finds it.
    if (wal) sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    // The single row matters to the lock test below, which counts rows to learn which of its
    // inserts took effect.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
    // Closing the last connection makes SQLite fold the log back into the database and delete the
    // side files, so a test that wants them writes its own.
    sqlite3_close(db);
}

}  // namespace

TEST(SqliteGuard, ReadOnlyTargetsNameTheFileAndChangeNothingOfItsHandling) {
    ScratchDir d;
    make_database(d / "plain.db", false);
    make_database(d / "wal.db", true);
    make_database(d / "live.db", true);
    // With both side files already present a read has nothing to create, so the expected target is
    // a plain mode=ro without immutable=1.
    d.write("live.db-wal", "");
    d.write("live.db-shm", "");
    make_database(d / "walonly.db", true);
    // Only one of the two side files exists here, and such a database gets no target at all.
    d.write("walonly.db-wal", "");
    // The space and the question mark must come back percent-encoded; a bare question mark would
    // end the path and start the URI's parameters.
    make_database(d / "odd name?.db", false);
    make_database(d / "bad\xff.db", false);
    d.mkdir("sub");
    // The relative names in the table resolve against the working directory, so it has to be the
    // scratch directory while they are examined.
    const CwdGuard cwd(d.path());
    const std::string abs = d / "plain.db";
    struct Case {
        std::string name;
        // An empty optional means the name is refused.
        std::optional<std::string> target;
    };
    // A URI is taken apart and rebuilt rather than passed through: in
    // "file:pl%61in.db?mode=ro&cache=shared" the %61 decodes to "a", the cache parameter is
    // dropped and "file:plain.db?mode=ro" comes out. Parameter names are decoded too before they
    // are judged, so "%76fs" is refused just as "vfs" is.
    const Case cases[] = {
        {"plain.db", "file:plain.db?mode=ro"},
        // Reading a WAL database would create its -wal and -shm files.
        {"wal.db", "file:wal.db?mode=ro&immutable=1"},
        {"live.db", "file:live.db?mode=ro"},
        {"walonly.db", std::nullopt},
        {"odd name?.db", "file:odd%20name%3F.db?mode=ro"},
        {"bad\xff.db", "file:bad%FF.db?mode=ro"},
        {std::string(5000, 'a'), std::nullopt},
        {"file:" + std::string(5000, '%'), std::nullopt},
        {abs, "file://" + abs + "?mode=ro"},
        {"missing.db", std::nullopt},
        {"sub", std::nullopt},
        {"", std::nullopt},
        {"file:plain.db", "file:plain.db?mode=ro"},
        {"file:pl%61in.db?mode=ro&cache=shared", "file:plain.db?mode=ro"},
        {"file://localhost" + abs, "file://" + abs + "?mode=ro"},
        {"file:wal.db?cache=private", "file:wal.db?mode=ro&immutable=1"},
        // Parameters that change how files are handled.
        {"file:plain.db?vfs=unix-dotfile", std::nullopt},
        {"file:plain.db?mode=ro&vfs=unix-none", std::nullopt},
        {"file:plain.db?nolock=1", std::nullopt},
        {"file:plain.db?immutable=1", std::nullopt},
        {"file:plain.db?mode=rwc", std::nullopt},
        {"file:plain.db?modeof=wal.db", std::nullopt},
        {"file:plain.db?%76fs=unix-dotfile", std::nullopt},
        {"file://evil.example" + abs, std::nullopt},
        {"file::memory:", std::nullopt},
        {"file:plain.db%00x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(sqlite_guard::read_only_target(c.name), c.target) << c.name;
}

class SqliteLockTest : public test::PrimTest {};

// The flag is raised before the statement starts, so the test needs no timing of its own: the
// insert meets the lock, sees the flag and answers nil.
TEST_F(SqliteLockTest, ACtrlCEndsTheWaitForALockedDatabase) {
    ScratchDir d;
    const std::string path = d / "locked.db";
    make_database(path, false);
    auto db = keep(value(call(110, NanValue::class_ref(kClassSqlite), {str(path)})));
    ASSERT_FALSE(db.get().is_nil());

    // Another connection holds the database locked until the statement
    // below returns, or for three seconds, less than the five-second wait.
    std::promise<void> locked;
    // Two promises order the threads: `locked` tells the test that the lock is held, `returned`
    // tells the holder that it may let go.
    std::promise<void> returned;
    std::thread holder([&path, &locked, done = returned.get_future()] {
        sqlite3* other = nullptr;
        sqlite3_open(path.c_str(), &other);
        // EXCLUSIVE takes the lock at once, where a plain BEGIN would wait for the first read or
        // write.
        sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        locked.set_value();
        // The bound also tells the outcomes apart. A wait that ignored the flag would get the lock
        // after three seconds and insert the row, so the nil check would fail.
        done.wait_for(std::chrono::seconds(3));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    });
    locked.get_future().wait();
    vm.host->pause_on_interrupt = true;  // a Ctrl-C ends host waits
    vm.host->interrupt_flag->store(true);
    auto insert = str("INSERT INTO t VALUES (2)");
    const NanValue r = SqliteBuiltins::execute(vm, db.get(), insert.get());
    returned.set_value();
    // Joining guarantees that the other connection has committed and closed before the insert is
    // tried again.
    holder.join();
    EXPECT_TRUE(r.is_nil());

    // With the lock gone and no Ctrl-C pending the statement succeeds.
    vm.host->interrupt_flag->store(false);
    EXPECT_EQ(SqliteBuiltins::execute(vm, db.get(), insert.get()), db.get());
    // One row from make_database plus one from the second attempt; had the interrupted insert
    // taken effect, the count would be 3.
    EXPECT_EQ(value(call(115, db, {str("SELECT count(*) FROM t")})), NanValue::small_int(2));
    // Closed, the connection answers nil to everything.
    EXPECT_EQ(value(call(117, db)), NanValue::boolean(true));
    EXPECT_EQ(value(call(117, db)), NanValue::boolean(false));
    EXPECT_TRUE(value(call(115, db, {str("SELECT 1")})).is_nil());
}

TEST(PerfMap, OnlyANewFileOfItsOwnIsWritten) {
    ScratchDir d;
    const std::string victim = d.write("victim.txt", "keep me");
    const std::string planted = d / "perf-link.map";
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    EXPECT_LT(jit::perf_map_create(planted), 0);
    const std::string dangling = d / "perf-dangling.map";
    ASSERT_EQ(::symlink((d / "nowhere").c_str(), dangling.c_str()), 0);
    // The link's target does not exist, so a create that followed the link would succeed and leave
    // a new file there; the next check looks for it.
    EXPECT_LT(jit::perf_map_create(dangling), 0);
    EXPECT_FALSE(std::filesystem::exists(d / "nowhere"));
    // A plain existing file is refused as well, even an empty one.
    EXPECT_LT(jit::perf_map_create(d.write("perf-existing.map", "")), 0);
    EXPECT_EQ(test_support::read_file(victim), "keep me");

    const std::string fresh = d / "perf-new.map";
    const int fd = jit::perf_map_create(fresh);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // The mask strips the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(ResolverChain, WithoutFileReadsOnlyTheEmbeddedLibraryAnswers) {
    ScratchDir d;
    // The planted texts differ from the embedded ones, so the text of an answer shows which source
    // gave it.
    d.write("lib/Collections.st", "collections on disk");
    d.write("lib/Shell/Shell.st", "shell on disk");
    d.write("private/secret.st", "'secret'");
    d.write("lib/Other/Other.st", "other on disk");
    // The library path and the working directory both lead to the planted files, so a chain that
    // still read files could find them either way.
    const EnvGuard env("MORLIX_ST_LIB_PATH", d.path());
    const CwdGuard cwd(d.path());
    const auto files = make_default_resolver_chain(true);
    const auto embedded = make_default_resolver_chain(false);
    // These two answers prove that the planted files are reachable, without which the refusals
    // below would mean nothing.
    EXPECT_EQ(files->resolve("lib/Shell/Shell.st").text, "shell on disk");
    EXPECT_EQ(files->resolve("private/secret.st").text, "'secret'");
    EXPECT_NE(embedded->resolve("lib/Shell/Shell.st").text, "shell on disk");
    // Needed beside the check above, which a failed lookup with an empty text would also pass.
    EXPECT_TRUE(embedded->resolve("lib/Shell/Shell.st").is_found());
    EXPECT_NE(embedded->resolve("lib/Collections.st").text, "collections on disk");
    EXPECT_FALSE(embedded->resolve("private/secret.st").is_found());
    EXPECT_FALSE(embedded->resolve(d / "private/secret.st").is_found());
    EXPECT_FALSE(embedded->resolve("lib/Other/Other.st").is_found());
}
