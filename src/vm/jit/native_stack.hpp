#pragma once
// The machine stack that generated code recurses on.  Native self calls
// stop where the thread's stack ends (less a margin for the helpers that
// generated code calls and for the interpreter that takes the call over),
// whatever `ulimit -s` or the thread's creator chose.
#include <cstdint>

namespace morlix::jit {

// Bytes kept free below the deepest native self call.
inline constexpr uintptr_t kNativeStackMargin = uintptr_t(64) << 10;

// The lowest stack address a native self call may start from on the calling
// thread: the thread's stack end plus kNativeStackMargin; 0 (no bound) when
// the stack cannot be measured.  Measured once per thread.
uintptr_t native_stack_limit();

}  // namespace morlix::jit
