#pragma once
// RegVM: the virtual machine record.  It owns every piece of runtime state of
// a running program and lives until the process exits.
//
// Typical use (the runner):
//     auto vm = std::make_unique<RegVM>();
//     auto builtin_ids = vm->init_builtin_classes();
//     ... intern names, vm->patch_builtin_class_names(...), compile ...
//     uint32_t main = vm->add_method(std::move(main_method));  // then blocks, methods
//     ... append program classes to vm->classes, fill vm->unified_methods ...
//     vm->intern_well_known_selectors(symbols);
//     vm->intern_operator_selectors(symbols);
//     vm->symbol_names = symbols.names();
//     VmResult r = vm->run(main);
//
// The state is grouped into records by concern:
//   ExecutionState  what the interpreter loop works on: registers, frames,
//                   handler and ensure stacks, open upvalues, the pending
//                   throw/return, the send cache, frame ids, and the two JIT
//                   fields it reads on every call (jit_disabled, jit_code);
//   ProgramTables   what the program is made of: methods, classes, line
//                   tables, modules, primitives, unified methods, symbol
//                   names, selector ids, globals;
//   CollectorState  the heap and string table, their limits and the
//                   collector's switches, roots, spare stores and pacing;
//   JitState        the compiler, call counts, the deoptimisation record and
//                   the trace switch (vm/jit/jit_state.hpp, held by `jit`);
//   HostState       the ties to the process: script arguments, start time,
//                   sandbox, plug-ins, the interrupt flag and handler, the
//                   text caches (vm/interp/host_state.hpp, held by `host`).
// The first three are base records, so their fields read as `vm.frames`,
// `vm.methods`, `vm.heap` at no cost.  The JIT and host records sit behind a
// pointer and are defined in their own headers: only the files that use one
// include it, and a change to it recompiles only those.  The loop reads
// neither per instruction or per interpreted send: the JIT record is read
// when a method is counted, compiled or entered natively, the host record by
// primitives and when the loop polls for an interrupt.
//
// The header stays light: heap object and string types are only declared
// here; include vm/object/heap.hpp (or vm/vm.hpp) to work with them.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "vm/object/classes.hpp"
#include "vm/object/dict_key.hpp"
#include "vm/interp/frame.hpp"
#include "vm/interp/open_coded.hpp"
#include "vm/object/heap_store.hpp"
#include "vm/jit/jit.hpp"
#include "vm/primitives/primitive_table.hpp"
#include "vm/interp/reg_method.hpp"
#include "vm/object/value.hpp"
#include "vm/interp/vm_error.hpp"

