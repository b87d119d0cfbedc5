// The space figures of jsvfgrp.
#include "fgrp_space.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "disk.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "win32_errors.h"

namespace fgrp {

namespace {

// The file name is cut off at the last slash: "/data/a.mdf" gives "/data", while "/a.mdf" gives
// "/" rather than an empty string.
std::string directory_of(const std::string& path) {
  size_t last = path.find_last_of('/');
  return last == 0 || last == std::string::npos ? "/" : path.substr(0, last);
}

}  // namespace

// Drive-letter paths get their slot by arithmetic, so "d:\x.mdf" is slot 3 with root "D:\". Paths
// that start with a slash are matched by volume key, so two directories on one volume share a slot
// and a root.
Volume VolumeMap::Of(const std::string& path) {
  Volume v;
  if (!path.empty() && isalpha(static_cast<unsigned char>(path[0]))) {
    char letter = static_cast<char>(toupper(static_cast<unsigned char>(path[0])));
    v.slot = letter - 'A';
    v.root = std::string(1, letter) + ":\\";
    return v;
  }
  if (path.empty() || path[0] != '/') return v;
  std::string dir = directory_of(path);
  win::DiskSpace space;
  // A directory missing here is a volume of its own: its free space reads as 0.
  std::string key = win::disk_space(dir, &space) ? "volume:" + space.volume : "dir:" + dir;
  for (size_t i = 0; i < volumes_.size(); ++i) {
    if (volumes_[i].key == key) {
      v.slot = kDriveSlots + static_cast<int>(i);
      v.root = volumes_[i].root;
      return v;
    }
  }
  // Entries are only ever appended, because a slot number is the entry's index plus kDriveSlots
  // and must stay valid.
  volumes_.push_back({key, dir});
  v.slot = kDriveSlots + static_cast<int>(volumes_.size()) - 1;
  v.root = dir;
  return v;
}

std::string VolumeMap::Root(int slot) const {
  if (slot < 0) return "";
  if (slot < kDriveSlots) return std::string(1, static_cast<char>('A' + slot)) + ":\\";
  size_t i = static_cast<size_t>(slot - kDriveSlots);
  return i < volumes_.size() ? volumes_[i].root : "";
}

// Halves go up: 1.236 becomes floor(124.1) * 0.01, or 1.24.
double round2(double x) { return floor(x / 0.01 + 0.5) * 0.01; }

FilegroupSpace::FilegroupSpace(VolumeMap* volumes, FreeReader free_mb)
    : volumes_(volumes), free_mb_(std::move(free_mb)) {}

void FilegroupSpace::StartDatabase() {
  slots_.clear();
  unplaced_ = 0;
  drives_seen_.clear();
  group_id_ = -1;
  group_name_.clear();
}

// Grows the table on demand. The reference holds only until a later call resizes the vector.
FilegroupSpace::Slot& FilegroupSpace::SlotAt(int slot) {
  if (static_cast<size_t>(slot) >= slots_.size()) slots_.resize(static_cast<size_t>(slot) + 1);
  return slots_[static_cast<size_t>(slot)];
}

void FilegroupSpace::AddFile(const FileRow& file) {
  // Set before the early return below, so a group whose files all count for nothing still has its
  // id and name.
  group_id_ = file.group_id;
  group_name_ = file.group_name;
  double s = file.size_mb;
  bool grows = file.growth != 0;
  bool unlimited = file.max_pages == -1, limited = file.max_pages > 0;
  // A file that may grow but has no room to grow into counts for nothing.
  if (grows && !unlimited && !limited) return;
  Volume v = volumes_->Of(file.path);
  if (v.slot < 0) {
    // TakeGroup adds this to both used and limit, as no free space is known for such a file.
    unplaced_ += s;
    return;
  }
  Slot& d = SlotAt(v.slot);
  d.used += s;
  if (!grows) {
    d.limit += s;
  } else if (unlimited) {
    // Only the first unlimited file on a root adds the free space, which the files there share.
    if (drives_seen_.insert(v.root).second) {
      double free = free_mb_(v.root);
      d.limit = s + free;
      d.drive_free = free;
    }
  } else {
    // After an unlimited file the limit already includes the free space, so only the file's
    // present size is added.
    d.limit += drives_seen_.count(v.root) ? s : file.max_mb;
  }
}

GroupFigures FilegroupSpace::TakeGroup() {
  double total_used = unplaced_, total_limit = unplaced_;
  unplaced_ = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& d = slots_[i];
    if (d.limit == 0) continue;
    // Zero means not read yet, so a volume that reads as 0 is asked again for the next group.
    if (d.drive_free == 0) d.drive_free = free_mb_(volumes_->Root(static_cast<int>(i)));
    // The limit stands if the free space covers it, otherwise free plus used replaces it.
    // Unlimited files of 100 and 50 MB with 1000 free have limit 1100, so the total takes 1000 +
    // 150 = 1150.
    total_limit += d.drive_free >= d.limit ? d.limit : d.drive_free + d.used;
    total_used += d.used;
    d.limit = d.used = 0;
  }
  drives_seen_.clear();
  GroupFigures f;
  f.used = total_used;
  f.limit = total_limit;
  // The zero test uses the rounded limit, so 0.004 counts as no room.
  double limit = round2(total_limit);
  // No room at all: nothing of it is used, rather than a division by zero.
  f.percent = limit == 0 ? 0 : round2(total_used) / limit * 100;
  return f;
}

std::string group_row(const std::string& database, int group_id, const std::string& group_name,
                      const GroupFigures& figures) {
  const std::string db = row_text(database), group = row_text(group_name);
  // Called twice: first to measure, then to write. The extra byte for the terminator is dropped by
  // the second resize.
  auto format = [&](char* out, size_t size) {
    return snprintf(out, size, "->\"%s\"\t%d\t\"%s\"\t%.2f\t%.2f\t%.2f\n", db.c_str(),
                    group_id, group.c_str(), figures.used * 100, figures.percent * 100,
                    figures.limit * 100);
  };
  std::string row(static_cast<size_t>(format(nullptr, 0)) + 1, '\0');
  row.resize(static_cast<size_t>(format(row.data(), row.size())));
  return row;
}

std::string drive_free_mb(const std::string& root) {
  static std::set<std::string> warned;
  uint64_t avail = 0;
  if (!GetDiskFreeSpaceExA(root.c_str(), &avail, nullptr, nullptr)) {
    // Read at once, before logging can overwrite it.
    DWORD error = GetLastError();
    if (warned.insert(root).second) {
      write_log('w', "fgrp0107", "Free space of %s cannot be read (error %u); counted as 0\n",
                root.c_str(), static_cast<unsigned>(error));
    }
    return "0";
  }
  char text[24];
  // The shift drops any part of a megabyte.
  snprintf(text, sizeof text, "%" PRIu64, avail >> 20);
  return text;
}

}  // namespace fgrp
