#include "vm/builtins/sqlite/sqlite_builtins.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <unordered_map>

#include "sandbox/sandbox_policy.hpp"
#include "vm/builtins/host_values.hpp"
#include "vm/builtins/sqlite/sqlite_guard.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/primitives/data_convert.hpp"
#include "vm/primitives/prim_helpers.hpp"
#include "vm/primitives/support/host_wait.hpp"
#include "text/utf8.hpp"

namespace morlix {

// An open database and its cache of prepared statements.  The statements are
// finalized before the connection is closed.
struct SqliteConnection {
    // Bounded cache: cleared whole when it reaches this many statements.
    static constexpr std::size_t kMaxCachedStatements = 64;

    // Looked up by a view of the SQL text, without copying it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    sqlite3* db = nullptr;  // null once closed
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements;
    // Set for each operation: the VM's interrupt flag when a Ctrl-C should
    // end a wait for a locked database (busy_wait).
    const std::atomic<bool>* stop = nullptr;
    host_wait::Clock::time_point busy_since{};

    explicit SqliteConnection(sqlite3* handle) : db(handle) {}
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection() { close(); }
    void close() {
        if (db == nullptr) return;
        clear_statements();
        sqlite3_close_v2(db);
        db = nullptr;
    }
    void clear_statements() {
        for (auto& [text, stmt] : statements) sqlite3_finalize(stmt);
        statements.clear();
    }
};

namespace {

// Open flags: read-write, create, URI names, no per-connection mutex.
constexpr int kOpenReadWrite = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// Where file writes are refused: read-only, never created.
constexpr int kOpenReadOnly = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// How long a statement waits for a database another connection has locked.
constexpr std::chrono::milliseconds kBusyTimeout{5000};

// The busy handler: retries a locked database for up to kBusyTimeout, in
// growing steps of at most 100 ms, unless a Ctrl-C ends the wait (the
// statement then fails with SQLITE_BUSY).
int busy_wait(void* ctx, int attempt) {
    static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    auto* conn = static_cast<SqliteConnection*>(ctx);
    const auto now = host_wait::Clock::now();
    if (attempt == 0) conn->busy_since = now;
    const auto waited = now - conn->busy_since;
    if (waited >= kBusyTimeout) return 0;
    const int step = attempt < int(std::size(kDelaysMs)) ? kDelaysMs[attempt] : 100;
    const auto delay = std::min<host_wait::Clock::duration>(
        std::chrono::milliseconds(step), kBusyTimeout - waited);
    return host_wait::sleep_for(std::chrono::ceil<std::chrono::milliseconds>(delay), conn->stop) ? 1 : 0;
}

// The statement of one operation: taken from the connection's cache (or
// prepared and cached) and given back reset and unbound, so that it holds
// no lock and no reference to the bound values after the operation.
class StatementLease {
public:
    StatementLease() = default;
    StatementLease(const StatementLease&) = delete;
    StatementLease& operator=(const StatementLease&) = delete;
    ~StatementLease() {
        if (stmt_ == nullptr) return;
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    // Prepares the first statement of `sql`; false on a preparation error.
    // An empty text (or one of comments only) succeeds without a statement.
    bool acquire(SqliteConnection& conn, std::string_view sql) {
        if (auto it = conn.statements.find(sql); it != conn.statements.end()) {
            stmt_ = it->second;
            return true;
        }
        if (sql.size() >= std::size_t(INT_MAX)) return false;
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v3(conn.db, sql.data(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return false;
        }
        if (stmt == nullptr) return true;
        if (conn.statements.size() >= SqliteConnection::kMaxCachedStatements) conn.clear_statements();
        conn.statements.emplace(std::string(sql), stmt);
        stmt_ = stmt;
        return true;
    }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// How bound texts and BLOBs reach SQLite: viewed where nothing allocates
// before the statement is done, copied where the VM allocates while it steps
// (a collection would move the viewed strings).
enum class BindMode { View, Copy };

// Binds `values` to the statement's parameters in order; false when their
// number differs from the statement's parameter count.
bool bind_values(sqlite3_stmt* stmt, const std::vector<SqliteBindValue>& values, BindMode mode) {
    const sqlite3_destructor_type keep = mode == BindMode::View ? SQLITE_STATIC : SQLITE_TRANSIENT;
    const int count = stmt ? sqlite3_bind_parameter_count(stmt) : 0;
    if (values.size() != std::size_t(count)) return false;
    for (int i = 0; i < count; ++i) {
        const auto& v = values[std::size_t(i)].value;
        int rc = SQLITE_OK;
        if (const auto* n = std::get_if<int64_t>(&v)) {
            rc = sqlite3_bind_int64(stmt, i + 1, *n);
        } else if (const auto* d = std::get_if<double>(&v)) {
            rc = sqlite3_bind_double(stmt, i + 1, *d);
        } else if (const auto* s = std::get_if<std::string_view>(&v)) {
            rc = sqlite3_bind_text64(stmt, i + 1, s->data(), s->size(), keep, SQLITE_UTF8);
        } else if (const auto* owned = std::get_if<std::string>(&v)) {
            rc = sqlite3_bind_text64(stmt, i + 1, owned->data(), owned->size(), keep, SQLITE_UTF8);
        } else if (const auto* b = std::get_if<SqliteBindValue::Blob>(&v)) {
            // A zero-length BLOB still needs a pointer that is not NULL.
            static const uint8_t kEmpty = 0;
            rc = sqlite3_bind_blob64(stmt, i + 1, b->size ? b->data : &kEmpty, b->size, keep);
        } else {
            rc = sqlite3_bind_null(stmt, i + 1);
        }
        if (rc != SQLITE_OK) return false;
    }
    return true;
}

// The language value of a column of the current row (may collect; the
// statement is not touched by a collection).
NanValue column_value(RegVM& vm, sqlite3_stmt* stmt, int col) {
    switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_INTEGER: return vm.new_integer(sqlite3_column_int64(stmt, col));
        case SQLITE_FLOAT: return host_float(sqlite3_column_double(stmt, col));
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
            const std::string_view text(p ? p : "", std::size_t(sqlite3_column_bytes(stmt, col)));
            // Text that is not UTF-8 cannot be a string as it is.
            return vm.alloc_string(utf8::is_valid(text) ? std::string(text) : utf8::to_lossy(text));
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, col));
            RegHeapObject::ByteArray b;
            if (p) b.bytes.assign(p, p + sqlite3_column_bytes(stmt, col));
            return vm.alloc_object(std::move(b));
        }
        default: return NanValue::nil();
    }
}

// Runs the common steps of an operation: the connection, the SQL text and
// the values, the statement, the bindings.  `run` gets the bound statement
// (null for an empty text) and answers the operation's value.
template <class Run>
NanValue with_statement(RegVM& vm, NanValue receiver, NanValue sql, const std::vector<SqliteBindValue>& values,
                        Run&& run) {
    auto cs = SqliteBuiltins::get_conn_and_sql(vm, receiver, sql);
    if (!cs) return NanValue::nil();
    cs->conn->stop = prim::interrupt_watch(vm);
    StatementLease lease;
    if (!cs->conn->db || !lease.acquire(*cs->conn, cs->sql)) return NanValue::nil();
    if (!bind_values(lease.get(), values, BindMode::View)) return NanValue::nil();
    return run(lease.get());
}

const std::vector<SqliteBindValue> kNoValues;

}  // namespace

