// The SQL Server version lookup.
#include "xa_version.h"

#include "xa_report.h"

namespace xa {

void getMSSQLVersion(const char*, char* version) {
  XA_FUNCTION("getMSSQLVersion");
  version[0] = '\0';
}

}  // namespace xa
