#pragma once
// The inline test in front of a compiled-in selector's deferral to a
// program's own method: only classes and Instance objects go further.
#include "vm/interp/reg_vm.hpp"
#include "vm/object/heap.hpp"

namespace morlix {

inline bool RegVM::defer_to_program(NanValue receiver, OpenSel s, std::initializer_list<NanValue> args,
                                    uint32_t dest, Flow& flow) {
    if (!receiver.is_class() &&
        !(receiver.is_object() && receiver.as_index() < heap.size() &&
          heap[receiver.as_index()].kind() == HeapKind::Instance)) {
        return false;
    }
    return defer_to_program_method(receiver, s, args, dest, flow);
}

}  // namespace morlix
