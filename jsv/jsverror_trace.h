// Trace lines of the error-log units: entry and exit at the flow level (TraceScope), every
// other line whenever the trace is on for the unit ("UNIT:jsverror" selects them all).
#pragma once

#include "jut.h"

#define ERRORLOG_TRACE(rec, ...)                                    \
  do {                                                              \
    if (TRC1_Sync(&(rec))) TRC1_Printf(&(rec), __LINE__, __VA_ARGS__); \
  } while (0)
