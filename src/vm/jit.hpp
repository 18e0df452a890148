#pragma once
// The method JIT as the VM sees it: which methods it accepts, and the native
// entry point of a compiled method.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vm/heap_store.hpp"
#include "vm/value.hpp"

namespace morlix {

class RegVM;
struct RegMethod;

// Generated code for one method: called with the address of the activation's
// register 0, the heap store, the VM and the value of register 0; answers
// the method's result, kJitDeoptMarker or kJitZeroDivideMarker.
using JitEntryFn = uint64_t (*)(NanValue* regs, HeapStore* heap, RegVM* vm,
                                uint64_t reg0);

inline constexpr uint64_t kJitDeoptMarker = 0x7FF80000DEAD0002ull;
inline constexpr uint64_t kJitZeroDivideMarker = 0x7FF80000DEAD0001ull;

class JitCompiler {
public:
    JitCompiler();
    ~JitCompiler();
    JitCompiler(const JitCompiler&) = delete;
    JitCompiler& operator=(const JitCompiler&) = delete;

    // True when every instruction of the method is one the JIT translates
    // (a method without instructions is accepted).
    bool can_compile(const RegMethod& method) const;
    // The native entry of `method`, or nothing when translation fails.  With
    // `dump` set the intermediate code is written to standard error.
    std::optional<JitEntryFn> compile_with_dump(uint32_t method_index, const RegMethod& method, bool dump);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runtime entry called by generated code when it gives up: makes
// RegVM::deopt_state present with the resume index and answers kJitDeoptMarker.
extern "C" uint64_t jit_deopt(RegVM* vm, uint64_t ignored, uint32_t resume_ip, uint32_t extra);

}  // namespace morlix
