// The registration list: a process-wide record of the first term of every term memory, kept
// while the memory lives.
#include <new>

#include "jmbsqlz.h"

namespace {

struct Registration {
  Registration* next;
  const void* pointer;
  int32_t sort;  // 1 without size, 2 with size
  int32_t size;
};

struct RegistrationList {
  Registration* first = nullptr;
  Registration* current = nullptr;
  Registration* last = nullptr;
};

RegistrationList* registrations() {
  // Made at program start and never ended: a memory may be made or freed during exit.
  static RegistrationList* list = new (std::nothrow) RegistrationList;
  return list;
}
[[maybe_unused]] const bool g_made_at_start = registrations() != nullptr;

}  // namespace

int register_memory(const void* pointer, int64_t size) {
  RegistrationList* list = registrations();
  if (list == nullptr || pointer == nullptr) return 1;
  for (Registration* node = list->first; node != nullptr; node = node->next)
    if (node->pointer == pointer) return 2;
  auto* node = new (std::nothrow)
      Registration{nullptr, pointer, size < 0 ? 1 : 2, size < 0 ? 0 : static_cast<int32_t>(size)};
  if (node == nullptr) return 1;
  if (list->last != nullptr) {
    list->last->next = node;
  } else {
    list->first = node;
  }
  list->last = node;
  list->current = node;
  return 0;
}

int unregister_memory(const void* pointer) {
  RegistrationList* list = registrations();
  if (list == nullptr || pointer == nullptr) return 1;
  Registration* before = nullptr;
  for (Registration* node = list->first; node != nullptr; before = node, node = node->next) {
    if (node->pointer != pointer) continue;
    (before != nullptr ? before->next : list->first) = node->next;
    if (list->last == node) list->last = before;
    list->current = list->last;
    delete node;
    return 0;
  }
  return 1;
}
