// The counter view provider: SQL Server's sys.dm_os_performance_counters read through the ODBC
// layer and handed out as performance data. The view's names are read once per process (and
// again for an index it does not know); a block is one object's rows. Both are read in slices
// that the access layer's row cap cannot cut, whatever the number of databases.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "jmbntreg.h"
#include "jmbutf8.h"
#include "jmbutil.h"
#include "perf_view.h"
#include "perf_view_sql.h"
#include "win32_errors.h"

namespace {

class ViewProvider : public perfdata::Provider {
 public:
  LONG QueryBlock(const std::string& indexes, BYTE* data, DWORD* size) override;
  LONG OpenKey(const std::string& key) override {
    return NamesRead() ? catalog_.OpenKey(key) : perfdata::ERROR_READ_FAULT;
  }
  LONG QueryValue(const std::string& key, const std::string& name, DWORD* type,
                  std::string* data) override {
    return NamesRead() ? catalog_.QueryValue(key, name, type, data) : perfdata::ERROR_READ_FAULT;
  }

 private:
  bool NamesRead() { return names_read_ || ReadNames(); }
  bool ReadNames();
  void MakeCatalog();
  perfdata::ObjectData MakeObject(DWORD index, const std::string& object,
                                  const std::vector<PerfViewRow>& rows);
  PerfIndexFile& Index();

