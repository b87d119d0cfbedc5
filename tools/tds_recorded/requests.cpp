// Reading SQL batches and procedure calls.
#include "requests.h"

#include "sql_types.h"
#include "sql_values.h"

namespace tds_recorded {

namespace {

// The system procedures a call may name by number instead of by name.
constexpr const char* kSystemProcedures[] = {
    nullptr,          "sp_cursor",       "sp_cursoropen",    "sp_cursorprepare",
    "sp_cursorexecute", "sp_cursorprepexec", "sp_cursorunprepare", "sp_cursorfetch",
    "sp_cursoroption", "sp_cursorclose",  "sp_executesql",    "sp_prepare",
    "sp_execute",     "sp_prepexec",     "sp_prepexecrpc",   "sp_unprepare",
};

constexpr uint8_t kParamByRef = 0x01;

// Skips the headers before a batch or call (their total length comes first); false when
// they run past the message.
bool skip_all_headers(Reader& r) {
  size_t start = r.pos();
  uint32_t total = r.u32();
  if (!r.ok() || total < 4) return false;
  r.skip(total - (r.pos() - start));
  return r.ok();
}

// The parameter that holds the statement of a system procedure, by its place.
int statement_place(int id) {
  if (id == kSpExecuteSql) return 0;
  if (id == kSpPrepExec) return 2;
  return -1;
}

}  // namespace

bool read_sql_batch(const Bytes& message, Request* out) {
  Reader r(message);
  if (!skip_all_headers(r)) return false;
  out->kind = Request::Kind::sql;
  out->text = r.utf16(r.left() / 2);
  return true;
}

bool read_rpc(const Bytes& message, Request* out) {
  Reader r(message);
  if (!skip_all_headers(r)) return false;
  out->kind = Request::Kind::rpc;
  uint16_t name_length = r.u16();
  if (name_length == 0xFFFF) {
    out->procedure_id = r.u16();
    int n = static_cast<int>(sizeof kSystemProcedures / sizeof kSystemProcedures[0]);
    out->procedure = out->procedure_id > 0 && out->procedure_id < n
                         ? kSystemProcedures[out->procedure_id]
                         : "procedure " + std::to_string(out->procedure_id);
  } else {
    out->procedure = r.utf16(name_length);
  }
  r.u16();  // option flags
  if (!r.ok()) return false;
  // Parameters until the end, or the flag that starts a further call (not answered here).
  while (r.left() > 0 && message[r.pos()] != 0xFF && message[r.pos()] != 0xFE) {
    Parameter p;
    p.name = r.b_varchar();
    p.output = (r.u8() & kParamByRef) != 0;
    SqlType type;
    if (!r.ok() || !read_type_info(r, &type) || !read_value(r, type, &p.value)) {
      out->complete = false;
      break;
    }
    p.type = type_name(type);
    out->parameters.push_back(std::move(p));
  }
  int place = statement_place(out->procedure_id);
  if (place >= 0 && static_cast<size_t>(place) < out->parameters.size() &&
      out->parameters[place].value) {
    out->text = *out->parameters[place].value;
  }
  return true;
}

}  // namespace tds_recorded
