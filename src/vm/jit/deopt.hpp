#pragma once
// Deoptimisation: generated code that cannot finish an instruction stores
// its registers into the window and records where the interpreter resumes.
#include <cstdint>

namespace morlix {

class RegVM;

extern "C" {
// Makes JitState::deopt_state present (empty) with `position` as the resume
// index, replacing any earlier record; answers kJitDeoptMarker.  The window
// and the register count are not used.
uint64_t jit_deopt(RegVM* vm, uint64_t* window, uint32_t position, uint32_t nregs);
// As jit_deopt, for an instruction the interpreter completes on the
// method's behalf (it raises the division error, or collects before it
// allocates): the method stays compiled, and its next activation runs the
// generated code again.
uint64_t jit_deopt_keep(RegVM* vm, uint64_t* window, uint32_t position, uint32_t nregs);
}

}  // namespace morlix
