// The take-action handler: runs a take-action command that the agent framework hands over
// and reports each line of its output to the framework's action log.
#pragma once

#include "jaf_types.h"

// Runs the capsule's command through u_exec, logs each output line ("JMBACT002"), sets the
// capsule's result code to 0 and tells the framework the command is finished. Returns 0.
int jmbaction(AvixAutomationCapsule* capsule);
