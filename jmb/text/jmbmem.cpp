// Allocation wrapper: every failed allocation is reported with the caller's place. Large
// blocks are kept when released and handed out again: a large answer is then received, or
// built, in memory that is already faulted in, where a fresh block costs a page fault for
// every 4 kB the first time it is written, on both sides of every trip.
#include "jmbmem.h"

#include <malloc.h>
#include <sanitizer/asan_interface.h>  // the poison marks; nothing without AddressSanitizer
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "jmbutil.h"

namespace {

// A kept block: its room, and how far its bytes may still hold what its last caller wrote.
struct KeptBlock {
  char* block;
  size_t capacity;
  size_t written;
  uint64_t released;  // order of release, to push out the oldest
};

// A large block out with its caller: the size asked for and the room it has. Only bytes up to
// the size are the caller's to write; the rest stays as it was handed out (zero).
struct HandedBlock {
  void* block;
  size_t size;
  size_t capacity;
};

// Large blocks are few, so short lists under one mutex do; small blocks never take it.
constexpr size_t kHandedTracked = 64;
struct KeepState {
  std::mutex mutex;
  std::vector<KeptBlock> kept;
  std::vector<HandedBlock> handed;
  uint64_t release_count = 0;
  uint64_t reused_count = 0;
};

// Never destroyed: blocks are released by static destructors of other units too, and the
// kept ones stay reachable to the leak checker, which looks after those destructors ran.
KeepState& state() {
  static KeepState* s = new KeepState;
  return *s;
}

size_t room_for(size_t size) {
  size_t room = size + size / MEM_KEEP_SPARE_DIVISOR;
  return (room + 4095) & ~size_t{4095};
}

// A block from a caller's view: the size is usable, the rest of the room is not (to the
// address sanitizer: a read or write there is reported, as on a block of the exact size).
void hand_out(void* block, size_t size, size_t capacity) {
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + size, capacity - size);
  KeepState& k = state();
  std::lock_guard<std::mutex> lock(k.mutex);
  if (k.handed.size() >= kHandedTracked) k.handed.erase(k.handed.begin());
  k.handed.push_back({block, size, capacity});
}

void release_blocks(const std::vector<KeptBlock>& blocks) {
  for (const auto& b : blocks) {
    ASAN_UNPOISON_MEMORY_REGION(b.block, b.capacity);
    free(b.block);
  }
}

// The kept block that fits the size best, or null. A block far larger than the size is left
// for a request of its own size. Bytes of the block's last caller past the size are cleared:
// the new caller may read beyond what it writes, and must never find an earlier answer there.
void* take_kept(size_t size) {
  KeptBlock found{};
  {
    KeepState& k = state();
    std::lock_guard<std::mutex> lock(k.mutex);
    auto best = k.kept.end();
    for (auto it = k.kept.begin(); it != k.kept.end(); ++it)
      if (it->capacity >= size && it->capacity / 2 <= size &&
          (best == k.kept.end() || it->capacity < best->capacity))
        best = it;
    if (best == k.kept.end()) return nullptr;
    found = *best;
    k.kept.erase(best);
    ++k.reused_count;
  }
  ASAN_UNPOISON_MEMORY_REGION(found.block, found.capacity);
  if (found.written > size) memset(found.block + size, 0, found.written - size);
  hand_out(found.block, size, found.capacity);
  return found.block;
}

// Huge pages, where the kernel gives them on request, make the first writes to a large block
// many times cheaper: one fault per 2 MB instead of one per 4 kB. Only whole huge pages
// inside the block are asked for; the kernel may refuse, and nothing depends on it.
void ask_for_huge_pages(void* block, size_t capacity) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(block) + capacity) & ~(kHuge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// A new large block with room to spare, zero throughout (a fresh mapping costs no clearing).
// Kept blocks too small for it go first: answers have outgrown them, and holding them while
// a larger one is faulted in would only raise the peak.
void* new_large(size_t size) {
  std::vector<KeptBlock> outgrown;
  {
    KeepState& k = state();
    std::lock_guard<std::mutex> lock(k.mutex);
    auto small = std::stable_partition(k.kept.begin(), k.kept.end(),
                                       [size](const KeptBlock& b) { return b.capacity >= size; });
    outgrown.assign(small, k.kept.end());
    k.kept.erase(small, k.kept.end());
  }
  release_blocks(outgrown);
  void* block = calloc(1, room_for(size));
  if (!block) block = calloc(1, size);
  if (!block) return nullptr;
  size_t capacity = malloc_usable_size(block);
  ask_for_huge_pages(block, capacity);
  hand_out(block, size, capacity);
  return block;
}

// Keeps a released large block; the one released longest ago goes when the list is full.
void keep(void* block, size_t capacity) {
  std::vector<KeptBlock> pushed_out;
  {
    KeepState& k = state();
    std::lock_guard<std::mutex> lock(k.mutex);
    // A block the wrapper did not hand out, or that changed meanwhile, may hold bytes up to
    // its end.
    size_t written = capacity;
    auto it = std::find_if(k.handed.begin(), k.handed.end(),
                           [block](const HandedBlock& h) { return h.block == block; });
    if (it != k.handed.end()) {
      if (it->capacity == capacity) written = it->size;
      k.handed.erase(it);
    }
    if (k.kept.size() >= static_cast<size_t>(MEM_KEEP_BLOCKS)) {
      auto oldest = std::min_element(
          k.kept.begin(), k.kept.end(),
          [](const KeptBlock& a, const KeptBlock& b) { return a.released < b.released; });
      pushed_out.push_back(*oldest);
      k.kept.erase(oldest);
    }
    k.kept.push_back({static_cast<char*>(block), capacity, written, ++k.release_count});
  }
  // A kept block belongs to nobody: a caller that still uses it after release is reported.
  ASAN_POISON_MEMORY_REGION(block, capacity);
  release_blocks(pushed_out);
}

}  // namespace

void* mem_alloc(size_t size, const char* file, int line, const char* label) {
  void* block = nullptr;
  // A size past the largest object the heap can hold is a caller's error (often a negative
  // length): report it like a failed allocation instead of asking the heap.
  if (size <= static_cast<size_t>(PTRDIFF_MAX) / 2) {
    if (size >= MEM_KEEP_FROM) {
      block = take_kept(size);
      if (!block) block = new_large(size);
    } else {
      block = malloc(size ? size : 1);
    }
  }
  if (!block)
    WRITE_LOG_AT("s", "utm5400", "Memory allocation error at:%s.%d - %s for %lld bytes \n",
                 file ? file : "", line, label ? label : "", static_cast<long long>(size));
  return block;
}

void mem_free(void* block, const char* /*file*/, int /*line*/, const char* /*label*/) {
  if (!block) return;
  size_t capacity = malloc_usable_size(block);
  if (capacity >= MEM_KEEP_FROM) keep(block, capacity);
  else free(block);
}

namespace detail {
uint64_t mem_reused_blocks() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().reused_count;
}
void mem_drop_kept() {
  std::vector<KeptBlock> all;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    all.swap(state().kept);
  }
  release_blocks(all);
}
}  // namespace detail
