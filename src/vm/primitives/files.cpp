// File and Directory primitives: whole-file reads and writes of text and
// bytes, appending, deleting, copying, renaming, creating directories,
// directory listings, wildcards, existence, directory and size tests, and
// reading in a named encoding.  Guarded operations ask the sandbox after
// taking their arguments and before touching the file system.  A failed
// operation answers nil or false; only arguments of the wrong kind Fail.
#include "sandbox/sandbox_policy.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/object/gc_roots.hpp"
#include "vm/primitives/host_tables.hpp"
#include "vm/primitives/support/encodings.hpp"
#include "vm/primitives/support/glob.hpp"
#include "vm/primitives/support/host_fs.hpp"
#include "vm/primitives/support/unicode.hpp"
#include "text/utf8.hpp"

namespace morlix::prim {

// Connects file primitives to the host file system. Typically a primitive copies its path out of
// the VM with text_arg, asks one of the denial helpers, calls host_fs, and wraps the outcome with
// an ok helper. The string and denial helpers stand outside the unnamed namespace, so other
// sources can link to them. Results that need several objects are gathered in rooted vectors,
// because each allocation may start a collection.
std::optional<std::string> extract_string_arg(const RegVM& vm, NanValue v) {
    if (auto t = vm.get_str(v)) return std::string(*t);
    return std::nullopt;
}

// An empty result means the read is allowed. Otherwise it holds the finished violation, which the
// caller must return at once, before touching the path.
std::optional<PrimitiveResult> file_read_denial(const RegVM& vm, std::string_view path) {
    if (vm.host->sandbox->fs.can_read(path)) return std::nullopt;
    return PrimitiveResult::SandboxViolation(SandboxError::file_read(path));
}

// The write counterpart of file_read_denial, with the same meaning of an empty result. Deleting,
// moving and creating directories ask it too, not just writing content.
std::optional<PrimitiveResult> file_write_denial(const RegVM& vm, std::string_view path) {
    if (vm.host->sandbox->fs.can_write(path)) return std::nullopt;
    return PrimitiveResult::SandboxViolation(SandboxError::file_write(path));
}

namespace {

PrimitiveResult ok(NanValue v) { return PrimitiveResult::Success(v); }
PrimitiveResult ok_bool(bool b) { return PrimitiveResult::Success(NanValue::boolean(b)); }
PrimitiveResult ok_nil() { return PrimitiveResult::Success(NanValue::nil()); }

// The text of argument `i`, when there is one and it is a string.
std::optional<std::string> text_arg(const RegVM& vm, const NanValue* args, std::size_t argc, std::size_t i) {
    // The bound is tested before args[i] is read, so callers can ask for an argument without
    // checking argc themselves.
    if (argc <= i) return std::nullopt;
    return extract_string_arg(vm, args[i]);
}

// ---- Reading -------------------------------------------------------------------

PrimitiveResult prim_file_read(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    auto path = text_arg(vm, args, argc, 0);
    if (!path) return PrimitiveResult::Fail();
    if (auto denied = file_read_denial(vm, *path)) return std::move(*denied);
    auto bytes = host_fs::read_bytes(*path);
    // An unreadable file and one whose bytes are not valid UTF-8 both answer nil. Such bytes can
    // still be had through prim_file_read_encoding or prim_file_read_binary.
    if (!bytes || !utf8::is_valid(*bytes)) return ok_nil();
    return ok(vm.alloc_string(std::move(*bytes)));
}

PrimitiveResult prim_file_read_encoding(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    auto path = text_arg(vm, args, argc, 0);
    auto name = text_arg(vm, args, argc, 1);
    if (!path || !name) return PrimitiveResult::Fail();
    if (auto denied = file_read_denial(vm, *path)) return std::move(*denied);
    auto bytes = host_fs::read_bytes(*path);
    if (!bytes) return ok_nil();
    // The encoding name is lowercased first, so "UTF-8" and "utf-8" select the same decoder.
    return ok(vm.alloc_string(encodings::decode_with_encoding(*bytes, unicode::to_lower(*name))));
}

// Even though no content is returned, the size is subject to read permission.
PrimitiveResult prim_file_size(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    auto path = text_arg(vm, args, argc, 0);
    if (!path) return PrimitiveResult::Fail();
    if (auto denied = file_read_denial(vm, *path)) return std::move(*denied);
    auto size = host_fs::size_of(*path);
    if (!size) return ok_nil();
    return ok(vm.new_integer(*size));
}

// Takes the bytes as they are, with no UTF-8 test, so an empty file gives an empty ByteArray and
// only a failed read gives nil.
PrimitiveResult prim_file_read_binary(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    auto path = text_arg(vm, args, argc, 0);
    if (!path) return PrimitiveResult::Fail();
    if (auto denied = file_read_denial(vm, *path)) return std::move(*denied);
    auto bytes = host_fs::read_bytes(*path);
    if (!bytes) return ok_nil();
    RegHeapObject::ByteArray b;
    b.bytes.assign(bytes->begin(), bytes->end());
    return ok(vm.alloc_object(std::move(b)));
}

// ---- Writing -------------------------------------------------------------------

PrimitiveResult prim_file_write(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    auto path = text_arg(vm, args, argc, 0);
    if (!path || argc < 2) return PrimitiveResult::Fail();
    if (auto denied = file_write_denial(vm, *path)) return std::move(*denied);
    // The text is a view into the VM string and not a copy; it stays good because nothing is
    // allocated on the VM heap before write_bytes has used it.
    auto text = vm.get_str(args[1]);
    if (!text) return PrimitiveResult::Fail();
    return host_fs::write_bytes(*path, *text) ? ok_bool(true) : ok_nil();
}

// Unlike prim_file_write, a failed append answers false, not nil.
PrimitiveResult prim_file_append(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    auto path = text_arg(vm, args, argc, 0);
    if (!path || argc < 2 || !vm.get_str(args[1])) return PrimitiveResult::Fail();
    if (auto denied = file_write_denial(vm, *path)) return std::move(*denied);
    return ok_bool(host_fs::append_bytes(*path, *vm.get_str(args[1])));
}

PrimitiveResult prim_file_write_binary(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    auto path = text_arg(vm, args, argc, 0);
    if (!path || argc < 2) return PrimitiveResult::Fail();
    const auto* bytes = vm.object_as<RegHeapObject::ByteArray>(args[1]);
    if (bytes == nullptr) return PrimitiveResult::Fail();
    if (auto denied = file_write_denial(vm, *path)) return std::move(*denied);
    // The pointer is fetched again after the sandbox was asked, so the one used for writing is not
    // held across that call.
    bytes = vm.object_as<RegHeapObject::ByteArray>(args[1]);
    // The view carries an explicit length, so zero bytes inside the data are written like any
    // others.
    std::string_view view(reinterpret_cast<const char*>(bytes->bytes.data()), bytes->bytes.size());
    // true on success, so that the nil of a failure can be told apart.
    return host_fs::write_bytes(*path, view) ? ok_bool(true) : ok_nil();
}

// Removal counts as a write to the path. Success is true and failure nil, as in prim_file_write.
PrimitiveResult prim_file_delete(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    auto path = text_arg(vm, args, argc, 0);
    if (!path) return PrimitiveResult::Fail();
    if (auto denied = file_write_denial(vm, *path)) return std::move(*denied);
    return host_fs::remove_file(*path) ? ok_bool(true) : ok_nil();
}

PrimitiveResult prim_file_mkdir(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    auto path = text_arg(vm, args, argc, 0);
    if (!path) return PrimitiveResult::Fail();
    if (auto denied = file_write_denial(vm, *path)) return std::move(*denied);
    return ok_bool(host_fs::make_dirs(*path));
}

PrimitiveResult prim_file_copy(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    auto from = text_arg(vm, args, argc, 0);
    auto to = text_arg(vm, args, argc, 1);
    if (!from || !to) return PrimitiveResult::Fail();
    // The source needs read permission and the target write permission. Both are asked before
    // copy_file runs, so a refused target leaves nothing half done.
    if (auto denied = file_read_denial(vm, *from)) return std::move(*denied);
    if (auto denied = file_write_denial(vm, *to)) return std::move(*denied);
    return ok_bool(host_fs::copy_file(*from, *to));
}

PrimitiveResult prim_file_move(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    auto from = text_arg(vm, args, argc, 0);
    auto to = text_arg(vm, args, argc, 1);
    if (!from || !to) return PrimitiveResult::Fail();
    // The source needs write permission here, not read as in a copy, because renaming takes it
    // away from its old place.
    if (auto denied = file_write_denial(vm, *from)) return std::move(*denied);
    if (auto denied = file_write_denial(vm, *to)) return std::move(*denied);
    return ok_bool(host_fs::rename_path(*from, *to));
}

// ---- Tests and listings --------------------------------------------------------

PrimitiveResult prim_file_exists(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    auto path = text_arg(vm, args, argc, 0);
    if (!path) return PrimitiveResult::Fail();
    return ok_bool(host_fs::exists(*path));
}

PrimitiveResult prim_file_is_directory(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    auto path = text_arg(vm, args, argc, 0);
    if (!path) return PrimitiveResult::Fail();
    return ok_bool(host_fs::is_directory(*path));
}

// A pattern that cannot be expanded and one that matches nothing both answer an empty Array, never
// nil.
PrimitiveResult prim_file_glob(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    auto pattern = text_arg(vm, args, argc, 0);
    if (!pattern) return PrimitiveResult::Fail();
    // The sandbox is asked once, about the parent that glob::parent_of derives from the pattern,
    // before expansion looks at the file system.
    if (auto denied = file_read_denial(vm, glob::parent_of(*pattern))) return std::move(*denied);
    auto paths = glob::expand(*pattern);
    GcRootedValues values(vm);
    if (paths) {
        values.values().reserve(paths->size());
        // Each string is rooted as soon as it is made, so the next allocation cannot collect it.
        // File names may hold bytes that are not UTF-8, and to_lossy turns them into text a VM
        // string can hold.
        for (const std::string& p : *paths) values.push_back(vm.alloc_string(utf8::to_lossy(p)));
    }
    return ok(array_from_rooted(vm, values));
}

// Answers one [name, is-directory, size] Array per entry. A directory that cannot be listed gives
// nil, while an empty one gives an empty Array.
PrimitiveResult prim_directory_entries(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    auto path = text_arg(vm, args, argc, 0);
    if (!path) return PrimitiveResult::Fail();
    auto entries = host_fs::list_directory(*path);
    if (!entries) return ok_nil();
    GcRootedValues values(vm);
    values.values().reserve(entries->size());
    for (host_fs::DirEntry& e : *entries) {
        // The size first: a LargeInteger is an object that the name's
        // allocation could otherwise collect.
        GcRoot size(vm, vm.new_integer(e.size));
        // The name needs no root of its own because new_array takes it straight away. The size is
        // read back through its root only after this allocation, so it is current even if a
        // collection moved it.
        NanValue name = vm.alloc_string(std::move(e.name));
        // The new Array's elements are traced by its own allocation.
        values.push_back(vm.new_array({name, NanValue::boolean(e.is_dir), size.get()}));
    }
    return ok(array_from_rooted(vm, values));
}

// Some functions appear under two ids: prim_file_exists and prim_file_is_directory each serve a
// file entry and a path entry. The primitives that read, write or copy content, and the two
// listings, are wrapped in retrying_on_exhaustion; the remaining ones are entered directly.
constexpr PrimEntry kEntries[] = {
    {PRIM(file_read), retrying_on_exhaustion<prim_file_read>},
    {PRIM(file_write), retrying_on_exhaustion<prim_file_write>},
    {PRIM(file_exists), prim_file_exists},
    {PRIM(file_delete), prim_file_delete},
    {PRIM(file_glob), retrying_on_exhaustion<prim_file_glob>},
    {PRIM(directory_entries), retrying_on_exhaustion<prim_directory_entries>},
    {PRIM(path_exists), prim_file_exists},
    {PRIM(path_is_directory), prim_file_is_directory},
    {PRIM(file_append), retrying_on_exhaustion<prim_file_append>},
    {PRIM(file_mkdir), prim_file_mkdir},
    {PRIM(file_copy), retrying_on_exhaustion<prim_file_copy>},
    {PRIM(file_move), prim_file_move},
    {PRIM(file_is_directory), prim_file_is_directory},
    {PRIM(file_read_encoding), retrying_on_exhaustion<prim_file_read_encoding>},
    {PRIM(file_size), prim_file_size},
    {PRIM(file_read_binary), retrying_on_exhaustion<prim_file_read_binary>},
    {PRIM(file_write_binary), retrying_on_exhaustion<prim_file_write_binary>},
};

}  // namespace

std::span<const PrimEntry> file_primitives() { return kEntries; }

}  // namespace morlix::prim
