// The exchange's dispatcher and round trip: anchors, request lists, the agent's "get" with
// its sending and waiting, and the collector's "get" and "put".
#pragma once

#include <string>
#include <vector>

#include "jmbcomm.h"

void* JMBCOMM2(const char* code, ipc_anchor* anchor, const char* names);

ipc_anchor* init_probe_anchor();
ipc_anchor* init_coll_anchor();
curs_list* get_request(ipc_anchor* anchor, const char* names);
curs_list* put_request(ipc_anchor* anchor);
void free_anchor(ipc_anchor* anchor);
void init_sm();
// -10 gives error 20, -1 error 21; other results change nothing.
void set_comm_error(ipc_anchor* anchor, int result);

// Agent side.
// With the watch on, the agent's "get" looks every PEER_LOOK_MS while it waits (for the
// request slot, for the rows) whether a collector of the instance is still there, and ends at
// once with error 21 when none is. Off by default, as for a caller that answers its own
// requests on a thread: the trip then waits out its time-out.
void watch_collector(bool on);
curs_list* get_probe_data(ipc_anchor* anchor, const char* names);
// timeout_ms: what is left of the trip's budget. The request's id and sequence number go to
// *unique and *sequence.
int send_probe_reqs(ipc_anchor* anchor, curs_list* entry, const std::vector<std::string>& parms,
                    std::string* unique, uint32_t* sequence, int timeout_ms);
// Collector side.
curs_list* get_probe_reqs(ipc_anchor* anchor);

// Request lists.
int next_cursor_name(const char** names, char name[CURSOR_NAME_LENGTH + 1]);
curs_list* add_cursor(ipc_anchor* anchor);
curs_list* find_cursor(ipc_anchor* anchor, const data_request* request);
void free_cursor(ipc_anchor* anchor);

// Request buffers.
int data_request_length(const data_request* request);
// The request's name (name length bytes, not terminated) and its length.
const char* data_request_name(const data_request* request, int* length);
