#include "xa_report.h"

#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "xa_stdio.h"

namespace xa {

namespace {

std::string vformat(const char* format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return "";
  std::string text(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, ap);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

void report(TRC1_Record* rec, int line, Prefix prefix, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string message = vformat(format, ap);
  va_end(ap);
  char head[48];
  snprintf(head, sizeof head, "%sError line(%d): ", prefix == Prefix::blank ? " " : "", line);
  // One write for the whole line, so that lines of this and a child's output never mix.
  write_all(std_descriptors().err, std::string(head) + message + "\n");
  if (TRC1_Sync(rec) & TRC1_ERROR) TRC1_Printf(rec, line, "%s", message.c_str());
}

bool detail_on(TRC1_Record* rec) { return (TRC1_Sync(rec) & TRC1_DETAIL) != 0; }

void trace_detail(TRC1_Record* rec, int line, const char* format, ...) {
  if (!detail_on(rec)) return;
  va_list ap;
  va_start(ap, format);
  TRC1_VPrintf(rec, line, format, ap);
  va_end(ap);
}

FlowScope::FlowScope(TRC1_Record* rec, int line) : rec_(rec), line_(line) {
  if (TRC1_Sync(rec_) & TRC1_FLOW) TRC1_Event(rec_, line_, TRC1_ENTRY);
}

FlowScope::~FlowScope() {
  if (TRC1_Sync(rec_) & TRC1_FLOW) TRC1_Event(rec_, line_, TRC1_EXIT);
}

}  // namespace xa
