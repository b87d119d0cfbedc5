// Answers as token streams.
#include "reply.h"

#include <chrono>

#include "sql_types.h"
#include "sql_values.h"

namespace tds_recorded {

namespace {

constexpr int32_t kNoAnswerNumber = 50000;

// Waits out an answer's delay; true when an attention arrived (and was read) meanwhile.
bool attention_during(Link& link, double seconds, ReplyOutcome* out) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    if (!link.WaitInput(left)) continue;
    uint8_t type = 0;
    Bytes message;
    if (!link.ReadMessage(&type, &message)) {
      out->failed = true;
      return false;
    }
    if (type == kPacketAttention) return true;
    // Any other message while an answer is due breaks the protocol; it is not answered.
  }
}

// Sends what is full; true when an attention arrived meanwhile (the answer stops there).
bool pump(Link& link, ReplyWriter& out, ReplyOutcome* outcome) {
  bool sent = false;
  if (!out.Pump(&sent)) {
    outcome->failed = true;
    return false;
  }
  if (!sent || !link.WaitInput(0)) return false;
  uint8_t type = 0;
  Bytes message;
  if (!link.ReadMessage(&type, &message)) {
    outcome->failed = true;
    return false;
  }
  return type == kPacketAttention;
}

class Answer {
 public:
  Answer(Link& link, const Block& block, const ReplyPlan& plan)
      : link_(link),
        block_(block),
        plan_(plan),
        out_(link, block.faults.packet_bytes != 0 ? block.faults.packet_bytes : plan.packet_size) {}

  ReplyOutcome Send() {
    if (block_.faults.delay_seconds > 0 && attention_during(link_, block_.faults.delay_seconds, &outcome_)) {
      outcome_.attention = true;
      End();
      send_attention_ack(link_, plan_.packet_size);
      return outcome_;
    }
    if (outcome_.failed) {
      End();
      return outcome_;
    }
    const std::vector<Step>& steps = block_.steps;
    for (size_t i = 0; i < steps.size(); ++i) {
      // An error that follows a result set's rows is that statement's own error (a deadlock
      // victim, an overflow, a lock time-out met after some rows): it goes before the set's
      // DONE, which then says the error and no count, as the server ends such a statement.
      const Step& step = steps[i];
      const Step* error = nullptr;
      if (step.kind == Step::Kind::result_set && !step.closed && i + 1 < steps.size() &&
          steps[i + 1].kind == Step::Kind::message && steps[i + 1].message.severity > 10) {
        error = &steps[++i];
      }
      if (!SendStep(step, i + 1 == steps.size(), error)) return outcome_;
    }
    if (!final_written_) {
      if (Dropping()) return outcome_;
      Writer& w = out_.tokens();
      if (plan_.rpc) {
        write_return_status(w, status_);
        if (plan_.prepared_handle != 0) WriteHandle(w);
        for (const Step* s : outputs_) WriteOutput(w, *s);
      }
      write_done(w, plan_.rpc ? kTokenDoneProc : kTokenDone, error_ ? kDoneError : 0, 0);
    }
    End();
    if (!out_.Finish()) outcome_.failed = true;
    return outcome_;
  }

  void End() {
    if (plan_.before_end) plan_.before_end(outcome_);
  }

