// The processor and process figures of the operating-system exit (CPU, PCPU, PSS), read from
// the performance data through a provider: the fixture file of JSV_PERF_SOURCE=file:PATH,
// else this machine's own.
#pragma once

#include <string>
#include <vector>

namespace osperf {

// Picks the performance data and looks up the title indexes once; 0, or the exit code 1 after
// the own-log lines. A run that reads the processors alone (CPU) passes processes false: this
// machine's data then walk no process, whose walk would count as load.
int SetPerfIndexes(bool processes = true);

// The sub-commands; their exit codes.
int GetCPU();
int GetPCPU(const char* name);
int GetPSS(const std::vector<std::string>& words);

}  // namespace osperf
