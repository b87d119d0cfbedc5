// The dialog frame: controls made from the template, focus, notifications through the
// message map, data exchange and the list operations.
#include "dialog.h"

#include <strings.h>

#include <cstdio>

namespace jsvsetx {

namespace {

DialogHost* g_host = nullptr;

bool is_list(const Control* c) {
  return c && (c->kind == ControlKind::ListBox || c->kind == ControlKind::ComboList);
}

}  // namespace

bool Control::focusable() const {
  if (!enabled || !visible) return false;
  return kind != ControlKind::Static && kind != ControlKind::GroupBox;
}

std::string Control::shown_text() const {
  if (kind == ControlKind::ComboList)
    return current >= 0 && current < static_cast<int>(entries.size()) ? entries[current].text : "";
  if (kind == ControlKind::TimePicker) {
    struct tm parts {};
    if (!localtime_r(&time, &parts)) return "";
    char text[16];
    snprintf(text, sizeof text, "%02d:%02d", parts.tm_hour, parts.tm_min);
    return text;
  }
  return text;
}

DialogHost* active_host() { return g_host; }

ScopedHost::ScopedHost(DialogHost* host) : previous_(g_host) { g_host = host; }
ScopedHost::~ScopedHost() { g_host = previous_; }

CDialog::CDialog(int template_id, CDialog* parent)
    : template_(find_template(template_id)), parent_(parent) {
  if (!template_) template_ = find_template(IDD_LIST);
}

int CDialog::DoModal() {
  DialogHost* host = active_host();
  if (!host) return -1;
  return host->RunModal(*this);
}

void CDialog::Start() {
  caption_ = template_->caption;
  controls_.clear();
  for (const ControlTemplate& t : template_->controls) {
    Control c;
    c.layout = &t;
    c.id = t.id;
    c.kind = t.kind;
    c.style = t.style;
    c.text = t.text;
    c.enabled = !(t.style & kDisabled);
    c.visible = !(t.style & kHidden);
    controls_.push_back(std::move(c));
  }
  focus_ = -1;
  ended_ = false;
  result_ = IDCANCEL;
  // A true result lets the frame place the focus on the first control that takes it.
  if (OnInitDialog() && !ended_) {
    for (const Control& c : controls_) {
      if (c.focusable()) {
        SetFocus(c.id);
        break;
      }
    }
  }
}

bool CDialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void CDialog::OnOK() {
  if (UpdateData(true)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

bool CDialog::UpdateData(bool save) {
  DataExchange dx{*this, save};
  DoDataExchange(dx);
  return true;
}

void CDialog::EndDialog(int result) {
  ended_ = true;
  result_ = result;
}

void CDialog::Command(int id, Notify what) {
  for (const MessageEntry& entry : GetMessageMap()) {
    if (entry.id == id && entry.what == what) {
      (this->*entry.handler)();
      return;
    }
  }
  if (what != Notify::Clicked) return;
  if (id == IDOK) OnOK();
  if (id == IDCANCEL) OnCancel();
}

void CDialog::SetFocus(int id) {
  if (id == focus_) return;
  focus_ = id;
  Command(id, Notify::SetFocus);
}

void CDialog::RestoreFocus() {
  if (focus_ != -1) Command(focus_, Notify::SetFocus);
}

Control* CDialog::GetDlgItem(int id) {
  if (id == IDC_STATIC) return nullptr;
  for (Control& c : controls_)
    if (c.id == id) return &c;
  return nullptr;
}

void CDialog::EnableWindow(int id, bool on) {
  if (Control* c = GetDlgItem(id)) c->enabled = on;
}

void CDialog::SetDlgItemText(int id, const std::string& text) {
  if (Control* c = GetDlgItem(id)) c->text = text;
}

void CDialog::SetCheck(int id, int check) {
  if (Control* c = GetDlgItem(id)) c->check = check;
}

int CDialog::AddString(int id, const std::string& text, void* data) {
  Control* c = GetDlgItem(id);
  if (!is_list(c)) return -1;
  size_t at = c->entries.size();
  if (c->style & kSorted) {
    at = 0;
    while (at < c->entries.size() && strcasecmp(c->entries[at].text.c_str(), text.c_str()) <= 0)
      ++at;
  }
  c->entries.insert(c->entries.begin() + static_cast<long>(at), ListEntry{text, data, false});
  if (c->current >= static_cast<int>(at)) ++c->current;
  return static_cast<int>(at);
}

void CDialog::DeleteString(int id, int index) {
  Control* c = GetDlgItem(id);
  if (!is_list(c) || index < 0 || index >= static_cast<int>(c->entries.size())) return;
  c->entries.erase(c->entries.begin() + index);
  if (c->current == index)
    c->current = -1;
  else if (c->current > index)
    --c->current;
}

int CDialog::GetCurSel(int id) {
  Control* c = GetDlgItem(id);
  return is_list(c) ? c->current : -1;
}

void CDialog::SetCurSel(int id, int index) {
  Control* c = GetDlgItem(id);
  if (!is_list(c)) return;
  c->current = index >= 0 && index < static_cast<int>(c->entries.size()) ? index : -1;
  for (size_t i = 0; i < c->entries.size(); ++i)
    c->entries[i].selected = static_cast<int>(i) == c->current;
}

void* CDialog::GetItemData(int id, int index) {
  Control* c = GetDlgItem(id);
  if (!is_list(c) || index < 0 || index >= static_cast<int>(c->entries.size())) return nullptr;
  return c->entries[index].data;
}

void CDialog::MessageBox(const std::string& text) {
  if (DialogHost* host = active_host()) host->MessageBox(*this, text);
}

void DDX_Text(DataExchange& dx, int id, std::string& value) {
  Control* c = dx.dialog.GetDlgItem(id);
  if (!c) return;
  if (dx.save)
    value = c->text;
  else
    c->text = value;
}

void DDX_Check(DataExchange& dx, int id, int& value) {
  Control* c = dx.dialog.GetDlgItem(id);
  if (!c) return;
  if (dx.save)
    value = c->check;
  else
    c->check = value;
}

void DDX_CBIndex(DataExchange& dx, int id, int& value) {
  Control* c = dx.dialog.GetDlgItem(id);
  if (!c) return;
  if (!dx.save)
    dx.dialog.SetCurSel(id, value);
  else if (c->current >= 0)
    value = c->current;
}

void DDX_LBString(DataExchange& dx, int id, std::string& value) {
  Control* c = dx.dialog.GetDlgItem(id);
  if (!c) return;
  if (dx.save) {
    value = c->current >= 0 ? c->entries[c->current].text : "";
    return;
  }
  if (value.empty()) return;
  for (size_t i = 0; i < c->entries.size(); ++i) {
    if (strncasecmp(c->entries[i].text.c_str(), value.c_str(), value.size()) == 0) {
      dx.dialog.SetCurSel(id, static_cast<int>(i));
      return;
    }
  }
}

void DDX_DateTime(DataExchange& dx, int id, time_t& value) {
  Control* c = dx.dialog.GetDlgItem(id);
  if (!c) return;
  if (dx.save)
    value = c->time;
  else
    c->time = value;
}

time_t time_with_clock(time_t base, int hour, int minute) {
  struct tm parts {};
  if (!localtime_r(&base, &parts)) return -1;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_isdst = -1;
  return mktime(&parts);
}

}  // namespace jsvsetx
