// The table object: rows in blocks of the allocation default, the request's situation, the
// predicates, delivery to the request's client and the take-action end.
#include "avix.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "jut.h"
#include "situation.h"

namespace {

std::atomic<unsigned long> g_next_handle{1};
thread_local unsigned long t_current_handle = 0;

// A row larger than this is a table's mistake, not a row.
constexpr unsigned long kMaxRowSize = 1ul << 20;

// The largest piece of memory that blocks of rows are carved from, unless one block needs more.
constexpr size_t kPieceCap = 64 * 1024;

}  // namespace

avix::avix(RequestDetail* request, ContextInfo* context, TableManager* manager)
    : manager_(manager), handle_(g_next_handle.fetch_add(1)) {
  if (request) request_ = *request;
  if (context) context_ = *context;
  if (request_.table.empty() && manager) request_.table = manager->TableName();
  if (request_.application.empty() && manager) request_.application = manager->ApplicationName();
  // The elements point into this object's own copy of the situation.
  filter_.reserve(request_.situation.size());
  for (const auto& e : request_.situation) {
    PRD1_FILTERINFO f{};
    f.logicalOp = e.logical_op;
    f.compareOp = e.compare_op;
    f.funcType = 0;
    f.colName = e.column.c_str();
    f.dataType = e.data_type;
    f.text = e.text.c_str();
    if (e.data_type == FILTER_DATA_INTEGER) {
      f.valLen = sizeof(int32_t);
      f.value = &e.integer;
    } else {
      f.valLen = static_cast<short>(e.text.size());
      f.value = e.text.c_str();
    }
    filter_.push_back(f);
  }
}

avix::~avix() = default;

namespace jaf {

TakenRows take_rows(avix& object) {
  TakenRows taken;
  taken.blocks = std::move(object.blocks_);
  taken.rows = std::move(object.slots_);
  taken.rows.resize(object.row_count_);
  object.blocks_.clear();
  object.piece_size_ = object.piece_left_ = 0;
  object.slots_.clear();
  object.rows_allocated_ = 0;
  object.row_count_ = 0;
  return taken;
}

}  // namespace jaf

void avix::PrintSelf() {
  TRC1_RECORD(rec, "avix::PrintSelf");
  if (!(TRC1_Sync(&rec) & TRC1_ROWS)) return;
  TRC1_Printf(&rec, __LINE__, "avix @%p <%lu,%lu>\n", static_cast<void*>(this), handle_,
              row_count_);
  TRC1_Printf(&rec, __LINE__, "\t::appl=%s,table=%s,interval=%d,samptype=%d\n", ApplicationName(),
              TableName(), static_cast<int>(_get_interval()), static_cast<int>(_get_sampletype()));
  DumpThresholds();
  TRC1_Printf(&rec, __LINE__, "\t_data {\n");
  TRC1_Printf(&rec, __LINE__, "\t\tcount=%d, allocated=%d, allocSize=%d\n", NumDataItems(),
              static_cast<int>(NumRowsAllocated()), static_cast<int>(AllocationDefault()));
  TRC1_Printf(&rec, __LINE__, "}\n");
}

long avix::ExecuteCommand(const char*, int, const char*) { return -1; }

void avix::SetRowSize(unsigned long bytes) {
  // The size is fixed once rows exist: the blocks already hold rows of the old size.
  if (row_count_ == 0 && blocks_.empty()) row_size_ = bytes <= kMaxRowSize ? bytes : 0;
}

void avix::SetAllocationDefault(unsigned long rows) {
  allocation_default_ = rows == 0 ? 1 : rows > 65536 ? 65536 : rows;
}

char* avix::Data(int i) const {
  if (i < 0 || static_cast<unsigned long>(i) >= row_count_) return nullptr;
  return slots_[static_cast<size_t>(i)];
}

unsigned long avix::InsertRow(const char* row) {
  if (!row || row_size_ == 0) return JAF_STATUS_BAD_ARGUMENT;
  if (row_count_ == rows_allocated_) {
    unsigned long add = allocation_default_;
    size_t bytes = add * row_size_;
    try {
      if (piece_left_ < bytes) {
        size_t size = std::max(bytes, std::min(kPieceCap, rows_allocated_ * row_size_));
        std::unique_ptr<char[]> piece(new (std::nothrow) char[size]);
        if (!piece) return JAF_STATUS_NO_MEMORY;
        blocks_.push_back(std::move(piece));
        piece_size_ = piece_left_ = size;
      }
      char* block = blocks_.back().get() + (piece_size_ - piece_left_);
      for (unsigned long k = 0; k < add; ++k) slots_.push_back(block + k * row_size_);
    } catch (const std::bad_alloc&) {
      slots_.resize(rows_allocated_);
      return JAF_STATUS_NO_MEMORY;
    }
    piece_left_ -= bytes;
    rows_allocated_ += add;
  }
  memcpy(slots_[row_count_], row, row_size_);
  ++row_count_;
  return JAF_STATUS_OK;
}

