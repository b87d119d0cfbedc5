// Counts every heap allocation of a benchmark program (malloc, calloc and realloc, and so
// operator new and the drivers' own), for figures of allocations per row or per call.
// Include it in one source file of the program only: it defines the allocator's entry points.
// Under the address sanitizer its own allocator must stay in place and nothing is counted.
#pragma once

#include <stddef.h>

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#define BENCH_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BENCH_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef BENCH_COUNTS_ALLOCATIONS
#define BENCH_COUNTS_ALLOCATIONS 1
#endif

namespace bench {
inline std::atomic<long> allocation_count{0};
// The allocations so far (0 when they are not counted).
inline long allocations() { return allocation_count.load(std::memory_order_relaxed); }
}  // namespace bench

#if BENCH_COUNTS_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t size) {
  bench::allocation_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  bench::allocation_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  bench::allocation_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
}
#endif
