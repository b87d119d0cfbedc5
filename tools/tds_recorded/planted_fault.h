// One fault planted at run time, without touching the answer file: the K-th statement the
// server answers from its book (counted over every connection, from 1) is answered otherwise.
// The forms ("none": no fault):
//   K:refuse:NUMBER     refused with one of the permission errors a login meets (229, 297, 300,
//                       916, 2571, 8189, 15247), in the server's words, instead of its answer
//   K:drop:R            the link is dropped once the client has R rows of its answer
//   K:error:NUMBER:R    its first result set cut after R rows by an error that ends a
//                       statement on a sound link: 1205 (deadlock victim, class 13), 1222 (lock
//                       time-out, class 16) or 8115 (arithmetic overflow, class 16); the error
//                       inside the set (rows, the error, the set's end with the error bit and
//                       no count), as the server ends a statement that fails after some rows:
//                       the client meets it as it fetches; a block without a result set is the
//                       error alone
//   K:error-after:NUMBER:R
//                       the same error after the end of the first result set, cut to R rows
//                       and ended well (with its count), as the error of the batch's next
//                       statement: the client has the whole set and meets the error only when
//                       it asks for more results; what followed the set is not sent
//   K:info              answered by informational messages alone (class 10: 7969 "No active
//                       open transactions." and 2528 "DBCC execution completed..."), no
//                       result set and no error, as DBCC answers where it has nothing to show
// Given by --fail or TDS_RECORDED_FAIL for the server's life, or by a fault file for one run
// of a client after another (--fail-file F: its line "RUN FAULT" is read as each connection
// arrives; a RUN word other than the last one's starts the count again with that fault, and
// the answers from their first turns, as a server started anew).
#pragma once

#include <mutex>
#include <string>

#include "answer_file.h"

namespace tds_recorded {

struct PlantedFault {
  enum class Kind { none, refuse, drop, error, error_after, info };
  Kind kind = Kind::none;
  long statement = 0;  // K, from 1
  Message message;     // for refuse and the errors: the error as the server words it
  long rows = 0;       // for drop and the errors: the rows sent before the link goes or the error
};

// The kind's word in the form (and in the journal).
const char* planted_fault_word(PlantedFault::Kind kind);

// Reads the form; false (with *error) for a malformed one or an error number without a text.
// `login` names the principal in the texts that name one.
bool parse_planted_fault(const std::string& text, const std::string& login, PlantedFault* out,
                         std::string* error);

// The statements answered so far, and whether the one being answered now is the planted one.
class FaultCounter {
 public:
  explicit FaultCounter(const PlantedFault& fault) : fault_(fault) {}
  // Counts one statement; true, with the fault in *out, when it is the planted one.
  bool Next(PlantedFault* out) {
    std::lock_guard<std::mutex> guard(lock_);
    long n = ++answered_;
    if (fault_.kind == PlantedFault::Kind::none || n != fault_.statement) return false;
    *out = fault_;
    return true;
  }
  // A new run: the count from 0 again, with this fault.
  void Plant(const PlantedFault& fault) {
    std::lock_guard<std::mutex> guard(lock_);
    fault_ = fault;
    answered_ = 0;
  }

 private:
  std::mutex lock_;
  PlantedFault fault_;
  long answered_ = 0;
};

// The answer the fault makes of a recorded one: the refusal alone, the block with its drop, its
// first result set cut by the error or cut and followed by it, or the informational messages.
Block faulted_block(const Block& recorded, const PlantedFault& fault);

// The rows of every result set of a block: what the recorded answer would have given.
long recorded_rows(const Block& block);

}  // namespace tds_recorded
