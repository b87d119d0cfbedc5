// The life of one connection.
#include "session.h"

#include <algorithm>
#include <cstdio>

#include "login.h"
#include "packets.h"
#include "reply.h"
#include "requests.h"

namespace tds_recorded {

namespace {

constexpr int32_t kLoginFailed = 18456;
constexpr size_t kMinPacketSize = 512;
constexpr size_t kMaxPacketSize = 32767;

class Session {
 public:
  Session(int fd, int number, ServerState& state)
      : link_(fd, static_cast<uint16_t>(50 + number % 32000)), number_(number), state_(state) {}

  void Run() {
    if (!PreLogin() || !Login()) return;
    uint8_t type = 0;
    Bytes message;
    while (link_.ReadMessage(&type, &message)) {
      if (!Answer(type, message)) break;
    }
  }

 private:
  JsonLine Line(const char* kind) {
    JsonLine j;
    j.Number("connection", number_).Text("kind", kind);
    return j;
  }

  bool PreLogin() {
    uint8_t type = 0;
    Bytes message;
    uint8_t encryption = kEncryptOff;
    if (!link_.ReadMessage(&type, &message) || type != kPacketPreLogin ||
        !read_prelogin(message, &encryption)) {
      return false;
    }
    // A client that must encrypt ends after the answer: this server never speaks TLS.
    bool refused = encryption == kEncryptOn || encryption == kEncryptRequired;
    if (refused) {
      state_.journal.Write(Line("prelogin").Text("encryption", "required").Text("answer", "refused"));
    }
    Bytes answer = prelogin_answer(state_.script.version);
    return link_.Send(answer.data(), answer.size(), kDefaultPacketSize, true) && !refused;
  }

  bool Login() {
    uint8_t type = 0;
    Bytes message;
    LoginRecord record;
    if (!link_.ReadMessage(&type, &message) || type != kPacketLogin7 ||
        !read_login7(message, &record)) {
      return false;
    }
    wipe(message);
    const tds_recorded::Login& login = state_.script.login;
    Message refusal;
    if (record.tds_version != kTdsVersion74) {
      refusal = {kLoginFailed, 1, 14, "tds_recorded speaks TDS 7.4 only"};
    } else if (login.refuse) {
      refusal = login.refusal;
    } else if (record.user != login.user || !state_.has_password ||
               record.password != state_.password) {
      refusal = {kLoginFailed, 8, 14, "Login failed for user '" + record.user + "'."};
    }
    wipe(record.password);
    JsonLine line = Line("login");
    line.Text("user", record.user).Text("application", record.application);
    if (refusal.number != 0) {
      Writer w;
      write_message(w, refusal);
      write_done(w, kTokenDone, kDoneError, 0);
      state_.journal.Write(line.Text("answer", "refused").Number("line", login.line));
      link_.Send(w.data().data(), w.size(), kDefaultPacketSize, true);
      return false;
    }
    packet_size_ = record.packet_size == 0 ? kDefaultPacketSize : record.packet_size;
    packet_size_ = std::min(std::max(packet_size_, kMinPacketSize), kMaxPacketSize);
    std::string database = record.database.empty() ? "master" : record.database;
    std::string size = std::to_string(packet_size_);
    Writer w;
    write_env_change(w, kEnvDatabase, database, "");
    write_message(w, {5701, 2, 0, "Changed database context to '" + database + "'."});
    write_env_change(w, kEnvLanguage, "us_english", "");
    write_message(w, {5703, 1, 0, "Changed language setting to us_english."});
    write_collation_change(w);
    write_env_change(w, kEnvPacketSize, size, size);
    write_login_ack(w, state_.script.version);
    write_done(w, kTokenDone, 0, 0);
    state_.journal.Write(line.Number("answer", login.line));
    return link_.Send(w.data().data(), w.size(), kDefaultPacketSize, true);
  }

