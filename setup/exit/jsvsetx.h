// The installation exit: its export JmbSetUp, which discovers the database servers of one
// type, shows the server list dialog and brings the instance files in line with the choice,
// and the steps it is made of.
#pragma once

#include <string>
#include <vector>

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
// could not be written, or the key of a renamed one carried over to its new name (the
// configuration log names them; a rename then stays undone). An instance changed whose ini file
// could not be written keeps its older ini and batch files; one whose batch file alone could
// not be written has its new ini file beside its older batch file (or none). Either keeps its
// key and services as they were, for the installer to make again from the files there are.
// `params`: "<log file> <product> <version> <description>"; the log file in double quotes
// when its path holds a blank.
int JmbSetUp(int probe, const char* agent_ini, void* unused, char* params);
}

namespace jsvsetx {

// The server list dialog over the two lists: 0 OK, 1 Cancel or not shown.
int ShowListDialog(int type, DbServerList* servers, DbConfigList* configs);
void copy_local_settings_to_tset(const char* agent_ini);
void reconcile_configs(int type, DbConfigList* reference, DbConfigList* working);
// Removes the files, key and services of every reference configuration the user dropped. An
// instance renamed in the dialog (a changed configuration of the working list of another name
// holds its service number) is left for remove_renamed_instances, and one changed for
// remove_edited_services.
int remove_deselected_instances(int type, DbConfigList* reference, DbServerList* servers,
                                DbConfigList* working);
// After generation: the services of every instance changed whose new files were written, for
// the installer to make again. Its key stays until the installer writes it anew from those
// files, so that a run stopped before that still reads the instance back. One whose files
// (named in `unwritten`) were not written keeps its services, and its key as it was but for
// the number (see carry_keys).
void remove_edited_services(int type, DbConfigList* reference, DbConfigList* working,
                            const std::vector<std::string>& unwritten);
// After generation, so that a run stopped at any later step reads every instance back under
// its name on the number its files hold (the installer writes each key anew from the files):
// an instance renamed whose files under the new name were written has its old name's key
// carried over to the new name (the services of another number that a key of the new name
// held alone, an instance of that name not read back, removed first); then one changed under
// its own name whose number moved has its key, which stays, take its files' number. A name
// whose key could not be carried is added to `unwritten`, which names those whose files were
// not written.
void carry_keys(int type, DbConfigList* reference, DbConfigList* working,
                std::vector<std::string>* unwritten);
// After generation: an instance renamed whose files under the new name (named in `unwritten`)
// were not written takes its place in the working list again as it was, and keeps its files,
// key and services.
void keep_unwritten_renames(int type, DbConfigList* reference, DbConfigList* working,
                            const std::vector<std::string>& unwritten);
// After OK, before anything else changes: undoes or finishes what a run killed part way left,
// by the instances read back before the dialog (`reference`) and the runs of the configuration
// log. A key of another name on the number of one read back goes with its files, when that
// name has the exit's files in etc (a rename stopped between carrying the key and removing the
// old name); the files of a name neither listed, read back nor keyed go when a run of the log
// made them without listing them or began to remove them (an add stopped before its include
// line); so do the services of a number that neither a key nor an instance read back holds (a
// drop stopped between the key and the services). Only names the exit gives (upper case, a
// name a new instance may take) are touched. An instance whose include line was lost keeps
// its key, files and services.
void remove_killed_run_leftovers(int type, DbConfigList* reference, DbConfigList* working,
                                 DbServerList* servers);
// Once the include file lists the new names: the older files, key and services of every
// instance renamed and written.
void remove_renamed_instances(int type, DbConfigList* reference, DbConfigList* working,
                              DbServerList* servers);

}  // namespace jsvsetx