unsigned long avix::CheckForException(const char* row) {
  if (filter_.empty()) return 1;
  return jaf::evaluate_situation(
             filter_.size(), [&](size_t i) { return filter_[i].logicalOp; },
             [&](size_t i) {
           const auto& f = filter_[i];
           return IsAttributeException(row, f.colName, static_cast<_IntfOper>(f.compareOp),
                                       f.text) != 0;
         })
             ? 1
             : 0;
}

namespace {

// upper_name(name) == upper, without making the upper case name: a situation asks it of every
// attribute for every row.
bool upper_equals(const char* name, const char* upper) {
  for (; *name && *upper; ++name, ++upper) {
    char c = *name >= 'a' && *name <= 'z' ? static_cast<char>(*name - 'a' + 'A') : *name;
    if (c != *upper) return false;
  }
  return *name == *upper;
}

}  // namespace

int avix::IsAttributeException(const char* row, const char* name, _IntfOper op,
                               const char* value) {
  if (!row || !name) return 0;
  int n = NumAttributes();
  for (int i = 0; i < n; ++i) {
    AttributeInfo info{};
    if (GetAttributeInfo(&info, i) != 0 || !info.name) continue;
    if (!upper_equals(info.name, name)) continue;
    if (info.offset < 0 || info.length <= 0 ||
        static_cast<unsigned long>(info.offset + info.length) > row_size_)
      return 0;
    const char* field = row + info.offset;
    if (info.type == ATTR_INTEGER && info.length == 4) {
      int32_t v;
      memcpy(&v, field, sizeof v);
      return IsException(op, v, value);
    }
    if (info.type == ATTR_INTEGER64 && info.length == 8) {
      int64_t v;
      memcpy(&v, field, sizeof v);
      return jaf::compare_integer(op, v, value);
    }
    return IsException(op, field, value, info.length);
  }
  return 0;
}

void avix::CommandCompleted(AvixAutomationCapsule*) {}
void avix::CommandCompletedEx(void*) {}

unsigned long avix::AddData(const char* rows, int count) {
  unsigned long result = 0;
  for (int k = 0; k < count && result == 0; ++k) {
    const char* row = rows + static_cast<size_t>(k) * row_size_;
    if (CheckForException(row)) result = InsertRow(row);
  }
  return result;
}

const char* avix::TableName() const { return request_.table.c_str(); }
const char* avix::ApplicationName() const { return request_.application.c_str(); }

void avix::DumpThresholds() {
  TRC1_RECORD(rec, "avix::DumpThresholds");
  if (!(TRC1_Sync(&rec) & TRC1_ROWS)) return;
  if (filter_.empty()) TRC1_Printf(&rec, __LINE__, "\t::thresholds none\n");
  for (const auto& f : filter_)
    TRC1_Printf(&rec, __LINE__, "\t::threshold %s %s %s \"%s\"\n", jaf::operator_name(f.logicalOp),
                f.colName, jaf::operator_name(f.compareOp), f.text);
}

int avix::IsException(_IntfOper op, const char* field, const char* value, int length) {
  if (!field || length < 0) return 0;
  std::string_view v = value ? std::string_view(value) : std::string_view();
  return jaf::compare_characters(op, jaf::trim_field(field, static_cast<size_t>(length)), v);
}

int avix::IsException(_IntfOper op, int field, const char* value) {
  return jaf::compare_integer(op, field, value);
}

void avix::UseHandle(unsigned long handle) { t_current_handle = handle; }
unsigned long avix::CurrentHandle() { return t_current_handle; }

unsigned long avix::Dispatch() {
  if (!context_.sink) return 0;
  unsigned long status = 0;
  for (unsigned long i = 0; i < row_count_ && status == 0; ++i)
    status = context_.sink->deliver(*this, slots_[i]);
  return status;
}

bool avix::RoomFor(const char* row) {
  return !context_.sink || context_.sink->has_room(*this, row);
}

std::string avix::ClientName() const {
  return context_.sink ? context_.sink->client_name() : std::string();
}

void avix::ClearCount() { row_count_ = 0; }

void avix::Drop() {
  if (t_current_handle == handle_) t_current_handle = 0;
}

int avix::GetFilterInfo(PRD1_FILTERINFO** info) {
  if (filter_index_ >= filter_.size()) {
    if (info) *info = nullptr;
    return 1;
  }
  if (info) *info = &filter_[filter_index_];
  ++filter_index_;
  return 0;
}

void avix::FinishedAutomationCommand(AvixAutomationCapsule* capsule) {
  TRC1_RECORD(rec, "avix::FinishedAutomationCommand");
  if (!capsule) return;
  capsule->finished = true;
  if (TRC1_Sync(&rec) & TRC1_DETAIL)
    TRC1_Printf(&rec, __LINE__, "take-action command on %s finished with %ld\n", TableName(),
                capsule->result);
  CommandCompleted(capsule);
}

void AvixList::Add(avix* object) {
  if (object) items_.push_back(object);
}

bool AvixList::Remove(avix* object) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (*it == object) {
      items_.erase(it);
      return true;
    }
  return false;
}

avix* AvixListIter::Next() {
  if (!list_ || next_ >= list_->items_.size()) return nullptr;
  return list_->items_[next_++];
}
