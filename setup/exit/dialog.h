// The dialog frame of the installation exit: a dialog is the controls of its template with
// their states, a message map from control notifications to handlers, and data exchange
// between the controls and the dialog's members. A DialogHost shows it and feeds it events.
#pragma once

#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "dialog_templates.h"

namespace jsvsetx {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

struct ListEntry {
  std::string text;
  void* data = nullptr;
  bool selected = false;
};

// One control of a running dialog.
struct Control {
  const ControlTemplate* layout = nullptr;
  int id = -1;
  ControlKind kind = ControlKind::Static;
  unsigned style = 0;
  std::string text;
  bool enabled = true;
  bool visible = true;
  int check = 0;
  std::vector<ListEntry> entries;
  int current = -1;  // list box: the current entry; drop-down list: the selection
  time_t time = 0;   // time picker

  bool focusable() const;
  // A drop-down list's selected text, a picker's "HH:MM", else the text.
  std::string shown_text() const;
};

enum class Notify { Clicked, DoubleClicked, SetFocus };

class CDialog;

// Runs dialogs modally and shows message boxes; one per shown list dialog, nested dialogs
// included.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // Starts the dialog (Start), feeds it events until it ends; its result.
  virtual int RunModal(CDialog& dialog) = 0;
  virtual void MessageBox(CDialog& owner, const std::string& text) = 0;
};

// The host of the running list dialog, set for the length of one call.
DialogHost* active_host();
class ScopedHost {
 public:
  explicit ScopedHost(DialogHost* host);
  ~ScopedHost();
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;

 private:
  DialogHost* previous_;
};

struct DataExchange {
  CDialog& dialog;
  bool save;  // true: controls into members
};

class CDialog {
 public:
  CDialog(int template_id, CDialog* parent);
  virtual ~CDialog() = default;
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // IDOK or IDCANCEL; -1 when no host can show it.
  int DoModal();
  virtual bool OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual void DoDataExchange(DataExchange&) {}
  bool UpdateData(bool save = true);
  void EndDialog(int result);

  // What a host does: Start builds the controls, initialises and places the focus; the
  // events then arrive one at a time.
  void Start();
  void Command(int id, Notify what);
  // Moves the focus; a control that gets it sends its SetFocus notification.
  void SetFocus(int id);
  int focus() const { return focus_; }
  // The dialog takes the focus back after a dialog of its own ended: the control that had it
  // gets it again, with its notification.
  void RestoreFocus();
  bool ended() const { return ended_; }
  int result() const { return result_; }

  const DialogTemplate& layout() const { return *template_; }
  int template_id() const { return template_->id; }
  const std::string& caption() const { return caption_; }
  void SetWindowText(const std::string& text) { caption_ = text; }
  std::vector<Control>& controls() { return controls_; }
  CDialog* parent() const { return parent_; }
  Control* GetDlgItem(int id);

  // Control operations; each does nothing for a control that the template lacks.
  void EnableWindow(int id, bool on);
  void SetDlgItemText(int id, const std::string& text);
  void SetCheck(int id, int check);
  // A list's new entry, placed without regard to case in a sorted list, else at the end; its
  // index, or -1.
  int AddString(int id, const std::string& text, void* data = nullptr);
  void DeleteString(int id, int index);
  int GetCurSel(int id);
  void SetCurSel(int id, int index);
  void* GetItemData(int id, int index);
  void MessageBox(const std::string& text);

 protected:
  struct MessageEntry {
    int id;
    Notify what;
    void (CDialog::*handler)();
  };
  virtual std::span<const MessageEntry> GetMessageMap() const { return {}; }

 private:
  const DialogTemplate* template_;
  CDialog* parent_;
  std::string caption_;
  std::vector<Control> controls_;
  int focus_ = -1;
  bool ended_ = false;
  int result_ = IDCANCEL;
};

// Data exchange of one control with one member; nothing when the template lacks the control.
void DDX_Text(DataExchange& dx, int id, std::string& value);
void DDX_Check(DataExchange& dx, int id, int& value);
// A position outside the list shows no selection; no selection leaves the member as it was.
void DDX_CBIndex(DataExchange& dx, int id, int& value);
void DDX_LBString(DataExchange& dx, int id, std::string& value);
void DDX_DateTime(DataExchange& dx, int id, time_t& value);

// The time with its hour and minute changed, as mktime normalises them; -1 when mktime fails.
time_t time_with_clock(time_t base, int hour, int minute);

}  // namespace jsvsetx
