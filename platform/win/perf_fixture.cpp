// The fixture provider: performance data described in a readable file and made into real
// data blocks, for tests that need objects, counters and damaged blocks of their own.
//
// One statement per line; a line whose first word begins with "#" is a comment. Words are
// separated by blanks; a word in double quotes keeps its blanks (two quotes inside give one).
// Numbers are decimal or 0x hexadecimal and may be negative.
//
//   title INDEX "TEXT"             a title of the Counters list without an object
//   help INDEX "TEXT"              a text of the Help list
//   service NAME FIRST LAST        Services\NAME\Performance with First and Last Counter
//   object INDEX "TITLE" [instances ["NAME" ...]]
//                                  an object, its title joining the list; with the word
//                                  instances it has those instances (perhaps none)
//   counter INDEX "TITLE" TYPE SIZE [VALUE ...]
//                                  a counter of the object above: type, size (2, 4 or 8) and
//                                  one value per instance (one for an object without them)
//   block INDEX [OBJECT ...]       what a query of INDEX answers, objects by title index
//                                  (otherwise the object INDEX alone); a query of a list
//                                  answers the objects of its indexes in order, each once
//   value "KEY" "NAME" NUMBER      a DWORD value in place of the one made from the lists
//   drop "KEY" ["NAME"]            a key, or one value, that is not there
//   moredata N [TIMES]             the first query (or TIMES queries) answers 234 with the
//                                  size N
//   set KIND K FIELD N             after building, the field of that published name set to N:
//                                  KIND block (the block a query naming K answers), object or
//                                  counter (title index K) or instance (position K)
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "perf_data.h"
#include "win32_errors.h"

namespace perfdata {

namespace {

struct Field {
  const char* name;
  size_t offset;
  size_t size;
};

#define PERF_FIELD(S, F) \
  Field { #F, offsetof(S, F), sizeof(S::F) }

const Field kBlockFields[] = {
    PERF_FIELD(PERF_DATA_BLOCK, TotalByteLength), PERF_FIELD(PERF_DATA_BLOCK, HeaderLength),
    PERF_FIELD(PERF_DATA_BLOCK, NumObjectTypes), PERF_FIELD(PERF_DATA_BLOCK, SystemNameLength),
    PERF_FIELD(PERF_DATA_BLOCK, SystemNameOffset),
};
const Field kObjectFields[] = {
    PERF_FIELD(PERF_OBJECT_TYPE, TotalByteLength),
    PERF_FIELD(PERF_OBJECT_TYPE, DefinitionLength),
    PERF_FIELD(PERF_OBJECT_TYPE, HeaderLength),
    PERF_FIELD(PERF_OBJECT_TYPE, ObjectNameTitleIndex),
    PERF_FIELD(PERF_OBJECT_TYPE, ObjectHelpTitleIndex),
    PERF_FIELD(PERF_OBJECT_TYPE, NumCounters),
    PERF_FIELD(PERF_OBJECT_TYPE, NumInstances),
};
const Field kCounterFields[] = {
    PERF_FIELD(PERF_COUNTER_DEFINITION, ByteLength),
    PERF_FIELD(PERF_COUNTER_DEFINITION, CounterNameTitleIndex),
    PERF_FIELD(PERF_COUNTER_DEFINITION, CounterHelpTitleIndex),
    PERF_FIELD(PERF_COUNTER_DEFINITION, CounterType),
    PERF_FIELD(PERF_COUNTER_DEFINITION, CounterSize),
    PERF_FIELD(PERF_COUNTER_DEFINITION, CounterOffset),
};
const Field kInstanceFields[] = {
    PERF_FIELD(PERF_INSTANCE_DEFINITION, ByteLength),
    PERF_FIELD(PERF_INSTANCE_DEFINITION, NameOffset),
    PERF_FIELD(PERF_INSTANCE_DEFINITION, NameLength),
};
#undef PERF_FIELD

enum class Kind { kBlock, kObject, kCounter, kInstance };

struct Patch {
  Kind kind;
  DWORD key;
  Field field;
  int64_t value;
};

class FixtureProvider : public Provider {
 public:
  bool Load(const std::string& path, std::string* error);

  LONG QueryBlock(const std::string& indexes, BYTE* data, DWORD* size) override;
  LONG OpenKey(const std::string& key) override { return catalog_.OpenKey(key); }
  LONG QueryValue(const std::string& key, const std::string& name, DWORD* type,
                  std::string* data) override {
    return catalog_.QueryValue(key, name, type, data);
  }

 private:
  bool Statement(const std::vector<std::string>& w, std::string* what);
  void Apply(const std::vector<DWORD>& query, std::string& block, const BlockLayout& layout) const;

  Catalog catalog_;
  std::map<DWORD, ObjectData> objects_;
  std::map<DWORD, std::vector<DWORD>> blocks_;
  ObjectData* current_ = nullptr;
  std::vector<Patch> patches_;
  DWORD more_data_pending_ = 0;  // queries still to answer 234
  DWORD more_data_size_ = 0;
};

bool split_words(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string w;
    if (line[i] == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) return false;
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            w += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        w += line[i++];
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        w += line[i++];
      }
    }
    words->push_back(w);
  }
  return true;
}

