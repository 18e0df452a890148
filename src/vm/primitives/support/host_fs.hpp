#pragma once
// The file-system operations behind the File and Directory primitives, on
// paths given as raw bytes (relative to the current directory; a NUL byte
// makes every operation fail).  Nothing here touches the VM or the sandbox.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morlix::host_fs {

// The whole file's bytes; nothing when it cannot be opened or read (a
// directory included).
std::optional<std::string> read_bytes(std::string_view path);

// Creates or truncates the file (mode 0666 before the umask) and writes all of
// `bytes`; false when opening or any write fails.
bool write_bytes(std::string_view path, std::string_view bytes);

// Opens for appending, creating the file when missing (0666 before the
// umask), and writes all of `bytes`; false when opening or a write fails.
bool append_bytes(std::string_view path, std::string_view bytes);

// Removes a file or a symbolic link (never a directory).
bool remove_file(std::string_view path);

// Creates the directory and every missing parent (0777 before the umask); an
// existing directory counts as success, anything else in the way fails.
bool make_dirs(std::string_view path);

// Copies the contents and permission bits of a regular file (following
// links) to `to`, creating or truncating it.  Any other source fails, and so
// does a destination that is the source itself (truncating it would lose the
// data being copied).
bool copy_file(std::string_view from, std::string_view to);

// Renames within one file system, replacing an existing destination file.
bool rename_path(std::string_view from, std::string_view to);

// Following symbolic links: whether something exists, whether it is a
// directory, and its length.
bool exists(std::string_view path);
bool is_directory(std::string_view path);
std::optional<int64_t> size_of(std::string_view path);

struct DirEntry {
    std::string name;  // invalid UTF-8 replaced by U+FFFD
    bool is_dir = false;  // the entry itself (a link to a directory is not one)
    int64_t size = 0;     // 0 for a directory or unreadable metadata
};

// The entries of a directory ("." and ".." left out), sorted by name bytes;
// nothing when the directory cannot be opened.
std::optional<std::vector<DirEntry>> list_directory(std::string_view path);

}  // namespace morlix::host_fs
