// The singly linked records of the collector's parsers: a zeroed record, appending at the end
// of a list and freeing a whole list. A record type has a `next` member of its own type.
#pragma once

#include <cstring>

#include "coll_startup.h"
#include "jmbutil.h"

// A zeroed record; without memory the collector ends (no_memory).
template <typename Record>
Record* new_record() {
  auto* record = static_cast<Record*>(MEM_ALLOC(sizeof(Record)));
  if (record == nullptr) no_memory();
  std::memset(static_cast<void*>(record), 0, sizeof(Record));
  return record;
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
