// The table family on the agent framework: every table is a manager, a base class that knows
// the row layout and answers the framework's questions about attributes, and an agent class
// whose TakeSample fills a table object with rows. The operations are written once here and
// take the table's layout and process-wide state; a member table is a set of thin names over
// them (generic_tables.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "jaf.h"
#include "jut.h"
#include "table_layout.h"

namespace jsv {

// Status of an initialiser whose manager could not be allocated.
inline constexpr unsigned long kManagerNotAllocated = JAF_STATUS_NO_MEMORY;
// Status of GetAttributeInfo for an index outside the attributes.
inline constexpr unsigned long kBadAttributeIndex = JAF_STATUS_BAD_ATTRIBUTE_INDEX;

// A member's class and routine names ("jsv_jsvdbd_base", "jsv_jsvdbd_agent::TakeSample"),
// made at compile time from the table id, as the traces show them.
struct MemberName {
  char text[48];
};
constexpr MemberName member_name(const char* id, const char* ending) {
  MemberName n{};
  size_t k = 0;
  for (const char* p = "jsv_"; *p; ++p) n.text[k++] = *p;
  for (const char* p = id; *p && k < sizeof n.text - 1; ++p)
    n.text[k++] = *p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p;
  for (const char* p = ending; *p && k < sizeof n.text - 1; ++p) n.text[k++] = *p;
  return n;
}

struct MemberNames {
  MemberName base, base_print, base_add, base_event;
  MemberName agent_sample, agent_constructor, agent_destructor;
};
constexpr MemberNames member_names(const char* id) {
  return {member_name(id, "_base"),
          member_name(id, "_base::PrintSelf"),
          member_name(id, "_base::AddData"),
          member_name(id, "_base::EventArrived"),
          member_name(id, "_agent::TakeSample"),
          member_name(id, "_agent::TakeSampleConstructor"),
          member_name(id, "_agent::TakeSampleDestructor")};
}

// The trace unit of the family's routines: "UNIT:jsvtable" in JUT_TRC1 selects them.
inline constexpr const char* kTraceUnit = "jsvtable";

// What one table keeps for the life of the process: its manager (written once by the
// initialiser, before any sample), the flag that lets every second failing exchange of the
// table be logged, and the trace records of its routines.
struct TableState {
  constexpr TableState(const TableDef& d, const MemberNames& n)
      : def(d),
        base_name(n.base.text),
        base_constructor{kTraceUnit, n.base.text, 0, 0, 0},
        print_self{kTraceUnit, n.base_print.text, 0, 0, 0},
        add_data{kTraceUnit, n.base_add.text, 0, 0, 0},
        event_arrived{kTraceUnit, n.base_event.text, 0, 0, 0},
        take_sample{kTraceUnit, n.agent_sample.text, 0, 0, 0},
        sample_constructor{kTraceUnit, n.agent_constructor.text, 0, 0, 0},
        sample_destructor{kTraceUnit, n.agent_destructor.text, 0, 0, 0} {}

  const TableDef& def;
  const char* base_name;
  std::atomic<TableManager*> manager{nullptr};
  std::atomic<bool> exchange_error_logged{false};
  TRC1_Record base_constructor, print_self, add_data, event_arrived;
  TRC1_Record take_sample, sample_constructor, sample_destructor;
};

// The state of the table with layout D.
template <const TableDef& D>
struct Member {
  static constexpr MemberNames names = member_names(D.id);
  static inline constinit TableState state{D, names};
};

// One attribute of one row, as the accessor reads it.
struct FieldRef {
  const Field* field = nullptr;
  const char* bytes = nullptr;  // the field in the row
  int32_t value = 0;            // an integer field's value
};

// Entry and exit of a routine at the flow level, on the routine's own record.
class TraceScope {
 public:
  TraceScope(TRC1_Record& rec, int line);
  ~TraceScope();
  unsigned char level() const { return level_; }

 private:
  TRC1_Record& rec_;
  unsigned char level_;
  int line_;
};

// The base class of every member: row layout, attribute descriptors, the attribute test,
// row insertion and the trace dump.
class TableBase : public avix {
 public:
  TableBase(RequestDetail* request, ContextInfo* context, TableManager* manager,
            TableState& state);

  void PrintSelf() override;
  int NumAttributes() override;
  unsigned long GetAttributeInfo(AttributeInfo* info, int index) override;
  int IsAttributeException(const char* row, const char* name, _IntfOper op,
                           const char* value) override;
  unsigned long AddData(const char* rows, int count) override;

  const TableDef& Layout() const { return state_.def; }
  TableState& State() const { return state_; }

  // The accessor: attribute `index` of row `row`. False, and nothing read, for a row or an
  // attribute outside the table object's.
  bool AttributeOf(int row, int index, FieldRef* out) const;

  // Hands rows that arrive outside a sample to every open table object of the manager;
  // the last non-zero Dispatch status, or 0.
  static unsigned long DispatchEvent(TableManager* manager, const char* rows, int count);

 private:
  TableState& state_;
};

// EventArrived of a table: DispatchEvent with its manager, or 0 before its initialiser ran.
unsigned long event_arrived(TableState& state, const char* rows, int count);

// The generic sample routine (sample.h) as an agent's TakeSample.
void take_generic_sample(TableBase& table);

// The base class of the table with layout D.
template <const TableDef& D>
class GenericBase : public TableBase {
 public:
  GenericBase(RequestDetail* request, ContextInfo* context, TableManager* manager)
      : TableBase(request, context, manager, Member<D>::state) {}
  static unsigned long EventArrived(const char* rows, int count) {
    return event_arrived(Member<D>::state, rows, count);
  }
};

// The agent class of a table sampled by the routine (the generic one unless the table has
// its own). Its two hooks only trace.
template <const TableDef& D, void (*Sample)(TableBase&) = take_generic_sample>
class GenericAgent : public GenericBase<D> {
 public:
  GenericAgent(RequestDetail* request, ContextInfo* context, TableManager* manager)
      : GenericBase<D>(request, context, manager) {
    TakeSampleConstructor();
  }
  ~GenericAgent() override { TakeSampleDestructor(); }
  void TakeSample() override { Sample(*this); }
  void TakeSampleConstructor() { TraceScope trace(Member<D>::state.sample_constructor, __LINE__); }
  void TakeSampleDestructor() { TraceScope trace(Member<D>::state.sample_destructor, __LINE__); }
};

// A new object, or null when its memory, or memory its construction needs, cannot be had.
template <class T, class... Args>
T* new_or_null(Args&&... args) {
  try {
    return new (std::nothrow) T(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The manager of a table: the factory of its agent objects, for application "JSV". The
// framework owns each object and deletes it.
template <const TableDef& D, class Agent = GenericAgent<D>>
class GenericManager : public TableManager {
 public:
  GenericManager() : TableManager("JSV", D.id) {}
  avix* CreateInstance(RequestDetail* request, ContextInfo* context) override {
    return new_or_null<Agent>(request, context, this);
  }
};

// The initialiser: makes the manager, keeps it as the table's manager and registers it.
template <const TableDef& D, class Manager = GenericManager<D>>
unsigned long init_table() {
  Manager* manager = new_or_null<Manager>();
  Member<D>::state.manager.store(manager);
  if (!manager) return kManagerNotAllocated;
  return TableManager::RegisterWithManager(manager);
}

}  // namespace jsv
