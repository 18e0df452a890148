#include "vm/jit/deopt.hpp"

#include "vm/jit/jit.hpp"
#include "vm/interp/reg_vm.hpp"
#include "vm/jit/jit_state.hpp"

namespace morlix {

extern "C" uint64_t jit_deopt(RegVM* vm, uint64_t*, uint32_t position, uint32_t) {
    vm->jit->deopt_state.emplace();
    vm->jit->deopt_ip = position;
    return kJitDeoptMarker;
}

}  // namespace morlix
