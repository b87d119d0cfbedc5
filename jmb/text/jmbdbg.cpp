// Debug allocator: blocks tracked in a chain with guard bytes behind the data, so that
// overruns and leaks are reported; and the UTF-8 / UTF-16 conversions of the same module.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "jlocal.h"
#include "jmbutil.h"
#include "jut.h"

namespace {

constexpr unsigned char GUARD_BYTE = 0xEF;
constexpr int OVERRUN_COPY_MAX = 119;
constexpr int CONVERSION_BUFFER = 1000;

FILE* g_report = nullptr;  // set by dbg_set_report_stream; null: standard error
int g_zero_fill = -1;      // COLL_ZEROMEM, read once

FILE* report_stream() { return g_report ? g_report : stderr; }

int rounded_size(int size) { return (size + 19) & ~15; }

// Reports one record (debug level 8) and checks its guard bytes.
void report_record(DbgRecord* r) {
  if (debug_on(8))
    fprintf(report_stream(), "-+ malloc %8.8x - %5d(%5d) bytes ->%s\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(r->data)), r->size, r->allocated,
            r->label);
  if (r->flags & DBG_NO_GUARD) return;
  int guard = r->allocated - r->size;
  const auto* bytes = static_cast<const unsigned char*>(r->data) + r->size;
  for (int i = 0; i < guard; ++i) {
    if (bytes[i] == GUARD_BYTE) continue;
    char copy[OVERRUN_COPY_MAX + 80];
    printable_copy(copy, bytes, std::min(guard, OVERRUN_COPY_MAX), 'c');
    if (g_report)
      fprintf(g_report, "=== memory overrun- %5d bytes ->%s\n", guard, copy);
    else
      write_log('e', "utt5500", "Memory overrun- %5d bytes ->%s\n", guard, copy);
    return;
  }
}

DbgRecord* find_record(GchainAnchor* chain, const void* block) {
  for (auto* r = static_cast<DbgRecord*>(gchainFirst(chain)); r;
       r = static_cast<DbgRecord*>(gchainNext(&r->node)))
    if (r->data == block) return r;
  return nullptr;
}

}  // namespace

void dbg_set_report_stream(FILE* stream) { g_report = stream; }

void* dbg_raw_alloc(int size, int* allocated, unsigned flags) {
  // The guard's rounding must not overflow: such a size cannot be allocated anyway.
  if (size < 0 || size > INT32_MAX - 19) return nullptr;
  if (flags & DBG_EXACT) flags |= DBG_NO_GUARD;
  int total = (flags & DBG_EXACT) ? size : rounded_size(size);
  auto* block = static_cast<unsigned char*>(malloc(total ? total : 1));
  if (!block) return nullptr;
  if (g_zero_fill < 0) {
    auto value = jut::get_env("COLL_ZEROMEM");
    g_zero_fill = value && *value != "-1" ? atoi(value->c_str()) : 0;
  }
  if ((flags & DBG_ZERO) || g_zero_fill == 1) memset(block, 0, size);
  if (!(flags & DBG_NO_GUARD)) memset(block + size, GUARD_BYTE, total - size);
  if (allocated) *allocated = total;
  return block;
}

void dbg_raw_free(void* block, unsigned flags) {
  if ((flags & DBG_KEEP_BLOCK) && !(flags & DBG_FREE_BLOCK)) return;
  free(block);
}

void* dbg_alloc(GchainAnchor* chain, void** owner, int size, unsigned flags, const char* file,
                int line, const char* label) {
  int allocated = 0;
  void* block = dbg_raw_alloc(size, &allocated, flags);
  if (!block) {
    write_log('s', "utt5400", "Memory allocation error at:%s.%d - %s for %d bytes \n",
              file ? file : "", line, label ? label : "", size);
    exit(4);
  }
  if (!(flags & DBG_NO_TRACK) && chain) {
    auto* r = static_cast<DbgRecord*>(calloc(1, sizeof(DbgRecord)));
    if (!r) {
      write_log('s', "utt5400", "Memory allocation error at:%s.%d - %s for %d bytes \n",
                file ? file : "", line, "sizeof(DbgRecord)", static_cast<int>(sizeof(DbgRecord)));
      exit(4);
    }
    r->size = size;
    r->allocated = allocated;
    snprintf(r->label, sizeof r->label, "%s", label ? label : "");
    r->flags = static_cast<uint16_t>(flags | ((flags & DBG_EXACT) ? DBG_NO_GUARD : 0));
    r->data = block;
    r->owner = owner;
    r->chain = chain;
    dbg_relink(chain, r);
  }
  if (owner) *owner = block;
  return block;
}

