// The agent's reading of answers when several of its threads wait at once: one thread reads
// the data channel at a time, and an answer it reads for another waiting thread is handed to
// that thread instead of being dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "jmbcomob.h"

// Says that a thread of this process waits for the answer to that request: announced before
// the collector may take the request, so that no other thread of the process drops its answer.
void expect_answer(const std::string& unique, uint32_t sequence);
// The thread no longer waits for it: an answer parked for it is freed, and one that comes
// later is dropped by whoever reads it.
void forget_answer(const std::string& unique, uint32_t sequence);

// The answer to the request of that id and sequence number, read from the data channel or
// handed over by the thread that read it, by the deadline. COMM_OK with *numrow, *lenrow and
// *rows (a block of the allocation wrapper, null when there are none; the caller frees it);
// COMM_NO_MEMORY; COMM_TIMEOUT when the deadline passed, or after ANSWERS_PER_REQUEST
// answers that nobody of this process waits for ("Continue waiting..." after each but the
// last); COMM_FAILED as GetDataWithin.
int receive_answer(ShareCommObject* data, const std::string& expected, uint32_t sequence,
                   std::chrono::steady_clock::time_point deadline, PeerGone peer_gone,
                   int32_t* numrow, int32_t* lenrow, char** rows);

// While no thread of this process waits for an answer or reads the data channel, a message
// lying in the channel answers nobody here any more: it is taken out as a reader drops it,
// and its writer told to send no more of it. Otherwise a collector in the middle of such an
// answer waits for the slot to send the rest, and takes no request meanwhile, until its own
// wait runs out.
void drop_answer_nobody_awaits(ShareCommObject* data);

// Resets the data channel unless a thread of this process reads it (and so holds its token
// for a moment): 180 seconds without success (or the whole WAIT_TIMEOUT, when longer) mean a
// channel left stuck, not one in use here.
void reset_data_channel_unless_read(ShareCommObject* data);
