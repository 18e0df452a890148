#pragma once
// RegAlloc: the registers, names and upvalue slots of the function being
// compiled (a method, a block method or a main program).
//
// A function runs in a window of at most 255 registers (0..254).  Parameters
// sit in registers 0..n-1; declared temporaries follow; every other register
// is an expression temporary handed out by alloc()/alloc_consecutive() and
// given back by free()/free_consecutive().
//
// Temporaries follow a stack discipline: when the registers at the top of
// the window are given back, next_reg falls back over them, so the next run
// (a send's receiver and arguments, a closure and its boxes) reuses them.  A
// register still in use (a local, a box, a cascade's receiver, a loop's
// hidden counter) stops the fall, so it is never handed out twice.  The
// parameters and temporaries of inlined blocks give their registers back
// once no code can reach them (bind_inline, retire).
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vm/compiler/binding_record.hpp"

namespace morlix {

using Reg = uint8_t;

// Thrown when the function needs more registers (or block methods) than the
// instruction format can address.  Not a CompileError: the whole compilation
// is abandoned.  Only RegCompiler's public entry points catch it.
struct CompileStop {
    std::string message;
    // The function needs more registers than a window has: another way of
    // compiling it may fit.
    bool registers = false;
};

// One upvalue slot of the function being compiled.
struct UpvalueSlot {
    std::string name;
    // Compile-time slot number: the position in RegAlloc::upvalues.  The
    // function's finishing step maps it to the slot the activation really uses.
    uint8_t index = 0;
    // True for a cell handed in by CLOSURE (a variable of an enclosing
    // function); false for a local of this function boxed here.
    bool outer = false;
    // Of a local boxed here: the register the cell refers to.
    Reg reg = 0;
    // Of a local boxed here: boxed by the function's prologue (late) rather
    // than at its declaration at the function's start (eager).
    bool late = false;
    // Of a local boxed here: the serial of the binding whose cell it is (a
    // later binding of the same name, even to the same register, is another
    // variable with a cell of its own).
    uint32_t binding = 0;
    // Of a parameter or temporary of a block compiled in line: the serial of
    // its binding (a loop gives such variables a fresh cell every iteration).
    std::optional<uint32_t> inline_serial;
    // Of a local boxed here: its binding's record (0 when none are made).
    uint32_t record = 0;
};

// What the compiler knows of one binding of RegAlloc::locals.
struct BindingState {
    // A parameter or temporary of a block compiled in line (a loop's or a
    // conditional's), as opposed to one of the function's own variables.
    bool inlined = false;
    // The form that declared it is still being compiled.
    bool open = false;
    // Source offset where the declaring block ends.
    std::size_t block_end = 0;
    // Every binding has a serial of its own (from 1, in order of binding).
    uint32_t serial = 0;
    // A variable of the same name was visible where it was bound: the
    // binding ends with its block, so that the variable is seen again.
    bool hides = false;
    // Code after its form reads or writes it.
    bool used_after = false;
    // Bound to a register that another form owns and gives back (a loop's
    // counter): dropping the binding leaves the register alone.
    bool borrowed = false;
    // Its id in the binding records (0 when none are made).
    uint32_t record = 0;
};

class RegAlloc {
public:
    // Registers given back, used as a stack; never holds a duplicate.
    std::vector<Reg> free_regs;
    // Name bindings in order of declaration; later bindings shadow earlier ones.
    std::vector<std::pair<std::string, Reg>> locals;
    // Instance variables of the method's class, inherited ones first.
    std::vector<std::string> ivars;
    // The function's own upvalue slots, in order of creation.
    std::vector<UpvalueSlot> upvalues;
    // Names bound in enclosing functions (locals, then upvalues); only the
    // names matter.
    std::vector<std::string> outer_locals;
    std::vector<std::string> outer_upvalues;
    // Of those names, the ones that stand in the enclosing functions for a
    // variable an in-line block of a finished form left declared: a block
    // compiled in line here that declares the name replaces it rather than
    // hiding it, as it would in the enclosing function.
    std::vector<std::string> outer_leftovers;
    // One entry per entry of `locals`, at the same position.
    std::vector<BindingState> binding_states;
    // Serial number of the next binding (0 stands for none).
    uint32_t next_serial = 1;
    // The bindings (by serial) of variables of this function that never
    // change once a closure can see them (parameters that nothing assigns,
    // and temporaries assigned once before any block refers to them, of the
    // function or of one run of a block compiled in line): a closure
    // capturing one gets a cell holding its value, and the function itself
    // keeps reading the register.
    std::vector<uint32_t> captured_by_value;
    // Those of them a closure has captured (each once).
    std::vector<uint32_t> by_value_captured;
    // Records the innermost binding of `name` as captured by value.
    void capture_by_value(std::string_view name);
    // Literals held in registers for the whole of the outermost loop
    // being compiled (bits of the value, register): loaded once before the
    // loop, read by every use inside it and never written there.  Their
    // registers count as variables' registers (free leaves them alone).
    std::vector<std::pair<uint64_t, Reg>> loop_constants;
    // Inlined loops being compiled (they nest), and the registers handed out
    // since the outermost of them began.  The loop's code before the place
    // of a binding made inside it runs again in every iteration, so such a
    // binding never gets one of those registers (alloc_binding): a variable
    // that outlives an iteration, or that a cell refers to, keeps its value
    // from one iteration to the next.
    unsigned loop_depth = 0;
    std::bitset<256> touched;
    // Every register any code of the function has been given so far.
    std::bitset<256> used_ever;
    // Lowest register above every one in use, and the highest value it has had.
    Reg next_reg = 0;
    Reg max_reg = 0;
    // The binding records of the function, when they are made (test code
    // asks for them); null otherwise.
    BindingLog* log = nullptr;
    // When false, next_reg never falls back (every run lies above every
    // register ever handed out) and no binding of an inlined block is retired,
    // so frames only grow.  Frame-size comparisons compile both ways.
    bool reuse = true;

