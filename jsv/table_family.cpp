// The operations every table of the family shares: construction, the attribute descriptors
// and test, row insertion, the trace dump, the accessor and the event hand-over.
#include "table_family.h"

#include <cstring>
#include <mutex>

namespace jsv {

namespace {

// The situation names an attribute by the upper-case form of its lower-case name, compared
// with case.
bool is_upper_form(const char* lower, const char* name) {
  // Runs to the end of the shorter name; the return below then demands that both have ended, so
  // "pctcpu" matches "PCTCPU" but not "PCTCPUIO".
  for (; *lower && *name; ++lower, ++name) {
    char upper = *lower >= 'a' && *lower <= 'z' ? static_cast<char>(*lower - 'a' + 'A') : *lower;
    // The name from the situation is not folded, so "pctcpu" given for pctcpu fails at the first
    // letter.
    if (*name != upper) return false;
  }
  return *lower == '\0' && *name == '\0';
}

int32_t integer_at(const char* field) {
  int32_t value;
  // The row is a plain character buffer, so the bytes are copied instead of being read through an
  // int32_t pointer, which would need alignment.
  memcpy(&value, field, sizeof value);
  return value;
}

}  // namespace

// The level is read once and kept, so the entry and exit records depend on the same value even if
// tracing is switched in between.
TraceScope::TraceScope(TRC1_Record& rec, int line)
    : rec_(rec), level_(TRC1_Sync(&rec)), line_(line) {
  if (level_ & TRC1_FLOW) TRC1_Event(&rec_, line_, TRC1_ENTRY);
}

TraceScope::~TraceScope() {
  if (level_ & TRC1_FLOW) TRC1_Event(&rec_, line_, TRC1_EXIT);
}

TableBase::TableBase(RequestDetail* request, ContextInfo* context, TableManager* manager,
                     TableState& state)
    : avix(request, context, manager), state_(state) {
  TraceScope trace(state_.base_constructor, __LINE__);
  SetRowSize(static_cast<unsigned long>(state_.def.row_size));
  SetAllocationDefault(1);
}

int TableBase::NumAttributes() { return static_cast<int>(Layout().fields.size()); }

unsigned long TableBase::GetAttributeInfo(AttributeInfo* info, int index) {
  // With the 14 attributes of JSVDBS the valid indexes are 0 to 13; on any other the caller's
  // structure stays untouched.
  if (!info || index < 0 || index >= NumAttributes()) return kBadAttributeIndex;
  const Field& f = Layout().fields[static_cast<size_t>(index)];
  info->name = f.name;
  info->offset = f.offset;
  info->length = f.length;
  info->type = f.type;
  return 0;
}

int TableBase::IsAttributeException(const char* row, const char* name, _IntfOper op,
                                    const char* value) {
  // Zero is also the answer for a name that matches no attribute.
  if (!row || !name) return 0;
  for (const Field& f : Layout().fields) {
    if (!is_upper_form(f.name, name)) continue;
    const char* field = row + f.offset;
    if (f.type == kInt) return IsException(op, integer_at(field), value);
    // The width goes along because a text field may fill all its bytes, with the next attribute
    // directly behind it.
    return IsException(op, field, value, f.length);
  }
  return 0;
}

unsigned long TableBase::AddData(const char* rows, int count) {
  TraceScope trace(state_.add_data, __LINE__);
  unsigned long result = 0;
  if (!rows) return result;
  const size_t stride = static_cast<size_t>(Layout().row_size);
  // Ends at the first non-zero result of InsertRow, leaving the remaining rows out. A count of
  // zero or less inserts nothing.
  for (int k = 0; k < count && result == 0; ++k) {
    // Rows lie back to back: with a row size of 240, row 2 starts at byte 480.
    const char* row = rows + static_cast<size_t>(k) * stride;
    // A row that fails the test is skipped and doesn't end the loop.
    if (!CheckForException(row)) continue;
    if (trace.level() & TRC1_DETAIL)
      TRC1_Printf(&state_.add_data, __LINE__, "Passing row %d to InsertRow().", k);
    result = InsertRow(row);
  }
  return result;
}

bool TableBase::AttributeOf(int row, int index, FieldRef* out) const {
  const auto& fields = Layout().fields;
  if (!out || index < 0 || static_cast<size_t>(index) >= fields.size()) return false;
  const char* data = Data(row);  // null for a row outside the object's rows
  if (!data) return false;
  out->field = &fields[static_cast<size_t>(index)];
  out->bytes = data + out->field->offset;
  // Text attributes get the value 0, so callers must look at the type before using it.
  out->value = out->field->type == kInt ? integer_at(out->bytes) : 0;
  return true;
}

void TableBase::PrintSelf() {
  TraceScope trace(state_.print_self, __LINE__);
  if (!(trace.level() & TRC1_ROWS)) return;
  TRC1_Record* rec = &state_.print_self;
  TRC1_Printf(rec, __LINE__, "%s @%p <%u,%u>\n", state_.base_name, static_cast<void*>(this),
              static_cast<unsigned>(Handle()), static_cast<unsigned>(NumRowsAllocated()));
  TRC1_Printf(rec, __LINE__, "\t::appl=%s,table=%s,interval=%d,samptype=%d\n", ApplicationName(),
              TableName(), static_cast<int>(_get_interval()), static_cast<int>(_get_sampletype()));
  DumpThresholds();
  TRC1_Printf(rec, __LINE__, "\t_data {\n");
  TRC1_Printf(rec, __LINE__, "\t\tcount=%d, allocated=%d, allocSize=%d\n", NumDataItems(),
              static_cast<int>(NumRowsAllocated()), static_cast<int>(AllocationDefault()));
  for (int i = 0; i < NumDataItems(); ++i) {
    TRC1_Printf(rec, __LINE__, "\t\t{\n");
    FieldRef f;
    // Has no bound of its own: AttributeOf returns false behind the last attribute, or at once if
    // the row has no data.
    for (int a = 0; AttributeOf(i, a, &f); ++a) {
      if (f.field->type == kInt)
        TRC1_Printf(rec, __LINE__, "\t\t%s=%d\n", f.field->name, f.value);
      else
        TRC1_Printf(rec, __LINE__, "\t\t%s=\"%.*s\"\n", f.field->name, f.field->length, f.bytes);
    }
    TRC1_Printf(rec, __LINE__, "\t\t}\n");
  }
  TRC1_Printf(rec, __LINE__, "}\n");
}

unsigned long TableBase::DispatchEvent(TableManager* manager, const char* rows, int count) {
  unsigned long result = 0;
  // The framework adds and removes open objects under the same lock.
  std::lock_guard<TableManager> guard(*manager);
  AvixListIter iter(manager->InstanceList());
  while (avix* object = iter.Next()) {
    avix::UseHandle(object->Handle());
    object->AddData(rows, count);
    // Keeps the last non-zero status: 0, 5, 0 gives 5. A failure doesn't keep the remaining
    // objects from getting the event.
    if (unsigned long status = object->Dispatch()) result = status;
    object->ClearCount();
    object->Drop();
  }
  return result;
}

unsigned long event_arrived(TableState& state, const char* rows, int count) {
  TraceScope trace(state.event_arrived, __LINE__);
  // Loaded once, so the test and the call use the same pointer. Without a manager the event is
  // dropped and 0 returned.
  TableManager* manager = state.manager.load();
  return manager ? TableBase::DispatchEvent(manager, rows, count) : 0;
}

}  // namespace jsv
