// The files the set-up delivers into etc (the agent ini file and the collector's control
// files): copied when missing, renewed at an upgrade while the copy there is one a release
// delivered, kept when a DBA changed it, which is said once for each file a release delivers.
#pragma once

#include <string>
#include <vector>

namespace jstconfg {

// The record in etc of the files the set-up copied, in sha256sum's form: "sha256sum -c
// copied.sha256" in etc names the files changed since.
inline constexpr char kCopiedRecord[] = "copied.sha256";
// Beside the delivered files: every version of them that the releases before the record
// delivered.
inline constexpr char kLandedList[] = "landed.sha256";

// Delivers each of the files (names of `from`) into etc; false when one could not be copied
// (each said on standard error). A file renewed is said on standard output.
bool ship_files(const std::string& from, const std::vector<std::string>& names,
                const std::string& etc);

}  // namespace jstconfg
