// The server properties dialog: labels and lists from the localised texts, the two plain
// check boxes, and OK with its defaults and the password's encryption.
#include "prop_dlg.h"

#include <stdlib.h>

#include <cstring>

#include "dialog_texts.h"
#include "instance_types.h"
#include "jmbencry.h"

namespace jsvsetx {

namespace {

constexpr char kDefaultLogin[] = "ostrel";
constexpr char kShippedPassword[] = "vexilmur";

// The labels in the order they are asked for; 0 is the caption.
struct Label {
  const char* key;
  int id;
};
constexpr int kCaption = 0;
constexpr Label kLabels[] = {
    {"db_server_properties", kCaption}, {"db_server_name", 1017},
    {"db_server_grpbox", 1026},         {"db_server_login", 1018},
    {"db_server_password", 1019},       {"db_winauth_enable", 1020},
    {"db_lldbconn", 1021},              {"db_version", 1022},
    {"db_instance_hmdirectory", 1023},  {"db_instance_errlogfile", 1024},
    {"db_setting_grpbox", 1025},        {"db_ok_btn", IDOK},
    {"db_cancel_btn", IDCANCEL},        {"db_extended_paramter", 1027},
    {"db_database_grpbox", 1028},       {"db_include_parameter", 1029},
    {"db_tbld_csett_grpbox", 1030},     {"db_tbld_daily_local", 1031},
    {"db_tbld_weekly_local", 1033},     {"db_tbld_monthly_local", 1039},
    {"db_tbld_coll_stime_local", 1032},
};

constexpr const char* kWeekdays[] = {"Not Enabled", "Sunday",   "Monday", "Tuesday",
                                     "Wednesday",   "Thursday", "Friday", "Saturday"};

std::string text_or(const std::string& key, const std::string& fallback) {
  std::string text = LoadDialogTexts(key);
  return text.empty() ? fallback : text;
}

}  // namespace

std::string default_password() {
  const char* setting = getenv("JSV_DEFAULT_PASSWORD");
  return setting ? setting : kShippedPassword;
}

CPropDlg::CPropDlg(CDialog* parent, int template_id)
    : CDialog(template_id, parent), m_template_id(template_id), m_start_time(time(nullptr)) {}

std::span<const CDialog::MessageEntry> CPropDlg::GetMessageMap() const {
  static const MessageEntry kMap[] = {
      {1015, Notify::Clicked, static_cast<void (CDialog::*)()>(&CPropDlg::OnWinAuthClicked)},
      {1016, Notify::Clicked, static_cast<void (CDialog::*)()>(&CPropDlg::OnLongLivedClicked)},
  };
  return kMap;
}

void CPropDlg::DoDataExchange(DataExchange& dx) {
  DDX_Text(dx, 1013, m_extended_parms);
  DDX_Text(dx, 1012, m_tns_admin);
  DDX_Text(dx, 1009, m_errorlog);
  DDX_Text(dx, 1008, m_home_dir);
  DDX_Text(dx, 1005, m_login);
  DDX_Text(dx, 1006, m_password);
  DDX_Text(dx, 1004, m_server_name);
  DDX_Text(dx, 1007, m_version);
  DDX_Check(dx, 1015, m_win_auth);
  DDX_Check(dx, 1016, m_long_lived);
  DDX_Text(dx, 1014, m_include_dbnames);
  DDX_CBIndex(dx, 1040, m_daily);
  DDX_CBIndex(dx, 1042, m_weekly);
  DDX_CBIndex(dx, 1041, m_monthly);
  DDX_DateTime(dx, 1037, m_start_time);
}

bool CPropDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  for (const Label& label : kLabels) {
    std::string text = LoadDialogTexts(label.key);
    if (text.empty()) continue;
    if (label.id == kCaption)
      SetWindowText(text);
    else
      SetDlgItemText(label.id, text);
  }
  if (GetDlgItem(1040)) {
    for (int i = 0; i < 32; ++i)
      AddString(1040, text_or("db_tbld_daily_" + std::to_string(i),
                              i == 0 ? "Not Enabled" : std::to_string(i)));
    SetCurSel(1040, m_daily);
  }
  if (GetDlgItem(1042)) {
    for (int i = 0; i < 8; ++i)
      AddString(1042, text_or("db_tbld_weekly_" + std::to_string(i), kWeekdays[i]));
    SetCurSel(1042, m_weekly);
  }
  if (GetDlgItem(1041)) {
    AddString(1041, text_or("db_tbld_monthly_0", "Not Enabled"));
    for (int i = 1; i <= 31; ++i) AddString(1041, std::to_string(i));
    SetCurSel(1041, m_monthly);
  }
  if (!m_unread_password.empty()) {
    const char* dir = getenv("KEYFILE_DIR");
    MessageBox("The stored password of '" + printable(m_server_name) +
               "' cannot be read with the key file in KEYFILE_DIR (" + (dir ? dir : "not set") +
               "): it is kept unless another is typed");
  }
  return true;
}

void CPropDlg::OnWinAuthClicked() {
  m_win_auth = !m_win_auth;
  SetCheck(1015, m_win_auth);
}

void CPropDlg::OnLongLivedClicked() {
  m_long_lived = !m_long_lived;
  SetCheck(1016, m_long_lived);
}

void CPropDlg::OnOK() {
  UpdateData(true);
  // The name becomes the instance's files, key and the installer tool's word: one that the
  // writers or the tool would refuse is refused here, while the user can still mend it.
  NameUse use = NameUse::kNew;
  for (const std::string& name : m_existing_names)
    if (same_name(name, m_server_name)) use = NameUse::kWritten;
  if (std::string problem = instance_name_problem(m_server_name, use); !problem.empty()) {
    MessageBox("Invalid server name '" + printable(m_server_name) + "': it " + problem);
    return;
  }
  if (m_login.empty()) {
    if (!m_win_auth) MessageBox("No Login ID entered, using default login ID");
    m_login = kDefaultLogin;
    UpdateData(false);
  }
  // Nothing typed over a stored password that cannot be read: it stays as stored.
  const bool keep_stored = m_password.empty() && !m_unread_password.empty();
  if (m_password.empty() && !keep_stored) {
    if (!m_win_auth) MessageBox("No Password entered, using default password");
    m_password = default_password();
  }
  std::string typed = std::move(m_password);
  if (keep_stored) {
    m_password = m_unread_password;
  } else if (char* encrypted = encrypt_password(typed.c_str())) {
    m_password = encrypted;
    CPH_Free(encrypted);
  } else {
    m_password = std::move(typed);
    // An empty stored password would only show up when the collector fails to log in; the
    // user can still mend the key file, or cancel.
    if (m_password.size() > MAX_DECRYPTED_PASSWORD) {
      MessageBox("The password is too long: at most 149 characters can be stored");
    } else {
      const char* dir = getenv("KEYFILE_DIR");
      MessageBox(std::string("The password cannot be encrypted: no usable key file in "
                             "KEYFILE_DIR (") +
                 (dir ? dir : "not set") + "); create one with jmbkey create");
    }
    return;
  }
  if (m_check) {
    if (std::string problem = m_check(*this); !problem.empty()) {
      m_password = std::move(typed);
      MessageBox(problem);
      return;
    }
  }
  UpdateData(false);
  CDialog::OnOK();
}

}  // namespace jsvsetx
