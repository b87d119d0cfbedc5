// The process list: each process's next window, and its release.
#include "distrib.h"

#include "jmbutil.h"

// Gives a process its window from its three day lists and its holidays, and releases processes.
// free_processes takes records off the head of distrib_anchor and hands each to free_distrib,
// which frees the window lists before the record that points to them.
int next_process_window(distrib* process, int64_t at) {
  day_windows windows{{process->saturday_windows, process->sunday_windows,
                       process->mon_fri_windows}};
  window_span span = next_window(windows, process->holidays, HOLIDAY_SLOTS, at);
  // Day-number seconds fit the record's 32-bit fields until 2060.
  process->window_start = static_cast<int32_t>(span.start);
  process->window_end = static_cast<int32_t>(span.end);
  return 0;
}

void free_distrib(distrib* process) {
  if (process == nullptr) return;
  free_window_list(&process->saturday_windows);
  free_window_list(&process->sunday_windows);
  free_window_list(&process->mon_fri_windows);
  MEM_FREE(process);
}

int free_processes() {
  while (distrib_anchor != nullptr) {
    distrib* next = distrib_anchor->next;
    free_distrib(distrib_anchor);
    distrib_anchor = next;
  }
  // This pointed at a record of the list just freed and would dangle.
  collector_process = nullptr;
  return 0;
}

int evaluator_exists() { return evaluation_flag; }