namespace morlix {

struct RegHeapObject;
struct StringObject;
class ArrayElements;
class SymbolTable;

// The index vectors of the collector (big ones get huge pages).
using GcScratchVector = std::vector<uint32_t, BigBlockAllocator<uint32_t>>;

// The limits of the frame stack and the register file.
inline constexpr uint32_t kMaxFrames = 8192;
inline constexpr uint32_t kMaxRegisters = 0x100000;
inline constexpr uint32_t kInitialRegisters = 8192;

// Selector ids the VM compares sends with; filled before the first send by
// RegVM::intern_well_known_selectors (0 in a fresh VM).
struct WellKnownSelectors {
    uint32_t does_not_understand = 0;
    uint32_t value1 = 0;  // value:
    uint32_t value2 = 0;  // value:value:
    uint32_t value3 = 0;  // value:value:value:
    uint32_t lt = 0;      // <
    uint32_t le = 0;      // <=
    uint32_t gt = 0;      // >
    uint32_t ge = 0;      // >=
    uint32_t name = 0;    // name:
    uint32_t import = 0;  // import:
    uint32_t export_ = 0; // export:
    uint32_t current = 0; // current
};

// The ids of the open-coded selectors (vm/interp/open_coded.hpp), in the
// list's order: kUnsetSelector until RegVM::intern_operator_selectors; the VM
// then finds one by text in symbol_names when it needs it.
inline constexpr uint32_t kUnsetSelector = 0xFFFFFFFFu;

// The words of quick blocks (RegVM::LeafEntry::quick): X(opcode, operator,
// number, Int for arithmetic or Bool for a comparison).
#define MORLIX_QUICK_BLOCK_OPS(X) \
    X(ADD, +, 1, Int)             \
    X(SUB, -, 2, Int)             \
    X(MUL, *, 3, Int)             \
    X(LT, <, 4, Bool)             \
    X(LE, <=, 5, Bool)            \
    X(GT, >, 6, Bool)             \
    X(GE, >=, 7, Bool)
inline constexpr uint8_t kQuickBlockSwapped = 0x10;
// What a quick block of that number answers for the small integers p and s
// (in the order the block reads them): false when the result is no small
// integer (its frame then computes it).
inline bool quick_block_answer(uint8_t number, int32_t p, int32_t s, NanValue& out) {
    switch (number) {
#define MORLIX_QUICK_RESULT_Int(op_) \
    {                                \
        const int64_t r = int64_t(p) op_ int64_t(s); \
        if (r < INT32_MIN || r > INT32_MAX) return false; \
        out = NanValue::small_int(int32_t(r)); \
        return true;                 \
    }
#define MORLIX_QUICK_RESULT_Bool(op_) \
    out = NanValue::boolean(p op_ s); \
    return true;
#define MORLIX_QUICK_ANSWER(name, op_, num, result) \
    case num:                                      \
        MORLIX_QUICK_RESULT_##result(op_)
        MORLIX_QUICK_BLOCK_OPS(MORLIX_QUICK_ANSWER)
#undef MORLIX_QUICK_ANSWER
#undef MORLIX_QUICK_RESULT_Bool
#undef MORLIX_QUICK_RESULT_Int
        default:
            return false;
    }
}

// Plain accessor kinds (RegVM::accessor_): answers an instance variable;
// stores its argument and answers self; stores its argument and answers it;
// answers self; answers a constant (accessor_constant).
inline constexpr uint32_t kAccessorGet = 1, kAccessorSetSelf = 2, kAccessorSetValue = 3, kAccessorSelf = 4,
                          kAccessorConstant = 5;
// The constant of a kAccessorConstant entry, kept above its kind: a small
// integer of 16 bits, or nil, true or false.
inline constexpr uint32_t kConstantNil = 0x10000, kConstantTrue = 0x10001, kConstantFalse = 0x10002;
inline NanValue accessor_constant(uint32_t acc) {
    const uint32_t p = acc >> 8;
    if (p < kConstantNil) return NanValue::small_int(static_cast<int16_t>(p));
    return p == kConstantNil ? NanValue::nil() : NanValue::boolean(p == kConstantTrue);
}

struct JitState;   // vm/jit/jit_state.hpp
struct HostState;  // vm/interp/host_state.hpp

constexpr std::array<uint32_t, kOpenSelCount> make_unset_open_selectors() {
    std::array<uint32_t, kOpenSelCount> ids{};
    for (uint32_t& id : ids) id = kUnsetSelector;
    return ids;
}

// ExecutionState: what the interpreter loop works on while a program runs.
struct ExecutionState {
    std::vector<NanValue> registers = std::vector<NanValue>(kInitialRegisters, NanValue::nil());
    std::vector<Frame> frames;
    std::vector<HandlerRecord> handlers;
    std::vector<EnsureEntry> ensures;
    std::vector<uint32_t> open_upvalues;
    // At least the highest frame index of an open upvalue (exact after each
    // close): frames above it return without looking at open_upvalues.
    uint32_t open_upvalue_frame_max = 0;
    std::optional<PendingThrow> pending_throw;
    // Throws waiting while an exception raised inside one of their ensure
    // blocks is handled there (innermost last); each comes back as the
    // pending throw when the one above it has reached its handler.
    std::vector<PendingThrow> suspended_throws;
    std::optional<PendingReturn> pending_return;
    SendCache send_cache{};
    uint64_t next_frame_id = 1;
    uint32_t nil_tolerant_depth = 0;
    // The JIT fields read on every call (the rest is in JitState): whether
    // the JIT is off, and the native entry of each compiled method, by
    // method index (null: none).
    bool jit_disabled = false;
    std::vector<JitEntryFn> jit_code;

protected:
    // The outcome of the run, set when the loop ends.
    NanValue run_value_;
    std::optional<VmError> run_error_;
};

// ProgramTables: what the running program is made of, filled by the runner
// and grown as modules load.
struct ProgramTables {
    std::vector<RegMethod> methods;
    std::vector<RegClass> classes;
    std::vector<std::vector<uint32_t>> line_tables;
    ModuleRegistry modules;
    uint32_t current_module = 0;
    PrimitiveTable primitives;
    UnifiedMethodTable unified_methods;
    std::vector<std::string> symbol_names;
    WellKnownSelectors well_known_selectors;
    // Selector id -> the method that runs the compiled form of that
    // open-coded selector on its receiver (made with the prelude), for
    // perform: of a selector the receiver has no method for.
    std::unordered_map<uint32_t, uint32_t> open_coded_forms;
    std::array<uint32_t, kOpenSelCount> open_selector_ids = make_unset_open_selectors();
    std::unordered_map<uint32_t, NanValue> globals;

protected:
    // Interpreter copies of the code: each method's words plus a guard word
    // that ends the run as a VM panic; jumps that leave the code are replaced
    // by guard words.
    std::vector<std::vector<uint32_t>> exec_code_;
    // methods.size(), kept by add_method (the only place methods grow), for
    // the loop's index checks.
    uint32_t method_count_ = 0;
    // Per method, what it does when it is a plain accessor (0 otherwise):
    // kind | instance-variable index << 8 | register << 16, where the kind is
    // kAccessorGet, kAccessorSetSelf or kAccessorSetValue; the register is
    // the argument's.  kAccessorSelf alone, or kAccessorConstant | the
    // constant << 8, for a method that answers self or a constant (kept in
    // the site entries of class-side sends only).
    std::vector<uint32_t> accessor_;
    // Per method that is a leaf block, what the loop needs to run it
    // without a frame (see MORLIX_LEAF_WORDS; `code` is null for every
    // other method).  A leaf block's code reads its parameters, captured
    // variables, self's instance variables and constants, computes with the
    // loop's inline operations, jumps only forward and ends every path with
    // the return of a block, with no send, no store outside its window and
    // no allocation, and the JIT leaves it to the interpreter.  Sent value,
    // value:, value:value: or value:value:value: with as many arguments as
    // it has parameters, it runs without a frame while its frame would have
    // fitted (the frame stack and the register file as they are).
    struct LeafEntry {
        const uint32_t* code = nullptr;  // the leaf code, in leaf_code_store_
        // What it computes when it answers one arithmetic or comparison of
        // its two parameters (0 otherwise): the MORLIX_QUICK_BLOCK_OPS
        // number, with kQuickBlockSwapped when the word reads the second
        // parameter first.  value:value: sent to such a block with two small
        // integers is answered at the send, without running a word.
        uint8_t quick = 0;
        uint8_t num_args = 0;
        uint8_t num_regs = 0;
    };
    static_assert(sizeof(LeafEntry) == 16);
    std::vector<LeafEntry> leaf_entries_;
    std::vector<std::vector<uint32_t>> leaf_code_store_;
    // Per method, 1 while the JIT may still act on its activations
    // (jit_state is not 2): a byte the send path reads instead of the method.
    std::vector<uint8_t> jit_open_;
    // Per method rebound by name (RegVM::rebind_by_name): the names of the
    // instance variables its indices stood for.
    std::unordered_map<uint32_t, std::vector<std::string>> ivar_names_of_;
};

// CollectorState: the heap and string table, their limits, and the
// collector's switches, extra roots, spare stores and pacing.
struct CollectorState {
    HeapStore heap;
    StringStore strings;
    uint64_t heap_limit = 12'000'000;
    // The longest string in bytes (1 GiB): a request beyond it fails at once,
    // before any memory is taken (tests lower it to reach it cheaply).
    static constexpr uint64_t kMaxStringBytes = uint64_t(1) << 30;
    // The most elements an Array or ByteArray made in one request may have
    // (an Array of this many is 1 GiB).
    static constexpr uint64_t kMaxArrayElements = uint64_t(1) << 27;
    uint64_t max_string_bytes = kMaxStringBytes;
    // The upper bound of the collector's pacing: automatic collections come
    // no later than when objects plus strings reach it (but see
    // RegVM::kGcMinGrowth).  Plain field; the trigger follows every change.
    uint64_t gc_threshold = 10'000'000;
    // Stress mode (the runner sets it when MORLIX_ST_GC_THRESHOLD is given):
    // the plain rule, a collection at every allocation that finds objects
    // plus strings at gc_threshold or more, whatever stays alive.
    bool gc_stress = false;
    // Print the "[GC] ..." line after automatic collections too (the
    // environment variable MORLIX_ST_GC_LOG=1, read when the VM is made).
    bool gc_log = false;
    // Extra roots (see vm/object/gc_roots.hpp).
    std::vector<NanValue> gc_temp_roots;
    std::vector<std::vector<NanValue>*> gc_rooted_vectors;
    // Receiver and argument slots of running primitives (never reallocated).
    static constexpr std::size_t kPrimArgSlots = 9;
    static constexpr std::size_t kPrimArgDepth = 64;
    std::array<NanValue, kPrimArgSlots * kPrimArgDepth> prim_arg_slots{};
    std::size_t prim_arg_depth = 0;

protected:
    // The object alloc_object is appending while it collects (traced and
    // rewritten by the collector).
    RegHeapObject* gc_pending_object_ = nullptr;
    // The collector's to-spaces: empty between collections, holding the
    // chunks of the previous from-space for reuse.
    HeapStore heap_spare_;
    StringStore strings_spare_;
    // The collector's forwarding map of strings, kept between cycles.
    struct GcScratch {
        GcScratchVector str_fwd;
    };
    GcScratch gc_scratch_;
    // The count of objects plus strings at which the next automatic
    // collection runs, and the threshold and limit it was planned with.
    uint64_t gc_trigger_ = 0;
    uint64_t gc_planned_threshold_ = ~uint64_t(0);
    uint64_t gc_planned_limit_ = ~uint64_t(0);
    // Objects plus strings left by the last collection (0 before the first).
    uint64_t gc_last_live_ = 0;
    // Array elements made since the last collection (see
    // RegVM::paced_count).
    uint64_t gc_elements_ = 0;
    // The elements of the Arrays the last collection left.
    uint64_t gc_live_elements_ = 0;
};

class RegVM : public ExecutionState, public ProgramTables, public CollectorState {
public:
    // A new VM: 8192 nil registers, room for 256 frames, the primitive table,
    // the JIT, module 0 "Core", a permissive sandbox policy, heap limit
    // 12,000,000, collection threshold 10,000,000, next frame id 1.
    RegVM();
    ~RegVM();
    RegVM(const RegVM&) = delete;
    RegVM& operator=(const RegVM&) = delete;

