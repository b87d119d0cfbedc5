// The framework's table classes: TableManager (one per table, registered by application code
// and table id, with the list of its open table objects) and avix (one table object per data
// request: its rows, its situation filter and its delivery).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jaf_types.h"

class TableManager;

namespace jaf {

// One element of a request's situation, resolved against the table's attributes.
struct SituationElement {
  short logical_op = INTF_OP_NONE;  // how it joins the elements before it
  short compare_op = INTF_OP_EQ;
  std::string column;               // upper case
  int data_type = FILTER_DATA_CHAR;
  std::string text;                 // the value as written
  int32_t integer = 0;              // the value of an integer element
};

// Where Dispatch delivers an object's rows (the client of an open request).
class RowSink {
 public:
  virtual ~RowSink() = default;
  // 0, or a status when the row could not be delivered.
  virtual unsigned long deliver(avix& object, const char* row) = 0;
  // Whether deliver would take the row now without giving up the client: a sender of rows
  // that come as events happen can wait for a slow client rather than lose it.
  virtual bool has_room(avix& /*object*/, const char* /*row*/) { return true; }
  // Who the client is, for messages about it ("process 1234 of user 1000"); empty unknown.
  virtual std::string client_name() const { return {}; }
};

// The attributes of a table, read once through a table object and checked against its row.
struct Attribute {
  std::string name;   // as the table gives it (lower case)
  std::string upper;  // the name a situation uses
  int offset = 0;
  int length = 0;
  int type = 0;
};
struct TableShape {
  std::vector<Attribute> attributes;
  unsigned long row_size = 0;
};

// A table object's rows taken out of it whole: the blocks that hold them and each row's
// place, in order.
struct TakenRows {
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<char*> rows;
};
// Takes the object's rows for an answer that outlives the object: no row is copied, and the
// object is left without rows.
TakenRows take_rows(avix& object);

}  // namespace jaf

// What a data request asks: the table, the kind of sample and its situation.
struct RequestDetail {
  std::string table;
  std::string application;
  _IntfSampleType sampleType = INTF_SAMPLE_DEMAND;
  unsigned long interval = 0;  // seconds between samples; 0 for a single sample
  std::vector<jaf::SituationElement> situation;
};

// Where the request's rows go.
struct ContextInfo {
  jaf::RowSink* sink = nullptr;  // null: Dispatch delivers nowhere
};

class avix {
 public:
  avix(RequestDetail* request, ContextInfo* context, TableManager* manager);
  avix(const avix&) = delete;
  avix& operator=(const avix&) = delete;

  // Virtual operations, in the order of the framework's slots.
  virtual void PrintSelf();
  virtual void TakeSample() = 0;
  virtual int NumAttributes() = 0;
  virtual unsigned long GetAttributeInfo(AttributeInfo* info, int index) = 0;
  virtual long ExecuteCommand(const char* command, int flags, const char* parameters);
  virtual ~avix();
  // Appends a copy of one row of RowSize bytes; 0, or a status.
  virtual unsigned long InsertRow(const char* row);
  // Non-zero when the row passes the request's situation (always without one).
  virtual unsigned long CheckForException(const char* row);
  // Non-zero when the predicate holds for the named attribute (upper case) of the row. This
  // version looks the name up through GetAttributeInfo; tables may answer from their own list.
  virtual int IsAttributeException(const char* row, const char* name, _IntfOper op,
                                   const char* value);
  virtual void CommandCompleted(AvixAutomationCapsule* capsule);
  virtual void CommandCompletedEx(void* detail);
  // Inserts those of count rows (at RowSize stride) that pass the situation; 0 or the first
  // failing InsertRow status, after which no further row is offered.
  virtual unsigned long AddData(const char* rows, int count);

  void SetRowSize(unsigned long bytes);
  void SetAllocationDefault(unsigned long rows);
  unsigned long RowSize() const { return row_size_; }
  unsigned long AllocationDefault() const { return allocation_default_; }
  unsigned long NumRowsAllocated() const { return rows_allocated_; }
  int NumDataItems() const { return static_cast<int>(row_count_); }
  // Row i (0 <= i < NumDataItems), or null.
  char* Data(int i) const;

