#include "vm/jit/deopt.hpp"

#include "vm/jit/jit.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix {

extern "C" uint64_t jit_deopt(RegVM* vm, uint64_t*, uint32_t position, uint32_t) {
    vm->deopt_state.emplace();
    vm->deopt_ip = position;
    return kJitDeoptMarker;
}

}  // namespace morlix
