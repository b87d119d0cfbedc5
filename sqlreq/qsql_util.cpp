// Small routines the handlers share: quote doubling for SQL literals, HHMMSS durations, the
// report of a failed system call, the close of a written file and the line of a database list
// without rows.
#include <cerrno>
#include <cstring>
#include <string>

// Before the ODBC headers, which would make BOOL a macro of their own.
#include "win32_errors.h"

#include "jmbutil.h"
#include "sqlreq.h"

namespace sqlreq {

namespace {

void trace_so_far(const std::string& text) {
  if (verbose_switch) WRITE_LOG_AT("t", "mss0525", "So far : %s", text.c_str());
}

int replace_quoted(char* text, const std::string& out, int quotes) {
  if (verbose_switch) {
    WRITE_LOG_AT("t", "mss0525", "Results from quote check : %s, number of quotes : %d",
                 out.c_str(), quotes);
  }
  if (quotes > 0) memcpy(text, out.c_str(), out.size() + 1);
  return quotes;
}

}  // namespace

int close_written_file(FILE* file, const std::string& name, int failed_before) {
  if (file == nullptr) return 0;
  // What stdio still holds goes out first, so that its failure has an errno of its own; a
  // write that failed before leaves the file's error mark, whose errno is gone by now unless
  // the caller kept it.
  int error = failed_before;
  if (fflush(file) != 0 && error == 0) error = errno;
  bool failed = error != 0 || ferror(file) != 0;
  if (fclose(file) != 0) {
    if (error == 0) error = errno;
    failed = true;
  }
  if (!failed) return 0;
  if (error == 0) error = EIO;
  WRITE_LOG_AT("e", "mss0116", "Output file %s not written whole: %s (errno %d)", name.c_str(),
               strerror(error), error);
  return error;
}

// The caller's buffer holds the text and one more character for each quote.
int count_quotes(char* text) {
  if (text == nullptr) return 0;
  std::string out;
  int quotes = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    out += *p;
    if (*p == '\'') {
      out += '\'';
      ++quotes;
      trace_so_far(out);
    }
  }
  return replace_quoted(text, out, quotes);
}

// The caller's buffer holds the text, one more character for each quote and one more.
int double_quotes(char* text) {
  if (text == nullptr) return 0;
  size_t length = strlen(text);
  std::string out;
  int quotes = 0;
  bool leading = false;
  bool closed = false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c != '\'') {
      out += c;
      continue;
    }
    ++quotes;
    if (i == 0) {
      out += "''";
      leading = true;
    } else if (leading && i == length - 1) {
      out += "''";
      leading = false;
      closed = true;
    } else {
      out += '\'';
    }
    trace_so_far(out);
  }
  if (length > 0 && text[0] == '\'' && !closed) out += '\'';
  return replace_quoted(text, out, quotes);
}

int hhmmss_to_seconds(unsigned value) {
  return static_cast<int>(value % 100 + (value / 100) % 100 * 60 + value / 10000 * 3600);
}

void format_win32_error(const char* a, const char* b, const char* c, const char* d,
                        const char* e) {
  DWORD code = GetLastError();
  auto text = [](const char* t) { return t != nullptr ? t : ""; };
  WRITE_LOG_AT("wl", "mss9005", "%s %s %s %s %s MS err(%ld): %s", text(a), text(b), text(c),
               text(d), text(e), static_cast<long>(code), win::error_text(code));
}

void say_no_database(const char* id) {
  char* filter = get_env("COLL_INCLUDE_DBNAMES", 0, nullptr);
  if (filter != nullptr) {
    WRITE_LOG_AT("w", id,
                 "No rows in result set: COLL_INCLUDE_DBNAMES names no database of the server "
                 "('%s'); nothing to report",
                 filter);
  } else {
    WRITE_LOG_AT("e", id, "No rows in result set");
  }
  MEM_FREE(filter);
}

}  // namespace sqlreq