  const char* TableName() const;
  const char* ApplicationName() const;
  unsigned long _get_interval() const { return request_.interval; }
  _IntfSampleType _get_sampletype() const { return request_.sampleType; }
  TableManager* Manager() const { return manager_; }
  void DumpThresholds();

  // Predicates: non-zero when "field op value" holds. Characters compare with the field's
  // trailing blanks and zero bytes ignored; integers as numbers; LIKE takes * and ?.
  int IsException(_IntfOper op, const char* field, const char* value, int length);
  int IsException(_IntfOper op, int field, const char* value);

  // The request's handle; UseHandle makes it the calling thread's current request.
  unsigned long Handle() const { return handle_; }
  static void UseHandle(unsigned long handle);
  static unsigned long CurrentHandle();
  // Delivers the rows gathered since the last ClearCount to the request's client.
  unsigned long Dispatch();
  // Whether the request's client can take the row now (always, without a client).
  bool RoomFor(const char* row);
  // Who the request's client is, for messages; empty when unknown.
  std::string ClientName() const;
  void ClearCount();
  void Drop();

  // The next element of the situation: 0 and *info set, or non-zero when none is left.
  int GetFilterInfo(PRD1_FILTERINFO** info);
  void ResetFilterIndex() { filter_index_ = 0; }

  // Ends a take-action command: records it and tells the table through CommandCompleted.
  void FinishedAutomationCommand(AvixAutomationCapsule* capsule);

 private:
  friend jaf::TakenRows jaf::take_rows(avix&);
  RequestDetail request_;
  ContextInfo context_;
  TableManager* manager_;
  unsigned long handle_;
  std::vector<PRD1_FILTERINFO> filter_;
  size_t filter_index_ = 0;
  unsigned long row_size_ = 0;
  unsigned long allocation_default_ = 1;
  // Rows live in blocks of AllocationDefault rows, so growing never moves a row. The blocks
  // are carved from larger pieces of memory (blocks_), each about as large as all before it
  // up to a cap: a table that adds its rows one at a time costs a few allocations, not one
  // per row.
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t piece_size_ = 0;  // bytes of the last piece
  size_t piece_left_ = 0;  // of them not carved yet
  std::vector<char*> slots_;  // every allocated row, in order
  unsigned long rows_allocated_ = 0;
  unsigned long row_count_ = 0;
};

// The open table objects of one manager, walked with AvixListIter under the manager's lock.
class AvixList {
 public:
  void Add(avix* object);
  bool Remove(avix* object);
  size_t Count() const { return items_.size(); }

 private:
  friend class AvixListIter;
  std::vector<avix*> items_;
};

class AvixListIter {
 public:
  explicit AvixListIter(AvixList& list) : list_(&list) {}
  explicit AvixListIter(AvixList* list) : list_(list) {}
  // The next object, or null at the end.
  avix* Next();

 private:
  AvixList* list_;
  size_t next_ = 0;
};

class TableManager {
 public:
  TableManager(const char* application, const char* table);
  TableManager(const TableManager&) = delete;
  TableManager& operator=(const TableManager&) = delete;
  virtual ~TableManager();
  // Called once when the framework ends; returns 0.
  virtual unsigned long Shutdown(unsigned long code);
  // A new table object for one request, or null.
  virtual avix* CreateInstance(RequestDetail* request, ContextInfo* context) = 0;

  // Makes the table known to the framework: 0, JAF_STATUS_BAD_ARGUMENT for a null manager or
  // an empty table id, JAF_STATUS_DUPLICATE_TABLE when the id is registered already.
  static unsigned long RegisterWithManager(TableManager* manager);

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  AvixList& InstanceList() { return instances_; }

  const char* ApplicationName() const { return application_.c_str(); }
  const char* TableName() const { return table_.c_str(); }
  // A table whose rows the agent keeps in its own memory, set before it is registered: its
  // samples and watches never wait behind those of tables that wait on another process.
  void SetAnswersFromMemory(bool yes) { from_memory_ = yes; }
  bool AnswersFromMemory() const { return from_memory_; }

 private:
  friend std::shared_ptr<const jaf::TableShape> jaf_table_shape(TableManager&, std::string*);
  std::string application_;
  std::string table_;
  bool from_memory_ = false;
  std::recursive_mutex mutex_;
  AvixList instances_;
  std::mutex shape_mutex_;
  std::shared_ptr<const jaf::TableShape> shape_;
};
