// Allocation wrapper: every failed allocation is reported with the caller's place.
#include <cstdint>
#include <cstdlib>

#include "jmbutil.h"

void* mem_alloc(size_t size, const char* file, int line, const char* label) {
  // A size past the largest object the heap can hold is a caller's error (often a negative
  // length): report it like a failed allocation instead of asking the heap.
  void* block = size <= static_cast<size_t>(PTRDIFF_MAX) / 2 ? malloc(size ? size : 1) : nullptr;
  if (!block)
    WRITE_LOG_AT("s", "utm5400", "Memory allocation error at:%s.%d - %s for %lld bytes \n",
                 file ? file : "", line, label ? label : "", static_cast<long long>(size));
  return block;
}

void mem_free(void* block, const char* /*file*/, int /*line*/, const char* /*label*/) {
  free(block);
}
