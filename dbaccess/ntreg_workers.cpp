// The commands that do more than one call of the reader: database space usage, counter values
// of objects and of instances, the description of a counter, the configuration listing and
// the debug levels. Their output goes to standard output, their messages to the log.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "jlocal.h"
#include "jut.h"
#include "ntreg_internal.h"
#include "win32_errors.h"

namespace {

bool is_option(const char16_t* word) { return word != nullptr && word[0] == u'-'; }

// The words from the first up to (not including) one that begins with "-".
int leading_words(const char16_t* const* words, int count) {
  int n = 0;
  while (n < count && !is_option(words[n])) ++n;
  return n;
}

// Runs the worker for each leading word, each result becoming the current command result;
// a result above the limit stops the loop. The number of words used.
int each_key(const ntreg_call& c, int (*worker)(const char16_t*)) {
  int n = leading_words(c.words, c.count);
  for (int i = 0; i < n; ++i) {
    int rc = worker(c.words[i]);
    ntreg::set_command_result(rc);
    if (rc > ntreg::command_limit()) return i + 1;
  }
  return n;
}

std::string key_text(const char16_t* key) { return ntreg::u8(key); }

// The object of a key and the counter of its entry in it; 0, or the failure's result.
int find_counter(const char16_t* key, ntreg::Located* at, PerfCounterRef* counter) {
  if (int rc = ntreg::locate_object(key, {8, 2, 2}, at); rc != 0) return rc;
  *counter = FindCounter(at->object, at->entry->dwCounterIndex);
  if (!*counter) {
    NTREG_LOG("wl", ntreg::kValueId, "This object (%s) has no counter data [%d]",
              key_text(key).c_str(), static_cast<int>(at->entry->dwCounterIndex));
    return 2;
  }
  return 0;
}

// The value of a counter of an object without instances: "KEY" and its low 32 bits.
int get_value(const char16_t* key) {
  if (!ntreg::indexes_ready("wl")) return 20;
  ntreg::Located at;
  PerfCounterRef counter;
  if (int rc = find_counter(key, &at, &counter); rc != 0) return rc;
  if (at.object.head.NumInstances != PERF_NO_INSTANCES) {
    NTREG_LOG("wl", ntreg::kValueId, "This counter %s is for instances", key_text(key).c_str());
    return 8;
  }
  uint32_t low = static_cast<uint32_t>(counter_value(counter, at.object));
  printf("\"%s\" %lu ", key_text(key).c_str(), static_cast<unsigned long>(low));
  return 0;
}

// A line per instance that one of the names (any case) or "*" selects.
int instance_values(const char16_t* key, const char16_t* const* names, int count) {
  if (!ntreg::indexes_ready("wl")) return 20;
  ntreg::Located at;
  if (int rc = ntreg::locate_object(key, {12, 8, 8}, &at); rc != 0) return rc;
  if (int rc = ntreg::require_instances(key, at.object, 8, 2); rc != 0) return rc;
  PerfCounterRef counter = FindCounter(at.object, at.entry->dwCounterIndex);
  int position = 0;
  ntreg::each_instance(at.object, [&](const PerfInstanceRef& instance) {
    std::u16string name = instance_name(instance);
    NTREG_TRACE(5, "tl", "eos9999", "%i: %s", position++, ntreg::u8(name).c_str());
    bool wanted = false;
    for (int i = 0; i < count && !wanted; ++i) {
      std::u16string_view n = ntreg::view(names[i]);
      wanted = n == u"*" || ntreg::same_text(n, name);
    }
    if (!wanted) return;
    int64_t value = format_counter_value(counter, instance, at.object, nullptr, 0);
    printf("->\"%s\" %s %lu\n", key_text(key).c_str(), ntreg::u8(name).c_str(),
           static_cast<unsigned long>(static_cast<uint32_t>(value)));
  });
  return 0;
}

int describe_counter(const char16_t* key) {
  if (!ntreg::indexes_ready("wl")) return 20;
  if (load_help_texts() != ERROR_SUCCESS) {
    NTREG_LOG("wl", ntreg::kValueId, "Unable to retrieve help indexes.");
    return 16;
  }
  tdsTitle2NameEntry* entry = find_title_key(key);
  if (entry == nullptr) {
    NTREG_LOG("wl", ntreg::kValueId, "Unknown perfomance counter %s", key_text(key).c_str());
    return 8;
  }
  // The object's own entry holds the object's help: the key up to its first backslash, of at
  // most 39 characters.
  std::u16string part(ntreg::view(key).substr(0, 39));
  if (size_t slash = part.find(u'\\'); slash != std::u16string::npos) part.resize(slash + 1);
  const tdsTitle2NameEntry* object_entry = find_title_key(part.c_str());
  if (object_entry == nullptr) {
    NTREG_LOG("wl", ntreg::kValueId, "Unknown perfomance counter %s", ntreg::u8(part).c_str());
  }
  ntreg::Located at;
  PerfCounterRef counter;
  if (int rc = find_counter(key, &at, &counter); rc != 0) return rc;
  const PERF_OBJECT_TYPE& o = at.object.head;
  const PERF_COUNTER_DEFINITION& d = counter.head;
  NTREG_LOG("iH", ntreg::kValueId, "Object Info: Object index %lu, Help index %lu.",
            static_cast<unsigned long>(at.entry->dwObjectIndex),
            static_cast<unsigned long>(o.ObjectHelpTitleIndex));
  NTREG_LOG("iH", ntreg::kValueId, "   Num Counters %lu, Num Instances %ld.",
            static_cast<unsigned long>(o.NumCounters), static_cast<long>(o.NumInstances));
  if (object_entry != nullptr && object_entry->szHelp != nullptr) {
    NTREG_LOG("iH", ntreg::kValueId, "   Help: %s", ntreg::u8(object_entry->szHelp).c_str());
  }
  NTREG_LOG("iH", ntreg::kValueId, " Counter Info: Counter Index %lu, Help index %lu.",
            static_cast<unsigned long>(d.CounterNameTitleIndex),
            static_cast<unsigned long>(d.CounterHelpTitleIndex));
  NTREG_LOG("iH", ntreg::kValueId, "   Counter type %#4.4x,  size (in bytes) %lu.",
            static_cast<unsigned>(d.CounterType), static_cast<unsigned long>(d.CounterSize));
  if (entry->szHelp != nullptr) {
    NTREG_LOG("iH", ntreg::kValueId, "   Help: %s", ntreg::u8(entry->szHelp).c_str());
  }
  print_counter_type(d.CounterType);
  return 0;
}

// The limits of one value in the configuration listing: a longer name or more data end it.
constexpr DWORD kConfigNameSize = 198;
constexpr DWORD kConfigDataSize = 263;

// A value's data as text: strings as they are (the items of a list separated by blanks), a
// DWORD in decimal, anything else in hexadecimal.
std::string value_text(DWORD type, const BYTE* data, DWORD size) {
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    std::string text(reinterpret_cast<const char*>(data), size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& ch : text) {
      if (ch == '\0') ch = ' ';
    }
    return text;
  }
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD v;
    memcpy(&v, data, sizeof v);
    return std::to_string(v);
  }
  std::string hex(size * 9 / 4 + 2, '\0');
  hex_text(hex.data(), data, static_cast<int>(size));
  hex.resize(strlen(hex.c_str()));
  return hex;
}

