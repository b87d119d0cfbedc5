// The dialog templates of the installation exit as data: per template its caption, size and
// font, and per control its id, kind, style, text and rectangle in dialog units.
#pragma once

#include <cstddef>
#include <span>

namespace jsvsetx {

enum class ControlKind { Static, GroupBox, Button, DefButton, CheckBox, Edit, ListBox, ComboList,
                         TimePicker };

// Style bits.
constexpr unsigned kDisabled = 1u << 0;
constexpr unsigned kHidden = 1u << 1;
constexpr unsigned kPassword = 1u << 2;
constexpr unsigned kMultiLine = 1u << 3;
constexpr unsigned kSorted = 1u << 4;
constexpr unsigned kMultiSelect = 1u << 5;
constexpr unsigned kNotify = 1u << 6;

// A control without an id of its own (a label of template 203).
constexpr int IDC_STATIC = -1;

struct ControlTemplate {
  int id;
  ControlKind kind;
  unsigned style;
  const char* text;
  int x, y, cx, cy;
};

struct DialogTemplate {
  int id;
  const char* caption;
  int cx, cy;
  const char* font;
  int points;
  std::span<const ControlTemplate> controls;
};

constexpr int IDD_LIST = 201;
constexpr int IDD_SERVER = 202;
constexpr int IDD_ORACLE = 203;

// The template of the id, or null.
const DialogTemplate* find_template(int id);

}  // namespace jsvsetx
