#pragma once
// Everything primitives and services need of the VM core: the VM record,
// heap objects and strings, collector roots, the primitive contract, numbers
// and printing.
#include "vm/object/gc_roots.hpp"
#include "vm/object/heap.hpp"
#include "vm/object/numbers.hpp"
#include "vm/primitives/primitive_table.hpp"
#include "vm/object/printing.hpp"
#include "vm/interp/reg_vm.hpp"
