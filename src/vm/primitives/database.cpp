// SQLite primitives (ids 110 to 117): argument counts here, the work in
// SqliteBuiltins.
#include "vm/builtins/sqlite/sqlite_builtins.hpp"
#include "vm/primitives/network_tables.hpp"

namespace morlix::prim {

namespace {

// Thin adapters between the VM's primitive table and SqliteBuiltins. Each adapter that reads args
// first checks argc, so a short call Fails before args is touched, while surplus arguments are
// ignored. The receiver is passed on unexamined, which leaves judging it to SqliteBuiltins. Apart
// from open, the builtins hand back a plain value that ok() wraps as Success, so any trouble in
// them has to show in that value and not as Fail.
PrimitiveResult ok(NanValue v) { return PrimitiveResult::Success(v); }

PrimitiveResult prim_sqlite_open(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    // Returned without ok(), because open already yields a PrimitiveResult and so can report Fail
    // itself.
    return SqliteBuiltins::open(vm, args[0]);
}

PrimitiveResult prim_sqlite_execute(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    return ok(SqliteBuiltins::execute(vm, receiver, args[0]));
}

PrimitiveResult prim_sqlite_execute_with(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                         std::size_t argc) {
    // Both the text and its parameters must be present; one argument alone Fails here and does not
    // fall back to the form without parameters.
    if (argc < 2) return PrimitiveResult::Fail();
    return ok(SqliteBuiltins::execute_with_params(vm, receiver, args[0], args[1]));
}

PrimitiveResult prim_sqlite_query(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    return ok(SqliteBuiltins::query_rows(vm, receiver, args[0]));
}

PrimitiveResult prim_sqlite_query_with(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                       std::size_t argc) {
    if (argc < 2) return PrimitiveResult::Fail();
    return ok(SqliteBuiltins::query_rows_with_params(vm, receiver, args[0], args[1]));
}

PrimitiveResult prim_sqlite_query_scalar(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                         std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    return ok(SqliteBuiltins::query_scalar(vm, receiver, args[0]));
}

PrimitiveResult prim_sqlite_query_scalar_with(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                              std::size_t argc) {
    if (argc < 2) return PrimitiveResult::Fail();
    return ok(SqliteBuiltins::query_scalar_with_params(vm, receiver, args[0], args[1]));
}

PrimitiveResult prim_sqlite_close(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    return ok(SqliteBuiltins::close(vm, receiver));
}

// The entries that run statements go through interruptible, open goes through
// retrying_on_exhaustion, and close is entered bare. A new statement primitive belongs with the
// interruptible ones.
constexpr PrimEntry kEntries[] = {
    {PRIM(sqlite_open), retrying_on_exhaustion<prim_sqlite_open>},
    {PRIM(sqlite_close), prim_sqlite_close},
    {PRIM(sqlite_execute), interruptible<prim_sqlite_execute>},
    {PRIM(sqlite_execute_with), interruptible<prim_sqlite_execute_with>},
    {PRIM(sqlite_query), interruptible<prim_sqlite_query>},
    {PRIM(sqlite_query_with), interruptible<prim_sqlite_query_with>},
    {PRIM(sqlite_query_scalar), interruptible<prim_sqlite_query_scalar>},
    {PRIM(sqlite_query_scalar_with), interruptible<prim_sqlite_query_scalar_with>},
};

}  // namespace

std::span<const PrimEntry> database_primitives() { return kEntries; }

}  // namespace morlix::prim
