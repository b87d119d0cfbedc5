// The managed-system name: "instance:host:suffix", of which only the instance part counts.
#include <string>

#include "instance_types.h"
#include "xa.h"
#include "xa_report.h"
#include "xa_stdio.h"

namespace xa {

bool getInstanceName(const char* msn, JCF::String& name) {
  XA_FUNCTION("getInstanceName");
  name.clear();
  if (!msn) return false;
  std::string text = msn;
  size_t first = text.find(':');
  if (first == std::string::npos || first + 1 == text.size()) {
    XA_ERROR("Invalid MSN format: %s", msn);
    return false;
  }
  if (text.find(':', first + 1) == std::string::npos) return true;
  std::string instance = text.substr(0, first);
  if (!instance.empty() && !is_instance_name(instance)) {
    XA_ERROR("Invalid MSN format: %s", msn);
    return false;
  }
  name.assign(instance.c_str());
  return true;
}

int doGetInstance(const char* msn) {
  XA_FUNCTION("doGetInstance");
  JCF::String name;
  if (!getInstanceName(msn, name)) {
    XA_ERROR("Invalid format for MSN: %s.", msn ? msn : "");
    return 2;
  }
  write_all(std_descriptors().out, text_of(name) + "\n");
  return 0;
}

}  // namespace xa
