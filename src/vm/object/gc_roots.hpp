#pragma once
// How C++ code keeps values valid across an allocation.
//
// When a collection may run: every RegVM::alloc_object and RegVM::alloc_string
// (and every helper built on them) may collect before it appends, when
// objects plus strings reach the collector's paced trigger (see
// RegVM::needs_alloc_check; in stress mode at nearly every allocation), and
// may end the run at the heap limit.  A collection moves every surviving
// object and string to a new index and rewrites every reference it knows of.
//
// What the collector knows of (roots, traced and rewritten):
// - the registers of every live frame (the whole register file is rewritten),
//   each frame's receiver, block self and upvalue ids;
// - the handler and ensure stacks (handler blocks and run-time filters),
//   open upvalues, the pending throw and the suspended ones (with the
//   handler records they took off the stack), the pending non-local return,
//   the globals, the interrupt handler;
// - the receiver and argument slots the VM hands to a running primitive;
// - the object being allocated by alloc_object (its fields are traced and
//   rewritten before it is appended, so a new Array may hold values that
//   were read before the call);
// - the temporary roots below.
//
// The one scheme for values held in C++ locals: a GcRoot (one value) or a
// GcRootedValues (a vector of values) registers itself with the VM for the
// scope it lives in; read the value back through it after any allocation.
// Roots are strictly nested (LIFO); destroy them in reverse order of creation,
// which normal scoping does.
//
//     GcRoot key(vm, vm.alloc_string("text"));         // may collect
//     GcRoot val(vm, vm.alloc_string("other"));        // may collect; key is rewritten
//     NanValue dict = vm.alloc_object(RegHeapObject::Dictionary{});
//     vm.object_as<RegHeapObject::Dictionary>(dict)->map.insert_or_assign(
//         vm.to_dict_key(key.get()), val.get());
//
// Never keep a pointer or reference into RegVM::heap, RegVM::strings,
// RegVM::registers or RegVM::frames (or a string_view from get_str) across an
// allocation, a collection or a frame push: all of them move.
#include <cstddef>
#include <vector>

#include "vm/object/value.hpp"

namespace morlix {

class RegVM;

// Keeps one value valid (rewritten by every collection) while it lives.
class GcRoot {
public:
    GcRoot(RegVM& vm, NanValue v);
    ~GcRoot();
    GcRoot(const GcRoot&) = delete;
    GcRoot& operator=(const GcRoot&) = delete;

    NanValue get() const;
    void set(NanValue v);

private:
    RegVM& vm_;
    std::size_t slot_;
};

// A vector of values that the collector traces and rewrites while it lives.
class GcRootedValues {
public:
    explicit GcRootedValues(RegVM& vm);
    ~GcRootedValues();
    GcRootedValues(const GcRootedValues&) = delete;
    GcRootedValues& operator=(const GcRootedValues&) = delete;

    std::vector<NanValue>& values() { return values_; }
    const std::vector<NanValue>& values() const { return values_; }
    void push_back(NanValue v) { values_.push_back(v); }
    std::size_t size() const { return values_.size(); }
    NanValue operator[](std::size_t i) const { return values_[i]; }

private:
    RegVM& vm_;
    std::vector<NanValue> values_;
};

}  // namespace morlix
