// The SQL text table's additions to the generic sample: the filter trace and the process id
// parameter. Trace texts are the routine's own, "(jmbsampl)" marks included.
#include "sql_table.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sample.h"

namespace jsv {

namespace {

constexpr const char* kOperatorNames[] = {"None", "EQ", "NE",  "GE",  "LE",  "LT",
                                          "GT",   "OR", "AND", "NOT", "LIKE"};
constexpr const char* kFunctionNames[] = {
    "None", "PARMA", "MATCH",  "FIRST", "LAST",   "EVENT",   "STRSCAN", "SUBSTR", "MKTIME",
    "TRIM", "TARGET", "HISTORY", "SEARCH", "REGE", "REGESUB", "CHGRATE", "CHGPCT"};
static_assert(std::size(kOperatorNames) == 11 && std::size(kFunctionNames) == 17);

template <size_t N>
const char* name_of(const char* const (&names)[N], int number) {
  return number >= 0 && static_cast<size_t>(number) < N ? names[number] : "illegal";
}

// The element's value as a 32-bit integer, when it is one that can be read whole.
bool integer_value(const PRD1_FILTERINFO& e, int32_t* value) {
  if (e.dataType != FILTER_DATA_INTEGER || e.valLen < 4 || !e.value) return false;
  memcpy(value, e.value, sizeof *value);
  return true;
}

// The element's value as characters: its bytes up to its length, none past it.
size_t character_length(const PRD1_FILTERINFO& e) {
  if (!e.value || e.valLen <= 0) return 0;
  return strnlen(static_cast<const char*>(e.value), static_cast<size_t>(e.valLen));
}

bool digits_value(const PRD1_FILTERINFO& e, int32_t* value) {
  size_t n = character_length(e);
  if (n == 0 || n > 10) return false;
  const char* p = static_cast<const char*>(e.value);
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  if (v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

void trace_filter(TableBase& table, bool traced) {
  TRC1_Record* rec = &table.State().take_sample;
  if (traced) TRC1_Printf(rec, __LINE__, "Processing Filter\n");
  PRD1_FILTERINFO* e = nullptr;
  while (table.GetFilterInfo(&e) == 0 && e) {
    if (!traced) continue;
    char value[20];
    filter_value_text(*e, value);
    TRC1_Printf(rec, __LINE__,
                "filter element: logicalOp = %s, compareOp = %s, funcType=%s, colName=%s, "
                "dataType=%d, valLen=%d, value=%s\n",
                operator_name(e->logicalOp), operator_name(e->compareOp),
                function_name(e->funcType), e->colName ? e->colName : "", e->dataType,
                e->valLen, value);
  }
  table.ResetFilterIndex();
}

void before_init(TableBase& table) {
  trace_filter(table, TRC1_Sync(&table.State().take_sample) & TRC1_ROWS);
}

// The second walk: the process id goes to the collector only when the situation holds for
// that process alone, that is for the first EQ element on PID that no OR joins and no OR
// follows (the situation test reads the elements left to right, any join but OR as AND). With
// any other element on PID (another operator, or one joined by OR) nothing is sent: the
// collector then answers every process and the situation test picks the rows. The walk is not
// reset.
const char* const* process_id_parameter(TableBase& table, SampleParms& parms) {
  const PRD1_FILTERINFO* chosen = nullptr;
  PRD1_FILTERINFO* e = nullptr;
  for (bool first = true; table.GetFilterInfo(&e) == 0 && e; first = false) {
    bool joined_by_or = !first && e->logicalOp == INTF_OP_OR;
    if (joined_by_or) chosen = nullptr;
    if (chosen == nullptr && !joined_by_or && e->compareOp == INTF_OP_EQ && e->colName &&
        strcmp(e->colName, "PID") == 0)
      chosen = e;
  }
  if (chosen && process_id_text(*chosen, parms.text)) parms.list[0] = parms.text;
  TRC1_Record* rec = &table.State().take_sample;
  if (TRC1_Sync(rec) & TRC1_ROWS)
    TRC1_Printf(rec, __LINE__, "Session ID is: <%s>.  (jmbsampl)", parms.text);
  return parms.list[0] ? parms.list : nullptr;
}

}  // namespace

const char* operator_name(int number) { return name_of(kOperatorNames, number); }

const char* function_name(int number) { return name_of(kFunctionNames, number); }

void filter_value_text(const PRD1_FILTERINFO& element, char (&text)[20]) {
  text[0] = '\0';
  if (element.dataType == FILTER_DATA_INTEGER) {
    int32_t value;
    if (integer_value(element, &value)) snprintf(text, sizeof text, "%d", value);
    return;
  }
  size_t n = character_length(element);
  if (n > sizeof text - 1) n = sizeof text - 1;
  if (n) memcpy(text, element.value, n);
  text[n] = '\0';
}

bool process_id_text(const PRD1_FILTERINFO& element, char (&text)[16]) {
  text[0] = '\0';
  int32_t value;
  if (!integer_value(element, &value) &&
      (element.dataType == FILTER_DATA_INTEGER || !digits_value(element, &value)))
    return false;
  snprintf(text, sizeof text, "%d", value);
  return true;
}

void take_sql_sample(TableBase& table) {
  take_generic_sample(table, SampleSteps{before_init, process_id_parameter});
}

}  // namespace jsv

unsigned long jsvsql_init() { return ::jsv::init_table<::jsv::JSVSQL, jsv_jsvsql_manager>(); }
