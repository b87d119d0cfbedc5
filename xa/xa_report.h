// Messages and trace of the configuration exchange program: an error or notice goes to
// standard error as "Error line(N): " (or " Error line(N): " for the blank-prefixed ones) with
// the reporting statement's line, the text and a line end, and to the trace at its error
// level; detail notes go to the trace alone; every routine traces its entry and exit.
#pragma once

#include "jut.h"

namespace xa {

enum class Prefix { plain, blank };

void report(TRC1_Record* rec, int line, Prefix prefix, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// True when the record's detail level is on.
bool detail_on(TRC1_Record* rec);
void trace_detail(TRC1_Record* rec, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Entry on construction, exit on destruction, at the flow level.
class FlowScope {
 public:
  FlowScope(TRC1_Record* rec, int line);
  ~FlowScope();
  FlowScope(const FlowScope&) = delete;
  FlowScope& operator=(const FlowScope&) = delete;

 private:
  TRC1_Record* rec_;
  int line_;
};

}  // namespace xa

// The routine's trace record and its entry and exit.
#define XA_FUNCTION(name)          \
  TRC1_RECORD(xa_trace_rec, name); \
  ::xa::FlowScope xa_flow_scope(&xa_trace_rec, __LINE__)
#define XA_ERROR(...) ::xa::report(&xa_trace_rec, __LINE__, ::xa::Prefix::plain, __VA_ARGS__)
#define XA_ERROR_BLANK(...) \
  ::xa::report(&xa_trace_rec, __LINE__, ::xa::Prefix::blank, __VA_ARGS__)
#define XA_DETAIL_ON() ::xa::detail_on(&xa_trace_rec)
#define XA_TRACE(...) ::xa::trace_detail(&xa_trace_rec, __LINE__, __VA_ARGS__)
