// The percent variables and the percent cursor.
#include "coll_percent.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "coll_chain.h"
#include "coll_rows.h"
#include "jmbcoll.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

constexpr int kMachineLength = 64;
constexpr int kServerPrefix = 8;

struct PercentStorage {
  char machine[kMachineLength + 1];
  char machine_me[kMachineLength + 1];
  char machine_me_ora[kMachineLength + kServerPrefix + 1];
  char now_time[17];
  char numbers[6][PERCENT_NUMBER_LENGTH + 1];
  char parms[PERCENT_PARM_COUNT][PERCENT_PARM_MAX + 1];
};
PercentStorage g_storage;

struct PercentVariable {
  const char* name;
  int16_t data_type;
  int length;
  char* (*storage)();
};

// In the order the percent cursor lists its columns; "%sqlcode" and "%parm" are families.
const PercentVariable kVariables[] = {
    {"%me", 1, 32, [] { return me_text; }},
    {"%machine", 1, kMachineLength, [] { return g_storage.machine; }},
    {"%machine_me", 1, kMachineLength, [] { return g_storage.machine_me; }},
    {"%machine_me_ora", 1, kMachineLength + kServerPrefix, [] { return g_storage.machine_me_ora; }},
    {"%now_time", 1, 16, [] { return g_storage.now_time; }},
    {"%current_interval", 2, PERCENT_NUMBER_LENGTH, [] { return g_storage.numbers[0]; }},
    {"%now_secs", 2, PERCENT_NUMBER_LENGTH, [] { return g_storage.numbers[1]; }},
    {"%rowno", 2, PERCENT_NUMBER_LENGTH, [] { return g_storage.numbers[2]; }},
    {"%sampleno", 2, PERCENT_NUMBER_LENGTH, [] { return g_storage.numbers[3]; }},
    {"%execution_time", 2, PERCENT_NUMBER_LENGTH, [] { return g_storage.numbers[4]; }},
    {"%now_msecs", 2, PERCENT_NUMBER_LENGTH, [] { return g_storage.numbers[5]; }},
};

void fill_blanks(char* field, int length) {
  std::memset(field, ' ', static_cast<size_t>(length));
  field[length] = '\0';
}

void init_storage() {
  for (const PercentVariable& v : kVariables)
    if (v.storage() != me_text) fill_blanks(v.storage(), v.length);
  str_pad(g_storage.machine, env_vars.hostname, kMachineLength);
  str_pad(g_storage.machine_me_ora, env_vars.hostname, kMachineLength);
  std::memcpy(g_storage.machine_me_ora + kMachineLength, me_text, kServerPrefix);
  for (auto& parm : g_storage.parms) fill_blanks(parm, PERCENT_NUMBER_LENGTH);
  if (me_text[0] == '\0') fill_blanks(me_text, 32);
}

columns* add_column(curs* cursor, const std::string& name, int16_t data_type, int length,
                    char* storage, int32_t* offset) {
  auto* col = new_record<columns>();
  std::snprintf(col->col_name, sizeof col->col_name, "%s", name.c_str());
  col->name_len = static_cast<int16_t>(std::strlen(col->col_name));
  col->data_type = data_type;
  col->typed = 1;
  col->ref_flag = 1;
  col->col_length = static_cast<int16_t>(length);
  col->db_length = static_cast<int16_t>(length);
  col->value_ref = storage;
  col->offset = *offset;
  *offset += length;
  append_record(&cursor->column_list, col);
  return col;
}

}  // namespace

int build_percent_cursor() {
  init_storage();
  curs* percent = new_cursor();
  std::memcpy(percent->cur_name, "%CURSOR", sizeof "%CURSOR");
  std::memcpy(percent->last_time, FRESH_LAST_TIME, sizeof FRESH_LAST_TIME);
  make_single_version(percent);
  percent->demand = 1;
  percent->no_sql = 1;
  percent->layout_set = 1;
  percent->hold = 'Y';
  int32_t offset = 0;
  for (const PercentVariable& v : kVariables)
    add_column(percent, v.name, v.data_type, v.length, v.storage(), &offset);
  for (curs* c = cursor_list; c != nullptr; c = c->next)
    add_column(percent, std::string("%sqlcode_") + c->cur_name, 2, RC_TEXT_SIZE, c->rc_text, &offset);
  for (int i = 0; i < PERCENT_PARM_COUNT; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%%parm%x", i);
    add_column(percent, name, 2, PERCENT_NUMBER_LENGTH, g_storage.parms[i], &offset);
  }
  number_columns(percent);
  // The row is a bare header: every value is read through its column's value reference.
  cursor_row* row = new_cursor_row(0);
  row->length = offset;
  row->sample = 1;
  row->row_no = 1;
  percent->length = static_cast<uint32_t>(offset);
  percent->first_row = percent->last_row = percent->single_row = row;
  percent->row_count = 1;
  append_record(&cursor_list, percent);
  return 0;
}

columns* find_percent_variable(const char* name) {
  curs* percent = find_cursor("%CURSOR");
  if (percent == nullptr) return nullptr;
  for (columns* col = percent->column_list; col != nullptr; col = col->next)
    if (str_ncasecmp(col->col_name, name, COL_NAME_MAX + 1) == 0) return col;
  return nullptr;
}

char* percent_storage(const char* name, int* length) {
  for (const PercentVariable& v : kVariables) {
    if (str_casecmp(v.name, name) == 0) {
      if (length != nullptr) *length = v.length;
      return v.storage();
    }
  }
  return nullptr;
}

void put_percent_number(const char* name, int64_t value) {
  int length = 0;
  char* field = percent_storage(name, &length);
  if (field == nullptr || length != PERCENT_NUMBER_LENGTH) return;
  write_percent_number(field, value);
}

void write_percent_number(char* field, int64_t value) {
  // Every merged row writes several of these: no formatted printing.
  char digits[PERCENT_NUMBER_LENGTH];
  auto written = std::to_chars(digits, digits + sizeof digits, value).ptr - digits;
  std::memset(field, ' ', static_cast<size_t>(PERCENT_NUMBER_LENGTH - written));
  std::memcpy(field + PERCENT_NUMBER_LENGTH - written, digits, static_cast<size_t>(written));
}

char* percent_parm(int index) {
  if (index < 0 || index >= PERCENT_PARM_COUNT) return nullptr;
  return g_storage.parms[index];
}
