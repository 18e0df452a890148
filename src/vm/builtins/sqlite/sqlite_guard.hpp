#pragma once
// Databases where the sandbox refuses file writes (read-only and restrictive
// modes): nothing may create, change or remove a file, and temporary storage
// stays in memory.
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace morlix::sqlite_guard {

// What to hand sqlite3_open_v2 (read-only, URI names) for the database file
// `name` as the script wrote it, so that reading it creates no file: a URI
// naming the same file with mode=ro, and immutable=1 for a WAL database that
// no other connection has open (no -wal file; its -wal and -shm files would
// otherwise be created and left behind).  Nothing, for a refusal: `name` is
// no existing regular file, a WAL database whose -wal file has no -shm file
// beside it, or a "file:" URI with a parameter other than mode=ro and
// cache=shared|private (vfs=, nolock=, immutable=, modeof= and the like
// change how files are handled).
std::optional<std::string> read_only_target(std::string_view name);

// Keeps temporary storage in memory and installs the authorizer that
// refuses ATTACH (VACUUM INTO goes through it too) and any change of the
// temporary store or of the directories SQLite writes into (PRAGMA
// temp_store, temp_store_directory, data_store_directory).  False when
// SQLite refused.
bool restrict_connection(sqlite3* db);

}  // namespace morlix::sqlite_guard
