// The getters of SQL Server objects without instances: each reads its counters one by one,
// a fresh block query per value, and joins the values with TAB in its fixed order.
#include <cinttypes>
#include <span>
#include <string>

#include "ntreg_internal.h"

namespace {

using CounterList = std::span<const char16_t* const>;

// The buffer manager of current servers has no free pages: the memory manager's free memory
// (in KB) stands in for them, so its part names its own object.
constexpr const char16_t* kBufferCache[] = {u"BFR_CH_HT_RT", u"BFR_CH_HT_RT_BS",
                                            u"SQLSRVR_MRY_MNGR\\FR_MRY_KB"};
constexpr const char16_t* kLogouts[] = {u"LGTS_SC"};
constexpr const char16_t* kLockEscalations[] = {u"TBL_LCK_ESCLTNS_SC"};
constexpr const char16_t* kMemory[] = {
    u"CNCTN_MRY_KB",         u"GRNTD_WRKSPC_MRY_KB", u"LCK_MRY_KB",     u"LCK_BLCKS_ALCTD",
    u"LCK_OWNR_BLCKS_ALCTD", u"LCK_BLCKS",           u"LCK_OWNR_BLCKS", u"MXM_WRKSPC_MRY_KB",
    u"MRY_GRNTS_OTSTNDNG",   u"MRY_GRNTS_PNDNG",     u"OPTMZR_MRY_KB",  u"SQL_CH_MRY_KB",
    u"TRGT_SRVR_MRY_KB",     u"TL_SRVR_MRY_KB"};
constexpr const char16_t* kBatch[] = {u"BTCH_RQSTS_SC", u"ATPRM_ATMPTS_SC", u"FLD_ATPRMS_SC",
                                      u"SF_ATPRMS_SC",  u"UNSF_ATPRMS_SC",  u"SQL_CMPLTNS_SC",
                                      u"SQL_ATNTN_RT",  u"SQL_RCMPLTNS_SC", u"FRCD_PRMTRZTNS_SC"};

struct ValueGetter {
  const char16_t* object;  // the default instance's object part
  CounterList counters;
  bool search_trace;  // "Searching for performance Counter" before each value
  // The batch statistics' caller scans a fixed number of fields: a missing value is written
  // as -1 instead of left out, and a map that fails is freed at once.
  bool batch;
  // The caller reads the values by their places: a missing one is written as -1 in its place;
  // none read at all gives nothing, as before.
  bool keep_places = false;
};

char* read_values(const ValueGetter& g) {
  if (ntreg_init_indexes() != 0) {
    NTREG_LOG("e", "jgs0001", "Unable to set counter indexes");
    ntreg::set_command_result(20);
    if (g.batch) ntreg_cleanup(1);
    return nullptr;
  }
  std::u16string object = ntreg::object_key(g.object);
  std::string text;
  bool any = false;
  for (const char16_t* part : g.counters) {
    std::u16string key = object + part;
    std::u16string_view whole(part);
    if (size_t slash = whole.find(u'\\'); slash != std::u16string_view::npos) {
      key = ntreg::object_key(whole.substr(0, slash)) + std::u16string(whole.substr(slash + 1));
    }
    std::string k = ntreg::u8(key);
    if (g.search_trace) {
      NTREG_TRACE(5, "t", "eos9970", "Searching for performance Counter %s", k.c_str());
    }
    int64_t value = GetCounterValue(key.c_str());
    NTREG_TRACE(4, "t", "eos9979", "Counter %s = %" PRId64, k.c_str(), value);
    if (value == NTREG_NO_VALUE) {
      if (!g.batch && !g.keep_places) continue;
      value = -1;
    } else {
      any = true;
    }
    text += std::to_string(value);
    text += '\t';
  }
  if (text.empty() || (g.keep_places && !any)) return nullptr;
  text.pop_back();
  return ntreg::text_copy(text);
}

}  // namespace

char* ntreg_get_buffer_cache_counters() {
  return read_values({u"SQLSRVR_BFR_MNGR", kBufferCache, true, false, true});
}

char* ntreg_get_logouts_counter() {
  return read_values({u"SQLSRVR_GNRL_STSTCS", kLogouts, true, false});
}

char* ntreg_get_lock_escalations_counter() {
  return read_values({u"SQLSRVR_ACS_MTHDS", kLockEscalations, true, false});
}

char* ntreg_get_memory_counters() {
  return read_values({u"SQLSRVR_MRY_MNGR", kMemory, false, false});
}

char* ntreg_get_batch_counters() {
  return read_values({u"SQLSRVR_SQL_STSTCS", kBatch, true, true});
}
