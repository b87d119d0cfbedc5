// Switch -r: the installer tool removes the instance's settings and services, and its ini and
// batch files go with it from the include file.
#include <string>
#include <vector>

#include "xa.h"
#include "xa_report.h"
#include "xa_runner.h"

namespace xa {

int doRemoveInstance(const char* msn) {
  XA_FUNCTION("doRemoveInstance");
  JCF::String name;
  if (!msn || !getInstanceName(msn, name)) {
    XA_ERROR("Invalid format for MSN: %s.", msn ? msn : "");
    return 2;
  }
  const std::string instance = text_of(name);
  XA_TRACE("Removing instance: %s", instance.c_str());
  std::unique_ptr<DbServerList> servers = getDbServerList();
  if (!servers) {
    XA_ERROR_BLANK("ERROR: NULL DbServerList returned");
    return 3;
  }
  std::unique_ptr<DbConfigList> list;
  DbConfig* config = nullptr;
  // Held until the include file is written again, so that a put meanwhile waits for it.
  ConfigDirLock lock;
  if (int rc = find_configuration(name, list, &config, &lock); rc != 0) return rc;
  const int type = database_type();
  list->Delete_Config(config, type);
  XA_TRACE("Removing agent instance '%s' from registry", instance.c_str());
  int rc = runJstConfg(JSTCONFG_REMOVE, name);
  XA_TRACE("Removing agent instance .ini and .bat files");
  std::vector<std::string> kept;
  if (!delete_instance_files(*servers, type, list->GetEtcPath(PATH_EFFECTIVE).c_str(),
                             instance.c_str(), &kept)) {
    // The ini file keeps the stored password: a removal that leaves it is no success.
    for (const std::string& file : kept)
      XA_ERROR("Unable to delete the instance file %s", file.c_str());
    rc = 6;
  }
  XA_TRACE("Regenerating the entire agent JxxINC.INI file");
  list->Generate_IniIncFile(type);
  return rc;
}

}  // namespace xa
