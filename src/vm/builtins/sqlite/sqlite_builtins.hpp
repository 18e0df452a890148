#pragma once
// SqliteBuiltins: the SQLite work behind the Sqlite class (open, execute,
// query, queryScalar and their `with:` forms).
//
// A Sqlite heap object holds a shared SqliteConnection; the connection is
// closed by `close` or when the last object holding it is collected.  A
// statement waits up to five seconds for a database another connection has
// locked; a Ctrl-C with a handler installed ends that wait (the operation
// answers nil).  Each operation runs
// the first statement of its SQL text only.  Prepared statements are kept in
// a small per-connection cache keyed by the SQL text (reset and unbound after
// every use), so a script that runs one statement in a loop does not pay for
// preparing it each time; SQLite re-prepares a cached statement by itself
// when the schema changes.
//
// The sandbox: databases are files.  Where the policy refuses file writes
// nothing creates, changes or removes a file (sqlite_guard.hpp): the
// database is opened read-only and never created, URIs may not change how
// files are handled, temporary storage stays in memory, and ATTACH (which
// VACUUM INTO also goes through) is refused by an authorizer; where it
// refuses file reads, opening anything but ":memory:" is a file-read denial.
// Extension loading is never enabled.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vm/vm.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace morlix {

struct SqliteConnection;

// One value bound to a statement parameter.  Text and BLOB values view the
// bytes of the language object they came from, valid until the next
// allocation of the VM: operations that allocate while they step (queries)
// have SQLite copy them when binding, the others bind the views.
struct SqliteBindValue {
    struct Null {};
    struct Blob {
        const uint8_t* data = nullptr;
        std::size_t size = 0;
    };
    // std::string: a text made for the binding (a Symbol's name, a Character).
    std::variant<Null, int64_t, double, std::string_view, Blob, std::string> value;
};

struct SqliteBuiltins {
    // `open:` / `openWith:`: a new Sqlite object, nil when the path is no
    // string, holds NUL or cannot be opened, or a file-read sandbox denial.
    // May collect.
    static PrimitiveResult open(RegVM& vm, NanValue path);
    // `close`: closes the connection now; true the first time, false after
    // (and for anything but a Sqlite object).  Later operations answer nil.
    static NanValue close(RegVM& vm, NanValue receiver);

    // `execute:` / `execute:with:`: steps the statement once; the receiver on
    // success, nil when anything failed (the statement, the arguments).
    static NanValue execute(RegVM& vm, NanValue receiver, NanValue sql);
    static NanValue execute_with_params(RegVM& vm, NanValue receiver, NanValue sql, NanValue params);

    // `query:` / `query:with:`: an Array of row Dictionaries (column name →
    // value), or nil on any failure, a failing step included.  May collect.
    static NanValue query_rows(RegVM& vm, NanValue receiver, NanValue sql);
    static NanValue query_rows_with_params(RegVM& vm, NanValue receiver, NanValue sql, NanValue params);

    // `queryScalar:` / `queryScalar:with:`: the first column of the first row
    // when it is an INTEGER, else nil.  May collect (a LargeInteger).
    static NanValue query_scalar(RegVM& vm, NanValue receiver, NanValue sql);
    static NanValue query_scalar_with_params(RegVM& vm, NanValue receiver, NanValue sql, NanValue params);

    // The connection of a Sqlite object and its SQL text, or nothing when
    // the receiver is no Sqlite object or the SQL no string.  The text views
    // the string (valid until the next allocation of the VM).
    struct ConnAndSql {
        std::shared_ptr<SqliteConnection> conn;
        std::string_view sql;
    };
    static std::optional<ConnAndSql> get_conn_and_sql(RegVM& vm, NanValue receiver, NanValue sql);
    // The values to bind from an Array, or nothing for any other value.
    // Small integers and LargeIntegers within 64 bits bind as INTEGER,
    // Floats as REAL, strings as TEXT, ByteArrays as BLOB, true and false as
    // 1 and 0, everything else as NULL; a LargeInteger beyond 64 bits makes
    // the whole list fail (no value would keep it).
    static std::optional<std::vector<SqliteBindValue>> get_params(RegVM& vm, NanValue params);
    // Runs a query and converts its rows (nil on failure).  May collect.
    static NanValue execute_query(RegVM& vm, SqliteConnection& conn, std::string_view sql,
                                  const std::vector<SqliteBindValue>& values);

private:
    static NanValue execute_with_params_impl(RegVM& vm, NanValue receiver, NanValue sql,
                                             const std::vector<SqliteBindValue>& values);
    static NanValue query_scalar_impl(RegVM& vm, NanValue receiver, NanValue sql,
                                      const std::vector<SqliteBindValue>& values);
};

}  // namespace morlix
