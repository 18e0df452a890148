#pragma once
// The method JIT as the VM sees it: which methods it accepts, the native
// entry point of a compiled method, and the cells generated code reads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "vm/object/heap_store.hpp"
#include "vm/object/value.hpp"

namespace morlix {

class RegVM;
struct RegMethod;

// Generated code for one method: called with the address of the activation's
// register 0, the heap store, the VM and the value of register 0; answers
// the method's result or kJitDeoptMarker.
using JitEntryFn = uint64_t (*)(NanValue* regs, HeapStore* heap, RegVM* vm, uint64_t reg0);

// The word with which generated code gives its frame back to the
// interpreter: with a resume position when JitState::deopt_state is present,
// else the frame restarts at instruction 0.
inline constexpr uint64_t kJitDeoptMarker = 0x7FF80000DEAD0002ull;
// Division by zero met by generated code (never answered by this JIT: a
// zero divisor hands the frame back to the interpreter at the division,
// which raises the error, and the method stays compiled).
inline constexpr uint64_t kJitZeroDivideMarker = 0x7FF80000DEAD0001ull;

// What generated code reads of the running activation; the entry step fills
// it before each native call.  Self calls inside generated code run as
// native calls: `depth` counts them (0 in the activation the interpreter
// entered), `depth_limit` is the deepest one allowed before the frame goes
// back to the interpreter (so that native recursion ends where the
// interpreter's frame and register limits would), and `stack_limit` the
// lowest machine stack address a self call may start from (so that it ends
// before the thread's stack does; 0: no bound).  `nonlocal_return` is set
// when RETURN in this activation returns from a home method,
// `halt_returns` when the activation is the run's only frame (HALT then
// ends the run with register 0, which returning it does too), and
// `interrupt` is the VM's interrupt flag, polled at backward jumps and self
// calls.
struct JitCells {
    uint32_t depth = 0;
    uint32_t depth_limit = 0;
    uint32_t nonlocal_return = 0;
    uint32_t halt_returns = 0;
    const std::atomic<bool>* interrupt = nullptr;
    uintptr_t stack_limit = 0;
};

class JitCompiler {
public:
    JitCompiler();
    ~JitCompiler();
    JitCompiler(const JitCompiler&) = delete;
    JitCompiler& operator=(const JitCompiler&) = delete;

    // True when the method is one the JIT translates: every opcode is in the
    // JIT's table (NEWARR outside loops only) and the method's shape suits
    // the translation (a method without instructions is accepted).
    bool can_compile(const RegMethod& method) const;
    // The native entry of `method`, or nothing when translation fails; a
    // second request for the same index answers the first entry.  With
    // `dump` set the intermediate code is written to standard error.
    std::optional<JitEntryFn> compile_with_dump(uint32_t method_index, const RegMethod& method, bool dump);

    JitCells& cells();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace morlix