struct ConfigListing {
  const char* key;   // below the machine key
  const char* name;  // what each line begins with
  const char* level;
};

const ConfigListing kConfigListings[] = {
    {"Software\\Microsoft\\Windows NT\\CurrentVersion", " NT", "i"},
    {"Software\\Ostrel\\Common\\CurrentVersion\\Primary\\Configuration", "Ostrel", "wl"},
};

// Logs every value of the key; false when the key cannot be opened.
bool list_values(const ConfigListing& l) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(ntreg_machine_key(), l.key, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    ntreg_error_text("Could not open registry key %s", ntreg::u16(l.key).c_str());
    return false;
  }
  for (DWORD i = 0;; ++i) {
    char name[kConfigNameSize];
    BYTE data[kConfigDataSize];
    DWORD name_size = kConfigNameSize;
    DWORD data_size = kConfigDataSize;
    DWORD type = REG_NONE;
    if (RegEnumValueA(key, i, name, &name_size, nullptr, &type, data, &data_size) !=
        ERROR_SUCCESS) {
      break;
    }
    // A value named like a password never reaches the log.
    std::string shown = jut::is_secret_name(name) ? "********" : value_text(type, data, data_size);
    NTREG_LOG(l.level, ntreg::kReaderId, "%s: key= %s, value=%s.", l.name, name, shown.c_str());
  }
  RegCloseKey(key);
  return true;
}

}  // namespace

namespace ntreg::cmd {

int dbspaceusage(const ntreg_call& c) {
  int n = leading_words(c.words, c.count);
  if (n == 0) {
    set_command_result(8);
    return 0;
  }
  // One reading of the databases object for all the names.
  NtregPass pass;
  for (int i = 0; i < n; ++i) {
    const char16_t* text = ntreg_get_database_counters(c.words[i]);
    if (wide_length(text) != 0) printf("->%s\n", u8(text).c_str());
  }
  fflush(stdout);
  return n;
}

int get(const ntreg_call& c) {
  printf("->");
  int used = each_key(c, get_value);
  printf("\n");
  fflush(stdout);
  return used;
}

int geti(const ntreg_call& c) {
  int names = leading_words(c.words + 1, c.count - 1);
  if (names == 0) {
    set_command_result(8);
    return 1;
  }
  set_command_result(instance_values(c.words[0], c.words + 1, names));
  fflush(stdout);
  return 1 + names;
}

int describe(const ntreg_call& c) {
  int used = each_key(c, describe_counter);
  fflush(stdout);
  return used;
}

int config(const ntreg_call& c) {
  for (const ConfigListing& l : kConfigListings) {
    if (!list_values(l)) break;
  }
  // A word that follows and is no command is taken as the command's own, and not needed.
  return c.count > 0 && !is_option(c.words[0]) ? 1 : 0;
}

int debug(const ntreg_call& c) {
  std::u16string_view parm = view(c.parm[0]);
  char text[256];
  int consumed = 0;
  int error = LCL2_OK;
  int bytes = static_cast<int>(parm.size() * sizeof(char16_t));
  int n = bytes == 0 ? 0
                     : LCL2_TranslateString(LCL2_CP_UTF8, text, sizeof text - 1, LCL2_CP_UTF16,
                                            reinterpret_cast<const char*>(parm.data()), bytes,
                                            &consumed, 0, &error);
  if (error != LCL2_OK || consumed != bytes) {
    SetLastError(error == LCL2_E_OUTPUT_FULL ? ERROR_INSUFFICIENT_BUFFER
                                             : ERROR_NO_UNICODE_TRANSLATION);
    ntreg_error_text("conversion error '%s' to MultiByte", c.parm[0]);
    parse_debug_levels("ddd");
    return 0;
  }
  text[n] = '\0';
  parse_debug_levels(text);
  return 0;
}

}  // namespace ntreg::cmd
