// The agent framework: what an agent includes to register its tables and run.
#pragma once

#include "avix.h"
#include "evx.h"
#include "jaf_types.h"