bool number(const std::string& w, int64_t* out) {
  if (w.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(w.c_str(), &end, 0);
  if (*end != '\0' || errno == ERANGE) {
    // Above the signed range, as an unsigned 64-bit number.
    errno = 0;
    unsigned long long u = strtoull(w.c_str(), &end, 0);
    if (*end != '\0' || errno == ERANGE || w[0] == '-') return false;
    v = static_cast<long long>(u);
  }
  *out = v;
  return true;
}

bool dword(const std::string& w, DWORD* out) {
  int64_t v;
  if (!number(w, &v) || v < 0 || v > 0xFFFFFFFFLL) return false;
  *out = static_cast<DWORD>(v);
  return true;
}

template <size_t N>
const Field* find_field(const Field (&table)[N], const std::string& name) {
  for (const Field& f : table)
    if (name == f.name) return &f;
  return nullptr;
}

bool FixtureProvider::Statement(const std::vector<std::string>& w, std::string* what) {
  const std::string& verb = w[0];
  auto bad = [&](const std::string& word) {
    *what = "bad word '" + word + "'";
    return false;
  };
  DWORD index = 0;
  if (verb == "title" || verb == "help") {
    if (w.size() != 3) return bad(verb);
    if (!dword(w[1], &index)) return bad(w[1]);
    (verb == "title" ? catalog_.titles : catalog_.helps)[index] = utf16_of(w[2]);
    return true;
  }
  if (verb == "service") {
    Catalog::Service s;
    if (w.size() != 4) return bad(verb);
    s.name = w[1];
    if (!dword(w[2], &s.first)) return bad(w[2]);
    if (!dword(w[3], &s.last)) return bad(w[3]);
    catalog_.services.push_back(s);
    return true;
  }
  if (verb == "object") {
    if (w.size() < 3) return bad(verb);
    if (!dword(w[1], &index)) return bad(w[1]);
    ObjectData& obj = objects_[index];
    obj = ObjectData{};
    obj.index = index;
    catalog_.titles[index] = utf16_of(w[2]);
    if (w.size() > 3) {
      if (w[3] != "instances") return bad(w[3]);
      obj.has_instances = true;
      for (size_t i = 4; i < w.size(); ++i) obj.instances.push_back(utf16_of(w[i]));
    }
    current_ = &obj;
    return true;
  }
  if (verb == "counter") {
    if (current_ == nullptr || w.size() < 5) return bad(verb);
    CounterData c;
    if (!dword(w[1], &c.index)) return bad(w[1]);
    if (!dword(w[3], &c.type)) return bad(w[3]);
    if (!dword(w[4], &c.size) || (c.size != 2 && c.size != 4 && c.size != 8)) return bad(w[4]);
    for (size_t i = 5; i < w.size(); ++i) {
      int64_t v;
      if (!number(w[i], &v)) return bad(w[i]);
      c.values.push_back(v);
    }
    catalog_.titles[c.index] = utf16_of(w[2]);
    current_->counters.push_back(c);
    return true;
  }
  if (verb == "block") {
    if (w.size() < 2 || !dword(w[1], &index)) return bad(w.size() < 2 ? verb : w[1]);
    std::vector<DWORD>& list = blocks_[index];
    for (size_t i = 2; i < w.size(); ++i) {
      DWORD obj;
      if (!dword(w[i], &obj)) return bad(w[i]);
      list.push_back(obj);
    }
    return true;
  }
  if (verb == "value") {
    DWORD v;
    if (w.size() != 4) return bad(verb);
    if (!dword(w[3], &v)) return bad(w[3]);
    catalog_.SetValue(w[1], w[2], v);
    return true;
  }
  if (verb == "drop") {
    if (w.size() != 2 && w.size() != 3) return bad(verb);
    catalog_.Drop(w[1], w.size() == 3 ? w[2] : "");
    return true;
  }
  if (verb == "moredata") {
    if (w.size() != 2 && w.size() != 3) return bad(verb);
    if (!dword(w[1], &more_data_size_)) return bad(w[1]);
    more_data_pending_ = 1;
    if (w.size() == 3 && !dword(w[2], &more_data_pending_)) return bad(w[2]);
    return true;
  }
  if (verb == "set") {
    if (w.size() != 5) return bad(verb);
    Patch p{};
    const Field* f = nullptr;
    if (w[1] == "block") {
      p.kind = Kind::kBlock;
      f = find_field(kBlockFields, w[3]);
    } else if (w[1] == "object") {
      p.kind = Kind::kObject;
      f = find_field(kObjectFields, w[3]);
    } else if (w[1] == "counter") {
      p.kind = Kind::kCounter;
      f = find_field(kCounterFields, w[3]);
    } else if (w[1] == "instance") {
      p.kind = Kind::kInstance;
      f = find_field(kInstanceFields, w[3]);
    } else {
      return bad(w[1]);
    }
    if (!dword(w[2], &p.key)) return bad(w[2]);
    if (f == nullptr) return bad(w[3]);
    if (!number(w[4], &p.value)) return bad(w[4]);
    p.field = *f;
    patches_.push_back(p);
    return true;
  }
  return bad(verb);
}

bool FixtureProvider::Load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  std::string line;
  std::vector<std::string> words;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string what;
    if (!split_words(line, &words)) {
      what = "quote not closed";
    } else if (words.empty() || words[0][0] == '#') {
      continue;
    } else if (Statement(words, &what)) {
      continue;
    }
    *error = path + ":" + std::to_string(number) + ": " + what;
    return false;
  }
  return true;
}

