// The server list dialog's handlers and enabling rules.
#include "list_dlg.h"

#include <cstring>

#include "computer_name.h"
#include "dialog_texts.h"
#include "instance_types.h"
#include "jmbencry.h"
#include "prop_dlg.h"

namespace jsvsetx {

namespace {

constexpr int kMonitored = 1000;
constexpr int kAvailable = 1005;
constexpr int kAddButton = 1001;
constexpr int kRemoveButton = 1003;
constexpr int kNewButton = 1002;
constexpr int kEditButton = 1006;

struct Label {
  const char* key;
  int id;
};
constexpr int kCaption = 0;
constexpr Label kLabels[] = {
    {"db_instance_listmsg_desc", 1017}, {"db_configure_panel_dlg", kCaption},
    {"db_moniter_instance_name", 1015}, {"db_available_server_name", 1016},
    {"db_add_config_btn", kAddButton},  {"db_remove_config_btn", kRemoveButton},
    {"db_new_btn", kNewButton},         {"db_edit_btn", kEditButton},
    {"db_ok_btn", IDOK},                {"db_cancel_btn", IDCANCEL},
    {"db_verify_btn", 1007},
};

std::string computer_name() {
  char name[256] = "";
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) == ERROR_SUCCESS ? name : "";
}

std::unique_ptr<DbServer> server_of_type(int type) {
  switch (type) {
    case DB_TYPE_ORACLE: return std::make_unique<DbServerOra>("");
    case DB_TYPE_SYBASE: return std::make_unique<DbServerSyb>();
    case DB_TYPE_MSSQL: return std::make_unique<DbServerSql>();
    default: return std::make_unique<DbServerIfx>();
  }
}

// The clock of a start time.
void clock_of(time_t when, int& hour, int& minute) {
  struct tm parts {};
  localtime_r(&when, &parts);
  hour = parts.tm_hour;
  minute = parts.tm_min;
}

}  // namespace

CListDlg::CListDlg(CDialog* parent) : CDialog(IDD_LIST, parent) {}

std::span<const CDialog::MessageEntry> CListDlg::GetMessageMap() const {
  using H = void (CDialog::*)();
  static const MessageEntry kMap[] = {
      {kEditButton, Notify::Clicked, static_cast<H>(&CListDlg::OnEdit)},
      {kAddButton, Notify::Clicked, static_cast<H>(&CListDlg::OnAdd)},
      {kRemoveButton, Notify::Clicked, static_cast<H>(&CListDlg::OnRemove)},
      {kNewButton, Notify::Clicked, static_cast<H>(&CListDlg::OnNew)},
      {kMonitored, Notify::DoubleClicked, static_cast<H>(&CListDlg::OnEdit)},
      {kAvailable, Notify::DoubleClicked, static_cast<H>(&CListDlg::OnAdd)},
      {kAvailable, Notify::SetFocus, static_cast<H>(&CListDlg::OnAvailableSetFocus)},
      {kMonitored, Notify::SetFocus, static_cast<H>(&CListDlg::OnMonitoredSetFocus)},
  };
  return kMap;
}

void CListDlg::DoDataExchange(DataExchange& dx) { DDX_LBString(dx, kAvailable, m_available_text); }

bool CListDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  for (int i = 0; i < m_configs->GetConfigCount(m_type); ++i) {
    DbConfig* config = m_configs->GetConfigAt(i, m_type);
    AddString(kMonitored, config->GetServerName(), config);
    m_existing_names.push_back(config->GetServerName());
  }
  EnableWindow(kRemoveButton, has_servers() && has_configs());
  for (int i = 0; i < m_servers->GetServerCount(m_type); ++i) {
    DbServer* server = m_servers->GetServerAt(i, m_type);
    if (!m_configs->IsConfigured(server->GetServerName().c_str(), m_type))
      AddString(kAvailable, server->GetServerName(), server);
  }
  for (const Label& label : kLabels) {
    std::string text = LoadDialogTexts(label.key);
    if (text.empty()) continue;
    if (label.id == kCaption)
      SetWindowText(text);
    else
      SetDlgItemText(label.id, text);
  }
  return true;
}

void CListDlg::fill(CPropDlg& dlg, const DbConfig& config) const {
  dlg.m_server_name = config.GetServerName();
  dlg.m_errorlog = config.GetErrorlogName();
  dlg.m_home_dir = config.GetHomeDir();
  dlg.m_version = config.GetServerVersion();
  dlg.m_login = config.GetLogin();
  dlg.m_password = config.GetPassword();
  if (m_type == DB_TYPE_ORACLE) dlg.m_tns_admin = config.GetTnsAdmin();
  dlg.m_extended_parms = config.GetExtendedParms();
  dlg.m_include_dbnames = config.GetIncludeDbnames();
}

