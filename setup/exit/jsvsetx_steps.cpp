// The steps of the installation exit: the dialog's show, the copy of the
// agent ini's local settings, and the reconciliation of the instances after OK.
#include <stdlib.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "dialog_host.h"
#include "instance_types.h"
#include "jsvsetx.h"
#include "list_dlg.h"

namespace jsvsetx {

int ShowListDialog(int type, DbServerList* servers, DbConfigList* configs) {
  int error = 0;
  std::unique_ptr<DialogHost> host = open_dialog_host(&error);
  if (!host) {
    printf("Unable to display dialog: RC=%d\n", error);
    fflush(stdout);
    return 1;
  }
  ScopedHost scope(host.get());
  CListDlg dlg(nullptr);
  dlg.SetType(type);
  dlg.SetServerList(servers);
  dlg.SetConfigList(configs);
  return dlg.DoModal() == IDOK ? 0 : 1;
}

void copy_local_settings_to_tset(const char* agent_ini) {
  // The list's copy rule with its messages going nowhere: no log is open and echo is off.
  DbConfigList quiet;
  quiet.SetConsoleEcho(0);
  quiet.CopyLocalSettings(agent_ini, "jmbtset.ini");
}

void reconcile_configs(int type, DbConfigList* reference, DbConfigList* working) {
  for (int r = 0; r < reference->GetConfigCount(type); ++r) {
    DbConfig* before = reference->GetConfigAt(r, type);
    bool found = false;
    for (int w = 0; w < working->GetConfigCount(type); ++w) {
      DbConfig* now = working->GetConfigAt(w, type);
      if (!same_name(before->GetServerName(), now->GetServerName())) continue;
      found = true;
      if (now->GetConfigState() == CONFIG_NEW) {
        now->SetConfigState(CONFIG_MODIFIED);
        now->SetServiceNumber(before->GetServiceNumber());
        before->SetConfigState(CONFIG_MODIFIED);
      } else if (now->GetConfigState() == CONFIG_MODIFIED) {
        before->SetConfigState(CONFIG_MODIFIED);
      }
    }
    if (!found) before->SetConfigState(CONFIG_DELETED);
  }
}

int remove_deselected_instances(int type, DbConfigList* reference, DbServerList* servers) {
  int count = reference->GetConfigCount(type);
  for (int r = 0; r < count; ++r) {
    DbConfig* before = reference->GetConfigAt(r, type);
    std::string name = before->GetServerName();
    if (before->GetConfigState() == CONFIG_DELETED)
      delete_instance_files(*servers, type, reference->GetEtcPath(PATH_EFFECTIVE).c_str(),
                            name.c_str());
    if (before->GetConfigState() == CONFIG_MODIFIED ||
        before->GetConfigState() == CONFIG_DELETED)
      delete_instance_key(*servers, type, name.c_str(), before->GetServiceNumber());
  }
  return count;
}

}  // namespace jsvsetx

