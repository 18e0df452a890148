#include "vm/program/text_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/utf8.hpp"

namespace morlix {

namespace {

TextFileResult failure(int err) {
    TextFileResult r;
    // ENOTDIR means a leading component is a plain file, so nothing can exist
    // at the path: treat it like a missing file rather than a hard error.
    r.status = (err == ENOENT || err == ENOTDIR) ? TextFileResult::Status::NotFound
                                                 : TextFileResult::Status::Error;
    r.error = std::strerror(err);
    return r;
}

}  // namespace

TextFileResult read_text_file(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        TextFileResult r;
        r.status = TextFileResult::Status::Error;
        r.error = "file name contains a NUL byte";
        return r;
    }
    const std::string cpath(path);
    const int fd = ::open(cpath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(errno);

    TextFileResult r;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        r.text.reserve(static_cast<std::size_t>(st.st_size));
    }
    // Read to the end whatever the size said: files under /proc report 0 and
    // a file may grow while we read it.
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            r.text.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            return failure(err);
        }
    }
    ::close(fd);
    if (!utf8::is_valid(r.text)) {
        r.text.clear();
        r.status = TextFileResult::Status::Error;
        r.error = "file is not valid UTF-8";
    }
    return r;
}

}  // namespace morlix
