#pragma once
// Everything primitives and services need of the VM core: the VM record,
// heap objects and strings, collector roots, the primitive contract, numbers
// and printing.
#include "vm/gc_roots.hpp"
#include "vm/heap.hpp"
#include "vm/numbers.hpp"
#include "vm/primitives/primitive_table.hpp"
#include "vm/printing.hpp"
#include "vm/reg_vm.hpp"
