// The script host: each line of the file is one event for the topmost dialog; message boxes
// are printed and answered OK. A bad line, or the end of the file, cancels every dialog still
// open, so an unattended run never goes on from a state nobody asked for.
#include <errno.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "dialog_host.h"
#include "jutfile.h"
#include "textlines.h"

namespace jsvsetx {

namespace {

const char* kind_name(ControlKind kind) {
  switch (kind) {
    case ControlKind::Static: return "static";
    case ControlKind::GroupBox: return "group";
    case ControlKind::Button: return "button";
    case ControlKind::DefButton: return "defbutton";
    case ControlKind::CheckBox: return "checkbox";
    case ControlKind::Edit: return "edit";
    case ControlKind::ListBox: return "listbox";
    case ControlKind::ComboList: return "combo";
    case ControlKind::TimePicker: return "time";
  }
  return "?";
}

bool parse_int(const std::string& text, int& value) {
  if (text.empty() || text.size() > 9) return false;
  char* end = nullptr;
  long n = strtol(text.c_str(), &end, 10);
  if (*end) return false;
  value = static_cast<int>(n);
  return true;
}

class ScriptHost : public DialogHost {
 public:
  explicit ScriptHost(const std::string& path) : in_(jut::open_regular_stream(path.c_str())) {
    if (!in_) fail(std::string("cannot open ") + path + ": " + strerror(errno));
  }
  ~ScriptHost() override {
    if (in_) fclose(in_);
  }

  int RunModal(CDialog& dialog) override {
    dialog.Start();
    while (!dialog.ended()) {
      if (failed_) {
        dialog.EndDialog(IDCANCEL);
        break;
      }
      std::string line;
      if (!next_line(line)) {
        fail("end of the script");
        continue;
      }
      std::string problem = apply(dialog, line);
      if (!problem.empty()) fail(problem);
    }
    return dialog.result();
  }

  void MessageBox(CDialog&, const std::string& text) override {
    printf("MessageBox: %s\n", text.c_str());
    fflush(stdout);
  }

 private:
  void fail(const std::string& problem) {
    if (failed_) return;
    failed_ = true;
    fprintf(stderr, "JSVSETX_SCRIPT line %d: %s\n", line_no_, problem.c_str());
  }

  bool next_line(std::string& line) {
    while (in_ && read_text_line(in_, line)) {
      ++line_no_;
      size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line[start] == '#') continue;
      line = line.substr(start);
      return true;
    }
    return false;
  }

  // What is wrong with the line, or "" when it was applied.
  std::string apply(CDialog& dialog, const std::string& line) {
    // A text would end at it on its way into the configuration: never a cut value.
    if (line.find('\0') != std::string::npos) return "the line holds a NUL character";
    std::istringstream words(line);
    std::string verb, id_text;
    words >> verb;
    if (verb == "show") {
      fputs(describe_dialog(dialog).c_str(), stdout);
      fflush(stdout);
      return "";
    }
    words >> id_text;
    std::string rest;
    std::getline(words, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    int id = 0;
    if (verb != "focus" && verb != "select" && verb != "click" && verb != "dblclick" &&
        verb != "set" && verb != "check" && verb != "pick" && verb != "time")
      return "unknown command '" + verb + "'";
    if (!parse_int(id_text, id)) return "'" + verb + "' needs a control id";
    Control* c = dialog.GetDlgItem(id);
    if (!c || !c->visible) return "no control " + id_text;
    if (!c->enabled) return "control " + id_text + " is disabled";
    if (verb == "focus") {
      if (!c->focusable()) return "control " + id_text + " takes no focus";
      dialog.SetFocus(id);
    } else if (verb == "select") {
      if (c->kind != ControlKind::ListBox && c->kind != ControlKind::ComboList)
        return "control " + id_text + " is not a list";
      int found = -1;
      for (size_t i = 0; i < c->entries.size() && found < 0; ++i)
        if (c->entries[i].text == rest) found = static_cast<int>(i);
      if (found < 0) return "no entry '" + rest + "' in " + id_text;
      dialog.SetCurSel(id, found);
    } else if (verb == "click" || verb == "check") {
      bool box = c->kind == ControlKind::CheckBox;
      if (verb == "check" ? !box
                          : !(box || c->kind == ControlKind::Button ||
                              c->kind == ControlKind::DefButton))
        return "control " + id_text + " cannot be clicked so";
      dialog.SetFocus(id);
      dialog.Command(id, Notify::Clicked);
    } else if (verb == "dblclick") {
      if (c->kind != ControlKind::ListBox) return "control " + id_text + " is not a list box";
      dialog.SetFocus(id);
      dialog.Command(id, Notify::DoubleClicked);
    } else if (verb == "set") {
      if (c->kind != ControlKind::Edit) return "control " + id_text + " is not an edit field";
      c->text = rest;
    } else if (verb == "pick") {
      int n = -1;
      if (c->kind != ControlKind::ComboList) return "control " + id_text + " is not a drop-down list";
      if (!parse_int(rest, n) || n < 0 || n >= static_cast<int>(c->entries.size()))
        return "no position '" + rest + "' in " + id_text;
      dialog.SetCurSel(id, n);
    } else {
      int hour = -1, minute = -1;
      if (c->kind != ControlKind::TimePicker) return "control " + id_text + " is not a time";
      size_t colon = rest.find(':');
      if (colon == std::string::npos || !parse_int(rest.substr(0, colon), hour) ||
          !parse_int(rest.substr(colon + 1), minute) || hour < 0 || hour > 23 || minute < 0 ||
          minute > 59)
        return "bad time '" + rest + "'";
      c->time = time_with_clock(c->time, hour, minute);
    }
    return "";
  }

  FILE* in_;
  int line_no_ = 0;
  bool failed_ = false;
};

}  // namespace

std::string describe_dialog(CDialog& dialog) {
  std::string out = "dialog " + std::to_string(dialog.template_id()) + " \"" + dialog.caption() +
                    "\" focus=" + std::to_string(dialog.focus()) + "\n";
  for (const Control& c : dialog.controls()) {
    std::string text = c.kind == ControlKind::ComboList || c.kind == ControlKind::TimePicker
                           ? c.shown_text()
                           : c.text;
    // A password is shown as the terminal shows it.
    if (c.style & kPassword) text.assign(text.size(), '*');
    out += std::to_string(c.id) + " " + kind_name(c.kind) + " \"" + text + "\"" +
           " enabled=" + (c.enabled ? "1" : "0");
    if (!c.visible) out += " hidden";
    if (c.kind == ControlKind::CheckBox) out += " check=" + std::to_string(c.check);
    if (c.kind == ControlKind::ListBox || c.kind == ControlKind::ComboList) {
      out += " sel=" + std::to_string(c.current) + " entries=[";
      for (size_t i = 0; i < c.entries.size(); ++i) out += (i ? "|" : "") + c.entries[i].text;
      out += "]";
    }
    out += "\n";
  }
  return out;
}

std::unique_ptr<DialogHost> make_script_host(const std::string& path) {
  return std::make_unique<ScriptHost>(path);
}

std::unique_ptr<DialogHost> open_dialog_host(int* error) {
  if (const char* script = getenv("JSVSETX_SCRIPT")) return make_script_host(script);
  return make_terminal_host(error);
}

}  // namespace jsvsetx