void CListDlg::equip(CPropDlg& dlg, const DbConfig* own,
                     std::function<DbConfig(const CPropDlg&)> result) const {
  dlg.m_existing_names = m_existing_names;
  // The writers would refuse a line too long for the files after the dialog, and the user's
  // values would be lost: the dialog refuses them while they can still be changed. So with a
  // name that another instance of the list has: both would be written to one set of files and
  // one key, and one of them lost.
  dlg.m_check = [this, own, result](const CPropDlg& values) -> std::string {
    DbConfig config = result(values);
    for (int i = 0; i < m_configs->GetConfigCount(m_type); ++i) {
      const DbConfig* other = m_configs->GetConfigAt(i, m_type);
      if (other != own && same_name(other->GetServerName(), config.GetServerName()))
        return "Server name '" + printable(config.GetServerName()) +
               "' is already in the list of servers to monitor";
    }
    std::string line = m_configs->LongLineOf(m_type, config);
    if (line.empty()) return "";
    return "The line '" + line + "...' of the files of '" + printable(config.GetServerName()) +
           "' would be longer than " + std::to_string(CONFIG_LINE_WIDTH) + " characters";
  };
}

void CListDlg::copy_back(const CPropDlg& dlg, DbConfig& config) const {
  config.SetServerName(dlg.m_server_name.c_str());
  config.SetErrorlogName(dlg.m_errorlog.c_str());
  config.SetHomeDir(dlg.m_home_dir.c_str());
  config.SetServerVersion(dlg.m_version.c_str());
  config.SetLogin(dlg.m_login.c_str());
  config.SetPassword(dlg.m_password.c_str());
  config.SetWinAuthentication(dlg.m_win_auth ? "true" : "false");
  config.SetLongLiveConnect(dlg.m_long_lived ? "true" : "false");
  if (m_type == DB_TYPE_ORACLE) config.SetTnsAdmin(dlg.m_tns_admin.c_str());
  config.SetExtendedParms(dlg.m_extended_parms.c_str());
  config.SetIncludeDbnames(dlg.m_include_dbnames.c_str());
  config.SetTbldDailyFrequency(dlg.m_daily);
  config.SetTbldWeeklyFrequency(dlg.m_weekly);
  config.SetTbldMonthlyFrequency(dlg.m_monthly);
  int hour = 0, minute = 0;
  clock_of(dlg.m_start_time, hour, minute);
  config.SetTbldCtimeHrs(hour);
  config.SetTbldCtimeMins(minute);
}

void CListDlg::relabel(int index, DbConfig* config) {
  DeleteString(kMonitored, index);
  SetCurSel(kMonitored, AddString(kMonitored, config->GetServerName(), config));
}

void CListDlg::OnAdd() {
  int index = GetCurSel(kAvailable);
  if (index < 0) return;
  DbServer* server = static_cast<DbServer*>(GetItemData(kAvailable, index));
  if (m_configs->FindConfigForServer(server, m_type)) return;
  auto made = std::make_unique<DbConfig>();
  made->AssignFromServer(*server);
  DbConfig* config = made.get();
  if (m_configs->AddConfig(std::move(made), m_type) < 0) return;
  int entry = AddString(kMonitored, config->GetServerName(), config);
  auto added = [&](const CPropDlg& values) {
    DbConfig result = *config;
    copy_back(values, result);
    result.SetClusterServer(server->GetClusterServer().c_str());
    result.SetConfigState(CONFIG_NEW);
    return result;
  };
  CPropDlg dlg(this, properties_template());
  equip(dlg, config, added);
  fill(dlg, *config);
  if (dlg.DoModal() == IDOK) {
    *config = added(dlg);
    DeleteString(kAvailable, GetCurSel(kAvailable));
    relabel(entry, config);
  } else {
    m_configs->Delete_Config(config, m_type);
    DeleteString(kMonitored, entry);
    EnableWindow(kRemoveButton, false);
    EnableWindow(kEditButton, false);
    EnableWindow(kAddButton, true);
  }
  RestoreFocus();
}

