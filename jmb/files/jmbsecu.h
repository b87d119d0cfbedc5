// Security descriptors for the objects and files the agent and the collector share: on this
// system a file mode, an optional group and the account an object is meant for.
#pragma once

#include <sys/types.h>

struct SECURITY_DESCRIPTOR {
  unsigned mode;  // permission bits: 0600, or 0660 with a group
  gid_t group;    // static_cast<gid_t>(-1): the creator's group
  uid_t owner;    // the account granted access; static_cast<uid_t>(-1): the creator
};

// Names the group (name or number) of a second service account that shares the objects;
// unset or empty keeps them to the running account.
constexpr const char* SHARED_GROUP_SETTING = "COLL_SHARED_GROUP";

// No mapping between an account name and an account: the lookup's result number.
constexpr int SD_ERROR_NONE_MAPPED = 1332;

// Both build into one process-wide descriptor: each call replaces what the previous one
// built, so use the result before the next call.
// Read and write for one account (empty or null: the running account), mode 0600.
// 0 with *sd set, or -1 after logging the failing step.
int make_user_sd(SECURITY_DESCRIPTOR** sd, const char* account);
// The objects of the agent and the collector: the running account alone (0600), or with
// SHARED_GROUP_SETTING set, that group too (0660). 0 with *sd set, or a result number with
// *sd null.
int make_shared_object_sd(SECURITY_DESCRIPTOR** sd);
// Gives an open file the descriptor's mode and group (and owner, where the process may
// change it). 0 or the errno of the failing call.
int apply_security_descriptor(int fd, const SECURITY_DESCRIPTOR* sd);
