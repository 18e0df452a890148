#include "vm/builtins/sqlite/sqlite_guard.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace morlix::sqlite_guard {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %HH escapes decoded as SQLite decodes them (a '%' not followed by two hex
// digits stays as it is).
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Bytes kept as they are in the path of a URI we make.
bool plain_uri_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-' || c == '~';
}

std::string percent_encode(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (plain_uri_byte(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// The file a "file:" URI names, when its parameters change nothing of how
// files are handled; nothing otherwise.
std::optional<std::string> uri_file(std::string_view uri) {
    std::string_view rest = uri.substr(5);
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (rest.starts_with("//")) {
        const std::size_t slash = rest.find('/', 2);
        const std::string_view authority = rest.substr(2, slash == std::string_view::npos ? rest.npos : slash - 2);
        if (!authority.empty() && authority != "localhost") return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    const std::size_t q = rest.find('?');
    std::string_view query = q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        const std::string key = percent_decode(pair.substr(0, eq));
        const std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
        const bool harmless = (key == "mode" && value == "ro") ||
                              (key == "cache" && (value == "shared" || value == "private"));
        if (!harmless) return std::nullopt;
    }
    return percent_decode(rest.substr(0, q));
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Whether the database file is in WAL mode (its header's read and write
// format versions are 2).
bool is_wal_database(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    std::array<unsigned char, 20> header{};
    const ssize_t n = ::pread(fd, header.data(), header.size(), 0);
    ::close(fd);
    return n == ssize_t(header.size()) && (header[18] == 2 || header[19] == 2);
}

// ATTACH opens or creates other files; the temporary store and the
// directories decide where SQLite writes files of its own.
int refuse_file_changes(void*, int action, const char* name, const char* value, const char*, const char*) {
    if (action == SQLITE_ATTACH) return SQLITE_DENY;
    if (action == SQLITE_PRAGMA && name != nullptr && value != nullptr) {
        for (const char* p : {"temp_store", "temp_store_directory", "data_store_directory"}) {
            if (sqlite3_stricmp(name, p) == 0) return SQLITE_DENY;
        }
    }
    return SQLITE_OK;
}

}  // namespace

std::optional<std::string> read_only_target(std::string_view name) {
    std::string path;
    if (name.starts_with("file:")) {
        auto file = uri_file(name);
        if (!file) return std::nullopt;
        path = std::move(*file);
    } else {
        path = std::string(name);
    }
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    bool immutable = false;
    if (is_wal_database(path)) {
        const bool wal = exists(path + "-wal");
        const bool shm = exists(path + "-shm");
        // With both files present another connection has the database open
        // (or left them): reading uses them and creates nothing.  Without a
        // -wal file everything is in the database file itself.
        if (wal && !shm) return std::nullopt;
        immutable = !wal;
    }
    std::string uri = path.starts_with('/') ? "file://" : "file:";
    uri += percent_encode(path);
    uri += immutable ? "?mode=ro&immutable=1" : "?mode=ro";
    return uri;
}

bool restrict_connection(sqlite3* db) {
    if (sqlite3_exec(db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    return sqlite3_set_authorizer(db, refuse_file_changes, nullptr) == SQLITE_OK;
}

}  // namespace morlix::sqlite_guard
