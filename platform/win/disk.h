// Disk queries: the free, total and free-to-caller bytes of the volume that holds a directory,
// and which volume that is. JSV_DISK_SOURCE picks the provider once per process: unset, the
// system; "file:PATH", a fixture file for tests (see disk.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "wintypes.h"

namespace win {

struct DiskSpace {
  uint64_t avail = 0;       // free bytes the caller may use: without root's reserve
  uint64_t total = 0;
  uint64_t total_free = 0;  // every free byte, root's reserve included
  std::string volume;       // names the volume: equal for two directories on one volume
  std::string mount;        // where the volume is mounted (a fixture: its entry's directory)
};

// The figures of the volume holding dir. False with the thread's last error set (3 for a
// missing path, 5 for no access) when they cannot be read.
bool disk_space(const std::string& dir, DiskSpace* out);

// The share of a volume that a write can still take, in hundredths of a percent (unrounded):
// the available bytes over the used (total - total free) and the available ones, as df
// figures it. Space the caller cannot write, ext4's reserve for root or btrfs's space that no
// write can use, counts neither as used nor as available. 0 when nothing is used or available.
double available_share100(uint64_t total, uint64_t total_free, uint64_t avail);

namespace detail {
// Seam for tests: read JSV_DISK_SOURCE again at the next query.
void reset_disk_source();
// Seam for benchmarks: the queries asked so far in this process.
long disk_queries();
}  // namespace detail

}  // namespace win

// The Win32-shaped call over disk_space; any out pointer may be null. TRUE or FALSE.
BOOL GetDiskFreeSpaceExA(const char* dir, uint64_t* avail, uint64_t* total, uint64_t* total_free);
