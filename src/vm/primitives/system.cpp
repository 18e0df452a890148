// Environment, path and System primitives: script arguments, ending the
// process, heap statistics, collection control, instance creation, the
// nil-tolerant depth and the Ctrl-C handler.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vm/interp/host_state.hpp"
#include "vm/primitives/prim_helpers.hpp"
#include "vm/primitives/support/interrupt_hook.hpp"
#include "vm/primitives/support/paths.hpp"
#include "text/utf8.hpp"
#include "vm/primitives/support/unicode.hpp"

// The process environment as POSIX exposes it: an array of "NAME=value" strings ended by a null
// pointer, which prim_env_keys walks.
extern char** environ;

namespace morlix::prim {

namespace {

PrimitiveResult ok(NanValue v) { return PrimitiveResult::Success(v); }

// An Array of new strings made from `texts` (may collect; the strings made
// so far stay valid through the rooted vector).
NanValue strings_array(RegVM& vm, std::vector<std::string> texts) {
    GcRootedValues values(vm);
    values.values().reserve(texts.size());
    for (std::string& t : texts) values.push_back(vm.alloc_string(std::move(t)));
    return array_from_rooted(vm, values);
}

// ---- System -------------------------------------------------------------------

PrimitiveResult prim_system_args(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    // The argument list is passed by value, so strings_array works on a copy and the host's own
    // list stays intact for later calls.
    return ok(strings_array(vm, vm.host->script_args));
}

PrimitiveResult prim_system_heap_size(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    return ok(vm.new_integer(static_cast<int64_t>(vm.heap_len())));
}

PrimitiveResult prim_system_string_heap_size(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    return ok(vm.new_integer(static_cast<int64_t>(vm.strings_len())));
}

PrimitiveResult prim_system_platform(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    return ok(vm.alloc_string("linux"));
}

PrimitiveResult prim_system_exit(RegVM&, const NanValue&, const NanValue* args, std::size_t argc) {
    int status = 0;
    // No argument means success, an integer is taken as the status, and any other value counts as
    // failure with status 1.
    if (argc >= 1) status = args[0].is_int() ? args[0].as_int() : 1;
    // Output written so far goes out; nothing else runs (no ensure blocks,
    // no destructors, no further messages).
    std::cout.flush();
    // std::_Exit is not bound to flush C streams, so buffered text could be lost without these
    // calls. std::cout goes first because it may write through stdout.
    std::fflush(stdout);
    std::fflush(stderr);
    // Keeps the low eight bits, so 256 exits with 0 and -1 exits with 255.
    std::_Exit(status & 0xFF);
}

// Chooses what to allocate from the class id of the receiver: a built-in kind gets its own heap
// representation, a value class throws, and the rest get a general Instance.
PrimitiveResult prim_class_basic_new(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    if (!receiver.is_class()) return PrimitiveResult::Fail();
    uint32_t id = receiver.as_class();
    // This test also guards the indexing of vm.classes further down and must stay ahead of it.
    if (id >= vm.classes.size()) return PrimitiveResult::Fail();  // class side included
    switch (id) {
        // These classes store their contents in dedicated heap types. Without a case here, such a
        // class would fall through to the Instance at the end and lack that storage.
        case kClassArray: return ok(vm.new_array({}));
        case kClassDictionary: return ok(vm.alloc_object(RegHeapObject::Dictionary{}));
        case kClassSet: return ok(vm.alloc_object(RegHeapObject::Set{}));
        case kClassOrderedCollection: return ok(vm.alloc_object(RegHeapObject::OrderedCollection{}));
        case kClassString: return ok(vm.alloc_string(std::string()));
        case kClassByteArray: return ok(vm.alloc_object(RegHeapObject::ByteArray{}));
        case kClassPoint:
            return ok(vm.alloc_object(RegHeapObject::Point{NanValue::small_int(0), NanValue::small_int(0)}));
        // Values that are made otherwise (literals, arithmetic, to:, asSymbol,
        // asCharacter, blocks) have no usable empty instance.
        case kClassInteger:
        case kClassFloat:
        case kClassNumber:
        case kClassSymbol:
        case kClassCharacter:
        case kClassInterval:
        case kClassBoolean:
        case kClassUndefinedObject:
        case kClassBlock:
            return PrimitiveResult::Throw(fmt::format("{} cannot be made with new", class_name_text(vm, id)),
                                          kClassError);
        default: break;
    }
    // One slot for each of the class's ivar_count variables, filled with nil so that a variable
    // reads as nil until it is assigned.
    return ok(vm.alloc_object(RegHeapObject::Instance{id, InstanceFields(vm.classes[id].ivar_count, NanValue::nil())}));
}

// A counter instead of a flag lets regions nest: after two enters and one leave the depth is 1 and
// tolerance is still on. It stops at UINT32_MAX, since wrapping to 0 would switch tolerance off
// inside a region.
PrimitiveResult prim_nil_tolerant_enter(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    if (vm.nil_tolerant_depth < UINT32_MAX) ++vm.nil_tolerant_depth;
    return ok(NanValue::nil());
}

PrimitiveResult prim_nil_tolerant_leave(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    // An unmatched leave is ignored; decrementing an unsigned 0 would wrap to the maximum and turn
    // tolerance on.
    if (vm.nil_tolerant_depth > 0) --vm.nil_tolerant_depth;
    return ok(NanValue::nil());
}

PrimitiveResult prim_is_nil_tolerant(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    return ok(NanValue::boolean(vm.nil_tolerant_depth > 0));
}

PrimitiveResult prim_system_gc(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    vm.perform_gc();
    return ok(NanValue::boolean(true));
}

PrimitiveResult prim_system_gc_threshold(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    // Takes the low 32 bits back as a signed number, the reverse of the sign extension in
    // prim_system_set_gc_threshold: -1 is stored as 2^64 - 1 and reads back as -1.
    return ok(NanValue::small_int(static_cast<int32_t>(static_cast<uint32_t>(vm.gc_threshold))));
}

PrimitiveResult prim_system_set_gc_threshold(RegVM& vm, const NanValue&, const NanValue* args,
                                             std::size_t argc) {
    if (argc < 1 || !args[0].is_int()) return PrimitiveResult::Fail();
    // Sign-extended: a negative threshold is never reached (no collections).
    vm.gc_threshold = static_cast<uint64_t>(static_cast<int64_t>(args[0].as_int()));
    return ok(args[0]);
}

PrimitiveResult prim_system_on_interrupt(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    // Both argument checks come before any change to the host, so a bad argument leaves the
    // current handler in place.
    if (argc < 1) return PrimitiveResult::Throw("onInterrupt: requires a block argument", 0);
    if (!vm.object_as<RegHeapObject::Block>(args[0])) {
        return PrimitiveResult::Throw("onInterrupt: argument must be a block", 0);
    }
    // The handler is a collector root, so it keeps naming the same Block.
    vm.host->interrupt_handler = args[0];
    // Created on the first request and kept afterwards, so later calls hand the hook the same
    // shared flag.
    if (!vm.host->interrupt_flag) vm.host->interrupt_flag = std::make_shared<std::atomic<bool>>(false);
    // Installed once per process; later requests only change the block.
    interrupt_hook::install(vm.host->interrupt_flag);
    return ok(NanValue::nil());
}

PrimitiveResult prim_system_clear_interrupt(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    // Drops the block alone; the flag and the installed hook stay, and a later onInterrupt: can
    // supply a new block.
    vm.host->interrupt_handler.reset();
    return ok(NanValue::nil());
}

// ---- Env --------------------------------------------------------------------------

PrimitiveResult prim_env_keys(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    // One pass over the environment; names that are not UTF-8 cannot be
    // represented as strings and are left out.
    std::vector<std::string> names;
    // environ itself may be null, for instance after clearenv, hence the test of e before *e.
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // "HOME=/root" gives "HOME". An entry without '=' makes find return npos, and substr then
        // takes the whole entry as the name.
        std::string_view name = entry.substr(0, entry.find('='));
        if (utf8::is_valid(name)) names.emplace_back(name);
    }
    return ok(strings_array(vm, std::move(names)));
}

PrimitiveResult prim_env_at(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto name = vm.get_str(args[0]);
    if (!name) return PrimitiveResult::Fail();
    // getenv needs a NUL-terminated string, which a string view does not promise, so the name is
    // copied.
    std::string key(*name);
    // A C string ends at its first NUL, so a name of "HOME", NUL and "x" would otherwise find the
    // value of HOME.
    if (key.find('\0') != std::string::npos) return ok(NanValue::nil());
    const char* value = std::getenv(key.c_str());
    // An unset variable and a value that is not valid UTF-8 both answer nil, so the program cannot
    // tell them apart.
    if (!value || !utf8::is_valid(value)) return ok(NanValue::nil());
    return ok(vm.alloc_string(value));
}

PrimitiveResult prim_env_at_put(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 2) return PrimitiveResult::Fail();
    auto name = vm.get_str(args[0]);
    auto value = vm.get_str(args[1]);
    if (!name || !value) return PrimitiveResult::Fail();
    // Names and values the process environment cannot hold are not set.
    bool settable = !name->empty() && name->find('=') == std::string_view::npos &&
                    name->find('\0') == std::string_view::npos &&
                    value->find('\0') == std::string_view::npos;
    // The final 1 replaces an existing value. The temporary strings live until setenv returns, and
    // setenv makes its own copies. The answer is nil whether or not the variable was set.
    if (settable) setenv(std::string(*name).c_str(), std::string(*value).c_str(), 1);
    return ok(NanValue::nil());
}

