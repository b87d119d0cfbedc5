// The delivered control files loaded as the start-up loads them.
#include "production_files.h"

#include <set>

// First: the ODBC headers that distrib.h brings define BOOL, which the Win32 types then meet.
#include "jmbcoll.h"

#include "coll_edit.h"
#include "coll_seams.h"
#include "curs.h"
#include "dict_ctl.h"
#include "distrib.h"
#include "jmbstr.h"

ProductionFiles::ProductionFiles(const std::string& dir) {
  env_vars.home = str_dup(dir.c_str());
  env_vars.ctl_home = str_dup(dir.c_str());
  env_vars.version = str_dup("JSV");
  env_vars.serverid = nullptr;
  product_code(0);
  coll_detail::set_stop_throws(true);
  coll_detail::reset_stop();
}

ProductionFiles::~ProductionFiles() {
  del_cur();
  free_dict_entries();
  free_processes();
  coll_detail::reset_stop();
  coll_detail::set_stop_throws(false);
}

int ProductionFiles::Load() {
  if (int failed = parse_process_ctl()) return failed;
  if (int failed = parse_dict_ctl()) return failed;
  try {
    return load_collection();
  } catch (const coll_detail::StopThrown& stopped) {
    return stopped.code;
  }
}

std::map<std::string, std::string> sent_sql_texts() {
  ProductionFiles files;
  std::map<std::string, std::string> texts;
  if (files.Load() != 0) return texts;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    // Every version's text, the first under the cursor's name, the others numbered after it.
    std::set<std::string> seen;
    for_each_version(c, [&](curs* v) {
      bool sends = v->virtual_ == 0 && v->no_sql == 0 && v->fetch_exit == nullptr &&
                   v->s_ptr != nullptr && v->cur_name[0] != '%';
      if (!sends || !seen.insert(v->s_ptr->text).second) return;
      std::string key = seen.size() == 1 ? c->cur_name
                                          : std::string(c->cur_name) + "#" + std::to_string(seen.size());
      texts[key] = v->s_ptr->text;
    });
  }
  return texts;
}
