#pragma once
// Read-only memory maps of whole files for the line readers, with reads that
// survive the file being shortened under them.
//
// Touching a mapped page beyond the current end of the file raises SIGBUS.
// Every access to mapped bytes goes through the guarded functions below: a
// fault inside one of them is caught (a process-wide SIGBUS handler, installed
// with the first mapping, jumps back to the access) and reported as a failed
// access, after which the mapping counts as ending there.  A SIGBUS outside a
// guarded access goes to the handler that was installed before, or ends the
// process as it would have.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace morlix {

// The mapping of one file as it was when opened.  The file descriptor is
// closed once the mapping exists; the mapping is released with the last
// shared holder.
struct MmapState {
    const char* data = nullptr;  // null for an empty file
    std::size_t length = 0;
    bool cut_short = false;  // a guarded access faulted: the file was shortened
    std::size_t released = 0;  // bytes at the start whose pages were given back

    MmapState() = default;
    MmapState(const MmapState&) = delete;
    MmapState& operator=(const MmapState&) = delete;
    ~MmapState();
};

namespace mapped_file {

// Maps the whole file read-only and shared; null when it cannot be opened,
// examined or mapped (a directory included).
std::shared_ptr<MmapState> open(std::string_view path);

// Reads the line of the mapping that starts at `from` (below length) into
// the first `len` bytes of `buf`, reusing its storage (which only grows, so
// `buf` may be longer than the line): the line's bytes without the line feed
// and one carriage return before it, invalid UTF-8 replaced by U+FFFD.
// `next` receives the offset after the line.  False when the mapped bytes
// could not be read (the mapping is then marked cut short, `len` is 0).
bool read_line(MmapState& map, std::size_t from, std::string& buf, std::size_t& len, std::size_t& next);

// Gives the pages before `offset` back to the system once a further stretch
// of the file has been read, so that a pass over a file of any size keeps a
// bounded resident set.  Bytes before `offset` must not be read again.
void release_before(MmapState& map, std::size_t offset);

}  // namespace mapped_file

}  // namespace morlix
