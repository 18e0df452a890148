#pragma once
// The plain functions generated code calls (C calling convention).  The
// first four are the general forms; generated code uses the "checked"
// forms, which answer kJitDeoptMarker (or 1) where the interpreter has
// something to do that the helper does not: another receiver than an Array,
// a store of a borrowed line string, an allocation that needs a collection,
// an Array size that is a heap object (a LargeInteger) or beyond the limit.
#include <cstdint>

#include "vm/object/heap_store.hpp"

namespace morlix {

class RegVM;

extern "C" {
// The element at 1-based `position` of the Array with heap index `object`;
// nil for a position out of range, an index beyond the heap, another kind.
uint64_t jit_arrget(HeapStore* heap, uint32_t object, int64_t position);
// Stores into the Array under the same tests; no effect when one fails.
void jit_arrput(HeapStore* heap, uint32_t object, int64_t position, uint64_t value);
// Appends an Array of max(count, 0) nils; answers its reference.
uint64_t jit_newarr(HeapStore* heap, int64_t count);
// Arithmetic overflow: answers the marker and nothing else (overflow is
// handled in generated code, which resumes the interpreter at the
// instruction).
uint64_t jit_add_overflow(void* vm, int32_t a, int32_t b);
uint64_t jit_sub_overflow(void* vm, int32_t a, int32_t b);
uint64_t jit_mul_overflow(void* vm, int32_t a, int32_t b);

// ARRGET on a whole word: the marker unless `coll` refers to an Array.
uint64_t jit_arrget_checked(HeapStore* heap, uint64_t coll, int64_t position);
// ARRPUT on a whole word: 1 (nothing done) unless `coll` refers to an Array,
// `position` lies inside it and `value` is no borrowed line string; else
// stores, 0.
uint32_t jit_arrput_checked(HeapStore* heap, uint64_t coll, int64_t position, uint64_t value);
// The elements of the Array that `coll` refers to: their address in
// view[0] and their count in view[1], answering 1; 0 for any other value.
// Generated code keeps the view while it runs (no collection runs then,
// and nothing it does resizes an Array).
uint32_t jit_array_view(HeapStore* heap, uint64_t coll, uint64_t* view);
// SELFCALL in the activation the interpreter entered: 1 while upvalue
// `slot` of that activation still holds its block, else 0.
uint32_t jit_self_call_holds(RegVM* vm, uint32_t slot);
// NEWARR with the size word `size` (a register's word, or the immediate
// size as a small integer): the marker when the instruction must be left to
// the interpreter (a collection is due, a size beyond the limit, a heap
// object such as a LargeInteger); else an Array of as many nils as the
// small integer says, none for any other word, as jit_newarr.
uint64_t jit_newarr_checked(RegVM* vm, uint64_t size);
}

}  // namespace morlix