    // A free register: the most recently freed one below the top, else
    // next_reg.
    // Throws CompileStop when next_reg would reach 255.
    Reg alloc();
    // A register for a variable bound here: alloc() outside loops, else a
    // free register that no code of the loop being compiled has used.
    // Throws CompileStop when there is none below 255.
    Reg alloc_binding();
    // A register for a variable bound inside a loop that lives only while
    // its block runs: as alloc_binding() while a register that no code of
    // the loop has used is free below next_reg or at it, else any free
    // register (alloc()), so that the variable never needs a register above
    // all those the loop's finished expressions used.
    Reg alloc_scoped();
    // A free register that no code of the function has been given so far.
    // Throws CompileStop when there is none below 255.
    Reg alloc_unused();
    // Gives a register back; no effect for a local's register, a register a
    // cell of this function refers to (it stays the cell's for the whole
    // activation, however the variable's scope ends) or a free one.
    // next_reg falls back when it was the top one.
    void free(Reg r);
    // n adjacent registers from next_reg upwards, above every register in use
    // (next_reg first falls back over any freed registers at the top).
    Reg alloc_consecutive(unsigned n);
    // Lowers next_reg while the register below it is free, taking those
    // registers off the free list.
    void settle_top();
    // Gives back f..f+n-1 (modulo 256); locals' registers stay bound.
    void free_consecutive(Reg f, unsigned n);
    // alloc_binding() and bind `name` to the register.
    Reg declare_local(std::string_view name);
    // Binds `name` to an existing register (parameters, loop variables).
    void bind_local(std::string_view name, Reg r, BindingKind kind = BindingKind::Temporary);
    // Binds `name` as a parameter or temporary of a block compiled in line,
    // to r or else to a register of its own (alloc_binding).  The new binding
    // shadows an earlier one of the same name by a finished form for good:
    // when nothing after that form used it nor boxed it, it is retired
    // first, its register given back.
    Reg bind_inline(std::string_view name, std::optional<Reg> r, std::size_t block_end);
    // True when a cell of this function refers to register r.
    bool is_boxed(Reg r) const;
    // Drops the binding at position i of `locals` and gives its register back.
    void retire(std::size_t i);
    // Drops the binding at position i; a register that a cell refers to
    // stays reserved for the cell, a borrowed one stays with its owner, any
    // other goes back.
    void unbind(std::size_t i);
    // The state of the innermost binding of `name`, if it has one.
    const BindingState* binding_state(std::string_view name) const;
    // The serial of the innermost binding of `name`; 0 when it has none.
    uint32_t binding_serial(std::string_view name) const;
    // Marks the inlined-block bindings made since serial `from` as finished.
    void close_inline_bindings(uint32_t from);
    // Records a use of `name`: a finished form's binding used after the form
    // keeps its register when a later binding of the name shadows it.
    void note_use(std::string_view name);
    // The innermost binding of `name`.
    std::optional<Reg> get_local(std::string_view name) const;
    // Whether the innermost binding of `name` is captured by value.
    bool is_captured_by_value(std::string_view name) const;
    // True when some binding uses register r.
    bool is_local_register(Reg r) const;
    // Position of `name` among the instance variables.
    std::optional<uint8_t> get_ivar_idx(std::string_view name) const;
    // The upvalue slot of `name` as a variable of an enclosing function,
    // creating one when the name is bound there; nothing otherwise.  (The
    // cells of this function's own locals are found by their binding.)
    std::optional<uint8_t> get_or_create_upvalue(std::string_view name);
    // True when `name` is bound in an enclosing function.
    bool is_outer_variable(std::string_view name) const;
    // Raises next_reg and max_reg to at least n (parameters, pragma stubs).
    void reserve_to(unsigned n);

private:
    // A free register not in `avoid`, marked as used.
    Reg alloc_avoiding(const std::bitset<256>& avoid);
    // The most recently freed register of free_regs not in `avoid`, taken
    // and marked as used; nothing when there is none.
    std::optional<Reg> take_free(const std::bitset<256>& avoid);
    void mark_used(unsigned r) {
        touched.set(r);
        used_ever.set(r);
        if (log) log->hold_value(static_cast<Reg>(r));
    }
};

// While it lives, the bindings of blocks compiled in line made with serials
// from `from` up to `to` (not included) are out of sight: name lookups do
// not find them (their registers stay taken).  They come back, in their
// order, after every binding made meanwhile.
class HiddenBindings {
public:
    HiddenBindings(RegAlloc& a, uint32_t from, uint32_t to);
    ~HiddenBindings();
    HiddenBindings(const HiddenBindings&) = delete;
    HiddenBindings& operator=(const HiddenBindings&) = delete;

private:
    RegAlloc& a_;
    std::vector<std::pair<std::string, Reg>> locals_;
    std::vector<BindingState> states_;
};

// The compilation of one inlined loop, for as long as it lives (see
// RegAlloc::touched).
class LoopRegion {
public:
    explicit LoopRegion(RegAlloc& a) : a_(a) {
        if (a_.loop_depth++ == 0) a_.touched.reset();
    }
    ~LoopRegion() {
        if (a_.loop_depth > 0) --a_.loop_depth;
    }
    LoopRegion(const LoopRegion&) = delete;
    LoopRegion& operator=(const LoopRegion&) = delete;

private:
    RegAlloc& a_;
};

// The register-limit messages.
std::string register_limit_message();
std::string consecutive_limit_message(unsigned requested, unsigned current);

}  // namespace morlix
