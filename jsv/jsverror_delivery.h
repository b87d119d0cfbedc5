// The delivery of live event rows to the error-log table's open requests. A request whose
// client has room gets a row at once; the rows of one whose client is behind wait in a
// backlog of the request's own, which a courier thread hands over as the client takes its
// rows. A client further behind than its backlog holds loses its oldest rows, said once: no
// client holds the others, the parser or the agent's stop to its pace.
#pragma once

#include <cstddef>

#include "jsverror_event.h"

namespace jsv::errorlog {

// Rows that wait for one request's client, at most.
inline constexpr size_t kBacklogRows = 4096;

// Hands the row to every open request of the table that it passes (EventArrived): to each at
// once, or behind the rows that wait for its client. Never waits for a client.
void deliver_row(const ErrorLogRow& row);
// Drops the rows that wait for a request that ends.
void forget_request(unsigned long handle);
// Ends the courier and drops every waiting row; a later row starts a new one.
void stop_delivery();

namespace detail {
// Seams for tests: the backlog's size (the value before), and the rows that wait for a
// request.
size_t set_backlog_rows(size_t rows);
size_t waiting_rows(unsigned long handle);
}  // namespace detail

}  // namespace jsv::errorlog
