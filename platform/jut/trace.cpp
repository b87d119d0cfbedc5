// The trace facility. JUT_TRC1 holds the settings: level words or numbers that apply to every
// unit, "UNIT:name" to start items for the units whose base name begins with name, and an
// optional "> file" at the end. Level words: NONE, ERROR (0x80), FLOW (0x40), ROWS (0x10),
// DETAIL (0x01), ALL (0xFF); numbers in decimal or 0x hex; items are OR-ed.
// The trace goes to the first word of JUT_TRC1_LOG (with $(systask) and $(sysutcstart)
// replaced; a word in double quotes without them, blanks included), else to the file after
// ">", else to standard error. The word "nullfile" means no trace output at all. A name that
// is no file of this account's own (a link, a FIFO, a second name of another file) is refused
// and the trace goes to standard error.
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cctype>
#include <string>
#include <vector>

#include "jut.h"
#include "jutfile.h"

namespace jut {

namespace {

struct UnitLevel {
  std::string prefix;  // upper-cased unit name prefix
  unsigned char level;
};

struct Settings {
  unsigned char global = 0;
  std::vector<UnitLevel> units;
  std::string file;
  bool discard = false;  // "nullfile": no output
};

std::mutex g_mutex;  // settings, output stream
Settings g_settings;
std::atomic<unsigned> g_generation{1};
std::string g_program;
std::string g_override_file;
bool g_override = false;
FILE* g_out = nullptr;
bool g_out_owned = false;
std::string g_start_utc;
constexpr const char* kNullFile = "nullfile";

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool parse_level(const std::string& word, unsigned char* level) {
  std::string w = upper(word);
  static const struct { const char* name; unsigned char bits; } words[] = {
      {"NONE", 0}, {"ERROR", 0x80}, {"FLOW", 0x40}, {"ENTRY", 0x40}, {"EXIT", 0x40},
      {"ROWS", 0x10}, {"DETAIL", 0x01}, {"ALL", 0xFF}};
  for (const auto& x : words)
    if (w == x.name) {
      *level = x.bits;
      return true;
    }
  char* end = nullptr;
  unsigned long v = strtoul(word.c_str(), &end, 0);
  if (end && *end == '\0' && !word.empty() && v <= 0xFF) {
    *level = static_cast<unsigned char>(v);
    return true;
  }
  return false;
}

std::string unit_name(const char* unit) {
  std::string u = unit ? unit : "";
  size_t slash = u.find_last_of("/\\");
  if (slash != std::string::npos) u = u.substr(slash + 1);
  size_t dot = u.find('.');
  if (dot != std::string::npos) u = u.substr(0, dot);
  return upper(u);
}

Settings parse_settings(const std::string& text) {
  Settings s;
  std::string items = text;
  size_t gt = text.find('>');
  if (gt != std::string::npos) {
    items = text.substr(0, gt);
    std::string f = text.substr(gt + 1);
    size_t b = f.find_first_not_of(" \t\r\n");
    size_t e = f.find_last_not_of(" \t\r\n");
    if (b != std::string::npos) s.file = f.substr(b, e - b + 1);
  }
  for (auto& c : items)
    if (c == ',' || c == '(' || c == ')' || c == '\t') c = ' ';
  size_t pos = 0;
  UnitLevel* current = nullptr;
  while (pos < items.size()) {
    size_t b = items.find_first_not_of(' ', pos);
    if (b == std::string::npos) break;
    size_t e = items.find(' ', b);
    std::string word = items.substr(b, e == std::string::npos ? std::string::npos : e - b);
    pos = e == std::string::npos ? items.size() : e;
    if (upper(word).rfind("UNIT:", 0) == 0) {
      s.units.push_back({upper(word.substr(5)), 0});
      current = &s.units.back();
      continue;
    }
    unsigned char bits = 0;
    if (!parse_level(word, &bits)) continue;  // unknown words are passed over
    if (current)
      current->level |= bits;
    else
      s.global |= bits;
  }
  return s;
}

std::string log_file_from_description(const std::string& desc, char prefix) {
  size_t b = desc.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  std::string f;
  size_t close = desc[b] == '"' ? desc.find('"', b + 1) : std::string::npos;
  if (close != std::string::npos) {
    f = desc.substr(b + 1, close - b - 1);
  } else {
    size_t e = desc.find_first_of(" \t", b);
    f = desc.substr(b, e == std::string::npos ? std::string::npos : e - b);
  }
  auto replace = [&](const std::string& var, const std::string& value) {
    std::string key = std::string(1, prefix) + "(" + var + ")";
    for (size_t at = f.find(key); at != std::string::npos; at = f.find(key, at + value.size()))
      f.replace(at, key.size(), value);
  };
  replace("systask", g_program.empty() ? "trace" : g_program);
  replace("sysutcstart", g_start_utc);
  return f;
}

void open_output_locked() {
  if (g_out_owned && g_out) fclose(g_out);
  g_out = nullptr;
  g_out_owned = false;
  std::string file = g_override ? g_override_file : g_settings.file;
  if (!file.empty()) {
    // The file is named by an operator, often in the logs directory, which a second account
    // may write: only this account's own file is appended to (or a device named as the
    // trace); anything else planted there is said once here and left, and the trace goes to
    // standard error.
    const char* why = nullptr;
    g_out = open_own_stream(file.c_str(), OWN_APPEND | OWN_DEVICE, 0666, &why);
    if (g_out) g_out_owned = true;
    if (why != nullptr)
      fprintf(stderr, "Trace file refused -- %s is %s; the trace goes to standard error\n",
              file.c_str(), why);
  }
}

void write_line(const TRC1_Record* rec, int line, const std::string& text) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tmv;
  localtime_r(&tv.tv_sec, &tmv);
  char stamp[40];
  snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tmv.tm_year + 1900,
           tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
           static_cast<int>(tv.tv_usec / 1000));
  std::string unit = rec && rec->unit ? rec->unit : "";
  size_t slash = unit.find_last_of("/\\");
  if (slash != std::string::npos) unit = unit.substr(slash + 1);
  std::string out = std::string(stamp) + " (" + std::to_string(thread_id()) + ") " + unit + " " +
                    (rec && rec->function ? rec->function : "") + "(" + std::to_string(line) +
                    ") " + text;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out += '\n';
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_out && g_settings.discard && !g_override) return;
  FILE* f = g_out ? g_out : stderr;
  fwrite(out.data(), 1, out.size(), f);
  fflush(f);
}

}  // namespace