    // ---- Methods and running ---------------------------------------------

    // Takes the method over and answers its index (methods are only appended).
    // Sets has_loop, decides jit_state 2 when the JIT refuses the method, and
    // moves its line table into line_tables.
    uint32_t add_method(RegMethod method);
    // Room for `count` more methods of `words` code words in all, so that a
    // batch of add_method calls grows the tables once.
    void reserve_methods(std::size_t count, std::size_t words);
    // Runs method `method_index` in a new first frame until the run ends.
    // The frames stay as the run leaves them (unwind_all_frames drops them).
    VmResult run(uint32_t method_index);
    // Drops whatever a failed run left on the frame, handler and ensure
    // stacks, closing the open upvalues of those frames first, so that the
    // next run (a REPL input) starts clean and closures kept from the failed
    // one still see the values they captured.
    void unwind_all_frames();
    void set_script_args(std::vector<std::string> args);
    // Empties the send cache; call whenever method tables change.
    void clear_send_cache();
    // Interns the twelve well-known selectors (in the runner's order) and
    // stores their ids.
    void intern_well_known_selectors(SymbolTable& symbols);
    // Interns the open-coded selectors and stores their ids (call after every
    // other interning, so that no symbol id that scripts can see moves).
    void intern_operator_selectors(SymbolTable& symbols);
    // The symbol id of an open-coded selector.
    uint32_t open_selector(OpenSel s);

    // ---- Classes and lookup ------------------------------------------------

