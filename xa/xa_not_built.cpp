// The put, get and removal operations are not in this build: each says so and ends with 6.
#include "xa.h"
#include "xa_report.h"

namespace xa {

namespace {

int not_built(TRC1_Record* rec, int line, const char* what) {
  report(rec, line, Prefix::plain, "The %s operation is not built yet", what);
  return 6;
}

}  // namespace

int doConfigPut(const char*) {
  XA_FUNCTION("doConfigPut");
  return not_built(&xa_trace_rec, __LINE__, "put (-p)");
}

int doConfigGet(const char*) {
  XA_FUNCTION("doConfigGet");
  return not_built(&xa_trace_rec, __LINE__, "get (-g)");
}

int doRemoveInstance(const char*) {
  XA_FUNCTION("doRemoveInstance");
  return not_built(&xa_trace_rec, __LINE__, "remove (-r)");
}

}  // namespace xa
