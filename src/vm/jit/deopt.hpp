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
}

}  // namespace morlix