    // Replaces the class table by the builtin classes of the class list; answers name → id.
    std::unordered_map<std::string, uint32_t> init_builtin_classes();
    // Sets the name symbol of each builtin class whose name is in the map.
    void patch_builtin_class_names(const std::unordered_map<std::string, uint32_t>& names);
    // A REPL input defined classes anew with other instance variables
    // (`before`: class id -> the class's variables before, inherited ones
    // first; the class records hold the new ones).  The code made for the
    // old shapes reads and writes its instance variables by the names they
    // had, in the self's class as it is from now on: every block whose self
    // is an instance of one of those classes and every block such a block
    // makes, and the methods in `kept` (method, class: methods of those
    // classes that no input wrote, and so were not compiled again) with the
    // blocks they make.  The code whose indices no longer name the same
    // variables gets named words.  No frame may be running.
    void rebind_by_name(const std::unordered_map<uint32_t, std::vector<std::string>>& before,
                        const std::vector<std::pair<uint32_t, uint32_t>>& kept);
    // The name of every class whose name symbol is known, in id order.
    std::vector<std::string> get_all_class_names() const;
    // Instance side: the nearest unified row holding the selector, else the
    // nearest bytecode method along the class records.
    std::optional<MethodEntry> lookup_method_unified(uint32_t class_id, uint32_t selector) const;
    // Class side, bytecode methods: class_methods along the chain, then the
    // instance side of Object.
    std::optional<uint32_t> lookup_class_method(uint32_t class_id, uint32_t selector) const;
    // Bytecode methods from the superclass of `class_id` upwards.
    std::optional<uint32_t> lookup_super_method(uint32_t class_id, uint32_t selector) const;
    // Bytecode methods (RegClass::methods) from `class_id` upwards.
    std::optional<uint32_t> lookup_instance_bytecode(uint32_t class_id, uint32_t selector) const;
    // The run-time messages of the class Module; nothing for other selectors.
    std::optional<NanValue> try_module_primitive(uint32_t selector, const NanValue* args, std::size_t argc);
    // One of them (also bound on Module's class side, for perform: and
    // respondsTo:); nothing when its argument is not one it takes.
    enum class ModuleMessage : uint8_t { Name, Import, Export, Current };
    std::optional<NanValue> module_message(ModuleMessage message, const NanValue* args, std::size_t argc);
    // The receiver class key of a value for sends (class side bit set for a
    // class reference); nothing for a word that is no valid value.
    std::optional<uint32_t> class_key_of(NanValue v) const {
        if (v.is_int()) return kClassInteger;
        return class_key_of_slow(v);
    }

    // ---- Heap, strings and allocation --------------------------------------
    // Every alloc_* "may collect" (see vm/object/gc_roots.hpp).

    // Appends a heap object (after alloc_check: may collect, may throw
    // HeapLimitExceeded).  References inside `obj` stay valid.
    NanValue alloc_object(RegHeapObject obj);
    // The same for a payload (one of the RegHeapObject kinds), built in its
    // heap slot without an intermediate object.  Defined in vm/object/heap.hpp.
    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, RegHeapObject>>>
    NanValue alloc_object(T&& payload);
    // Appends without the collection check (runtime helpers of generated code,
    // Module objects, Message objects).
    NanValue alloc_object_no_gc(RegHeapObject obj);
    // Appends a new string-table entry holding `text` (after alloc_check).
    // Throws StringTooLong when `text` is longer than max_string_bytes.
    NanValue alloc_string(std::string text);
    // A new string holding a copy of `text` (literals, short pieces).
    NanValue alloc_string_copy(std::string_view text);
    // Throws StringTooLong when a string of `bytes` bytes would be longer
    // than max_string_bytes: operations that build a text call it before
    // they build it.
    void check_string_size(uint64_t bytes) const {
        if (bytes > max_string_bytes) throw StringTooLong{bytes, max_string_bytes};
    }
    // A new entry viewing bytes [start, start+length) of an existing buffer.
    NanValue alloc_string_view(std::shared_ptr<const std::string> buffer, uint32_t start, uint32_t length);
    // A new Array (up to four elements are held in its heap slot).
    NanValue new_array(ArrayElements elements);
    // A new Array of n nils.
    NanValue new_nil_array(std::size_t n);
    // The Array that `Array new: size` answers, however it is sent (NEWARR
    // or the class-side new:): size nils for a positive small integer, none
    // for any other value; nothing, with the refusal text in `refusal`, for
    // a size beyond kMaxArrayElements (a positive LargeInteger included).
    std::optional<NanValue> new_sized_array(NanValue size, std::string& refusal);
    // A Character object; an invalid code point becomes U+FFFD.
    NanValue new_character(uint32_t code_point);
    // A small integer when it fits, else a LargeInteger object.
    NanValue new_integer(int64_t v);

    // The heap object a value refers to; null unless it is a valid reference.
    RegHeapObject* object_at(NanValue v);
    const RegHeapObject* object_at(NanValue v) const;
    // The payload of kind T, or null.  Defined in vm/object/heap.hpp.
    template <class T>
    T* object_as(NanValue v);
    template <class T>
    const T* object_as(NanValue v) const;

    // The text of a string reference or a HeapString; nothing otherwise.  The
    // view is valid until the next allocation.
    std::optional<std::string_view> get_str(NanValue v) const;
    // What the string primitives read: get_str's text, or a Symbol's name
    // (valid until the next symbol is interned).
    std::optional<std::string_view> get_text(NanValue v) const;
    // The dictionary key of a value (never fails).
    DictKey to_dict_key(NanValue v) const;
    // Calls `f` with the dictionary key of `v` for a lookup: a DictKeyRef
    // viewing the text of a string (no copy), else the DictKey.  `f` must not
    // allocate.  Defined in vm/object/heap.hpp.
    template <class F>
    decltype(auto) with_dict_key(NanValue v, F&& f) const;
    // The value a key stands for (Str and Char keys make new objects: may collect).
    NanValue dict_key_to_value(const DictKey& key);
    // The text of the first instance variable of an Instance when it is a string.
    std::optional<std::string> get_instance_message_text(uint32_t heap_index) const;

