// Line readers: the memory-mapped reader behind the compiled line loops
// (ids 80 to 84) and the buffered FileHandle (85 to 87).
//
// A memory-mapped reader delivers every line in the same heap object, its line
// slot: a borrowed HeapString replaced in place for each line, so a loop over
// any number of lines adds nothing to the heap or the string table.  The form
// with the previous line keeps two slots that take turns and answers a new
// two-element Array per line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "sandbox/sandbox_policy.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/object/gc_roots.hpp"
#include "vm/primitives/host_tables.hpp"
#include "vm/primitives/support/mapped_file.hpp"
#include "text/utf8.hpp"

namespace morlix {

// An open file read through an 8192-byte buffer.
struct FileHandleState {
    int fd = -1;
    std::size_t pos = 0;
    std::size_t end = 0;
    char buffer[8192];

    explicit FileHandleState(int f) : fd(f) {}
    FileHandleState(const FileHandleState&) = delete;
    FileHandleState& operator=(const FileHandleState&) = delete;
    ~FileHandleState() { release(); }
    // Closes the file now; reads then answer nil.
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        pos = end = 0;
    }
};

namespace prim {

namespace {

using Reader = RegHeapObject::MmapLineStream;

PrimitiveResult ok(NanValue v) { return PrimitiveResult::Success(v); }

// The system's text of an error number: "{description} (os error {n})".
std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Line buffers are made as modifiable strings, so that a slot's buffer that
// nothing else shares takes the next line in place (no allocation per line;
// the line is the first `length` bytes of a buffer that only grows).  Shared
// ones (a window made from the line, say) are left alone: they stay
// immutable like every other string buffer.
RegHeapObject::HeapString borrowed_line(std::string buffer, std::size_t length) {
    return RegHeapObject::HeapString{std::make_shared<std::string>(std::move(buffer)), 0,
                                     static_cast<uint32_t>(length), true};
}

// Reads the reader's next line into its slot at heap index `slot` and
// advances the reader; false at the end of the mapping (or where a shortened
// file made it end), when the slot is left holding the empty text.
bool next_line_into(RegVM& vm, Reader& r, uint32_t slot) {
    MmapState& map = *r.mapping;
    if (r.offset >= map.length || map.cut_short) return false;
    auto* line = vm.object_as<RegHeapObject::HeapString>(NanValue::object(slot));
    std::size_t next = 0;
    std::size_t len = 0;
    bool ok;
    if (line != nullptr && line->borrowed && line->buffer.use_count() == 1) {
        // The character offsets the VM may have cached for this buffer
        // describe the line before.
        if (!vm.host->char_offset_cache.empty()) vm.host->char_offset_cache.erase(line->buffer.get());
        ok = mapped_file::read_line(map, r.offset, const_cast<std::string&>(*line->buffer), len, next);
        line->start = 0;
        line->length = static_cast<uint32_t>(len);
    } else {
        std::string buffer;
        ok = mapped_file::read_line(map, r.offset, buffer, len, next);
        *vm.object_at(NanValue::object(slot)) = RegHeapObject(borrowed_line(std::move(buffer), len));
    }
    if (ok) {
        r.offset = next;
        mapped_file::release_before(map, next);
    }
    return ok;
}

// Opens a reader: the path check, the mapping, the slot(s), the reader.
PrimitiveResult open_reader(RegVM& vm, const NanValue* args, std::size_t argc, bool pair) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto path = extract_string_arg(vm, args[0]);
    if (!path) return PrimitiveResult::Fail();
    if (auto denied = file_read_denial(vm, *path)) return std::move(*denied);
    std::shared_ptr<MmapState> mapping = mapped_file::open(*path);
    if (!mapping) return ok(NanValue::nil());
    Reader r;
    r.mapping = mapping;
    std::string first;
    std::size_t first_length = 0;
    if (pair && mapping->length > 0) {
        std::size_t next = 0;
        if (mapped_file::read_line(*mapping, 0, first, first_length, next)) r.offset = next;
    }
    GcRoot first_slot(vm, vm.alloc_object(borrowed_line(std::move(first), first_length)));
    if (pair) {
        const NanValue second_slot = vm.alloc_object(borrowed_line({}, 0));
        r.second_slot = second_slot.as_index();
        r.first_slot = first_slot.get().as_index();
    }
    r.line_slot = first_slot.get().as_index();
    // The collector traces and renumbers the slot fields of the reader under
    // allocation, so the slots made above stay its own.
    return ok(vm.alloc_object(std::move(r)));
}

PrimitiveResult prim_mmap_lines_open(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    return open_reader(vm, args, argc, false);
}

PrimitiveResult prim_mmap_lines_with_prev_open(RegVM& vm, const NanValue&, const NanValue* args,
                                               std::size_t argc) {
    return open_reader(vm, args, argc, true);
}

PrimitiveResult prim_mmap_lines_next(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    Reader* r = vm.object_as<Reader>(receiver);
    if (r == nullptr) return PrimitiveResult::Fail();
    // Reading allocates nothing in the VM, so no collection can drop the
    // reader (and its mapping) during the call.
    if (!r->mapping) return ok(NanValue::nil());
    const uint32_t slot = r->line_slot;
    if (!next_line_into(vm, *r, slot)) return ok(NanValue::nil());
    return ok(NanValue::object(slot));
}

PrimitiveResult prim_mmap_lines_at_end(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const Reader* r = vm.object_as<Reader>(receiver);
    if (r == nullptr) return PrimitiveResult::Fail();
    const bool at_end = !r->mapping || r->offset >= r->mapping->length || r->mapping->cut_short;
    return ok(NanValue::boolean(at_end));
}

PrimitiveResult prim_mmap_lines_next_pair(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    Reader* r = vm.object_as<Reader>(receiver);
    if (r == nullptr || r->first_slot == Reader::kNoSlot || r->second_slot == Reader::kNoSlot) {
        return PrimitiveResult::Fail();
    }
    if (!r->mapping) return ok(NanValue::nil());
    const uint32_t previous = r->latest_in_first ? r->first_slot : r->second_slot;
    const uint32_t target = r->latest_in_first ? r->second_slot : r->first_slot;
    if (!next_line_into(vm, *r, target)) return ok(NanValue::nil());
    r->latest_in_first = !r->latest_in_first;
    // The Array's elements are traced by its own allocation.
    return ok(vm.new_array({NanValue::object(previous), NanValue::object(target)}));
}

// ---- FileHandle ----------------------------------------------------------------

PrimitiveResult prim_file_handle_open(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto path = extract_string_arg(vm, args[0]);
    if (!path) return PrimitiveResult::Fail();
    if (!vm.host->sandbox->fs.can_read(*path)) return PrimitiveResult::Throw(sandbox_file_handle_denial(*path), 0);
    int fd = -1;
    int err = EINVAL;  // a NUL byte in the path
    if (path->find('\0') == std::string::npos) {
        do {
            fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        err = errno;
    }
    if (fd < 0) return PrimitiveResult::Throw(fmt::format("Cannot open file '{}': {}", *path, os_error_text(err)), 0);
    return ok(vm.alloc_object(RegHeapObject::FileHandle{std::make_shared<FileHandleState>(fd)}));
}

PrimitiveResult prim_file_handle_read_line(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* h = vm.object_as<RegHeapObject::FileHandle>(receiver);
    if (h == nullptr || !h->file) return PrimitiveResult::Fail();
    std::shared_ptr<FileHandleState> f = h->file;
    if (f->fd < 0) return ok(NanValue::nil());  // closed
    std::string line;
    bool got_newline = false;
    bool read_any = false;
    while (!got_newline) {
        if (f->pos == f->end) {
            ssize_t n = ::read(f->fd, f->buffer, sizeof f->buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return PrimitiveResult::Throw("Error reading file: " + os_error_text(errno), 0);
            if (n == 0) break;
            f->pos = 0;
            f->end = static_cast<std::size_t>(n);
        }
        read_any = true;
        const char* start = f->buffer + f->pos;
        const std::size_t avail = f->end - f->pos;
        const void* nl = std::memchr(start, '\n', avail);
        const std::size_t take = nl == nullptr ? avail : static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
        line.append(start, take);
        f->pos += take;
        got_newline = nl != nullptr;
    }
    if (!read_any) return ok(NanValue::nil());
    if (!utf8::is_valid(line)) return PrimitiveResult::Throw("Error reading file: stream did not contain valid UTF-8", 0);
    if (got_newline) {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return ok(vm.alloc_string(std::move(line)));
}

// Closes the file at once: true the first time, false after.
PrimitiveResult prim_file_handle_close(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* h = vm.object_as<RegHeapObject::FileHandle>(receiver);
    if (h == nullptr) return PrimitiveResult::Fail();
    if (!h->file || h->file->fd < 0) return ok(NanValue::boolean(false));
    h->file->release();
    return ok(NanValue::boolean(true));
}

constexpr PrimEntry kEntries[] = {
    {PRIM(mmap_lines_open), retrying_on_exhaustion<prim_mmap_lines_open>},
    {PRIM(mmap_lines_next), prim_mmap_lines_next},
    {PRIM(mmap_lines_at_end), prim_mmap_lines_at_end},
    {PRIM(mmap_lines_with_prev_open), retrying_on_exhaustion<prim_mmap_lines_with_prev_open>},
    {PRIM(mmap_lines_next_pair), prim_mmap_lines_next_pair},
    {PRIM(file_handle_open), retrying_on_exhaustion<prim_file_handle_open>},
    {PRIM(file_handle_read_line), prim_file_handle_read_line},
    {PRIM(file_handle_close), prim_file_handle_close},
};

}  // namespace

std::span<const PrimEntry> line_reader_primitives() { return kEntries; }

}  // namespace prim

}  // namespace morlix