void CListDlg::OnRemove() {
  int index = GetCurSel(kMonitored);
  if (index < 0) return;
  DbConfig* config = static_cast<DbConfig*>(GetItemData(kMonitored, index));
  std::string name = config->GetServerName();
  if (DbServer* known = m_servers->FindServerByName(m_type, name.c_str())) {
    AddString(kAvailable, known->GetServerName(), known);
  } else {
    std::unique_ptr<DbServer> made = server_of_type(m_type);
    made->SetHomeDir(config->GetHomeDir().c_str());
    made->SetServerName(name.c_str());
    made->SetServerVersion(config->GetServerVersion().c_str());
    made->SetErrorlogName(config->GetErrorlogName().c_str());
    made->SetDbType(m_type);
    DbServer* shown = made.get();
    // A full server list refuses the record; the dialog keeps it so that its entry stays valid.
    if (m_servers->GetServerCount(m_type) < MAX_SERVERS_PER_TYPE)
      m_servers->AddServer(std::move(made), m_type);
    else
      m_unkept.push_back(std::move(made));
    AddString(kAvailable, shown->GetServerName(), shown);
  }
  m_configs->Delete_Config(config, m_type);
  DeleteString(kMonitored, index);
}

void CListDlg::OnNew() {
  auto described = [this](const CPropDlg& values) {
    DbConfig result;
    DbServer* server = m_servers->FindServerByName(m_type, values.m_server_name.c_str());
    copy_back(values, result);
    result.SetTcpPort(server ? server->GetTcpPort() : "");
    result.SetClusterServer(computer_name().c_str());
    result.SetConfigState(CONFIG_NEW);
    return result;
  };
  CPropDlg dlg(this, properties_template());
  equip(dlg, nullptr, described);
  dlg.m_server_name = "New_Server";
  if (dlg.DoModal() != IDOK) return;
  auto made = std::make_unique<DbConfig>(described(dlg));
  DbConfig* config = made.get();
  if (m_configs->AddConfig(std::move(made), m_type) < 0) return;
  AddString(kMonitored, dlg.m_server_name, config);
}

void CListDlg::OnEdit() {
  int index = GetCurSel(kMonitored);
  if (index < 0) return;
  DbConfig* config = static_cast<DbConfig*>(GetItemData(kMonitored, index));
  DbServer* server = m_servers->FindServerByName(m_type, config->GetServerName().c_str());
  if (server) config->SetTcpPort(server->GetTcpPort());
  auto edited = [&](const CPropDlg& values) {
    DbConfig result = *config;
    copy_back(values, result);
    result.SetConfigState(result.GetServiceNumber() >= 0 ? CONFIG_MODIFIED : CONFIG_NEW);
    return result;
  };
  CPropDlg dlg(this, properties_template());
  equip(dlg, config, edited);
  fill(dlg, *config);
  if (server) {
    dlg.m_version = server->GetServerVersion();
    dlg.m_home_dir = server->GetHomeDir();
  }
  dlg.m_win_auth = config->GetWinAuthentication() == "true";
  dlg.m_long_lived = config->GetLongLiveConnect() == "true";
  dlg.m_daily = config->GetTbldDailyFrequency();
  dlg.m_weekly = config->GetTbldWeeklyFrequency();
  dlg.m_monthly = config->GetTbldMonthlyFrequency();
  dlg.m_start_time =
      time_with_clock(time(nullptr), config->GetTbldCtimeHrs(), config->GetTbldCtimeMins());
  std::string stored = config->GetPassword();
  const bool marked = stored.find(ENCRYPTED_PASSWORD_MARKER) != std::string::npos;
  const char* clear = marked ? decrypt_password(stored.c_str())
                             : unscramble_password(stored.c_str(), config->GetLogin().c_str(),
                                                   config->GetServerName().c_str(), nullptr);
  dlg.m_password = clear ? clear : "";
  // One that fails to decrypt (a key file made anew or restored from another backup), not one
  // that holds no password by design ("NONE").
  if (!clear && !stored.empty() && (marked || password_error())) dlg.m_unread_password = stored;
  clear_password_buffers();
  if (dlg.DoModal() == IDOK) {
    *config = edited(dlg);
    relabel(index, config);
  }
  RestoreFocus();
}

void CListDlg::OnAvailableSetFocus() {
  EnableWindow(kRemoveButton, false);
  EnableWindow(kEditButton, false);
  if (has_servers()) EnableWindow(kAddButton, true);
}

void CListDlg::OnMonitoredSetFocus() {
  EnableWindow(kAddButton, false);
  if (has_configs()) {
    EnableWindow(kRemoveButton, true);
    EnableWindow(kEditButton, true);
  }
}

}  // namespace jsvsetx