    // One copying collection asked for by the program (System gc,
    // performGC): prints the "[GC] ..." line on standard error.
    void perform_gc();
    // One collection the program did not ask for (its line only with
    // MORLIX_ST_GC_LOG): a host service out of file descriptors runs it to
    // close those of the objects nothing refers to.
    void collect_for_resources() { collect(false); }
    // The check every allocation (object or string) makes before it appends:
    // true when the paced count reached the collector's next trigger (never
    // above the heap limit), or when gc_threshold or heap_limit were changed
    // since the trigger was planned.  alloc_check_slow then does the work.
    bool needs_alloc_check() const {
        return paced_count() >= gc_trigger_ || gc_threshold != gc_planned_threshold_ ||
               heap_limit != gc_planned_limit_;
    }
    // What the trigger is compared with: objects plus strings, and the Array
    // elements made since the last collection at kGcElementsPerEntry to an
    // entry, so that a program making arrays collects by the memory they
    // hold, not only by their count.
    uint64_t paced_count() const { return heap.size() + strings.size() + gc_elements_ / kGcElementsPerEntry; }
    // Arrays made by generated code count their elements too.
    void note_elements(std::size_t n) { gc_elements_ += n; }
    // Collects when the trigger is reached (an automatic collection, silent
    // unless MORLIX_ST_GC_LOG=1); throws HeapLimitExceeded when objects plus
    // strings are at the heap limit and a collection leaves less than a
    // sixteenth of it free.
    void alloc_check_slow();
    void alloc_check() {
        if (needs_alloc_check()) alloc_check_slow();
    }
    // For allocations where no collection may run (generated code): plans
    // the collector's pacing when that is all alloc_check_slow would do, and
    // answers true when an allocation may go ahead without a collection.
    bool alloc_fits_without_collection();
    std::size_t heap_len() const { return heap.size(); }
    std::size_t strings_len() const { return strings.size(); }
    // Pacing of automatic collections, counted in entries (objects and
    // strings) plus the Array elements made since the last collection at
    // kGcElementsPerEntry to an entry (an entry's slot is six words, an
    // element one, and the element storage of a small array comes with its
    // allocator's overhead).  After a collection that left `live` entries,
    // the next one comes when the count reaches max(min(2 * live or
    // kGcMinTrigger, gc_threshold), live + half of live or kGcMinGrowth,
    // live + the live Arrays' elements by the same weight), and never later
    // than the heap limit: gc_threshold bounds the growth, a collection that
    // frees little is not repeated before the heap has grown by half, and
    // big live Arrays (traced by every collection) wait for as many elements
    // made again.
    static constexpr uint64_t kGcMinTrigger = 20'000;
    static constexpr uint64_t kGcMinGrowth = 1024;
    static constexpr uint64_t kGcElementsPerEntry = 4;

    // The stack trace of the current frames, innermost first.
    std::vector<StackTraceEntry> build_stack_trace() const;

    // ---- Records behind a pointer (see the top of this file) ---------------

    std::unique_ptr<JitState> jit;    // vm/jit/jit_state.hpp
    std::unique_ptr<HostState> host;  // vm/interp/host_state.hpp

    // Whether upvalue `slot` of the top frame (a block activation) holds that very
    // block: a Block of the same method over the same cells (one made by the
    // same literal with the same captures behaves alike).
    // `held` is the upvalue's value.  Defined in vm/object/heap.hpp.
    // The running block when the variable of upvalue `slot` still holds it
    // (same method, same cells), else nullptr; `held` gets the variable's value.
    // (H is RegHeapObject, complete where this is used.)
    template <class H = RegHeapObject>
    const typename H::Block* self_call_block(uint32_t slot, NanValue& held);

    // Whether this is the reference run (MORLIX_ST_NO_OPT, see
    // vm/program/plain_run.hpp): methods added keep their plain words (no
    // fused words, no accessor or constant answers at send sites, no quick
    // primitives, no instance-variable cache, no equality shortcuts).
    bool plain_run() const { return plain_; }

    // x = y for a receiver that answers no = of its own: values_equal,
    // unless an element on the way (of an Array or an OrderedCollection, at
    // any depth) is an instance or a class of the program whose class
    // defines =; then nothing, and = must be sent element by element
    // (values_equal_unless, program_forms.cpp).
    std::optional<bool> equal_unless_program(NanValue x, NanValue y);
    // The test values_equal_unless asks (made once).
    const std::function<bool(NanValue)>& answers_equal_test();

    // Calls primitive `fn` with the receiver and `argc` arguments copied into
    // slots the collector rewrites (callers cap sends at 8 arguments).
    PrimitiveResult call_primitive(PrimitiveFn fn, NanValue receiver, const NanValue* args, std::size_t argc);

private:
    // What an out-of-line step of the loop tells the loop to do next.
    enum class Flow : uint8_t {
        Next,   // go on with the next instruction of the same frame
        Enter,  // frames changed: take up the top frame
        Done,   // the run ended: run_value_ / run_error_ hold the outcome
    };
    // Where the arguments of a new activation come from: registers (by
    // absolute index, read after the register file has grown) or values.
    struct ArgSource {
        const NanValue* values = nullptr;
        NanValue single;
        uint32_t first_register = 0;
        uint32_t count = 0;
        uint32_t has_single = 0;
        static ArgSource registers(uint32_t first, uint32_t n) { return ArgSource{nullptr, {}, first, n, 0}; }
        static ArgSource of(const std::vector<NanValue>& v) {
            return ArgSource{v.data(), {}, 0, static_cast<uint32_t>(v.size()), 0};
        }
        static ArgSource values1(NanValue v) { return ArgSource{nullptr, v, 0, 1, 1}; }
        NanValue at(const RegVM& vm, uint32_t i) const {
            if (has_single) return single;
            return values ? values[i] : vm.reg_abs(uint64_t(first_register) + i);
        }
    };
    enum class PrimOutcome : uint8_t { Done, Fallback, Flowed };

    VmResult execute_with_debug_inner();

    std::optional<uint32_t> class_key_of_slow(NanValue v) const;