void FixtureProvider::Apply(const std::vector<DWORD>& query, std::string& block,
                            const BlockLayout& layout) const {
  auto patch = [&](size_t offset, const Field& f, int64_t value) {
    if (offset + f.offset + f.size > block.size()) return;
    memcpy(block.data() + offset + f.offset, &value, f.size);
  };
  for (const Patch& p : patches_) {
    const std::vector<BlockLayout::Place>* places = nullptr;
    switch (p.kind) {
      case Kind::kBlock:
        if (std::find(query.begin(), query.end(), p.key) != query.end()) patch(0, p.field, p.value);
        continue;
      case Kind::kObject:
        places = &layout.objects;
        break;
      case Kind::kCounter:
        places = &layout.counters;
        break;
      case Kind::kInstance:
        places = &layout.instances;
        break;
    }
    for (const auto& place : *places)
      if (place.key == p.key) patch(place.offset, p.field, p.value);
  }
}

LONG FixtureProvider::QueryBlock(const std::string& indexes, BYTE* data, DWORD* size) {
  std::vector<const ObjectData*> list;
  auto add = [&](const ObjectData* object) {
    if (std::find(list.begin(), list.end(), object) == list.end()) list.push_back(object);
  };
  std::vector<DWORD> queried = index_list(indexes);
  bool named = false;
  for (DWORD index : queried) {
    if (auto b = blocks_.find(index); b != blocks_.end()) {
      named = true;
      for (DWORD id : b->second)
        if (auto o = objects_.find(id); o != objects_.end()) add(&o->second);
    } else if (auto o = objects_.find(index); o != objects_.end()) {
      named = true;
      add(&o->second);
    }
  }
  if (!named) return ERROR_FILE_NOT_FOUND;
  if (more_data_pending_ > 0) {
    --more_data_pending_;
    *size = more_data_size_;
    return ERROR_MORE_DATA;
  }
  BlockLayout layout;
  std::string block = build_block(list, utf16_of(win::computer_name()), &layout);
  Apply(queried, block, layout);
  if (block.size() > *size) {
    *size = static_cast<DWORD>(block.size());
    return ERROR_MORE_DATA;
  }
  memcpy(data, block.data(), block.size());
  *size = static_cast<DWORD>(block.size());
  return ERROR_SUCCESS;
}

}  // namespace

std::unique_ptr<Provider> make_fixture_provider(const std::string& path, std::string* error) {
  auto p = std::make_unique<FixtureProvider>();
  if (!p->Load(path, error)) return nullptr;
  return p;
}

}  // namespace perfdata
