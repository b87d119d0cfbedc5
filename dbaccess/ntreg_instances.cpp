// The getters of SQL Server objects with instances: one instance's values (locks, databases),
// a row per instance (mirroring, workload groups, resource pools), the jobs' total, and the
// instance names. One block query serves all the values of a getter. The texts are built as
// strings that grow to what they hold: the request library scans them field by field, and a
// cut text would hand it wrong numbers.
#include <span>
#include <string>
#include <vector>

#include "ntreg_internal.h"

namespace {

using CounterList = std::span<const char16_t* const>;

// clang-format off
// The average wait's milliseconds and its base, the requests that waited, come last.
constexpr const char16_t* kLocks[] = {u"LCK_RQSTS_SC",    u"LCK_TMTS_SC",   u"LCK_WT_TM_MS",
                                      u"NMBR_F_DLCKS_SC", u"AVRG_WT_TM_MS", u"AVRG_WT_TM_BS"};
constexpr const char16_t* kDatabases[] = {
    u"DT_FLS_SZ_KB", u"LG_FLS_SZ_KB", u"PRCNT_LG_USD", u"ACTV_TRNSCTNS", u"TRNSCTNS_SC",
    u"WRT_TRNSCTNS_SC", u"LG_GRWTHS", u"LG_BYTS_FLSHD_SC"};
constexpr const char16_t* kMirroring[] = {
    u"BYTS_SNT_SC", u"PGS_SNT_SC", u"SNDS_SC", u"TRNSCTN_DLY", u"RD_Q_KB", u"RD_BYTS_SC",
    u"LG_SND_Q_KB", u"BYTS_RCVD_SC", u"RCVS_SC", u"LG_BYTS_RCVD_SC", u"LG_BYTS_SNT_SC",
    u"SND_RCV_ACK_TM", u"LG_CMPRSD_BYTS_RCVD_SC", u"LG_CMPRSD_BYTS_SNT_SC",
    u"MRD_WRT_TRNSCTNS_SC", u"LG_SCND_FR_UND_KB", u"LG_RMNG_FR_UND_KB",
    u"LG_BYTS_SNT_FRM_CH_SC", u"LG_BYTS_RDN_FRM_CH_SC", u"LG_SND_FLW_CNTRL_TM_MS",
    u"LG_HRDN_TM_MS"};
// The groups' and pools' "CPU usage %" is a raw fraction: its base comes last, read from the
// same block, so that the caller's percentage never mixes two readings.
constexpr const char16_t* kWorkloadGroups[] = {
    u"CP_SG", u"QD_RQSTS", u"ACTV_RQSTS", u"RQSTS_CMPLTD_SC", u"MX_RQST_CP_TM_MS", u"BLCKD_TSKS",
    u"RDCD_MRY_GRNTS_SC", u"MX_RQST_MRY_GRNT_KB", u"QRY_OPTMZTNS_SC", u"SBPTML_PLNS_SC",
    u"ACTV_PRLL_THRDS", u"CP_SG_BS"};
constexpr const char16_t* kResourcePools[] = {
    u"CP_SG", u"CP_SG_TRGT", u"CP_CNTRL_EFCT", u"CH_MRY_TRGT_KB", u"CMPL_MRY_TRGT_KB",
    u"QRY_XC_MRY_TRGT_KB", u"MRY_GRNTS_SC", u"MRY_GRNT_TMTS_SC", u"ACTV_MRY_GRNTS_CNT",
    u"ACTV_MRY_GRNT_AMNT_KB", u"PNDNG_MRY_GRNTS_CNT", u"MX_MRY_KB", u"USD_MRY_KB",
    u"TRGT_MRY_KB", u"CP_SG_BS"};
constexpr const char16_t* kJobs[] = {
    u"ACTV_JBS", u"FLD_JBS", u"JB_SCS_RT", u"QD_JBS", u"SCSFL_JBS"};
// clang-format on

constexpr char16_t kTotal[] = u"_Total";
// NTREG_NO_VALUE and its TAB.
std::u16string no_value() { return ntreg::u16(std::to_string(NTREG_NO_VALUE)) + u'\t'; }

// Trace ids of a getter that writes a row per instance: instance count, instance name,
// counter.
struct RowTraces {
  const char* count;
  const char* name;
  const char* counter;
};

struct Getter {
  const char16_t* object;  // the default instance's object part
  CounterList counters;
  RowTraces traces;  // ids of the row traces; none for the one-instance getters
};

const Getter kLockGetter{u"SQLSRVR_LCKS", kLocks, {}};
const Getter kDatabaseGetter{u"SQLSRVR_DTBS", kDatabases, {}};
const Getter kMirroringGetter{u"SQLSRVR_DTBS_MRNG", kMirroring, {"mrg0001", "mrg0002", "mrg0003"}};
const Getter kWorkloadGetter{
    u"SQLSRVR_WRKLD_GRP_STS", kWorkloadGroups, {"wkl0001", "wkl0002", "wkl0003"}};
const Getter kPoolGetter{u"SQLSRVR_RSRC_PL_STS", kResourcePools, {"pol0001", "pol0002", "pol0003"}};
const Getter kJobGetter{u"SQLAGNT_JBS", kJobs, {nullptr, "pol0002", nullptr}};

// The getter's object, which must have instances; 0, or the failure's result, which becomes
// the current command result.
int find_object(const std::u16string& key, ntreg::Located* at) {
  int rc = 20;
  if (ntreg::indexes_ready("e")) {
    rc = ntreg::locate_object(key.c_str(), {8, 2, 2, true}, at);
    if (rc == 0) rc = ntreg::require_instances(key.c_str(), at->object, 4, 4);
  }
  if (rc != 0) ntreg::set_command_result(rc);
  return rc;
}

void trace_object_key(const std::u16string& key) {
  NTREG_TRACE(4, "i", "wkl0000", "objKey : %s", ntreg::u8(key).c_str());
}

// The instance's value of each counter, each followed by TAB; the no-value figure (-999) for a
// counter that the map or the object lacks, which is no reading of 0.
std::u16string instance_values(const Getter& g, const std::u16string& key,
                               const PerfObjectRef& object, const PerfInstanceRef& instance) {
  std::u16string text;
  for (const char16_t* part : g.counters) {
    tdsTitle2NameEntry* entry = find_title_key((key + part).c_str());
    if (entry == nullptr) {
      ntreg::report_missing_counter("Unknown perfomance counter %s", ntreg::u8(part));
      text += no_value();
      continue;
    }
    if (g.traces.counter != nullptr) {
      NTREG_TRACE(4, "i", g.traces.counter, "Processing counter : %s", ntreg::u8(part).c_str());
    }
    PerfCounterRef counter =
        entry->dwCounterIndex != 0 ? FindCounter(object, entry->dwCounterIndex) : PerfCounterRef{};
    if (!counter) {
      ntreg::report_missing_counter("Counter was not found: %s", ntreg::u8(key + part));
      text += no_value();
      continue;
    }
    char16_t value[24];
    format_counter_value(counter, instance, object, value, std::size(value));
    text += value;
    text += u'\t';
  }
  return text;
}

void free_block() {
  mem_free(pPerfData, __FILE__, __LINE__, "pPerfData");
  pPerfData = nullptr;
}

// A name without the blanks at its end, which the server's comparisons pass over and the
// counter view's fixed-width names are padded with.
std::u16string_view trimmed(std::u16string_view name) {
  size_t end = name.find_last_not_of(u' ');
  return name.substr(0, end == std::u16string_view::npos ? 0 : end + 1);
}

// TAB and the values of the instance of that name, or the first of all for "*"; empty when
// there is none. The name as it is written wins over the first one equal without regard to
// case: on a server that tells case apart, two databases may differ in it alone.
const char16_t* one_instance(const Getter& g, const char16_t* name, std::u16string* text) {
  text->clear();
  if (name == nullptr) return text->c_str();
  std::u16string key = ntreg::object_key(g.object);
  ntreg::Located at;
  if (find_object(key, &at) != 0) return text->c_str();
  std::u16string_view wanted = trimmed(ntreg::view(name));
  bool any = ntreg::view(name) == u"*";
  PerfInstanceRef chosen;
  bool exact = false;
  ntreg::each_instance(at.object, [&](const PerfInstanceRef& instance) {
    if (exact) return;
    std::u16string own = instance_name(instance);
    exact = any || trimmed(own) == wanted;
    if (exact || (!chosen && ntreg::same_text(trimmed(own), wanted))) chosen = instance;
  });
  if (chosen) {
    *text = u'\t' + instance_values(g, key, at.object, chosen);
    text->pop_back();
  }
  return text->c_str();
}

// A row per instance: "->", its name, TAB and its values, each followed by TAB.
std::u16string instance_rows(const Getter& g, bool skip_total) {
  std::u16string key = ntreg::object_key(g.object);
  trace_object_key(key);
  ntreg::Located at;
  std::u16string rows;
  if (find_object(key, &at) != 0) return rows;
  NTREG_TRACE(4, "i", g.traces.count, "Number of Instances : %d",
              static_cast<int>(at.object.head.NumInstances));
  ntreg::each_instance(at.object, [&](const PerfInstanceRef& instance) {
    std::u16string name = instance_name(instance);
    NTREG_TRACE(4, "i", g.traces.name, "Instance Name : %s", ntreg::u8(name).c_str());
    if (skip_total && ntreg::same_text(name, kTotal)) return;
    rows += u"->" + name + u'\t' + instance_values(g, key, at.object, instance);
  });
  free_block();
  return rows;
}

// The text's final TAB removed, as a new UTF-8 text; none for an empty one.
char* without_final_tab(std::u16string text) {
  if (text.empty()) return nullptr;
  if (text.back() == u'\t') text.pop_back();
  return ntreg::utf8_copy(text);
}

// The instance names of the getter's object; false on failure (the map freed).
bool instance_names(const Getter& g, std::vector<std::u16string>* names) {
  std::u16string key = ntreg::object_key(g.object);
  ntreg::Located at;
  if (find_object(key, &at) != 0) {
    ntreg_cleanup(1);
    return false;
  }
  ntreg::each_instance(at.object, [&](const PerfInstanceRef& instance) {
    names->push_back(instance_name(instance));
    NTREG_TRACE(4, "t", ntreg::kValueId, "Instance name - %s", ntreg::u8(names->back()).c_str());
  });
  return true;
}

// A new array of new UTF-8 texts, with room for a closing none after them.
char** name_array(const std::vector<std::u16string>& names) {
  auto** list = static_cast<char**>(
      mem_alloc((names.size() + 1) * sizeof(char*), __FILE__, __LINE__, "instance list"));
  if (list == nullptr) return nullptr;
  for (size_t i = 0; i < names.size(); ++i) list[i] = ntreg::utf8_copy(names[i]);
  list[names.size()] = nullptr;
  return list;
}

// A UTF-8 text of a getter that takes a UTF-16 name; none for an empty text.
char* text_of(const char16_t* (*getter)(const char16_t*), const char* name) {
  char16_t* wide = ntreg_mb_to_wide(name);
  const char16_t* text = getter(wide);
  mem_free(wide, __FILE__, __LINE__, "stroutSize");
  char* out = ntreg::wide_length(text) != 0 ? ntreg::utf8_copy(ntreg::view(text)) : nullptr;
  ntreg_cleanup(0);
  return out;
}

}  // namespace

