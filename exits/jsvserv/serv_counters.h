// The memory and buffer counters of jsvserv: which counter of the server's counter view gives
// each figure (by the server's version), reading them over one connection, and the row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "jsvutil.h"

namespace serv {

// A counter the server does not have: the row's no-data value.
constexpr int64_t NO_DATA = -1;

// The figures read, in the order they are asked for. Values stay in 64 bits: the per-second
// counters are cumulative and pass 2^31 on a busy server.
enum Figure {
  STOLEN, TOTAL_MEMORY, CACHE_MEMORY, CONNECTION_MEMORY, OPTIMIZER_MEMORY, LAZY_WRITES,
  PAGE_READS, READAHEAD, PAGE_WRITES, CHECKPOINT_PAGES, TOTAL_PAGES, MIXED_ALLOCATIONS, FIGURES
};

struct Figures {
  // No data until read: a failed statement leaves its figure and the later ones so.
  int64_t value[FIGURES];
  Figures() { std::fill(std::begin(value), std::end(value), NO_DATA); }
  // Servers from 2012 (11.x) on count stolen memory in KB and have no total page count: the
  // pages are derived from the memory manager's kilobytes.
  bool kilobytes = true;
};

// The server's major version as the settings give it; 0 when unset.
int configured_major_version();

// Reads the figures of a server of that major version (0: a current server) in order; a
// statement that fails ends the reading, leaving it and the later figures NO_DATA, as is a
// counter without a row.
Figures read_figures(dbx* d, int major_version);

// The row: "->" and eleven TAB-separated fields. The per-second counters are cumulative since
// the server's start: they are written modulo 2^31, within the positive range of the row's
// 32-bit fields, so that a consumer's differences stay right where a value held at the field's
// bound would stop moving. The memory figures are written whole.
std::string figure_row(const Figures& f);

}  // namespace serv
