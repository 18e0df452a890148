#pragma once
// The store types of RegVM::heap and RegVM::strings (light: the element
// types are only declared here; include vm/object/heap.hpp to use the elements).
#include "vm/object/chunked_store.hpp"

namespace morlix {

struct RegHeapObject;
struct StringObject;

// Chunks are 6 MB, a whole number of 2 MB huge pages.
// Heap objects: 131,072 per chunk (48-byte slots).
using HeapStore = ChunkedStore<RegHeapObject, 17>;
// String-table entries: 262,144 per chunk (24-byte entries).
using StringStore = ChunkedStore<StringObject, 18>;

}  // namespace morlix
