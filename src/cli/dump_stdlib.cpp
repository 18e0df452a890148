#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/quoted_path.hpp"
#include "vm/program/source_resolvers.hpp"
#include "text/utf8.hpp"

namespace morlix {

namespace {

// Creates `dir` and every missing parent with mode 0777 (before the umask).
// An existing directory is fine.  Answers 0 or an errno value.
int create_dir_all(const std::string& dir) {
    if (dir.find('\0') != std::string::npos) return EINVAL;
    // Walk the prefixes that end before each '/' (never the root itself).
    std::size_t pos = 0;
    for (;;) {
        pos = dir.find('/', pos + 1);
        const std::string prefix = dir.substr(0, pos);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0) {
            const int err = errno;
            struct stat st {};
            // Existing levels (and ones a racing process just made) are fine.
            if (!(::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
                // A plain file in the middle of the path: nothing can go below it.
                if (pos != std::string::npos && err == EEXIST) return ENOTDIR;
                return err;
            }
        }
        if (pos == std::string::npos) return 0;
    }
}

int write_file(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return err;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace

// Paths in the progress lines are shown as text (bytes that are not UTF-8
// become U+FFFD); the error lines quote them with escapes instead.  A module
// file that cannot be written does not stop the others, but the status is 1
// so that a script or build step notices the incomplete directory.
int dump_stdlib_to(std::string_view output, const std::vector<EmbeddedModule>& modules,
                   std::FILE* out, std::FILE* err) {
    const std::string dir(output);
    if (const int e = create_dir_all(dir); e != 0) {
        fmt::print(err, "failed to create directory {}: {}\n", quoted_path(dir), std::strerror(e));
        return 1;
    }
    int written = 0;
    bool failed = false;
    for (const EmbeddedModule& m : modules) {
        const std::string path = join_path(dir, fmt::format("{}.st", m.name));
        if (const int e = write_file(path, m.text); e != 0) {
            fmt::print(err, "failed to write {}: {}\n", quoted_path(path), std::strerror(e));
            failed = true;
            continue;
        }
        fmt::print(out, "wrote {}\n", utf8::to_lossy(path));
        ++written;
    }
    fmt::print(out, "\nextracted {} files to {}/\n", written, utf8::to_lossy(dir));
    return failed ? 1 : 0;
}

int dump_stdlib_command(const DumpStdlibOptions& options) {
    return dump_stdlib_to(options.output, get_all_embedded_sources(), stdout, stderr);
}

}  // namespace morlix
