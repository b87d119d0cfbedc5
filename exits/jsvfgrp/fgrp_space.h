// The space figures of jsvfgrp: a filegroup's files gathered per volume, with the free space
// of each volume bounding what the files may still grow to.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fgrp {

// One row of the file query.
struct FileRow {
  std::string name;
  std::string path;
  int group_id = 0;
  double size_mb = 0;     // S
  double max_mb = 0;      // the maximum in MB (0 for "Unlimited")
  long growth = 0;
  long long max_pages = 0;  // -1 unlimited
  std::string group_name;
};

// Where a file lies: a slot of the accumulators and the root text of its volume; slot -1
// for a path that names no volume here (a share, an empty or relative path).
struct Volume {
  int slot = -1;
  std::string root;
};

// Slots A to Z for paths that begin with a drive letter (root "X:\"), and one slot per volume
// of this host after them for paths that begin with "/", the first directory seen on a volume
// standing for its root. Kept for the whole run, so that a volume keeps its slot.
class VolumeMap {
 public:
  static constexpr int kDriveSlots = 26;
  Volume Of(const std::string& path);
  // Root of a slot made so far ("" for none).
  std::string Root(int slot) const;
  int Slots() const { return kDriveSlots + static_cast<int>(volumes_.size()); }

 private:
  struct HostVolume {
    std::string key;
    std::string root;
  };
  std::vector<HostVolume> volumes_;
};

// Free megabytes of a volume root, 0 when they cannot be read.
using FreeReader = std::function<double(const std::string& root)>;

// The figures of one filegroup row, each before its multiplication by 100.
struct GroupFigures {
  double used = 0;
  double percent = 0;
  double limit = 0;
};

// round2(x) = floor(x / 0.01 + 0.5) * 0.01
double round2(double x);

// The accumulators of one database: used, limit and free space per slot, and the roots on
// which the current group has met a growing unlimited file.
class FilegroupSpace {
 public:
  FilegroupSpace(VolumeMap* volumes, FreeReader free_mb);
  // Everything reset, free space too (read again for each database); group id -1.
  void StartDatabase();
  // Adds one file to the current group by the effect table.
  void AddFile(const FileRow& file);
  // The current group's figures; its used and limit figures are reset and the roots met are
  // forgotten, free space is kept for the database's next group.
  GroupFigures TakeGroup();
  int group_id() const { return group_id_; }
  const std::string& group_name() const { return group_name_; }

 private:
  struct Slot {
    double used = 0;
    double limit = 0;
    double drive_free = 0;
  };
  Slot& SlotAt(int slot);

  VolumeMap* volumes_;
  FreeReader free_mb_;
  std::vector<Slot> slots_;
  double unplaced_ = 0;  // size of files that lie on no volume of this host
  std::set<std::string> drives_seen_;
  int group_id_ = -1;
  std::string group_name_;
};

// The filegroup row: "->\"db\"\tid\t\"name\"\tused\tpercent\tlimit\n", figures times 100, the
// names as row_text writes them.
std::string group_row(const std::string& database, int group_id, const std::string& group_name,
                      const GroupFigures& figures);

// Free megabytes of a root, as decimal text: the disk stand-in's free-to-caller bytes shifted
// right by 20. A root that cannot be read gives "0" and one warning per root in the run.
std::string drive_free_mb(const std::string& root);

}  // namespace fgrp
