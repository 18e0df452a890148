/*
 * Wraps POSIX file calls so that a failure comes back as false or an empty optional, with no
 * reason attached. A path first becomes a NUL-terminated string through c_path, then goes to the
 * system call. Writing, appending and copying share write_all, which hides short writes. No state
 * is kept between calls, and the descriptors and directory streams opened here are closed before
 * the function that opened them returns.
 */
#include "vm/primitives/support/host_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "text/utf8.hpp"
#include "vm/primitives/support/unicode.hpp"

namespace morlix::host_fs {

namespace {

// The path as a C string; nothing when it holds a NUL byte.
std::optional<std::string> c_path(std::string_view path) {
    // A C string ends at its first NUL, so "a\0b" would otherwise act on the file "a".
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(path);
}

// Writes every byte, retrying after interrupted or short writes.
bool write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 for a non-empty request also counts as failure; repeating it could loop
        // forever.
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Shared body of write_bytes and append_bytes, which differ only in the flag they add: O_TRUNC
// drops the old contents, O_APPEND puts each write at the current end.
bool write_with_flags(std::string_view path, std::string_view bytes, int flags) {
    auto p = c_path(path);
    if (!p) return false;
    int fd;
    do {
        fd = ::open(p->c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes);
    // Closing can be the first moment a delayed write error shows up, so its result counts too. An
    // EINTR here is not taken as lost data, and the close is not repeated because the descriptor
    // number may already belong to another thread.
    if (::close(fd) != 0 && errno != EINTR) ok = false;
    return ok;
}

}  // namespace

std::optional<std::string> read_bytes(std::string_view path) {
    auto p = c_path(path);
    if (!p) return std::nullopt;
    int fd = ::open(p->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    struct stat st {};
    // The size is only a hint to avoid regrowing the string. The loop below reads until end of
    // file, so pipes, or files whose length changes meanwhile, still give what read delivers.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        out.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Opening a directory read-only succeeds, and it is this read that then fails. Bytes
        // gathered before an error are dropped.
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool write_bytes(std::string_view path, std::string_view bytes) {
    return write_with_flags(path, bytes, O_TRUNC);
}

bool append_bytes(std::string_view path, std::string_view bytes) {
    return write_with_flags(path, bytes, O_APPEND);
}

bool remove_file(std::string_view path) {
    auto p = c_path(path);
    return p && ::unlink(p->c_str()) == 0;
}

bool make_dirs(std::string_view path) {
    auto p = c_path(path);
    if (!p || p->empty()) return false;
    std::string& s = *p;
    // Each prefix that ends before a "/" in turn, then the whole path.
    for (std::size_t i = 1; i <= s.size(); ++i) {
        // Stops only where a component ends. For "a//b/" the calls are mkdir "a" and mkdir "a//b";
        // the second slash and the trailing one are skipped by the next test.
        if (i < s.size() && s[i] != '/') continue;
        if (s[i - 1] == '/') continue;
        std::string prefix = s.substr(0, i);
        // EEXIST is accepted without asking what exists, which also covers another process
        // creating the directory first.
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    // Settles what EEXIST left open: a regular file at the final path gives false here.
    return is_directory(s);
}

bool copy_file(std::string_view from, std::string_view to) {
    auto src = c_path(from);
    auto dst = c_path(to);
    if (!src || !dst) return false;
    int in = ::open(src->c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    struct stat dst_st {};
    // Device and inode together identify a file, so this also catches a hard link, a symbolic link
    // or another spelling of the source path. It must come before the open below, whose O_TRUNC
    // would empty the source. A missing destination makes stat fail and the copy goes on.
    if (::stat(dst->c_str(), &dst_st) == 0 && dst_st.st_dev == st.st_dev && dst_st.st_ino == st.st_ino) {
        ::close(in);
        return false;
    }
    const mode_t mode = st.st_mode & 07777;
    int out = ::open(dst->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) {
            ok = false;
            break;
        }
    }
    // The mode passed to open is reduced by the umask and ignored for an existing file: a 0666
    // source under umask 022 would give 0644. Setting it after the last write also matters because
    // writing can clear the set-user-ID bit.
    if (ok && ::fchmod(out, mode) != 0) ok = false;
    ::close(in);
    if (::close(out) != 0 && errno != EINTR) ok = false;
    return ok;
}

bool rename_path(std::string_view from, std::string_view to) {
    auto src = c_path(from);
    auto dst = c_path(to);
    return src && dst && ::rename(src->c_str(), dst->c_str()) == 0;
}

bool exists(std::string_view path) {
    auto p = c_path(path);
    struct stat st;
    return p && ::stat(p->c_str(), &st) == 0;
}

bool is_directory(std::string_view path) {
    auto p = c_path(path);
    struct stat st;
    return p && ::stat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<int64_t> size_of(std::string_view path) {
    auto p = c_path(path);
    struct stat st;
    if (!p || ::stat(p->c_str(), &st) != 0) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

std::optional<std::vector<DirEntry>> list_directory(std::string_view path) {
    auto p = c_path(path);
    if (!p) return std::nullopt;
    DIR* d = ::opendir(p->c_str());
    if (d == nullptr) return std::nullopt;
    std::vector<DirEntry> out;
    // Adds the separator only where needed, so "/" gives "/name" and "src" gives "src/name".
    const std::string base = p->empty() || p->back() == '/' ? *p : *p + "/";
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        DirEntry entry;
        entry.name = utf8::to_lossy(n);
        struct stat st;
        // Looks the entry up by its raw bytes, since the lossy name may not exist on disk. lstat
        // describes a link itself, not its target.
        if (::lstat((base + std::string(n)).c_str(), &st) == 0) {
            entry.is_dir = S_ISDIR(st.st_mode);
            entry.size = entry.is_dir ? 0 : static_cast<int64_t>(st.st_size);
        } else {
            // The entry may have vanished since readdir. It is still listed, with size 0 and the
            // type readdir gave; an unknown type counts as not a directory.
            entry.is_dir = e->d_type == DT_DIR;
        }
        out.push_back(std::move(entry));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

}  // namespace morlix::host_fs
