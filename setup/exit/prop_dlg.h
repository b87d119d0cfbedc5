// The server properties dialog: one database server's name, login and password (handed back
// encrypted), switches, version, home directory, error log, extended parameters, databases to
// include and the table-detail schedule.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "dialog.h"

namespace jsvsetx {

class CPropDlg : public CDialog {
 public:
  CPropDlg(CDialog* parent, int template_id);

  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(DataExchange& dx) override;
  void OnWinAuthClicked();
  void OnLongLivedClicked();

  int m_template_id;
  std::string m_errorlog;
  std::string m_home_dir;
  std::string m_login;
  std::string m_password;
  std::string m_server_name;
  std::string m_version;
  std::string m_tns_admin;
  std::string m_extended_parms;
  int m_win_auth = 0;
  int m_long_lived = 0;
  std::string m_include_dbnames;
  int m_daily = 0;
  int m_weekly = 0;
  int m_monthly = 0;
  time_t m_start_time;
  // The stored password, as stored, when it cannot be read: the dialog says so and OK keeps it
  // unless another is typed, where the default one would replace it and lose it.
  std::string m_unread_password;
  // The names of the instances configured before the run: one may keep its name although the
  // rule for new names refuses it, as it was made before that rule grew stricter.
  std::vector<std::string> m_existing_names;
  // What is wrong with the values for the files they would make, "" when nothing is; asked
  // by OK with the password as it is stored. None: nothing is checked.
  std::function<std::string(const CPropDlg&)> m_check;

 protected:
  std::span<const MessageEntry> GetMessageMap() const override;
};

// The password given when none is typed: JSV_DEFAULT_PASSWORD, else the shipped one.
std::string default_password();

}  // namespace jsvsetx
