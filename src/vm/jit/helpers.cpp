/*
 * Runtime functions for array access, array creation and integer overflow in generated code. The
 * checked forms take raw value words, test them, and report a case they do not handle through
 * kJitDeoptMarker or a status number; the plain forms do the work on a heap index and a count or
 * position. Array positions count from 1.
 */
#include "vm/jit/helpers.hpp"

#include <vector>

#include "vm/object/heap.hpp"
#include "vm/jit/jit.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix {

namespace {

// Answers null both for an index past the heap and for an object that is not an Array.
RegHeapObject::Array* array_at(HeapStore* heap, uint64_t object) {
    if (object >= heap->size()) return nullptr;
    return (*heap)[object].as<RegHeapObject::Array>();
}

// Arrays beyond the limit are left to the interpreter (which refuses them).
constexpr int64_t kNativeArrayLimit = int64_t(RegVM::kMaxArrayElements);
// From this length on the elements are faulted in by huge pages.
constexpr std::size_t kHugeElements = std::size_t(1) << 19;

}  // namespace

extern "C" {

uint64_t jit_arrget(HeapStore* heap, uint32_t object, int64_t position) {
    // Testing this first keeps position - 1 from overflowing. Position 3 reads elements[2] and
    // needs at least three elements.
    if (position < 1) return NanValue::kNilBits;
    RegHeapObject::Array* arr = array_at(heap, object);
    if (!arr || uint64_t(position - 1) >= arr->elements.size()) return NanValue::kNilBits;
    return arr->elements[position - 1].bits();
}

void jit_arrput(HeapStore* heap, uint32_t object, int64_t position, uint64_t value) {
    if (position < 1) return;
    RegHeapObject::Array* arr = array_at(heap, object);
    if (!arr || uint64_t(position - 1) >= arr->elements.size()) return;
    arr->elements[position - 1] = NanValue::from_bits(value);
}

uint64_t jit_newarr(HeapStore* heap, int64_t count) {
    const std::size_t n = count > 0 ? std::size_t(count) : 0;
    ArrayElements elements;
    // The advice has to come between reserve and resize, because resize writes the elements and so
    // touches the pages.
    if (n >= kHugeElements) {
        elements.reserve(n);
        chunk_memory::advise_huge(elements.data(), n * sizeof(NanValue));
    }
    elements.resize(n, NanValue::nil());
    // The size before the append is the index the new array gets.
    const uint64_t index = heap->size();
    heap->emplace_back(RegHeapObject::Array{std::move(elements)});
    return NanValue::kObjectBits | index;
}

// Answers the marker only; no resume position is recorded here.
uint64_t jit_add_overflow(void*, int32_t, int32_t) {
    return kJitDeoptMarker;
}
uint64_t jit_sub_overflow(void* vm, int32_t a, int32_t b) {
    return jit_add_overflow(vm, a, b);
}
uint64_t jit_mul_overflow(void* vm, int32_t a, int32_t b) {
    return jit_add_overflow(vm, a, b);
}

uint64_t jit_arrget_checked(HeapStore* heap, uint64_t coll, int64_t position) {
    const NanValue c = NanValue::from_bits(coll);
    // Only a receiver that is not an Array gives up; a bad position still answers nil.
    if (!c.is_object() || !array_at(heap, c.as_index())) return kJitDeoptMarker;
    return jit_arrget(heap, c.as_index(), position);
}

// Answers 0 when the value was stored and 1 when nothing was changed. Unlike jit_arrput, it
// reports a position out of range instead of ignoring it.
uint32_t jit_arrput_checked(HeapStore* heap, uint64_t coll, int64_t position, uint64_t value) {
    const NanValue c = NanValue::from_bits(coll);
    RegHeapObject::Array* arr = c.is_object() ? array_at(heap, c.as_index()) : nullptr;
    if (!arr || position < 1 || uint64_t(position - 1) >= arr->elements.size()) return 1;
    const NanValue v = NanValue::from_bits(value);
    if (v.is_object() && v.as_index() < heap->size()) {
        const auto* s = (*heap)[v.as_index()].as<RegHeapObject::HeapString>();
        // A borrowed string is not stored here; the caller gets 1.
        if (s && s->borrowed) return 1;
    }
    jit_arrput(heap, c.as_index(), position, value);
    return 0;
}

uint32_t jit_array_view(HeapStore* heap, uint64_t coll, uint64_t* view) {
    const NanValue c = NanValue::from_bits(coll);
    RegHeapObject::Array* arr = c.is_object() ? array_at(heap, c.as_index()) : nullptr;
    if (!arr) return 0;
    // The address goes stale once the array's elements are reallocated. On answer 0 the view is
    // left unwritten.
    view[0] = reinterpret_cast<uint64_t>(arr->elements.data());
    view[1] = arr->elements.size();
    return 1;
}

uint64_t jit_newarr_checked(RegVM* vm, uint64_t size) {
    const NanValue v = NanValue::from_bits(size);
    // A heap object may be a LargeInteger: the interpreter sizes or refuses it.
    if (v.is_object()) return kJitDeoptMarker;
    // A size that is neither an object nor a small integer, such as nil, gives an empty array, as
    // does a negative one.
    const int64_t count = v.is_int() ? v.as_int() : 0;
    if (count > kNativeArrayLimit) return kJitDeoptMarker;
    // Every refusal comes before note_elements and the allocation, so giving up leaves no elements
    // counted and no array behind.
    if (vm->needs_alloc_check() && !vm->alloc_fits_without_collection()) return kJitDeoptMarker;
    if (count > 0) vm->note_elements(std::size_t(count));
    return jit_newarr(&vm->heap, count);
}

uint32_t jit_self_call_holds(RegVM* vm, uint32_t slot) {
    NanValue held;
    return vm->self_call_block(slot, held) ? 1 : 0;
}

}  // extern "C"

}  // namespace morlix