  std::unique_ptr<PerfIndexFile> index_;
  perfdata::Catalog catalog_;
  std::map<std::string, DWORD> services_;  // service name, range base
  bool names_read_ = false;
  std::set<DWORD> unknown_;  // indexes a second read of the names did not know either
  // A block too large for the caller's buffer, kept for the call that follows with more room.
  std::string held_indexes_;
  std::string held_block_;
};

PerfIndexFile& ViewProvider::Index() {
  if (!index_) {
    char path[LOG_PATH_SIZE];
    make_log_path(path, "perfindex.txt");
    index_ = std::make_unique<PerfIndexFile>(path);
  }
  return *index_;
}

bool ViewProvider::ReadNames() {
  std::vector<PerfViewRow> rows;
  if (!read_perf_view_names(&rows)) return false;
  std::vector<PerfIndexFile::Name> names;
  for (const PerfViewRow& r : rows) {
    names.push_back({r.object, ""});
    names.push_back({r.object, r.counter});
    std::string service = PerfIndexFile::ServiceOf(r.object);
    if (!service.empty()) services_[service] = PerfIndexFile::RangeBase(r.object);
  }
  Index().Assign(names);
  MakeCatalog();
  names_read_ = true;
  return true;
}

void ViewProvider::MakeCatalog() {
  perfdata::Catalog c;
  std::map<DWORD, std::pair<DWORD, DWORD>> ranges;  // base: lowest, highest
  DWORD last = 0;
  for (const auto& [index, name] : Index().by_index()) {
    c.titles[index] = utf8_to_utf16(name.second.empty() ? name.first : name.second);
    DWORD base = PerfIndexFile::RangeBase(name.first);
    auto [it, fresh] = ranges.try_emplace(base, index, index);
    if (!fresh) it->second.second = index;
    last = index;
  }
  for (const auto& [service, base] : services_) {
    auto it = ranges.find(base);
    if (it != ranges.end()) c.services.push_back({service, it->second.first, it->second.second});
  }
  // Each title's help is the next index; the view has no help texts.
  c.SetValue(perfdata::kPerflibKey, "Last Help", last + 1);
  catalog_ = std::move(c);
}

perfdata::ObjectData ViewProvider::MakeObject(DWORD index, const std::string& object,
                                              const std::vector<PerfViewRow>& rows) {
  // Counters and instances in the order the rows first name them, each found by its name: a
  // databases object has as many instances as the server has databases, and as many rows as
  // instances times counters.
  std::vector<std::string> counters, instances;
  std::map<std::string, size_t> counter_at, instance_at;
  std::map<std::string, DWORD> types;
  std::vector<PerfIndexFile::Name> names;
  bool has_instances = false;
  for (const PerfViewRow& r : rows) {
    if (counter_at.try_emplace(r.counter, counters.size()).second) {
      counters.push_back(r.counter);
      types[r.counter] = r.type;
      names.push_back({object, r.counter});
    }
    if (instance_at.try_emplace(r.instance, instances.size()).second) {
      instances.push_back(r.instance);
    }
    has_instances = has_instances || !r.instance.empty();
  }
  // A counter that appeared since the names were read is numbered now.
  bool known = true;
  for (const auto& n : names) known = known && Index().by_name().count(n) != 0;
  if (!known) {
    Index().Assign(names);
    MakeCatalog();
  }
  // Each counter's value per instance. An instance without a row of the counter (a database
  // that came between two slices of the reading) has no value, never a reading of 0; the first
  // row of a pair counts.
  std::vector<std::vector<int64_t>> values(
      counters.size(), std::vector<int64_t>(instances.size(), NTREG_NO_VALUE));
  std::vector<std::vector<bool>> seen(counters.size(), std::vector<bool>(instances.size()));
  for (const PerfViewRow& r : rows) {
    size_t c = counter_at[r.counter], i = instance_at[r.instance];
    if (seen[c][i]) continue;
    seen[c][i] = true;
    values[c][i] = r.value;
  }
  perfdata::ObjectData obj;
  obj.index = index;
  obj.has_instances = has_instances;
  if (has_instances) {
    for (const auto& i : instances) obj.instances.push_back(utf8_to_utf16(i));
  }
  for (size_t c = 0; c < counters.size(); ++c) {
    auto it = Index().by_name().find({object, counters[c]});
    if (it == Index().by_name().end()) continue;
    perfdata::CounterData counter;
    counter.index = it->second;
    counter.type = types[counters[c]];
    counter.size = 8;
    counter.values = has_instances ? std::move(values[c]) : std::vector<int64_t>{values[c].at(0)};
    obj.counters.push_back(std::move(counter));
  }
  return obj;
}

LONG ViewProvider::QueryBlock(const std::string& indexes, BYTE* data, DWORD* size) {
  std::string block;
  if (!held_block_.empty() && held_indexes_ == indexes) {
    block.swap(held_block_);
  } else {
    held_block_.clear();
    // A statement that failed is no answer that the view holds nothing.
    if (!NamesRead()) return perfdata::ERROR_READ_FAULT;
    std::vector<perfdata::ObjectData> made;
    bool named = false;
    for (DWORD index : perfdata::index_list(indexes)) {
      auto it = Index().by_index().find(index);
      if (it == Index().by_index().end() && !unknown_.count(index)) {
        if (!ReadNames()) return perfdata::ERROR_READ_FAULT;
        it = Index().by_index().find(index);
        if (it == Index().by_index().end()) unknown_.insert(index);
      }
      if (it == Index().by_index().end() || !it->second.second.empty()) continue;
      named = true;
      std::string object = it->second.first;
      std::vector<PerfViewRow> rows;
      if (!read_perf_view_object(object, &rows)) return perfdata::ERROR_READ_FAULT;
      if (!rows.empty()) made.push_back(MakeObject(index, object, rows));
    }
    if (!named) return ERROR_FILE_NOT_FOUND;
    std::vector<const perfdata::ObjectData*> objects;
    for (const auto& obj : made) objects.push_back(&obj);
    block = perfdata::build_block(objects, utf8_to_utf16(win::computer_name()));
  }
  if (block.size() > *size) {
    *size = static_cast<DWORD>(block.size());
    held_indexes_ = indexes;
    held_block_ = std::move(block);
    return ERROR_MORE_DATA;
  }
  memcpy(data, block.data(), block.size());
  *size = static_cast<DWORD>(block.size());
  return ERROR_SUCCESS;
}

}  // namespace

std::unique_ptr<perfdata::Provider> make_view_provider() {
  return std::make_unique<ViewProvider>();
}
