// Finding the object of a counter key in a fresh data block, with the messages every getter
// and command gives when it cannot; each caller chooses the results those failures set.
#include <cstring>
#include <mutex>
#include <set>

#include "ntreg_internal.h"

namespace ntreg {

bool indexes_ready(const char* level) {
  if (ntreg_init_indexes() == 0) return true;
  NTREG_LOG(level, "jgs0001", "Unable to set counter indexes");
  return false;
}

int locate_object(const char16_t* key, const LocateResults& results, Located* out) {
  std::string k = u8(key);
  *out = Located{};
  tdsTitle2NameEntry* entry = find_title_key(key);
  if (entry == nullptr || entry->dwObjectIndex == 0) {
    if (results.once) {
      report_missing_counter("Unknown perfomance counter %s", k);
    } else {
      NTREG_LOG("wl", kValueId, "Unknown perfomance counter %s", k.c_str());
    }
    return results.unknown;
  }
  PerfBlockRef block = ntreg_query_block(entry->dwObjectIndex);
  if (!block || block.head.NumObjectTypes == 0) {
    NTREG_LOG("wl", kValueId, "This object (%s) has no counter data", k.c_str());
    return results.no_data;
  }
  PerfObjectRef object = FindObject(entry->dwObjectIndex, block);
  if (!object) {
    NTREG_LOG("wl", kValueId, "Object (%s) Was not found [%d]", k.c_str(),
              static_cast<int>(entry->dwObjectIndex));
    return results.not_found;
  }
  *out = Located{entry, block, object};
  return 0;
}

int require_instances(const char16_t* key, const PerfObjectRef& object, int not_instances,
                      int none) {
  if (object.head.NumInstances == PERF_NO_INSTANCES) {
    NTREG_LOG("wl", kValueId, "This is not a counter (%s) that has instances", u8(key).c_str());
    return not_instances;
  }
  if (object.head.NumInstances <= 0) {
    NTREG_LOG("wl", kValueId, "This counter (%s) has no instances", u8(key).c_str());
    return none;
  }
  return 0;
}

void report_missing_counter(const char* text, const std::string& key) {
  static std::mutex lock;
  static std::set<std::string> reported;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!reported.insert(key).second) return;
  }
  NTREG_LOG("wl", kValueId, text, key.c_str());
}

char* text_copy(std::string_view text) {
  auto* out = static_cast<char*>(mem_alloc(text.size() + 1, __FILE__, __LINE__, "text_copy"));
  if (out == nullptr) return nullptr;
  if (!text.empty()) memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

char* utf8_copy(std::u16string_view text) { return text_copy(u8(text)); }

}  // namespace ntreg
