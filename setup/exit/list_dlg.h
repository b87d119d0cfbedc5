// The server list dialog: the configured instances of one database type beside the
// discovered servers that are not configured yet; moving, describing and editing servers
// changes the working list and the server list at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialog.h"
#include "jmbdisc.h"
#include "jmbixdcl.h"

namespace jsvsetx {

class CPropDlg;

class CListDlg : public CDialog {
 public:
  explicit CListDlg(CDialog* parent);

  void SetType(int type) { m_type = type; }
  void SetServerList(DbServerList* servers) { m_servers = servers; }
  void SetConfigList(DbConfigList* configs) { m_configs = configs; }

  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& dx) override;
  void OnEdit();
  void OnAdd();
  void OnRemove();
  void OnNew();
  void OnAvailableSetFocus();
  void OnMonitoredSetFocus();

 protected:
  std::span<const MessageEntry> GetMessageMap() const override;

 private:
  bool has_servers() const { return m_servers->GetServerCount(m_type) > 0; }
  bool has_configs() const { return m_configs->GetConfigCount(m_type) > 0; }
  int properties_template() const { return m_type == DB_TYPE_ORACLE ? IDD_ORACLE : IDD_SERVER; }
  void fill(CPropDlg& dlg, const DbConfig& config) const;
  void copy_back(const CPropDlg& dlg, DbConfig& config) const;
  // Tells a properties dialog what it checks on OK: the name against the instances configured
  // before and against every instance of the list but `own` (the one edited or added), and the
  // lines of the files of the configuration that `result` makes of it.
  void equip(CPropDlg& dlg, const DbConfig* own,
             std::function<DbConfig(const CPropDlg&)> result) const;
  // Places the configuration's entry again under its name (after a name change) and keeps it
  // the current entry.
  void relabel(int index, DbConfig* config);

  int m_type = 0;
  DbServerList* m_servers = nullptr;
  DbConfigList* m_configs = nullptr;
  std::string m_available_text;
  // The instances configured before the run, by name.
  std::vector<std::string> m_existing_names;
  // Server records shown in the available list that a full server list could not keep.
  std::vector<std::unique_ptr<DbServer>> m_unkept;
};

}  // namespace jsvsetx
