#pragma once
// Heap allocations counted over the whole benchmark program: the one replacement of the global
// operator new (heap_count.cpp), read by the benchmarks that show a path allocates nothing.
#include <cstdint>

namespace bench_heap {

// Allocations made by operator new since the program started.
std::uint64_t allocations();

}  // namespace bench_heap
