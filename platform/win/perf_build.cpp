// Building data blocks and the Perflib and service values that every provider hands out.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "jlocal.h"
#include "perf_data.h"
#include "win32_errors.h"
#include "winreg.h"

namespace perfdata {

std::u16string utf16_of(std::string_view utf8) {
  // One unit at most for each byte, the U+FFFD of a cut character's end included.
  std::u16string out(utf8.size(), u'\0');
  int consumed = 0, error = 0;
  int n = LCL2_TranslateString(LCL2_CP_UTF16, reinterpret_cast<char*>(out.data()),
                               static_cast<int>(out.size() * sizeof(char16_t)), LCL2_CP_UTF8,
                               utf8.data(), static_cast<int>(utf8.size()), &consumed,
                               LCL2_OPT_SUBSTITUTE, &error);
  out.resize(n > 0 ? static_cast<size_t>(n) / sizeof(char16_t) : 0);
  if (error == LCL2_E_INCOMPLETE) out += u'\uFFFD';
  return out;
}

namespace {

size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

template <class T>
void put(std::string& out, size_t at, const T& value) {
  memcpy(out.data() + at, &value, sizeof value);
}

void put_value(std::string& out, size_t at, DWORD size, int64_t value) {
  if (size == 2) {
    put(out, at, static_cast<int16_t>(value));
  } else if (size == 8) {
    put(out, at, value);
  } else {
    put(out, at, static_cast<int32_t>(value));
  }
}

void put_text(std::string& out, size_t at, std::u16string_view text) {
  memcpy(out.data() + at, text.data(), text.size() * sizeof(char16_t));
}

// Offsets of the counters inside a counter block: after the block's length field, each
// counter aligned to its own width. Returns the block's length.
size_t lay_out_counters(const ObjectData& obj, std::vector<size_t>* offsets) {
  size_t at = 8;
  for (const auto& c : obj.counters) {
    size_t width = c.size == 2 ? 2 : c.size == 8 ? 8 : 4;
    at = (at + width - 1) / width * width;
    offsets->push_back(at);
    at += width;
  }
  return align8(at);
}

void append_counter_block(std::string& out, const ObjectData& obj,
                          const std::vector<size_t>& offsets, size_t length, size_t instance) {
  size_t at = out.size();
  out.resize(at + length);
  put(out, at, PERF_COUNTER_BLOCK{static_cast<uint32_t>(length)});
  for (size_t i = 0; i < obj.counters.size(); ++i) {
    const CounterData& c = obj.counters[i];
    int64_t v = instance < c.values.size() ? c.values[instance] : 0;
    put_value(out, at + offsets[i], c.size, v);
  }
}

void append_object(std::string& out, const ObjectData& obj, BlockLayout* layout) {
  size_t start = out.size();
  std::vector<size_t> offsets;
  size_t block_length = lay_out_counters(obj, &offsets);
  size_t definitions = sizeof(PERF_OBJECT_TYPE) +
                       obj.counters.size() * sizeof(PERF_COUNTER_DEFINITION);
  out.resize(start + definitions);
  if (layout) layout->objects.push_back({obj.index, start});

  size_t at = start + sizeof(PERF_OBJECT_TYPE);
  for (size_t i = 0; i < obj.counters.size(); ++i) {
    const CounterData& c = obj.counters[i];
    PERF_COUNTER_DEFINITION d{};
    d.ByteLength = sizeof d;
    d.CounterNameTitleIndex = c.index;
    d.CounterHelpTitleIndex = c.index + 1;
    d.CounterType = c.type;
    d.CounterSize = c.size;
    d.CounterOffset = static_cast<uint32_t>(offsets[i]);
    put(out, at, d);
    if (layout) layout->counters.push_back({c.index, at});
    at += sizeof d;
  }

  if (!obj.has_instances) {
    append_counter_block(out, obj, offsets, block_length, 0);
  } else {
    for (size_t i = 0; i < obj.instances.size(); ++i) {
      const std::u16string& name = obj.instances[i];
      size_t name_bytes = (name.size() + 1) * sizeof(char16_t);
      size_t length = align8(sizeof(PERF_INSTANCE_DEFINITION) + name_bytes);
      size_t inst = out.size();
      out.resize(inst + length);
      PERF_INSTANCE_DEFINITION d{};
      d.ByteLength = static_cast<uint32_t>(length);
      d.UniqueID = -1;
      d.NameOffset = sizeof d;
      d.NameLength = static_cast<uint32_t>(name_bytes);
      put(out, inst, d);
      put_text(out, inst + sizeof d, name);
      if (layout) layout->instances.push_back({static_cast<DWORD>(i), inst});
      append_counter_block(out, obj, offsets, block_length, i);
    }
  }

  PERF_OBJECT_TYPE o{};
  o.TotalByteLength = static_cast<uint32_t>(out.size() - start);
  o.DefinitionLength = static_cast<uint32_t>(definitions);
  o.HeaderLength = sizeof o;
  o.ObjectNameTitleIndex = obj.index;
  o.ObjectHelpTitleIndex = obj.index + 1;
  o.NumCounters = static_cast<uint32_t>(obj.counters.size());
  o.NumInstances = obj.has_instances ? static_cast<int32_t>(obj.instances.size())
                                     : PERF_NO_INSTANCES;
  put(out, start, o);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string dword_bytes(DWORD v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// "index", title, "index", title ..., each terminated, and the empty text that ends the list.
std::string multi_string(const std::map<DWORD, std::u16string>& list) {
  std::u16string text;
  for (const auto& [index, title] : list) {
    for (char c : std::to_string(index)) text += static_cast<char16_t>(c);
    text += u'\0';
    text += title;
    text += u'\0';
  }
  text += u'\0';
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

DWORD highest(const std::map<DWORD, std::u16string>& list) {
  return list.empty() ? 0 : list.rbegin()->first;
}

class EmptyProvider : public Provider {
 public:
  LONG QueryBlock(const std::string&, BYTE*, DWORD*) override { return ERROR_FILE_NOT_FOUND; }
  LONG OpenKey(const std::string&) override { return ERROR_FILE_NOT_FOUND; }
  LONG QueryValue(const std::string&, const std::string&, DWORD*, std::string*) override {
    return ERROR_FILE_NOT_FOUND;
  }
};

}  // namespace

std::vector<DWORD> index_list(std::string_view indexes) {
  std::vector<DWORD> out;
  size_t at = 0;
  while (at < indexes.size()) {
    size_t end = indexes.find(' ', at);
    if (end == std::string_view::npos) end = indexes.size();
    std::string_view word = indexes.substr(at, end - at);
    at = end + 1;
    // At most ten digits, so that a long word cannot wrap into some other index.
    if (word.empty() || word.size() > 10 ||
        word.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    uint64_t value = 0;
    for (char c : word) value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) continue;
    DWORD index = static_cast<DWORD>(value);
    if (std::find(out.begin(), out.end(), index) == out.end()) out.push_back(index);
  }
  return out;
}

std::string build_block(const std::vector<const ObjectData*>& objects,
                        std::u16string_view system_name, BlockLayout* layout) {
  size_t name_bytes = (system_name.size() + 1) * sizeof(char16_t);
  size_t header = align8(sizeof(PERF_DATA_BLOCK) + name_bytes);
  std::string out(header, '\0');
  for (const ObjectData* obj : objects) append_object(out, *obj, layout);

  PERF_DATA_BLOCK h{};
  memcpy(h.Signature, u"PERF", sizeof h.Signature);
  h.LittleEndian = 1;
  h.Version = 1;
  h.Revision = 1;
  h.TotalByteLength = static_cast<uint32_t>(out.size());
  h.HeaderLength = static_cast<uint32_t>(header);
  h.NumObjectTypes = static_cast<uint32_t>(objects.size());
  h.DefaultObject = -1;
  h.SystemNameLength = static_cast<uint32_t>(name_bytes);
  h.SystemNameOffset = sizeof h;
  put(out, 0, h);
  put_text(out, sizeof h, system_name);
  return out;
}

void Catalog::SetValue(const std::string& key, const std::string& name, DWORD value) {
  set_values_[lower(key) + '\x01' + lower(name)] = value;
}

void Catalog::Drop(const std::string& key, const std::string& name) {
  dropped_.push_back(lower(key) + '\x01' + lower(name));
}

LONG Catalog::OpenKey(const std::string& key) const {
  std::string k = lower(key) + '\x01';
  if (std::find(dropped_.begin(), dropped_.end(), k) != dropped_.end()) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (same(key, kPerflibKey) || same(key, kPerflibEnglishKey) || key.empty()) return 0;
  for (const Service& s : services) {
    if (same(key, std::string(kServicesKey) + s.name + "\\Performance")) return 0;
  }
  for (const auto& [id, value] : set_values_) {
    if (id.compare(0, k.size(), k) == 0) return 0;
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG Catalog::QueryValue(const std::string& key, const std::string& name, DWORD* type,
                         std::string* data) const {
  if (OpenKey(key) != 0) return ERROR_FILE_NOT_FOUND;
  std::string id = lower(key) + '\x01' + lower(name);
  if (std::find(dropped_.begin(), dropped_.end(), id) != dropped_.end()) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (auto it = set_values_.find(id); it != set_values_.end()) {
    *type = REG_DWORD;
    *data = dword_bytes(it->second);
    return 0;
  }
  auto answer = [&](DWORD t, std::string bytes) {
    *type = t;
    *data = std::move(bytes);
    return 0;
  };
  if (same(key, kPerflibKey)) {
    if (same(name, "Last Counter")) return answer(REG_DWORD, dword_bytes(highest(titles)));
    if (same(name, "Last Help")) return answer(REG_DWORD, dword_bytes(highest(helps)));
  } else if (same(key, kPerflibEnglishKey)) {
    if (same(name, "Counters")) return answer(REG_MULTI_SZ, multi_string(titles));
    if (same(name, "Help")) return answer(REG_MULTI_SZ, multi_string(helps));
  } else if (key.empty()) {
    if (same(name, "Counter 009")) return answer(REG_MULTI_SZ, multi_string(titles));
    if (same(name, "Explain 009")) return answer(REG_MULTI_SZ, multi_string(helps));
  } else {
    for (const Service& s : services) {
      if (!same(key, std::string(kServicesKey) + s.name + "\\Performance")) continue;
      if (same(name, "First Counter")) return answer(REG_DWORD, dword_bytes(s.first));
      if (same(name, "Last Counter")) return answer(REG_DWORD, dword_bytes(s.last));
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

std::unique_ptr<Provider> make_empty_provider() { return std::make_unique<EmptyProvider>(); }

LONG ConnectPerformanceData(std::string_view machine) {
  return win::is_local_machine(machine) ? ERROR_SUCCESS : ERROR_BAD_NETPATH;
}

}  // namespace perfdata
