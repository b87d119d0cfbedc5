// The terminal host: the dialog drawn full-screen with ncursesw on /dev/tty (never on the
// installer's own standard streams), its template's rectangles scaled to the screen, a taller
// dialog scrolled to keep the focus in sight. Lines written to standard output while the
// screen is up are held back and written once it is released. Keys are read as bytes and
// decoded here, so that a byte that makes no character is dropped instead of holding back
// every key after it.
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "dialog_host.h"

namespace jsvsetx {

namespace {

constexpr int kEscape = 27;
constexpr int kWidth = 78;       // columns a dialog is scaled to, inside a border
constexpr int kUnitsPerRow = 8;  // dialog units of one text line

// A label's text without its "&" mnemonics.
std::string plain(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

std::wstring wide(const std::string& text) {
  std::wstring out(text.size() + 1, L'\0');
  size_t n = mbstowcs(out.data(), text.c_str(), out.size());
  if (n == static_cast<size_t>(-1)) return std::wstring(text.begin(), text.end());
  out.resize(n);
  return out;
}

void put(int row, int col, const std::string& text, int width, attr_t attr = A_NORMAL) {
  if (width <= 0 || row < 1 || row >= LINES) return;
  std::wstring w = wide(text);
  if (static_cast<int>(w.size()) > width) w.resize(width);
  w.append(width - w.size(), L' ');
  attron(attr);
  mvaddnwstr(row, col, w.c_str(), width);
  attroff(attr);
}

// The last character by the locale's own decoding: a byte of a0..bf is a character of its own
// in Latin-1, the tail of one in UTF-8. A byte that makes no character counts alone.
void drop_last_character(std::string& text) {
  size_t last = 0;
  mbstate_t state{};
  for (size_t at = 0; at < text.size();) {
    last = at;
    size_t n = mbrlen(text.data() + at, text.size() - at, &state);
    if (n == 0 || n > text.size() - at) {
      n = 1;
      state = mbstate_t{};
    }
    at += n;
  }
  text.erase(last);
}

// Under a locale whose characters are ASCII alone (C or POSIX, as under many sudo, ssh and cron
// set-ups) the texts, which are UTF-8, could be neither shown nor typed: while it lives, the
// calling thread takes UTF-8 for its characters, and the rest of the locale as it was.
class Utf8Characters {
 public:
  Utf8Characters() {
    const char* codeset = nl_langinfo(CODESET);
    if (!codeset || strcmp(codeset, "ANSI_X3.4-1968") != 0) return;
    locale_t current = duplocale(uselocale(static_cast<locale_t>(nullptr)));
    if (current == static_cast<locale_t>(nullptr)) return;
    utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", current);
    if (utf8_ == static_cast<locale_t>(nullptr)) {
      freelocale(current);
      return;
    }
    previous_ = uselocale(utf8_);
  }
  ~Utf8Characters() {
    if (utf8_ == static_cast<locale_t>(nullptr)) return;
    uselocale(previous_);
    freelocale(utf8_);
  }
  Utf8Characters(const Utf8Characters&) = delete;
  Utf8Characters& operator=(const Utf8Characters&) = delete;

 private:
  locale_t utf8_ = static_cast<locale_t>(nullptr);
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

// Keys from the terminal: a function key, or a character of the locale decoded from the bytes
// that came. A byte that makes no character with those before it ends them: they are dropped
// and it starts anew, and alone it is dropped too.
class KeyReader {
 public:
  // OK with a character, KEY_CODE_YES with a function key, ERR when the terminal is gone.
  int Next(WINDOW* window, wint_t* key) {
    for (;;) {
      int c = wgetch(window);
      if (c == ERR) return ERR;
      if (c >= KEY_MIN) {
        pending_.clear();
        *key = static_cast<wint_t>(c);
        return KEY_CODE_YES;
      }
      pending_ += static_cast<char>(c);
      for (;;) {
        wchar_t character = 0;
        mbstate_t state{};
        size_t n = mbrtowc(&character, pending_.data(), pending_.size(), &state);
        if (n == static_cast<size_t>(-2)) break;
        if (n != static_cast<size_t>(-1)) {
          pending_.clear();
          *key = static_cast<wint_t>(character);
          return OK;
        }
        if (pending_.size() == 1) {
          pending_.clear();
          break;
        }
        pending_.erase(0, pending_.size() - 1);
      }
    }
  }

 private:
  std::string pending_;
};

class TerminalHost : public DialogHost {
 public:
  TerminalHost(FILE* tty, SCREEN* screen, std::unique_ptr<Utf8Characters> characters)
      : tty_(tty), screen_(screen), characters_(std::move(characters)) {
    // Standard output is held in a file of its own while the screen is up.
    fflush(stdout);
    held_ = tmpfile();
    saved_stdout_ = held_ ? dup(STDOUT_FILENO) : -1;
    if (saved_stdout_ >= 0) dup2(fileno(held_), STDOUT_FILENO);
    set_term(screen_);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(50);
    curs_set(0);
  }

  ~TerminalHost() override {
    endwin();
    delscreen(screen_);
    fclose(tty_);
    fflush(stdout);
    if (saved_stdout_ >= 0) {
      dup2(saved_stdout_, STDOUT_FILENO);
      close(saved_stdout_);
    }
    if (held_) {
      rewind(held_);
      char block[4096];
      size_t n;
      while ((n = fread(block, 1, sizeof block, held_)) > 0) fwrite(block, 1, n, stdout);
      fflush(stdout);
      fclose(held_);
    }
    characters_.reset();
  }

  int RunModal(CDialog& dialog) override {
    dialog.Start();
    fresh_edit_ = true;
    while (!dialog.ended()) {
      draw(dialog);
      wint_t key = 0;
      int kind = keys_.Next(stdscr, &key);
      if (kind == ERR) {
        // The terminal is gone: nobody can answer any more.
        dialog.Command(IDCANCEL, Notify::Clicked);
        if (!dialog.ended()) dialog.EndDialog(IDCANCEL);
        break;
      }
      handle(dialog, kind == KEY_CODE_YES, key);
    }
    return dialog.result();
  }

  void MessageBox(CDialog& owner, const std::string& text) override {
    draw(owner);
    std::vector<std::string> lines;
    std::string rest = text;
    constexpr size_t kMax = 56;
    while (rest.size() > kMax) {
      size_t cut = rest.rfind(' ', kMax);
      if (cut == std::string::npos || cut == 0) cut = kMax;
      lines.push_back(rest.substr(0, cut));
      rest = rest.substr(cut + (rest[cut] == ' ' ? 1 : 0));
    }
    lines.push_back(rest);
    int height = static_cast<int>(lines.size()) + 4;
    int width = static_cast<int>(kMax) + 4;
    WINDOW* box_window = newwin(height, width, std::max(0, (LINES - height) / 2),
                                std::max(0, (COLS - width) / 2));
    if (!box_window) return;
    box_set(box_window, WACS_VLINE, WACS_HLINE);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::wstring w = wide(lines[i]);
      mvwaddnwstr(box_window, 1 + static_cast<int>(i), 2, w.c_str(), width - 4);
    }
    wattron(box_window, A_REVERSE);
    mvwaddstr(box_window, height - 2, width / 2 - 3, "[ OK ]");
    wattroff(box_window, A_REVERSE);
    wrefresh(box_window);
    keypad(box_window, TRUE);
    for (;;) {
      wint_t key = 0;
      int kind = keys_.Next(box_window, &key);
      if (kind == ERR || (kind == OK && (key == '\r' || key == '\n' || key == ' ' ||
                                         key == kEscape)) ||
          (kind == KEY_CODE_YES && key == KEY_ENTER))
        break;
    }
    delwin(box_window);
    touchwin(stdscr);
  }

 private:
  struct Place {
    int row, col, width, height;
  };

  Place place(const CDialog& dialog, const Control& c) const {
    const DialogTemplate& t = dialog.layout();
    const ControlTemplate& l = *c.layout;
    Place p;
    p.col = 1 + (2 * l.x * kWidth + t.cx) / (2 * t.cx);
    p.width = std::max(3, l.cx * kWidth / t.cx);
    p.row = 1 + first_row(l) - top_;
    p.height = std::max(1, l.cy / kUnitsPerRow);
    return p;
  }

  // A control of one line sits on the line of its middle, so that a label and its field
  // share a line; a taller one starts on the line of its top.
  static int first_row(const ControlTemplate& l) {
    return l.cy <= 2 * kUnitsPerRow ? (l.y + l.cy / 2) / kUnitsPerRow : l.y / kUnitsPerRow;
  }

  void keep_focus_in_sight(CDialog& dialog) {
    Control* c = dialog.GetDlgItem(dialog.focus());
    if (!c) return;
    int row = 1 + first_row(*c->layout);
    int rows = LINES - 2;
    if (row - top_ < 1) top_ = row - 1;
    if (row - top_ > rows) top_ = row - rows;
    top_ = std::max(0, top_);
  }

  void draw(CDialog& dialog) {
    keep_focus_in_sight(dialog);
    erase();
    std::wstring caption = wide(" " + dialog.caption() + " ");
    mvaddnwstr(0, 1, caption.c_str(), COLS - 2);
    mvhline_set(0, 1 + static_cast<int>(caption.size()), WACS_HLINE,
            std::max(0, COLS - 2 - static_cast<int>(caption.size())));
    for (Control& c : dialog.controls()) {
      if (!c.visible) continue;
      draw_control(dialog, c);
    }
    if (top_ > 0) mvaddstr(0, COLS - 4, "^^^");
    refresh();
  }

  void draw_control(CDialog& dialog, Control& c) {
    Place p = place(dialog, c);
    bool focused = dialog.focus() == c.id && c.id != IDC_STATIC;
    attr_t state = !c.enabled ? A_DIM : focused ? A_REVERSE : A_NORMAL;
    switch (c.kind) {
      case ControlKind::Static: {
        // A long label goes on over the lines of its rectangle.
        std::wstring rest = wide(plain(c.text));
        int rows = std::max(1, (c.layout->cy + kUnitsPerRow - 1) / kUnitsPerRow);
        for (int i = 0; i < rows && !rest.empty(); ++i) {
          size_t cut = rest.size() <= static_cast<size_t>(p.width) ? rest.size()
                                                                    : rest.rfind(L' ', p.width);
          if (cut == std::wstring::npos || cut == 0 || i == rows - 1) cut = std::min<size_t>(rest.size(), p.width);
          std::wstring line = rest.substr(0, cut);
          rest = rest.substr(std::min(rest.size(), cut + (cut < rest.size() && rest[cut] == L' ')));
          if (p.row + i >= 1 && p.row + i < LINES) {
            attr_t attr = c.enabled ? A_NORMAL : A_DIM;
            attron(attr);
            mvaddnwstr(p.row + i, p.col, line.c_str(), p.width);
            attroff(attr);
          }
        }
        break;
      }
      case ControlKind::GroupBox: {
        int bottom = p.row + p.height;
        int right = p.col + p.width - 1;
        for (int r = std::max(1, p.row); r <= std::min(bottom, LINES - 1); ++r) {
          mvadd_wch(r, p.col, r == p.row ? WACS_ULCORNER : r == bottom ? WACS_LLCORNER : WACS_VLINE);
          mvadd_wch(r, right, r == p.row ? WACS_URCORNER : r == bottom ? WACS_LRCORNER : WACS_VLINE);
          if (r == p.row || r == bottom) mvhline_set(r, p.col + 1, WACS_HLINE, p.width - 2);
        }
        if (p.row >= 1) put(p.row, p.col + 2, " " + plain(c.text) + " ",
                            std::min<int>(p.width - 4, plain(c.text).size() + 2));
        break;
      }
      case ControlKind::Button:
      case ControlKind::DefButton: {
        std::string label = plain(c.text);
        std::string shown = c.kind == ControlKind::DefButton ? "< " + label + " >" : "[ " + label + " ]";
        int pad = std::max(0, (p.width - static_cast<int>(shown.size())) / 2);
        put(p.row, p.col, std::string(pad, ' ') + shown, p.width, state);
        break;
      }
      case ControlKind::CheckBox:
        put(p.row, p.col, c.check ? "[x]" : "[ ]", 3, state);
        break;
      case ControlKind::Edit: {
        std::string text = c.style & kPassword ? std::string(c.text.size(), '*') : c.text;
        for (char& ch : text)
          if (ch == '\n' || ch == '\r') ch = ' ';
        std::wstring w = wide(text);
        if (static_cast<int>(w.size()) >= p.width) w = w.substr(w.size() - (p.width - 1));
        std::string keep(text);
        char buffer[1024];
        size_t n = wcstombs(buffer, w.c_str(), sizeof buffer - 1);
        if (n != static_cast<size_t>(-1)) keep.assign(buffer, n);
        put(p.row, p.col, keep, p.width, (focused ? A_REVERSE : A_UNDERLINE) | (c.enabled ? 0 : A_DIM));
        break;
      }
      case ControlKind::ListBox: {
        int rows = std::max(1, p.height - 1);
        int first = list_top(c, rows);
        for (int i = 0; i < rows; ++i) {
          int index = first + i;
          bool exists = index < static_cast<int>(c.entries.size());
          attr_t attr = exists && index == c.current ? (focused ? A_REVERSE : A_BOLD) : A_NORMAL;
          put(p.row + i, p.col, exists ? c.entries[index].text : "", p.width, attr);
        }
        if (focused && c.entries.empty()) put(p.row, p.col, "", p.width, A_REVERSE);
        break;
      }
      case ControlKind::ComboList:
        put(p.row, p.col, c.shown_text() + " v", std::min(p.width, 22), state | A_UNDERLINE);
        break;
      case ControlKind::TimePicker:
        put(p.row, p.col, (typed_.empty() || !focused ? c.shown_text() : typed_) + " ^v", 8,
            state | A_UNDERLINE);
        break;
    }
  }

  static int list_top(const Control& c, int rows) {
    if (c.current < rows) return 0;
    return c.current - rows + 1;
  }

  void move_focus(CDialog& dialog, int step) {
    std::vector<Control>& all = dialog.controls();
    int n = static_cast<int>(all.size());
    int at = 0;
    for (int i = 0; i < n; ++i)
      if (all[i].id == dialog.focus()) at = i;
    for (int k = 1; k <= n; ++k) {
      Control& c = all[((at + step * k) % n + n) % n];
      if (c.focusable()) {
        typed_.clear();
        fresh_edit_ = true;
        dialog.SetFocus(c.id);
        return;
      }
    }
  }

  void press(CDialog& dialog, int id) {
    Control* c = dialog.GetDlgItem(id);
    if (c && c->enabled && c->visible) dialog.Command(id, Notify::Clicked);
  }

  void handle(CDialog& dialog, bool function_key, wint_t key) {
    Control* c = dialog.GetDlgItem(dialog.focus());
    if (!function_key && key == '\t') return move_focus(dialog, 1);
    if (function_key && key == KEY_BTAB) return move_focus(dialog, -1);
    if (!function_key && key == kEscape) {
      dialog.Command(IDCANCEL, Notify::Clicked);
      return;
    }
    bool enter = (!function_key && (key == '\r' || key == '\n')) || (function_key && key == KEY_ENTER);
    if (!c) {
      if (enter) press(dialog, IDOK);
      return;
    }
    switch (c->kind) {
      case ControlKind::Button:
      case ControlKind::DefButton:
        if (enter || (!function_key && key == ' ')) press(dialog, c->id);
        return;
      case ControlKind::CheckBox:
        if (!function_key && key == ' ') press(dialog, c->id);
        else if (enter) press(dialog, IDOK);
        return;
      case ControlKind::ListBox:
        if (enter) {
          dialog.Command(c->id, Notify::DoubleClicked);
        } else if (function_key) {
          int count = static_cast<int>(c->entries.size());
          int at = c->current;
          if (key == KEY_DOWN) at = std::min(count - 1, at + 1);
          if (key == KEY_UP) at = std::max(0, at - 1);
          if (key == KEY_HOME) at = 0;
          if (key == KEY_END) at = count - 1;
          if (count > 0) dialog.SetCurSel(c->id, at);
        }
        return;
      case ControlKind::ComboList:
        if (enter) {
          press(dialog, IDOK);
        } else if (function_key) {
          int count = static_cast<int>(c->entries.size());
          int at = c->current;
          if (key == KEY_DOWN || key == KEY_RIGHT) at = std::min(count - 1, at + 1);
          if (key == KEY_UP || key == KEY_LEFT) at = std::max(0, at - 1);
          if (count > 0) dialog.SetCurSel(c->id, at);
        }
        return;
      case ControlKind::TimePicker:
        if (enter) {
          press(dialog, IDOK);
        } else if (function_key && (key == KEY_UP || key == KEY_DOWN)) {
          struct tm parts {};
          localtime_r(&c->time, &parts);
          c->time = time_with_clock(c->time, parts.tm_hour, parts.tm_min + (key == KEY_UP ? 1 : -1));
        } else if (!function_key && key >= '0' && key <= '9') {
          if (typed_.size() == 2) typed_ += ':';
          typed_ += static_cast<char>(key);
          if (typed_.size() == 5) {
            int hour = atoi(typed_.c_str()), minute = atoi(typed_.c_str() + 3);
            if (hour < 24 && minute < 60) c->time = time_with_clock(c->time, hour, minute);
            typed_.clear();
          }
        }
        return;
      case ControlKind::Edit:
        if (enter) {
          press(dialog, IDOK);
        } else if ((function_key && key == KEY_BACKSPACE) || (!function_key && (key == 127 || key == 8))) {
          if (fresh_edit_) c->text.clear();
          drop_last_character(c->text);
          fresh_edit_ = false;
        } else if (!function_key && key >= ' ') {
          // Entering a field selects its text, so the first key typed replaces it.
          if (fresh_edit_) c->text.clear();
          fresh_edit_ = false;
          char bytes[MB_LEN_MAX + 1] = "";
          mbstate_t state{};
          size_t n = wcrtomb(bytes, static_cast<wchar_t>(key), &state);
          if (n != static_cast<size_t>(-1)) c->text.append(bytes, n);
        }
        return;
      default:
        if (enter) press(dialog, IDOK);
        return;
    }
  }

  FILE* tty_;
  SCREEN* screen_;
  std::unique_ptr<Utf8Characters> characters_;
  KeyReader keys_;
  FILE* held_ = nullptr;
  int saved_stdout_ = -1;
  int top_ = 0;
  bool fresh_edit_ = true;
  std::string typed_;
};

}  // namespace

std::unique_ptr<DialogHost> make_terminal_host(int* error) {
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  const char* term = getenv("TERM");
  FILE* tty = fdopen(fd, "r+");
  if (!tty || !term || !*term || strcmp(term, "dumb") == 0) {
    if (tty) fclose(tty); else close(fd);
    *error = ENOTTY;
    return nullptr;
  }
  // Before the screen is made: it takes its character set from the locale then.
  auto characters = std::make_unique<Utf8Characters>();
  SCREEN* screen = newterm(nullptr, tty, tty);
  if (!screen) {
    fclose(tty);
    *error = ENOTTY;
    return nullptr;
  }
  return std::make_unique<TerminalHost>(tty, screen, std::move(characters));
}

}  // namespace jsvsetx