    // Frames (frames.cpp).
    NanValue reg_abs(uint64_t index) const { return index < registers.size() ? registers[index] : NanValue::nil(); }
    void set_reg_abs(uint64_t index, NanValue v) {
        if (index < registers.size()) registers[index] = v;
    }
    NanValue& reg(uint32_t r) { return registers[frames.back().base + r]; }
    uint32_t top_window_end() const;
    Flow finish(NanValue v);
    Flow fail(VmError e);
    // The checks and register work of a frame push: frame and register
    // limits, register-file growth, arguments into the new window.  Next
    // when the frame may be appended.
    Flow prepare_window(uint32_t method, uint32_t base, const ArgSource& args);
    Flow push_frame(const Frame& f, uint32_t base, const ArgSource& args);
    Flow push_block_frame(uint32_t block_index, uint32_t base, const ArgSource& args, uint32_t return_register,
                          Frame::Kind kind, NanValue receiver);
    Flow activate_method(uint32_t method, NanValue receiver, const ArgSource& args, uint32_t return_register);
    // activate_method with the arguments in registers arg0 .. arg0+argc-1
    // (absolute): the path of sends.
    Flow activate_method_from_registers(uint32_t method, NanValue receiver, uint32_t arg0, uint32_t argc,
                                        uint32_t return_register);
    Flow return_from_frame(NanValue v);
    void close_upvalues_for_frame(uint32_t frame_index, uint64_t frame_id);
    void pop_frames_to(std::size_t count);
    void discard_handlers_above(uint32_t depth);
    Flow poll_interrupt();
    Flow take_up_frame();
    Flow jit_entry_step();
    // A send's new activation of a compiled method (state 1) run at once,
    // when nothing else is due: Flow::Next when the code finished it and
    // the caller, on top again, goes on at its next instruction.
    Flow jit_enter_pushed();
    Flow jit_run_native(uint32_t method, JitEntryFn entry, bool first_run);
    Flow jit_gave_up(uint32_t method, uint64_t word, bool first_run);

    // The receiver class key of most values without a call; false for the
    // others (class_key_of answers those).
    // Defined in vm/object/heap.hpp.
    bool fast_class_key(NanValue r, uint32_t& key) const;
    // Whether a register window of `n` registers starting at `window` (a
    // pointer into the register file) lies in the file as it is.
    bool window_fits(const NanValue* window, uint32_t n) const {
        return window + n <= registers.data() + registers.size();
    }
    // SEND A B C of `argc` arguments whose cache entry for the receiver's
    // class is primitive `primitive` (out of line, so that the loop keeps its
    // registers).
    Flow send_cached_primitive(uint32_t a, uint32_t b, uint32_t c, uint32_t primitive, uint32_t argc);
    Flow finish_cached_primitive(PrimitiveResult& res, uint32_t k, uint32_t s, NanValue r, uint32_t arg0,
                                 uint32_t argc, uint32_t dest);
    Flow cached_primitive_fallback(uint32_t k, uint32_t s, NanValue r, uint32_t arg0, uint32_t argc, uint32_t dest);

    // Sends (send.cpp).
    Flow op_send(uint32_t a, uint32_t b, uint32_t c);
    Flow op_supersend(uint32_t a, uint32_t b, uint32_t c);
    Flow op_call(uint32_t a, int32_t bx);
    Flow op_selfcall(uint32_t a, uint32_t b, uint32_t c);
    Flow op_primitive(uint32_t a, uint32_t b, uint32_t c);
    Flow op_new(uint32_t a, uint32_t b, uint32_t c);
    Flow op_init(uint32_t a, uint32_t b, uint32_t c);
    Flow op_getivar_slow(uint32_t a, uint32_t c);
    Flow op_setivar(uint32_t b, uint32_t c);
    // The named words of a rebound method (rebind_by_name).
    Flow op_named_ivar(bool store, uint32_t r, uint32_t c);
    // The Errors of an instance-variable word that finds no variable: by
    // name (a named word), or by an index beyond the instance's `count`.
    Flow raise_missing_ivar(uint32_t class_id, std::string_view name);
    Flow raise_ivar_index(uint32_t class_id, uint32_t index, std::size_t count);
    PrimOutcome handle_primitive_result(PrimitiveResult& r, uint32_t dest, Flow& flow);
    PrimitiveResult call_primitive_in_slots(PrimitiveFn fn, NanValue receiver, const NanValue* args, std::size_t argc);
    PrimitiveResult call_primitive_from_registers(PrimitiveFn fn, NanValue receiver, uint32_t first_arg,
                                                  uint32_t argc);
    Flow sandbox_violation(const SandboxDenial& d);
    std::optional<uint32_t> lookup_bytecode_for_key(uint32_t class_key, uint32_t selector) const;
    // lookup_instance_bytecode, cached in the send cache at the instruction
    // the top frame is running (its saved ip - 1).
    std::optional<uint32_t> cached_instance_bytecode(uint32_t class_id, uint32_t selector);
    Flow does_not_understand(uint32_t class_key, uint32_t selector, NanValue receiver, uint32_t arg0, uint32_t argc,
                             uint32_t dest);
    Flow does_not_understand_values(uint32_t class_key, uint32_t selector, NanValue receiver,
                                    std::vector<NanValue> args, uint32_t dest);
    Flow operator_send(uint32_t selector, NanValue receiver, const NanValue* args, std::size_t argc, uint32_t dest);
    // A message sent by a slow path: the receiver's Smalltalk method for the
    // selector (class side for a class), else doesNotUnderstand:; its answer
    // goes to register `dest` (absolute).
    Flow send_from_slow_path(uint32_t selector, NanValue receiver, const NanValue* args, uint32_t argc,
                             uint32_t dest);