// ---- Path -------------------------------------------------------------------------

template <std::string_view (*Op)(std::string_view)>
PrimitiveResult path_part(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto path = vm.get_str(args[0]);
    if (!path) return PrimitiveResult::Fail();
    // Op answers a view, so its bytes are copied into a string of their own before the allocation,
    // which may collect.
    return ok(vm.alloc_string(std::string(Op(*path))));
}

PrimitiveResult prim_path_join(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 2) return PrimitiveResult::Fail();
    auto a = vm.get_str(args[0]);
    auto b = vm.get_str(args[1]);
    if (!a || !b) return PrimitiveResult::Fail();
    return ok(vm.alloc_string(paths::join(*a, *b)));
}

PrimitiveResult prim_path_absolute(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto path = vm.get_str(args[0]);
    if (!path) return PrimitiveResult::Fail();
    auto resolved = paths::absolute(*path);
    // A path that cannot be resolved answers nil, while an argument that is not a string fails
    // above.
    if (!resolved) return ok(NanValue::nil());
    // File system paths can hold arbitrary bytes, so the result is converted to valid UTF-8 before
    // it becomes a string.
    return ok(vm.alloc_string(utf8::to_lossy(*resolved)));
}

// ---- Module -----------------------------------------------------------------------

// name:, import:, export: and current sent to the class Module itself (a
// class of the program made from it answers as any class does).
template <RegVM::ModuleMessage M>
PrimitiveResult prim_module_message(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    // is_class has to be tested first, because as_class is meaningful just for a class value.
    if (!receiver.is_class() || receiver.as_class() != kClassModule) return PrimitiveResult::Fail();
    std::optional<NanValue> v = vm.module_message(M, args, argc);
    if (!v) return PrimitiveResult::Fail();
    return ok(*v);
}

