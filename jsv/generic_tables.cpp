// The initialisers of the tables sampled by the generic routine.
#include "generic_tables.h"

#define JSV_DEFINE_GENERIC_INIT(lower, table) \
  unsigned long lower##_init() { return ::jsv::init_table<::jsv::table>(); }
JSV_GENERIC_TABLES(JSV_DEFINE_GENERIC_INIT)
#undef JSV_DEFINE_GENERIC_INIT