    // Compiled-in selectors sent to a program's own method (program_forms.cpp).
    // The method that the receiver's class defines for open-coded selector
    // `s`, when the receiver is an instance or a class of the program;
    // nothing for every other receiver.
    std::optional<uint32_t> program_form_method(NanValue receiver, OpenSel s);
    // When program_form_method finds one: sends it (its answer goes to
    // register `dest`, absolute, or nowhere for kDiscardRegister), sets
    // `flow` and answers true.
    // Only a class or an object of heap kind Instance can be a program's:
    // every other receiver (numbers, strings, collections) is answered no
    // before any call (vm/interp/program_forms.hpp).
    inline bool defer_to_program(NanValue receiver, OpenSel s, std::initializer_list<NanValue> args, uint32_t dest,
                                 Flow& flow);
    bool defer_to_program_method(NanValue receiver, OpenSel s, std::initializer_list<NanValue> args,
                                 uint32_t dest, Flow& flow);
    bool defer_to_builtin_class_side(NanValue receiver, OpenSel s, std::initializer_list<NanValue> args,
                                     uint32_t dest, Flow& flow);
    // Per class, side and open-coded selector: 0 not looked up yet, 1 none,
    // else the method index + 2.  Emptied with the send cache.
    std::vector<uint32_t> program_form_cache_;
    // x = y (x ~= y when not `equal`) of two Arrays or two
    // OrderedCollections for which equal_unless_program answered nothing:
    // the library's hasEqualElements: (~= its negation), its answer into
    // register `dest` (absolute).
    Flow equal_by_elements(bool equal, NanValue x, NanValue y, uint32_t dest);
    // The symbol id of hasEqualElements: once the library has it.
    uint32_t element_equality_selector_ = kUnsetSelector;
    std::function<bool(NanValue)> answers_equal_;
    // The name of a selector for error texts ("<selector N>" for an id
    // without one) and of a class key ("Foo", "Foo class").
    std::string selector_text(uint32_t selector) const;
    std::string class_text(uint32_t class_key) const;
    Flow raise_unknown_value(NanValue v);
    Flow raise_method_not_found(uint32_t selector, uint32_t class_key);

    // Blocks and closures (blocks.cpp).
    Flow op_closure(uint32_t a, int32_t bx);
    Flow op_newupval(uint32_t a, uint32_t b, uint32_t c);
    void op_addupval(uint32_t a);
    Flow op_renewupval(uint32_t b, uint32_t c);
    NanValue op_getupval(uint32_t c);  // defined in vm/object/heap.hpp
    Flow op_setupval(uint32_t b, uint32_t c);
    NanValue op_getupvalref(uint32_t c) const;
    // The block in B called with the C arguments after it (nil for the
    // parameters beyond them).
    Flow op_callblock(uint32_t a, uint32_t b, uint32_t c);
    Flow op_callvalue(uint32_t a, uint32_t b, uint32_t c);
    Flow non_local_return(NanValue v);
    Flow continue_non_local_return();

    // Exceptions (exceptions.cpp).
    bool handler_matches(uint32_t class_id, int32_t filter) const;
    // Whether an exception of class `class_id` passes a filter evaluated at
    // run time: a class, or an exception set of classes.
    bool filter_value_matches(uint32_t class_id, NanValue filter, int depth) const;
    bool record_matches(uint32_t class_id, const HandlerRecord& h) const;
    // A non-local return to the frame at `home_depth`: the unwindings it
    // leaves (their ensure blocks run in frames it pops) are dropped.
    void abandon_throws_through(uint32_t home_depth);
    Flow raise(std::string message, uint32_t class_id, std::optional<NanValue> object = std::nullopt);
    Flow resume_pending_throw();
    // An instance of exception class `class_id` with `message` as its
    // messageText (may collect).
    NanValue new_exception_instance(uint32_t class_id, const std::string& message);
    Flow op_pushhandler(uint32_t a, uint32_t c);
    Flow op_popensure();
    Flow op_throw(uint32_t a);
    Flow refuse_borrowed_store();
    bool is_borrowed_string(NanValue v) const;

    // Arithmetic, comparison and logic slow paths (interpreter_slow.cpp).
    Flow arith_slow(uint8_t op, uint32_t a, uint32_t b, uint32_t c);
    Flow compare_slow(uint8_t op, uint32_t a, uint32_t b, uint32_t c);
    Flow equality_slow(bool equal, uint32_t a, NanValue x, NanValue y);
    Flow literal_equality_slow(bool equal, uint32_t a, uint32_t b, uint32_t c);
    // NOT, AND and OR whose receiver is an object or a class.
    Flow logic_slow(uint8_t op, uint32_t a, uint32_t b, uint32_t c);
    // ODD and EVEN of anything but a small integer.
    Flow parity_slow(uint32_t a, uint32_t b, bool odd);
    // BETWEEN of anything but three small integers.
    Flow between_slow(uint32_t a, uint32_t b, uint32_t c);

    // Data instructions (data_ops.cpp).
    Flow op_newlargeint(uint32_t a, int32_t bx);
    Flow op_newstr(uint32_t a, int32_t bx);
    Flow op_newchar(uint32_t a, uint32_t b);
    Flow op_newarr(uint32_t a, uint32_t b, uint32_t c);

    Flow op_arrget(uint32_t a, uint32_t b, uint32_t c);
    Flow op_arrput(uint32_t a, uint32_t b, uint32_t c);
    void op_arrsize(uint32_t a, uint32_t b);
    void op_arradd(uint32_t a, uint32_t b);
    Flow op_dictnew(uint32_t a);
    void op_dictget(uint32_t a, uint32_t b, uint32_t c);
    Flow op_dictput(uint32_t a, uint32_t b, uint32_t c);
    void op_dicthaskey(uint32_t a, uint32_t b, uint32_t c);
    Flow op_grammarfrom(uint32_t a, uint32_t b);
    Flow op_grammarfind(uint32_t a, uint32_t b, uint32_t c);
    Flow op_tmplrender(uint32_t a, uint32_t b, uint32_t c);
    Flow op_extended(uint32_t sub, uint32_t b, uint32_t c);
    void op_getclass(uint32_t a, uint32_t b);

