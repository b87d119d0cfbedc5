// One fault planted at run time, without touching the answer file: the K-th statement the
// server answers from its book (counted over every connection, from 1) is refused with one of
// the permission errors a login meets, or its link is dropped after R rows of its answer.
// Written "K:refuse:NUMBER" or "K:drop:R" ("none": no fault), given by --fail or
// TDS_RECORDED_FAIL for the server's life, or by a fault file for one run of a client after
// another (--fail-file F: its line "RUN FAULT" is read as each connection arrives; a RUN word
// other than the last one's starts the count again with that fault, and the answers from
// their first turns, as a server started anew).
#pragma once

#include <mutex>
#include <string>

#include "answer_file.h"

namespace tds_recorded {

struct PlantedFault {
  enum class Kind { none, refuse, drop };
  Kind kind = Kind::none;
  long statement = 0;  // K, from 1
  Message refusal;     // for refuse: the error as the server words it
  long rows = 0;       // for drop: the rows sent before the link goes
};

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

// The answer the fault makes of a recorded one: the error alone, or the block with its drop.
Block faulted_block(const Block& recorded, const PlantedFault& fault);

}  // namespace tds_recorded
