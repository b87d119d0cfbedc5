// The singly linked records of the collector's parsers: a zeroed record, appending at the end
// of a list and freeing a whole list. A record type has a `next` member of its own type.
#pragma once

#include <cstring>
#include <unordered_set>
#include <vector>

#include "jmbcoll.h"
#include "jmbutil.h"

// A zeroed block of size bytes; the label names it in the allocation failure message.
// Without memory the collector ends (no_memory).
inline void* new_block(size_t size, const char* label) {
  void* block = mem_alloc(size, __FILE__, __LINE__, label);
  if (block == nullptr) no_memory();
  std::memset(block, 0, size);
  return block;
}

// A zeroed record; without memory the collector ends (no_memory).
template <typename Record>
Record* new_record(const char* label = "sizeof(Record)") {
  return static_cast<Record*>(new_block(sizeof(Record), label));
}

template <typename Record>
void append_record(Record** head, Record* record) {
  while (*head != nullptr) head = &(*head)->next;
  *head = record;
}

// Frees every record of the list (not what they point to); the list becomes empty.
template <typename Record>
void free_records(Record** head) {
  Record* record = *head;
  while (record != nullptr) {
    Record* next = record->next;
    MEM_FREE(record);
    record = next;
  }
  *head = nullptr;
}

// The release of records that versions of a cursor may share: every block is noted once,
// however many versions reach it, and all are freed together at the end.
class RecordRelease {
 public:
  RecordRelease() = default;
  RecordRelease(const RecordRelease&) = delete;
  RecordRelease& operator=(const RecordRelease&) = delete;
  ~RecordRelease() {
    for (void* block : order_) MEM_FREE(block);
  }

  // False for null and for a block noted before.
  bool Add(const void* block) {
    if (block == nullptr || !seen_.insert(block).second) return false;
    order_.push_back(const_cast<void*>(block));
    return true;
  }
  // Every record of a list, and what each owns (own(record)); a record noted before ends
  // the walk, since the rest of its list was walked with it.
  template <typename Record, typename Own>
  void AddList(Record* first, Own own) {
    for (Record* r = first; r != nullptr && Add(r); r = r->next) own(r);
  }
  template <typename Record>
  void AddList(Record* first) {
    AddList(first, [](Record*) {});
  }

 private:
  std::unordered_set<const void*> seen_;
  std::vector<void*> order_;
};
