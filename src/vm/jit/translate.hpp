#pragma once
// Translation of one eligible method into a function of the x86-64 code
// generator (included only by the JIT's own sources: it pulls in asmjit).
#include <asmjit/x86.h>

#include "vm/jit/jit.hpp"
#include "vm/jit/flow.hpp"
#include "vm/interp/reg_method.hpp"

namespace morlix::jit {

// Adds the method's function (the JitEntryFn signature) to `cc`.  `cells`
// is the address generated code reads the activation's JitCells from.
void translate(asmjit::x86::Compiler& cc, const RegMethod& method, const MethodFlow& flow, JitCells* cells);

}  // namespace morlix::jit