    // The loop's first-level send cache: one entry per instruction word of
    // every method (site_entries_[method][instruction index]), holding the
    // two newest (class key -> target) pairs that op_send cached for the
    // SEND there, newest first, so that the inline send finds them without
    // hashing.  A target with kSitePrimitive set names a primitive.  `frame`
    // tells what the inline send needs to take the call at once: the
    // sender's register count, the argument count, and the registers the
    // sender's window and the callee's take together; a site whose arguments
    // would not lie in the sender's window, or whose callee takes another
    // number of arguments, is not remembered (op_send does it all).  A
    // method that is a plain accessor has its accessor word (see accessor_),
    // so that the inline send answers it from the entry alone.  Emptied with
    // the send cache.  Each method's entries stay where they are while the
    // program grows, so the loop keeps a pointer to the running method's.
    struct SiteWay {
        uint32_t class_key = kNoSiteClass;
        uint32_t target = 0;
        uint32_t accessor = 0;
        uint32_t frame = 0;  // sender registers | arguments << 8 | registers of both windows << 16
    };
    struct SiteEntry {
        std::array<SiteWay, 2> ways{};
    };
    static_assert(sizeof(SiteEntry) == 32);
    static constexpr uint32_t kNoSiteClass = 0xFFFFFFFFu;
    static constexpr uint32_t kSitePrimitive = 0x80000000u;
    // A target with kSiteBlockValue set (class key kClassBlock) is a
    // value:, value:value: or value:value:value: sent to a block: the low
    // bits count the arguments.
    static constexpr uint32_t kSiteBlockValue = 0x40000000u;
    // In a primitive way (target with kSitePrimitive) the top bits of the
    // frame field, above the window sizes, name the few primitives the loop
    // answers itself when their receiver is of the usual kind (Float sqrt,
    // Array size); 0 for every other.
    static constexpr uint32_t kQuickShift = 28;
    static constexpr uint32_t kQuickFloatSqrt = 1;
    static constexpr uint32_t kQuickArraySize = 2;
    static uint32_t quick_primitive(uint32_t class_key, uint32_t primitive);
    std::vector<std::vector<SiteEntry>> site_entries_;
    // Per method, what the loop loads when it takes up one of its frames:
    // its interpreter code and the code's length, its constant pool, and the
    // bias that turns the address of the word after a SEND into the address
    // of that SEND's site entry (site_at).
    // The register and parameter counts come along for block activations.
    // Constant indices are at most 16 bits, so the count is kept up to that.
    struct ExecView {
        const uint32_t* code = nullptr;
        uintptr_t site_bias = 0;
        const NanValue* constants = nullptr;
        uint32_t size = 0;
        uint16_t constant_count = 0;
        uint8_t num_regs = 0;
        uint8_t num_args = 0;
    };
    static_assert(sizeof(ExecView) == 32);
    std::vector<ExecView> exec_view_;
    static const SiteEntry* site_at(uintptr_t bias, const uint32_t* next) {
        // Site entries are 32 bytes, code words 4: the entry of word i lies
        // at sites + 32 * i, and next is code + 4 * (i + 1) in bytes.
        static_assert(sizeof(SiteEntry) == 8 * sizeof(uint32_t));
        return reinterpret_cast<const SiteEntry*>(bias + 8 * reinterpret_cast<uintptr_t>(next));
    }
    static uintptr_t site_bias_of(const SiteEntry* sites, const uint32_t* code) {
        return reinterpret_cast<uintptr_t>(sites) - 8 * reinterpret_cast<uintptr_t>(code) - sizeof(SiteEntry);
    }
    // Remembers the entry op_send cached for the SEND at `ip` of `method`,
    // whose selector takes `argc` arguments.
    void remember_site(uint32_t method, uint32_t ip, const SendCacheEntry& e, uint32_t argc);
    // Remembers the SEND at `ip` of `method` as a value: send of `argc`
    // arguments to a block.
    void remember_block_site(uint32_t method, uint32_t ip, uint32_t argc);
    // The frame of `block` pushed by the loop itself, taking `argc`
    // arguments from `args`, its window at `window` (base `base`): false,
    // with nothing changed, when the block's method is unknown or the frame
    // does not fit the frame stack or the register file as they are (the
    // loop's file; B is RegHeapObject::Block).
    template <class B>
    bool push_block_inline(const B& block, NanValue* window, uint32_t base, const NanValue* args, uint32_t argc,
                           uint32_t return_register);
    // A plain accessor answered by the inline send (the loop's file; I is
    // RegHeapObject::Instance).
    template <class I>
    bool answer_accessor(NanValue* R, uint32_t w, NanValue r, I& inst, const SiteWay& e);
    // The SEND at `ip` of `method` in the interpreter's copy of the code is
    // the loop's accessor send while an entry of its site names a plain
    // accessor, and the plain SEND otherwise.
    void mark_site_word(uint32_t method, uint32_t ip);
    void forget_site(uint32_t method, uint32_t ip) {
        if (method < site_entries_.size() && ip < site_entries_[method].size()) {
            site_entries_[method][ip] = SiteEntry{};
            mark_site_word(method, ip);
        }
    }
    // Runs one collection; `requested` tells whether the program asked for it.
    void collect(bool requested);
    bool plain_ = false;
    // Sets the next trigger from the survivors of the last collection.
    void plan_next_collection();
    friend class Collector;
};

}  // namespace morlix
