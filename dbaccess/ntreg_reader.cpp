// The reader's process-wide state: the machine chosen, its keys, the data buffer that grows to
// what the performance data need and stays so; block queries, the blocks a pass keeps, counter
// values by key, and the release of what the reader holds.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "ntreg_internal.h"
#include "win32_errors.h"

BYTE* pPerfData = nullptr;
DWORD dwPerfDataSize = NTREG_DATA_SIZE;
DWORD dwPerfDataLength = 0;

namespace {

char16_t machine_name[NTREG_MACHINE_NAME_MAX + 1] = {};
HKEY machine_key = HKEY_LOCAL_MACHINE;
// A chosen machine's performance data stay connected until the next cleanup.
bool perf_connected = false;
// Why the chosen remote machine could not be reached: until the next choice or cleanup every
// query answers it, so that no figure of this host is read in that machine's place.
LONG machine_failure = ERROR_SUCCESS;

void close_keys() {
  if (machine_key != HKEY_LOCAL_MACHINE) RegCloseKey(machine_key);
  machine_key = HKEY_LOCAL_MACHINE;
  perf_connected = false;
  machine_failure = ERROR_SUCCESS;
}

void set_machine_name(std::u16string_view name) {
  size_t n = std::min<size_t>(name.size(), NTREG_MACHINE_NAME_MAX);
  std::copy_n(name.data(), n, machine_name);
  machine_name[n] = u'\0';
}

// The blocks of the open pass by title index: the status of their reading and the bytes.
int pass_depth = 0;
struct KeptBlock {
  LONG status;
  std::string bytes;
};
std::map<DWORD, KeptBlock> kept_blocks;

// A kept block into the buffer, grown to hold it; the kept status.
LONG answer_kept(const KeptBlock& kept, BYTE** buffer, DWORD* size, DWORD* length) {
  if (kept.status != ERROR_SUCCESS) {
    mem_free(*buffer, __FILE__, __LINE__, "*pDataSize");
    *buffer = nullptr;
    return kept.status;
  }
  auto bytes = static_cast<DWORD>(kept.bytes.size());
  if (*buffer == nullptr || *size < bytes) {
    mem_free(*buffer, __FILE__, __LINE__, "*pDataSize");
    *size = std::max(*size, bytes);
    *buffer = static_cast<BYTE*>(mem_alloc(*size, __FILE__, __LINE__, "*pDataSize"));
    if (*buffer == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  }
  memcpy(*buffer, kept.bytes.data(), bytes);
  if (length != nullptr) *length = bytes;
  return ERROR_SUCCESS;
}

void dump_query(const BYTE* buffer, DWORD length, DWORD index) {
  if (debug_levels[5] <= 1) return;
  PerfBlockRef block = perf_block(buffer, length);
  char name[16];
  snprintf(name, sizeof name, "%u", index);
  NTREG_LOG("t", ntreg::kReaderId, "Dump of _PERF_DATA_BLOCK (%p) object=%s num obj typ=%lu",
            static_cast<const void*>(buffer), name,
            static_cast<unsigned long>(block ? block.head.NumObjectTypes : 0));
  if (block) hex_dump(ntreg::kReaderId, buffer, static_cast<int>(sizeof(PERF_DATA_BLOCK)));
}

// Readings that failed (ntreg_read_failures): a status other than data and "not there".
unsigned long read_failures = 0;

LONG counted(LONG rc) {
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) ++read_failures;
  return rc;
}

LONG read_block(BYTE** buffer, DWORD* size, DWORD index, DWORD* length) {
  if (machine_failure != ERROR_SUCCESS) {
    mem_free(*buffer, __FILE__, __LINE__, "*pDataSize");
    *buffer = nullptr;
    return machine_failure;
  }
  if (auto kept = kept_blocks.find(index); pass_depth > 0 && kept != kept_blocks.end()) {
    DWORD got = 0;
    LONG rc = answer_kept(kept->second, buffer, size, &got);
    if (rc == ERROR_SUCCESS && length != nullptr) *length = got;
    dump_query(*buffer, rc == ERROR_SUCCESS ? got : 0, index);
    return rc;
  }
  if (*buffer == nullptr) {
    *buffer = static_cast<BYTE*>(mem_alloc(*size, __FILE__, __LINE__, "*pDataSize"));
    if (*buffer == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  }
  perfdata::Provider& provider = ntreg_provider();
  LONG rc = ERROR_NOT_ENOUGH_MEMORY;
  DWORD got = 0;
  while (*buffer != nullptr) {
    got = *size;
    rc = provider.QueryBlock(std::to_string(index), *buffer, &got);
    if (rc != ERROR_MORE_DATA) break;
    mem_free(*buffer, __FILE__, __LINE__, "*pDataSize");
    *buffer = nullptr;
    // The size grows by what was reported; a report of nothing more would ask again for
    // ever, and one that would wrap the size or pass the limit is refused, not trusted.
    if (got == 0) {
      NTREG_LOG("e", ntreg::kReaderId,
                "Performance data of index %lu need more than %lu bytes and report no size",
                static_cast<unsigned long>(index), static_cast<unsigned long>(*size));
      return ERROR_MORE_DATA;
    }
    if (got > NTREG_DATA_SIZE_LIMIT || *size > NTREG_DATA_SIZE_LIMIT - got) {
      NTREG_LOG("e", ntreg::kReaderId,
                "Performance data of index %lu need %lu more bytes than %lu; the limit is %lu",
                static_cast<unsigned long>(index), static_cast<unsigned long>(got),
                static_cast<unsigned long>(*size),
                static_cast<unsigned long>(NTREG_DATA_SIZE_LIMIT));
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    *size += got;
    *buffer = static_cast<BYTE*>(mem_alloc(*size, __FILE__, __LINE__, "*pDataSize"));
    rc = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (rc == ERROR_SUCCESS) {
    if (length != nullptr) *length = std::min(got, *size);
  } else if (*buffer != nullptr) {
    mem_free(*buffer, __FILE__, __LINE__, "*pDataSize");
    *buffer = nullptr;
  }
  if (pass_depth > 0) {
    KeptBlock& kept = kept_blocks[index];
    kept.status = rc;
    if (rc == ERROR_SUCCESS) {
      kept.bytes.assign(reinterpret_cast<const char*>(*buffer), std::min(got, *size));
    }
  }
  dump_query(*buffer, rc == ERROR_SUCCESS ? std::min(got, *size) : 0, index);
  return rc;
}

}  // namespace

LONG QueryPerfData(BYTE** buffer, DWORD* size, DWORD index, DWORD* length) {
  return counted(read_block(buffer, size, index, length));
}

unsigned long ntreg_read_failures() { return read_failures; }

void ntreg_begin_pass() { ++pass_depth; }

void ntreg_end_pass() {
  if (pass_depth > 0 && --pass_depth == 0) kept_blocks.clear();
}

PerfBlockRef ntreg_query_block(DWORD index, LONG* status) {
  dwPerfDataLength = 0;
  LONG rc = QueryPerfData(&pPerfData, &dwPerfDataSize, index, &dwPerfDataLength);
  if (status != nullptr) *status = rc;
  return rc == ERROR_SUCCESS ? perf_block(pPerfData, dwPerfDataLength) : PerfBlockRef{};
}

int64_t GetCounterValue(const char16_t* key) {
  std::string k = ntreg::u8(key);
  tdsTitle2NameEntry* entry = find_title_key(key);
  if (entry == nullptr || entry->dwObjectIndex == 0) {
    ntreg::report_missing_counter("Unknown perfomance counter %s", k);
    return NTREG_NO_VALUE;
  }
  int64_t value = NTREG_NO_VALUE;
  PerfBlockRef block = ntreg_query_block(entry->dwObjectIndex);
  if (!block || block.head.NumObjectTypes == 0) {
    NTREG_LOG("wl", ntreg::kValueId, "This object (%s) has no counter data", k.c_str());
  } else if (PerfObjectRef obj = FindObject(entry->dwObjectIndex, block); !obj) {
    NTREG_LOG("wl", ntreg::kValueId, "Object (%s) Was not found [%d]", k.c_str(),
              static_cast<int>(entry->dwObjectIndex));
  } else if (obj.head.NumInstances != PERF_NO_INSTANCES) {
    NTREG_LOG("wl", ntreg::kValueId, "This counter (%s) has instances", k.c_str());
  } else if (PerfCounterRef def = FindCounter(obj, entry->dwCounterIndex);
             !def || (value = counter_value(def, obj)) == NTREG_NO_VALUE) {
    ntreg::report_missing_counter("Counter was not found: %s", k);
  }
  mem_free(pPerfData, __FILE__, __LINE__, "pPerfData");
  pPerfData = nullptr;
  return value;
}

LONG ntreg_connect_machine(const char16_t* name) {
  std::u16string_view given = ntreg::view(name);
  bool local = given.empty() || ntreg::same_text(given, u"local");
  std::u16string candidate;
  if (!local) {
    candidate = given.front() == u'\\' ? std::u16string(given) : u"\\\\" + std::u16string(given);
    candidate.resize(std::min<size_t>(candidate.size(), NTREG_MACHINE_NAME_MAX));
  }
  if (!local && perf_connected && machine_key != HKEY_LOCAL_MACHINE &&
      candidate == ntreg::view(machine_name)) {
    return ERROR_SUCCESS;
  }
  set_machine_name(candidate);
  close_keys();
  kept_blocks.clear();
  if (local) {
    std::u16string computer = ntreg::u16(win::computer_name());
    set_machine_name(computer.rfind(u"\\\\", 0) == 0 ? computer : u"\\\\" + computer);
    return ERROR_SUCCESS;
  }
  std::string target = ntreg::u8(candidate);
  // Messages name the machine without its two leading backslashes.
  const char16_t* shown = candidate.size() > 2 ? candidate.c_str() + 2 : u"";
  HKEY key = nullptr;
  LONG rc = RegConnectRegistryA(target.c_str(), HKEY_LOCAL_MACHINE, &key);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    ntreg_error_text("Could not connect to remote machine %s", shown);
  } else {
    machine_key = key;
  }
  LONG perf_rc = perfdata::ConnectPerformanceData(target);
  if (perf_rc != ERROR_SUCCESS) {
    SetLastError(perf_rc);
    ntreg_error_text("Could not connect to perfomance data at remote machine %s", shown);
    machine_failure = perf_rc;
  } else {
    perf_connected = true;
  }
  return perf_rc != ERROR_SUCCESS ? perf_rc : rc;
}

const char16_t* ntreg_machine_name() { return machine_name; }

HKEY ntreg_machine_key() { return machine_key; }

void ntreg_cleanup(int level) {
  NTREG_TRACE(5, "t", "mss0700", "ntreg_cleanup: close registry keys");
  // Blocks of a remote machine are not this one's, and a map loaded afresh reads afresh.
  if (level > 0 || perf_connected || machine_key != HKEY_LOCAL_MACHINE) kept_blocks.clear();
  close_keys();
  if (level > 0) {
    NTREG_TRACE(6, "t", "mss0702", "ntreg_cleanup: free perflib counter memory");
    ntreg::free_title_map();
    gsT2N.dwTitleLastIdx = 0;
  }
  if (level > 1) {
    NTREG_TRACE(6, "t", "mss0710", "ntreg_cleanup: free perflib counter file name buffer %s",
                ntreg::u8(gsT2N.szTitleMap).c_str());
    mem_free(gsT2N.szTitleMap, __FILE__, __LINE__, "szTitleMap");
    gsT2N.szTitleMap = nullptr;
    mem_free(pPerfData, __FILE__, __LINE__, "pPerfData");
    pPerfData = nullptr;
  }
  NTREG_TRACE(5, "t", "mss0714", "ntreg_cleanup: done!");
}

void ntreg_error_text(const char* format, const char16_t* text) {
  DWORD error = GetLastError();
  NTREG_LOG("wl", ntreg::kReaderId, format, ntreg::u8(text).c_str());
  NTREG_LOG("wl", ntreg::kReaderId, "MS err(%ld):%s", static_cast<long>(error),
            win::error_text(error));
}

namespace ntreg {

LONG machine_failure() { return ::machine_failure; }

void note_read_failure() { ++read_failures; }

LONG read_perf_value(const char* key, const char* name, std::string* data, bool* opened) {
  perfdata::Provider& provider = ntreg_provider();
  LONG rc = counted(provider.OpenKey(key));
  *opened = rc == ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  DWORD type = 0;
  return counted(provider.QueryValue(key, name, &type, data));
}

}  // namespace ntreg
