// The SQL texts of the delivered control files' cursors.
#include "sent_texts.h"

// First: the ODBC headers that distrib.h brings define BOOL, which the Win32 types then meet.
#include "jmbcoll.h"

#include "coll_edit.h"
#include "coll_seams.h"
#include "curs.h"
#include "dict_ctl.h"
#include "distrib.h"
#include "jmbstr.h"
#include "unit_support.h"

std::map<std::string, std::string> sent_sql_texts() {
  coll_test::SettingsGuard guard;
  env_vars.home = str_dup(JMB_CTL_SOURCE);
  env_vars.ctl_home = str_dup(JMB_CTL_SOURCE);
  env_vars.version = str_dup("JSV");
  env_vars.serverid = nullptr;
  product_code(0);
  coll_detail::set_stop_throws(true);
  coll_detail::reset_stop();
  bool loaded = false;
  try {
    loaded = parse_process_ctl() == 0 && parse_dict_ctl() == 0 && load_collection() == 0;
  } catch (const coll_detail::StopThrown&) {
  }
  std::map<std::string, std::string> texts;
  for (curs* c = loaded ? cursor_list : nullptr; c != nullptr; c = c->next) {
    bool sends = c->virtual_ == 0 && c->no_sql == 0 && c->fetch_exit == nullptr &&
                 c->s_ptr != nullptr && c->cur_name[0] != '%';
    if (sends) texts[c->cur_name] = c->s_ptr->text;
  }
  del_cur();
  free_dict_entries();
  free_processes();
  coll_detail::reset_stop();
  coll_detail::set_stop_throws(false);
  return texts;
}
