// The library's two exports, with C linkage: the host binds them by name.
#include <cstdint>
#include <cstdio>

#include "jmbutil.h"
#include "sqlreq.h"

extern "C" {

__attribute__((visibility("default"))) int setDebugLevels(uint16_t* levels) {
  if (levels != nullptr) {
    for (int i = 0; i < DEBUG_LEVEL_COUNT; ++i) debug_levels[i] = levels[i];
  }
  return 0;
}

__attribute__((visibility("default"))) int execSqlRequest(char* parms, const char* out_file,
                                                          FILE* message_file) {
  return sqlreq::exec_request(parms, out_file, message_file);
}

}  // extern "C"