PrimitiveResult SqliteBuiltins::open(RegVM& vm, NanValue path_value) {
    auto text = vm.get_str(path_value);
    if (!text) return PrimitiveResult::Success(NanValue::nil());
    const std::string path(*text);
    if (path.find('\0') != std::string::npos) return PrimitiveResult::Success(NanValue::nil());

    // An in-memory database touches no file, so every mode may open it.
    const bool in_memory = path == ":memory:";
    const FsPolicy& fs = vm.host->sandbox->fs;
    if (!in_memory && !fs.allow_read) return PrimitiveResult::SandboxViolation(SandboxError::file_read(path));
    const bool guarded = !fs.allow_read || !fs.allow_write;
    std::string target = path;
    int flags = kOpenReadWrite;
    if (!fs.allow_write && !in_memory) {
        auto read_only = sqlite_guard::read_only_target(path);
        if (!read_only) return PrimitiveResult::Success(NanValue::nil());
        target = std::move(*read_only);
        flags = kOpenReadOnly;
    }

    auto conn = std::make_shared<SqliteConnection>(nullptr);
    int rc = sqlite3_open_v2(target.c_str(), &conn->db, flags, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_extended_result_codes(conn->db, 1);
    if (rc == SQLITE_OK) rc = sqlite3_busy_handler(conn->db, busy_wait, conn.get());
    if (rc == SQLITE_OK) rc = sqlite3_db_config(conn->db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    if (rc == SQLITE_OK && guarded && !sqlite_guard::restrict_connection(conn->db)) rc = SQLITE_ERROR;
    if (rc != SQLITE_OK) {
        // Out of descriptors, errno says so to the caller, which collects
        // and tries again.
        const int err = conn->db ? sqlite3_system_errno(conn->db) : 0;
        conn->close();  // a failed open still hands out a handle
        errno = err;
        return PrimitiveResult::Success(NanValue::nil());
    }
    return PrimitiveResult::Success(vm.alloc_object(RegHeapObject::Sqlite{std::move(conn)}));
}

NanValue SqliteBuiltins::close(RegVM& vm, NanValue receiver) {
    auto* s = vm.object_as<RegHeapObject::Sqlite>(receiver);
    if (!s || !s->connection || !s->connection->db) return NanValue::boolean(false);
    s->connection->close();
    return NanValue::boolean(true);
}

std::optional<SqliteBuiltins::ConnAndSql> SqliteBuiltins::get_conn_and_sql(RegVM& vm, NanValue receiver,
                                                                           NanValue sql) {
    const auto* s = vm.object_as<RegHeapObject::Sqlite>(receiver);
    if (!s || !s->connection) return std::nullopt;
    auto text = vm.get_str(sql);
    if (!text) return std::nullopt;
    return ConnAndSql{s->connection, *text};
}

std::optional<std::vector<SqliteBindValue>> SqliteBuiltins::get_params(RegVM& vm, NanValue params) {
    const auto* arr = vm.object_as<RegHeapObject::Array>(params);
    if (!arr) return std::nullopt;
    std::vector<SqliteBindValue> out;
    out.reserve(arr->elements.size());
    for (NanValue v : arr->elements) {
        SqliteBindValue b;
        if (v.is_int()) {
            b.value = int64_t(v.as_int());
        } else if (v.is_double()) {
            b.value = v.as_double();
        } else if (v.is_bool()) {
            b.value = int64_t(v.is_true() ? 1 : 0);
        } else if (auto t = vm.get_str(v)) {
            b.value = *t;
        } else if (const auto* big = vm.object_as<RegHeapObject::LargeInteger>(v)) {
            if (!big->value.fits_slong_p()) return std::nullopt;
            b.value = int64_t(big->value.get_si());
        } else if (const auto* bytes = vm.object_as<RegHeapObject::ByteArray>(v)) {
            b.value = SqliteBindValue::Blob{bytes->bytes.data(), bytes->bytes.size()};
        } else if (auto text = prim::symbol_or_character_text(vm, v)) {
            b.value = std::move(*text);
        }
        out.push_back(std::move(b));
    }
    return out;
}

NanValue SqliteBuiltins::execute(RegVM& vm, NanValue receiver, NanValue sql) {
    return execute_with_params_impl(vm, receiver, sql, kNoValues);
}

NanValue SqliteBuiltins::execute_with_params(RegVM& vm, NanValue receiver, NanValue sql, NanValue params) {
    auto values = get_params(vm, params);
    if (!values) return NanValue::nil();
    return execute_with_params_impl(vm, receiver, sql, *values);
}

NanValue SqliteBuiltins::execute_with_params_impl(RegVM& vm, NanValue receiver, NanValue sql,
                                                  const std::vector<SqliteBindValue>& values) {
    return with_statement(vm, receiver, sql, values, [&](sqlite3_stmt* stmt) {
        if (stmt == nullptr) return receiver;
        const int rc = sqlite3_step(stmt);
        return (rc == SQLITE_DONE || rc == SQLITE_ROW) ? receiver : NanValue::nil();
    });
}

NanValue SqliteBuiltins::query_rows(RegVM& vm, NanValue receiver, NanValue sql) {
    auto cs = get_conn_and_sql(vm, receiver, sql);
    if (!cs) return NanValue::nil();
    return execute_query(vm, *cs->conn, cs->sql, kNoValues);
}

NanValue SqliteBuiltins::query_rows_with_params(RegVM& vm, NanValue receiver, NanValue sql, NanValue params) {
    auto cs = get_conn_and_sql(vm, receiver, sql);
    if (!cs) return NanValue::nil();
    auto values = get_params(vm, params);
    if (!values) return NanValue::nil();
    return execute_query(vm, *cs->conn, cs->sql, *values);
}

NanValue SqliteBuiltins::execute_query(RegVM& vm, SqliteConnection& conn, std::string_view sql,
                                       const std::vector<SqliteBindValue>& values) {
    // Rows become Dictionaries as they are stepped; a failing step drops
    // what was made (garbage for the collector) and answers nil, since a
    // partial result would pass for the whole one.
    conn.stop = prim::interrupt_watch(vm);
    StatementLease lease;
    if (!conn.db || !lease.acquire(conn, sql)) return NanValue::nil();
    sqlite3_stmt* stmt = lease.get();
    if (!bind_values(stmt, values, BindMode::Copy)) return NanValue::nil();
    GcRootedValues rows(vm);
    std::vector<std::string> names;
    int ncols = -1;
    while (stmt != nullptr) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return NanValue::nil();
        if (ncols < 0) {
            // Read after the first step: a statement that SQLite re-prepared
            // for a changed schema may have new columns.
            ncols = sqlite3_column_count(stmt);
            for (int i = 0; i < ncols; ++i) {
                const char* n = sqlite3_column_name(stmt, i);
                names.emplace_back(n ? n : "");
            }
        }
        rows.push_back(vm.alloc_object(RegHeapObject::Dictionary{}));
        for (int c = 0; c < ncols; ++c) {
            // The value first: its allocation may move the row Dictionary.
            const NanValue v = column_value(vm, stmt, c);
            vm.object_as<RegHeapObject::Dictionary>(rows.values().back())
                ->map.insert_or_assign(DictKey::str(names[std::size_t(c)]), v);
        }
    }
    return prim::array_from_rooted(vm, rows);
}

NanValue SqliteBuiltins::query_scalar(RegVM& vm, NanValue receiver, NanValue sql) {
    return query_scalar_impl(vm, receiver, sql, kNoValues);
}

NanValue SqliteBuiltins::query_scalar_with_params(RegVM& vm, NanValue receiver, NanValue sql, NanValue params) {
    auto values = get_params(vm, params);
    if (!values) return NanValue::nil();
    return query_scalar_impl(vm, receiver, sql, *values);
}

NanValue SqliteBuiltins::query_scalar_impl(RegVM& vm, NanValue receiver, NanValue sql,
                                           const std::vector<SqliteBindValue>& values) {
    std::optional<int64_t> result;
    with_statement(vm, receiver, sql, values, [&](sqlite3_stmt* stmt) {
        if (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_count(stmt) > 0 &&
            sqlite3_column_type(stmt, 0) == SQLITE_INTEGER) {
            result = sqlite3_column_int64(stmt, 0);
        }
        return NanValue::nil();
    });
    return result ? vm.new_integer(*result) : NanValue::nil();
}

}  // namespace morlix
