// The agent that whole-process measurements of jafq ask: the framework answering on
// JAF_SOCKET with the sample benchmarks' tables, until SIGTERM or SIGINT.
#include <cstdio>
#include <cstring>

#include "jaf_sample_table.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-h") != 0 && strcmp(argv[i], "--help") != 0) continue;
    printf("usage: JAF_SOCKET=PATH jaf_sample_agent: serves the sample benchmark's tables until "
           "SIGTERM or SIGINT (docs/agent.md)\n");
    return 0;
  }
  jaf_sample_table::rows();  // made before the first request, not during it
  EVX_RegisterAgentLoader(jaf_sample_table::loader);
  int rc = jafmain(argc, argv);
  EVX_Shutdown(0);
  return rc;
}
