// The list of start-up parameters.
#include "dict_parms.h"

#include <mutex>

#include "jmbstr.h"
#include "jmbutil.h"

namespace {

dict_parms* g_first = nullptr;
dict_parms* g_last = nullptr;
// Start-up registers on one thread; the lock keeps a look-up from another (a test's, a
// signal's) from seeing a half-linked record.
std::mutex g_mutex;

}  // namespace

int add_dict_parm(const char* name, const char* value) {
  auto* parm = static_cast<dict_parms*>(MEM_ALLOC(sizeof(dict_parms)));
  if (parm == nullptr) return 0;  // logged by the allocator; the parameter is missing
  *parm = dict_parms{nullptr, name, value};
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_last != nullptr)
    g_last->next = parm;
  else
    g_first = parm;
  g_last = parm;
  return 0;
}

const char* find_dict_value(const char* name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const dict_parms* p = g_first; p != nullptr; p = p->next)
    if (str_casecmp(p->name, name) == 0) return p->value;
  return nullptr;
}

const dict_parms* first_dict_parm() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_first;
}

namespace coll_detail {
void clear_dict_parms() {
  std::lock_guard<std::mutex> lock(g_mutex);
  while (g_first != nullptr) {
    dict_parms* next = g_first->next;
    MEM_FREE(g_first);
    g_first = next;
  }
  g_last = nullptr;
}
}  // namespace coll_detail
