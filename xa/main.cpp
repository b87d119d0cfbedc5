// sv_xa: puts, gets, removes and names an agent instance's configuration for the
// configuration tooling.
#include "host_locale.h"
#include "xa.h"
#include "xa_stdio.h"

int main(int argc, char** argv) {
  jlocal::take_host_locale();
  xa::record_std_descriptors();
  return xa::xa_main(argc, argv);
}
