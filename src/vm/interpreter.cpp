/*
 * Running code here ends at once in a VmPanic, and a stack trace has no entries.
 */
#include "vm/reg_vm.hpp"

namespace morlix {

VmResult RegVM::execute_with_debug_inner() {
    throw VmPanic("interpreter not available yet");
}

std::vector<StackTraceEntry> RegVM::build_stack_trace() const {
    return {};
}

}  // namespace morlix
