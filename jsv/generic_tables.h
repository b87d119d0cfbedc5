// The 27 tables sampled by the generic routine under their own names: for each, the base,
// agent and manager classes (jsv_jsvdbd_base, jsv_jsvdbd_agent, jsv_jsvdbd_manager) and the
// initialiser (jsvdbd_init), which the agent's loader calls once and whose status it ignores:
// 0x21060002 when the manager cannot be allocated, else that of RegisterWithManager.
#pragma once

#include "table_defs.h"
#include "table_family.h"

#define JSV_DECLARE_GENERIC_MEMBER(lower, table)                  \
  using jsv_##lower##_base = ::jsv::GenericBase<::jsv::table>;    \
  using jsv_##lower##_agent = ::jsv::GenericAgent<::jsv::table>;  \
  using jsv_##lower##_manager = ::jsv::GenericManager<::jsv::table>; \
  unsigned long lower##_init();
JSV_GENERIC_TABLES(JSV_DECLARE_GENERIC_MEMBER)
#undef JSV_DECLARE_GENERIC_MEMBER
