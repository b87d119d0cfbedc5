// The lines of the installation's configuration log that a later run of the exit reads back, to
// tell what an earlier run that was stopped part way left in etc. Each that names an instance
// names it in single quotes after its fixed start; the writers and the reader share the starts.
#pragma once

namespace config_log {

// A run of the exit begins (the line after its time stamp).
inline constexpr char kRunStarts[] = "Starting Database Monitor Installation";
// The database type whose instances the run configures, in decimal after this start; a run
// of an earlier build has no such line.
inline constexpr char kRunType[] = "Configuring the instances of database type ";
// The run writes the instance's ini and batch files.
inline constexpr char kMakesFiles[] = "Generating the .ini and .bat files for '";
// The include file being written lists the instance...
inline constexpr char kListsInstance[] = "Generate_IniIncFile: Adding line for '";
// ...and it ends, in place when its result is 0.
inline constexpr char kIncludeEnds[] = "Generate_IniIncFile: exit, rc = ";
// The installer tool made the key and services of every instance the include file lists (the
// line after the run's, written by the tool).
inline constexpr char kInstancesMade[] = "The keys and services of the listed instances are made";
// The run removes the instance: its key and services, then its files...
inline constexpr char kRemovesInstance[] = "Removing the instance '";
// ...and every file of it is gone.
inline constexpr char kRemovedInstance[] = "Removed the instance '";

}  // namespace config_log
