// The take-action handler.
#include "jmbaction.h"

#include <cstdio>
#include <string>

#include "avix.h"
#include "evx.h"
#include "jmbstr.h"
#include "jmbuexe.h"
#include "jut.h"

namespace {

constexpr const char* ACTION_LOG_ID = "JMBACT002";
constexpr const char* ACTION_CATEGORY = "Database Action";
constexpr const char* NO_RESPONSE = "no response";

}  // namespace

int jmbaction(AvixAutomationCapsule* capsule) {
  TRC1_RECORD(trace, "jmbaction");
  if (!capsule) return 0;
  const unsigned char level = TRC1_Sync(&trace);
  const std::string& text = capsule->command;
  if (level & TRC1_FLOW) TRC1_Event(&trace, __LINE__, TRC1_ENTRY);
  // The detail bit of this handler is the trace facility's 0x10.
  const bool detail = (level & TRC1_ROWS) != 0;
  if (detail) TRC1_Printf(&trace, __LINE__, "Entered jmbaction %s", text.c_str());

  printf("JMBACTION command=%s\n", text.c_str());

  // Command and parameters are split at the first blank; without one the parameters are a
  // single blank. The texts are kept whole, whatever their length.
  std::string command = text;
  std::string parms = " ";
  size_t blank = text.find(' ');
  if (blank != std::string::npos) {
    command = text.substr(0, blank);
    parms = text.substr(blank + 1);
  }
  if (str_casecmp(command.c_str(), "jncesql") == 0) command = "jncesql.cmd";

  r_exec_chain* chain = u_exec(command.c_str(), parms.c_str());
  if (!chain) {
    printf("JMBACTION response=%s\n", NO_RESPONSE);
    AVIX_insert_log(ACTION_LOG_ID, NO_RESPONSE, ACTION_CATEGORY);
  }
  for (r_exec_chain* line = chain; line; line = line->next) {
    printf("JMBACTION response=%s\n", line->text);
    AVIX_insert_log(ACTION_LOG_ID, line->text, line->next ? " " : ACTION_CATEGORY);
    if (detail) TRC1_Printf(&trace, __LINE__, "Response line %s", line->text);
  }
  fflush(stdout);
  free_exec_chain(chain);
  capsule->result = 0;
  if (capsule->owner) capsule->owner->FinishedAutomationCommand(capsule);
  if (level & TRC1_FLOW) TRC1_Event(&trace, __LINE__, TRC1_EXIT);
  return 0;
}