  // Answers one message; false when the connection is over.
  bool Answer(uint8_t type, const Bytes& message) {
    if (type == kPacketAttention) {
      state_.journal.Write(Line("attention").Text("answer", "acknowledged"));
      return send_attention_ack(link_, packet_size_);
    }
    Request request;
    bool read = type == kPacketSqlBatch ? read_sql_batch(message, &request)
                : type == kPacketRpc    ? read_rpc(message, &request)
                                        : false;
    ReplyPlan plan;
    plan.rpc = type == kPacketRpc;
    plan.packet_size = packet_size_;
    JsonLine line = Line(plan.rpc ? "rpc" : "sql");
    if (!read) {
      state_.journal.Write(Line("unreadable").Number("type", type));
      return !send_unmatched(link_, plan).failed;
    }
    const Block* block = nullptr;
    if (plan.rpc) {
      line.Text("procedure", request.procedure);
      if (request.procedure_id != 0) line.Number("id", request.procedure_id);
      if (!request.text.empty()) line.Text("text", request.text);
      line.Raw("parameters", ParametersJson(request));
      for (const Parameter& p : request.parameters) plan.parameter_names.push_back(p.name);
      if (!request.text.empty()) block = state_.book.ForText(request.text);
      if (block == nullptr) block = state_.book.ForProcedure(request.procedure);
      if (request.procedure_id == kSpPrepExec) plan.prepared_handle = ++handles_;
    } else {
      line.Text("text", request.text);
      block = state_.book.ForText(request.text);
    }
    // The journal line goes before the answer's end: a client that has its answer finds it.
    plan.before_end = [&](const ReplyOutcome& outcome) {
      line.Bool("attention", outcome.attention);
      if (outcome.dropped) line.Bool("dropped", true);
      state_.journal.Write(line);
    };
    ReplyOutcome outcome;
    if (block != nullptr) {
      line.Number("answer", block->line);
      if (!block->file.empty()) line.Text("file", block->file);
      // The recorded answer is itself an error (a refusal, say).
      if (block->has_error) line.Bool("error", true);
      PlantedFault fault;
      if (state_.faults != nullptr && state_.faults->Next(&fault)) {
        line.Text("fault", planted_fault_word(fault.kind));
        // What the recorded answer would have given: a refusal in place of rows took data.
        line.Number("recorded_rows", recorded_rows(*block));
        if (fault.kind != PlantedFault::Kind::refuse && fault.kind != PlantedFault::Kind::info)
          line.Number("fault_rows", fault.rows);
        Block faulted = faulted_block(*block, fault);
        outcome = send_answer(link_, faulted, plan);
        return !outcome.dropped && !outcome.failed;
      }
      outcome = send_answer(link_, *block, plan);
    } else if (request.procedure_id == kSpUnprepare) {
      line.Text("answer", "housekeeping");
      outcome = send_empty(link_, plan);
    } else {
      line.Text("answer", "unmatched");
      fprintf(stderr, "tds_recorded: no recorded answer for %s %s%s%s\n",
              plan.rpc ? "a call of" : "the batch", plan.rpc ? request.procedure.c_str() : "",
              plan.rpc && !request.text.empty() ? " running " : "", request.text.c_str());
      outcome = send_unmatched(link_, plan);
    }
    return !outcome.dropped && !outcome.failed;
  }

  static std::string ParametersJson(const Request& request) {
    std::string out;
    for (const Parameter& p : request.parameters) {
      JsonLine j;
      j.Text("name", p.name).Text("type", p.type).Bool("output", p.output);
      if (p.value) {
        j.Text("value", *p.value);
      } else {
        j.Null("value");
      }
      out += (out.empty() ? "" : ",") + j.str();
    }
    // A parameter this server cannot read ends the list.
    if (!request.complete) out += (out.empty() ? "" : ",") + json_text("unreadable");
    return "[" + out + "]";
  }

  Link link_;
  int number_;
  ServerState& state_;
  size_t packet_size_ = kDefaultPacketSize;
  int handles_ = 0;
};

}  // namespace

void serve_connection(int fd, int number, ServerState& state) { Session(fd, number, state).Run(); }

}  // namespace tds_recorded