 private:
  // Writes one step; false when the answer ended early.
  // error: the statement's error that ends a result set after its rows (none: the set ends
  // well).
  bool SendStep(const Step& step, bool last, const Step* error = nullptr) {
    Writer& w = out_.tokens();
    uint8_t set_done = plan_.rpc ? kTokenDoneInProc : kTokenDone;
    switch (step.kind) {
      case Step::Kind::result_set: {
        write_col_metadata(w, step.columns);
        for (const Bytes& row : step.rows) {
          if (Dropping() || Interrupted()) return false;
          w.bytes(row);
          ++rows_;
        }
        if (Dropping()) return false;
        // The last set of a batch closes it; a procedure's sets are followed by its end.
        bool closes = last && !plan_.rpc;
        if (error != nullptr) {
          write_message(w, error->message);
          error_ = true;
          write_done(w, set_done, kDoneError | (closes ? 0 : kDoneMore), 0);
          final_written_ = closes;
          return !Interrupted();
        }
        uint16_t status = kDoneCount | (closes ? (error_ ? kDoneError : 0) : kDoneMore);
        write_done(w, set_done, status, step.rows.size());
        final_written_ = closes;
        return !Interrupted();
      }
      case Step::Kind::message:
        write_message(w, step.message);
        if (step.message.severity > 10) {
          error_ = true;
          if (!last) write_done(w, set_done, kDoneError | kDoneMore, 0);
        }
        return !Interrupted();
      case Step::Kind::return_status:
        status_ = step.status;
        if (!plan_.rpc) write_return_status(w, step.status);
        return true;
      case Step::Kind::return_value:
        if (plan_.rpc) {
          outputs_.push_back(&step);
        } else {
          WriteOutput(w, step);
        }
        return true;
    }
    return true;
  }

  void WriteOutput(Writer& w, const Step& step) {
    size_t place = step.ordinal;
    std::string name = place < plan_.parameter_names.size() ? plan_.parameter_names[place] : "";
    write_return_value(w, step.ordinal, name, step.columns[0], step.value);
  }

  void WriteHandle(Writer& w) {
    Column handle;
    parse_type("int", false, &handle.type);
    Bytes value;
    encode_value(handle.type, {Literal::Kind::integer, std::to_string(plan_.prepared_handle)}, &value);
    write_return_value(w, 0, plan_.parameter_names.empty() ? "" : plan_.parameter_names[0], handle, value);
  }

  bool Dropping() {
    if (block_.faults.drop_after_rows < 0 || rows_ < block_.faults.drop_after_rows) return false;
    outcome_.dropped = true;
    End();
    if (block_.faults.rows_before_drop_sent) {
      out_.SendAllAndDrop();
    } else {
      out_.Drop();
    }
    return true;
  }

  // Sends full packets; true when the answer must stop: the client went away, or its
  // attention came (the answer then ends with the acknowledgement).
  bool Interrupted() {
    bool attention = pump(link_, out_, &outcome_);
    if (outcome_.failed) {
      End();
      return true;
    }
    if (!attention) return false;
    outcome_.attention = true;
    End();
    write_done(out_.tokens(), kTokenDone, kDoneAttention, 0);
    if (!out_.Finish()) outcome_.failed = true;
    return true;
  }

  Link& link_;
  const Block& block_;
  const ReplyPlan& plan_;
  ReplyWriter out_;
  ReplyOutcome outcome_;
  long rows_ = 0;
  bool error_ = false;
  bool final_written_ = false;
  int32_t status_ = 0;
  std::vector<const Step*> outputs_;
};

ReplyOutcome send_tokens(Link& link, const ReplyPlan& plan, const Writer& w) {
  ReplyOutcome outcome;
  if (plan.before_end) plan.before_end(outcome);
  const Bytes& b = w.data();
  if (!link.Send(b.data(), b.size(), plan.packet_size, true)) outcome.failed = true;
  return outcome;
}

}  // namespace

ReplyOutcome send_answer(Link& link, const Block& block, const ReplyPlan& plan) {
  return Answer(link, block, plan).Send();
}

ReplyOutcome send_unmatched(Link& link, const ReplyPlan& plan) {
  Writer w;
  write_message(w, {kNoAnswerNumber, 1, 16, "no recorded answer"});
  if (plan.rpc) write_return_status(w, 0);
  write_done(w, plan.rpc ? kTokenDoneProc : kTokenDone, kDoneError, 0);
  return send_tokens(link, plan, w);
}

ReplyOutcome send_empty(Link& link, const ReplyPlan& plan) {
  Writer w;
  if (plan.rpc) write_return_status(w, 0);
  write_done(w, plan.rpc ? kTokenDoneProc : kTokenDone, 0, 0);
  return send_tokens(link, plan, w);
}

bool send_attention_ack(Link& link, size_t packet_size) {
  Writer w;
  write_done(w, kTokenDone, kDoneAttention, 0);
  return link.Send(w.data().data(), w.size(), packet_size, true);
}

}  // namespace tds_recorded
