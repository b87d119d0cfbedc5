// Stand-in for the SQL request library in the runner's tests: writes what it was given into
// the output file. Built without its exports as well, to show a library that lacks them.
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifndef FAKE_SQLREQ_NO_EXPORTS
namespace {
uint16_t g_levels[10];
}

extern "C" __attribute__((visibility("default"))) int setDebugLevels(uint16_t* levels) {
  memcpy(g_levels, levels, sizeof g_levels);
  return 0;
}

// Parameters beginning with "fail" leave a partial file behind and report failure.
extern "C" __attribute__((visibility("default"))) int execSqlRequest(char* parms,
                                                                     const char* out_file,
                                                                     FILE* messages) {
  FILE* out = fopen(out_file, "w");
  if (!out) return 8;
  fprintf(out, "->parms=%s\n", parms);
  fprintf(out, "->debug=");
  for (int i = 0; i < 10; ++i) fprintf(out, i ? ",%u" : "%u", g_levels[i]);
  fprintf(out, "\n");
  fclose(out);
  fprintf(messages, "fake request library ran '%s'\n", parms);
  fflush(messages);
  return strncmp(parms, "fail", 4) == 0 ? 4 : 0;
}
#else
extern "C" __attribute__((visibility("default"))) int notTheRequestEntry() { return 0; }
#endif
