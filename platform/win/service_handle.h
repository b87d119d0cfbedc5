// What a service handle of the service stand-in holds; shared by the units that read and
// change services, not by their callers.
#pragma once

#include <string>

#include "services.h"

struct jmb_sc_handle {
  bool manager = false;
  std::string name;
  win::ForeignProcess process;  // a service not of ours: its process, when its entry names it
  std::string pid_file;         // a service not of ours: the pid file it writes
};
