// The installation exit: its export JmbSetUp, which discovers the database servers of one
// type, shows the server list dialog and brings the instance files in line with the choice,
// and the steps it is made of.
#pragma once

#include "jmbdisc.h"
#include "jmbixdcl.h"

namespace jsvsetx {
// JmbSetUp's result when it finished but could not write every file it had to.
constexpr int kFilesNotWritten = 3;
}  // namespace jsvsetx

extern "C" {
// probe non-zero: nothing done, 0. Otherwise 0 done, 1 parameter text incomplete, product not
// supported, or dialog cancelled or not shown, 2 the configuration log cannot be opened,
// kFilesNotWritten (3) done but the files of an instance added or changed, or the include file,
// could not be written (the configuration log names them; an instance keeps its older files).
// `params`: "<log file> <product> <version> <description>".
int JmbSetUp(int probe, const char* agent_ini, void* unused, char* params);
}

namespace jsvsetx {

// The server list dialog over the two lists: 0 OK, 1 Cancel or not shown.
int ShowListDialog(int type, DbServerList* servers, DbConfigList* configs);
void copy_local_settings_to_tset(const char* agent_ini);
void reconcile_configs(int type, DbConfigList* reference, DbConfigList* working);
int remove_deselected_instances(int type, DbConfigList* reference, DbServerList* servers);

}  // namespace jsvsetx