// Pairs each primitive's id with its function. The templates above appear once per instantiation,
// so a new path part or module message needs a row here as well as its operation.
constexpr PrimEntry kSystemPrimitives[] = {
    {PRIM(system_args), prim_system_args},
    {PRIM(system_heap_size), prim_system_heap_size},
    {PRIM(system_platform), prim_system_platform},
    {PRIM(system_exit), prim_system_exit},
    {PRIM(class_basic_new), prim_class_basic_new},
    {PRIM(nil_tolerant_enter), prim_nil_tolerant_enter},
    {PRIM(nil_tolerant_leave), prim_nil_tolerant_leave},
    {PRIM(is_nil_tolerant), prim_is_nil_tolerant},
    {PRIM(env_keys), prim_env_keys},
    {PRIM(env_at), prim_env_at},
    {PRIM(env_at_put), prim_env_at_put},
    {PRIM(path_basename), path_part<paths::basename>},
    {PRIM(path_dirname), path_part<paths::dirname>},
    {PRIM(path_extension), path_part<paths::extension>},
    {PRIM(path_join), prim_path_join},
    {PRIM(path_absolute), prim_path_absolute},
    {PRIM(system_gc), prim_system_gc},
    {PRIM(system_gc_threshold), prim_system_gc_threshold},
    {PRIM(system_set_gc_threshold), prim_system_set_gc_threshold},
    {PRIM(system_on_interrupt), prim_system_on_interrupt},
    {PRIM(system_clear_interrupt), prim_system_clear_interrupt},
    {PRIM(system_string_heap_size), prim_system_string_heap_size},
    {PRIM(module_name), prim_module_message<RegVM::ModuleMessage::Name>},
    {PRIM(module_import), prim_module_message<RegVM::ModuleMessage::Import>},
    {PRIM(module_export), prim_module_message<RegVM::ModuleMessage::Export>},
    {PRIM(module_current), prim_module_message<RegVM::ModuleMessage::Current>},
};

}  // namespace

// The span points at a constexpr array with static storage, so it stays valid for the life of the
// process.
std::span<const PrimEntry> system_primitives() { return kSystemPrimitives; }

}  // namespace morlix::prim