namespace detail {
void set_program_name(const char* name) {
  std::string n = name ? name : "";
  size_t slash = n.find_last_of("/\\");
  if (slash != std::string::npos) n = n.substr(slash + 1);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_program = n;
}
}  // namespace detail

const std::string& program_name() { return g_program; }

void trace_reload() {
  // The settings are read under the lock: two reloads at once (a thread's first trace beside
  // a change of settings) then apply in the order they read, the newest settings last.
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string settings = get_env("JUT_TRC1").value_or("");
  std::string desc = get_env("JUT_TRC1_LOG").value_or("");
  std::string prefix = get_env("JUT_VARPREFIX").value_or("$");
  if (g_start_utc.empty()) {
    time_t now = time(nullptr);
    struct tm tmv;
    gmtime_r(&now, &tmv);
    char buf[20];
    strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tmv);
    g_start_utc = buf;
  }
  g_settings = parse_settings(settings);
  if (!desc.empty()) g_settings.file = log_file_from_description(desc, prefix.empty() ? '$' : prefix[0]);
  if (g_settings.file == kNullFile) {
    g_settings.file.clear();
    g_settings.discard = true;
  }
  open_output_locked();
  g_generation.fetch_add(1);
}

void set_trace_file(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override = !path.empty();
  g_override_file = path;
  open_output_locked();
}

}  // namespace jut

namespace {
std::once_flag g_first_read;
}

unsigned char TRC1_Sync(TRC1_Record* rec) {
  using namespace jut;
  std::call_once(g_first_read, [] {
    if (g_generation.load() == 1) trace_reload();
  });
  if (!rec) return 0;
  // A record is static and shared by every thread that runs its routine: its two fields are
  // read without the lock, and written as a pair under it, the generation last.
  unsigned gen = g_generation.load(std::memory_order_acquire);
  if (__atomic_load_n(&rec->generation, __ATOMIC_ACQUIRE) == gen)
    return __atomic_load_n(&rec->level, __ATOMIC_RELAXED);
  std::lock_guard<std::mutex> lock(g_mutex);
  // Read again under the lock, so the generation stored belongs to the settings used.
  gen = g_generation.load(std::memory_order_relaxed);
  unsigned char level = g_settings.global;
  std::string unit = unit_name(rec->unit);
  for (const auto& u : g_settings.units)
    if (unit.rfind(u.prefix, 0) == 0) level |= u.level;
  __atomic_store_n(&rec->level, level, __ATOMIC_RELAXED);
  __atomic_store_n(&rec->generation, gen, __ATOMIC_RELEASE);
  return level;
}

void TRC1_Event(TRC1_Record* rec, int line, int code) {
  jut::write_line(rec, line, code == TRC1_ENTRY ? "Entry" : code == TRC1_EXIT ? "Exit"
                                                         : "Event " + std::to_string(code));
}

void TRC1_VPrintf(TRC1_Record* rec, int line, const char* fmt, va_list ap) {
  if (!fmt) return;
  char small[1024];
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  std::string text;
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, n);
  } else {
    text.resize(n + 1);
    vsnprintf(text.data(), text.size(), fmt, ap);
    text.resize(n);
  }
  jut::write_line(rec, line, jut::mask_secrets(text));
}

void TRC1_Printf(TRC1_Record* rec, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  TRC1_VPrintf(rec, line, fmt, ap);
  va_end(ap);
}