char* dbg_strdup(GchainAnchor* chain, char** owner, const char* text, unsigned flags,
                 const char* file, int line, const char* label) {
  int size = text ? static_cast<int>(strlen(text)) + 1 : 1;
  auto* copy = static_cast<char*>(
      dbg_alloc(chain, reinterpret_cast<void**>(owner), size, flags, file, line, label));
  memcpy(copy, text ? text : "", size);
  return copy;
}

DbgRecord* dbg_untrack(GchainAnchor* chain, void* block) {
  DbgRecord* r = chain ? find_record(chain, block) : nullptr;
  if (r) gchainUnlink(chain, &r->node, 'x');
  return r;
}

DbgRecord* dbg_relink(GchainAnchor* chain, DbgRecord* record) {
  if (!chain || !record) return nullptr;
  if (record->flags & DBG_LINK_FRONT)
    gchainAddFirst(chain, &record->node, record);
  else
    gchainAddLast(chain, &record->node, record);
  return record;
}

void dbg_free(GchainAnchor* chain, void** owner, unsigned flags, const char* file, int line,
              const char* label) {
  if (!owner) return;
  void* block = *owner;
  if (!(flags & DBG_NO_TRACK)) {
    DbgRecord* r = chain ? find_record(chain, block) : nullptr;
    if (r) {
      report_record(r);
      gchainUnlink(chain, &r->node, 'x');
      flags |= r->flags;
      free(r);
    } else {
      write_log('w', "utt3500", "Could not find ddb_chain entry. %s(%d) %s\n", file ? file : "",
                line, label ? label : "");
      flags |= DBG_NO_GUARD;
    }
  }
  if ((flags & DBG_KEEP_BLOCK) && !(flags & DBG_FREE_BLOCK)) return;
  dbg_raw_free(block, flags);
  if (!(flags & DBG_KEEP_OWNER)) *owner = nullptr;
}

void dbg_free_all(GchainAnchor* chain) {
  if (!chain) return;
  while (auto* r = static_cast<DbgRecord*>(gchainFirst(chain))) {
    report_record(r);
    gchainUnlink(chain, &r->node, 'x');
    dbg_raw_free(r->data, r->flags | DBG_FREE_BLOCK);
    free(r);
  }
}

void dbg_report_all(GchainAnchor* chain) {
  if (!chain || !gchainFirst(chain)) return;
  for (auto* r = static_cast<DbgRecord*>(gchainFirst(chain)); r;
       r = static_cast<DbgRecord*>(gchainNext(&r->node)))
    report_record(r);
  FILE* stream = report_stream();
  fflush(stream);
  if (stream != stderr) {
    fclose(stream);
    g_report = nullptr;
  }
}

namespace {
// Translates the whole text strictly into out (room bytes); the bytes written, or -1 when a
// character is bad or the text does not fit.
int translate_whole(int target, char* out, int room, int source, const char* in, int in_len) {
  if (in_len == 0) return 0;
  int error = 0;
  int n = LCL2_TranslateString(target, out, room, source, in, in_len, nullptr, 0, &error);
  return error == LCL2_OK ? n : -1;
}
}  // namespace

// Both convert strictly (a bad character fails the whole text) into a static buffer of
// CONVERSION_BUFFER units, terminator included; null when the text does not fit.
const char16_t* utf8_to_wide(const char* text) {
  static char16_t buf[CONVERSION_BUFFER];
  if (!text) return nullptr;
  int len = static_cast<int>(strnlen(text, CONVERSION_BUFFER * 4));
  int n = translate_whole(LCL2_CP_UTF16, reinterpret_cast<char*>(buf),
                          (CONVERSION_BUFFER - 1) * static_cast<int>(sizeof(char16_t)),
                          LCL2_CP_UTF8, text, len);
  if (n < 0) return nullptr;
  buf[n / sizeof(char16_t)] = u'\0';
  return buf;
}

const char* wide_to_utf8(const char16_t* text) {
  static char buf[CONVERSION_BUFFER];
  if (!text) return nullptr;
  int units = 0;
  while (units < CONVERSION_BUFFER * 4 && text[units]) ++units;
  int n = translate_whole(LCL2_CP_UTF8, buf, CONVERSION_BUFFER - 1, LCL2_CP_UTF16,
                          reinterpret_cast<const char*>(text),
                          units * static_cast<int>(sizeof(char16_t)));
  if (n < 0) return nullptr;
  buf[n] = '\0';
  return buf;
}
