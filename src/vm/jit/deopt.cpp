/*
 * Records in the VM's JIT state where the interpreter resumes, and answers the marker that stands
 * for a given-up activation.
 */
#include "vm/jit/deopt.hpp"

#include "vm/jit/jit.hpp"
#include "vm/interp/reg_vm.hpp"
#include "vm/jit/jit_state.hpp"

namespace morlix {

extern "C" uint64_t jit_deopt(RegVM* vm, uint64_t*, uint32_t position, uint32_t) {
    vm->jit->deopt_state.emplace();
    vm->jit->deopt_ip = position;
    vm->jit->deopt_keeps_code = false;
    return kJitDeoptMarker;
}

extern "C" uint64_t jit_deopt_keep(RegVM* vm, uint64_t* window, uint32_t position, uint32_t nregs) {
    // The flag is set after this call because jit_deopt clears it.
    const uint64_t marker = jit_deopt(vm, window, position, nregs);
    vm->jit->deopt_keeps_code = true;
    return marker;
}

}  // namespace morlix