const char16_t* ntreg_get_lock_instance_counters(const char16_t* name) {
  static std::u16string text;
  // The block stays for the next lock query; a later query replaces it.
  return one_instance(kLockGetter, name, &text);
}

const char16_t* ntreg_get_database_counters(const char16_t* name) {
  static std::u16string text;
  one_instance(kDatabaseGetter, name, &text);
  free_block();
  return text.c_str();
}

char* ntreg_lock_counters_text(const char* name) {
  return text_of(ntreg_get_lock_instance_counters, name);
}

char* ntreg_database_counters_text(const char* name) {
  return text_of(ntreg_get_database_counters, name);
}

const char* ntreg_get_mirroring_counters() {
  static std::string text;
  // Every row keeps its final TAB, and the next row's "->" follows it directly.
  text = ntreg::u8(instance_rows(kMirroringGetter, true));
  return text.c_str();
}

char* ntreg_get_workload_group_counters() {
  return without_final_tab(instance_rows(kWorkloadGetter, false));
}

char* ntreg_get_resource_pool_counters() {
  return without_final_tab(instance_rows(kPoolGetter, false));
}

char* ntreg_get_job_counters() {
  const Getter& g = kJobGetter;
  std::u16string key = ntreg::object_key(g.object);
  trace_object_key(key);
  ntreg::Located at;
  std::u16string text;
  if (find_object(key, &at) != 0) return nullptr;
  ntreg::each_instance(at.object, [&](const PerfInstanceRef& instance) {
    std::u16string name = instance_name(instance);
    NTREG_TRACE(4, "i", g.traces.name, "Instance Name : %s, TempName : %s", ntreg::u8(name).c_str(),
                ntreg::u8(kTotal).c_str());
    if (text.empty() && name == kTotal) text = u"->" + instance_values(g, key, at.object, instance);
  });
  free_block();
  return without_final_tab(text);
}

char** ntreg_get_lock_instances() {
  std::vector<std::u16string> names;
  if (!instance_names(kLockGetter, &names)) return nullptr;
  char** list = name_array(names);
  ntreg_cleanup(0);
  return list;
}

char** ntreg_get_mirroring_instances(int* count) {
  std::vector<std::u16string> names;
  *count = 0;
  if (!instance_names(kMirroringGetter, &names)) return nullptr;
  char** list = name_array(names);
  if (list != nullptr) *count = static_cast<int>(names.size());
  ntreg_cleanup(0);
  return list;
}
