// The agent that whole-process measurements of jafq ask: the framework answering on
// JAF_SOCKET with the sample benchmarks' tables, until SIGTERM or SIGINT.
#include "jaf_sample_table.h"

int main(int argc, char** argv) {
  jaf_sample_table::rows();  // made before the first request, not during it
  EVX_RegisterAgentLoader(jaf_sample_table::loader);
  int rc = jafmain(argc, argv);
  EVX_Shutdown(0);
  return rc;
}
