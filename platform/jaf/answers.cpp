// The answers to the requests: the tables, the agent's settings, a table's attributes, one
// sample, and a watch that streams the rows its table object dispatches.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "evx.h"
#include "json.h"
#include "registry.h"
#include "server.h"
#include "situation.h"

namespace jaf {

namespace {

std::string time_text(time_t t) {
  char buf[32];
  tm parts;
  localtime_r(&t, &parts);
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &parts);
  return buf;
}

}  // namespace

void Server::answer(Session& s) {
  jaf::Request request;
  std::string error;
  jaf::Connection& c = *s.connection;
  if (!jaf::parse_request(s.request, &request, &error)) {
    c.queue(jaf::error_line(error));
    return;
  }
  switch (request.verb) {
    case jaf::Request::Tables: answer_tables(c); break;
    case jaf::Request::Info: answer_info(c); break;
    case jaf::Request::Describe: answer_describe(c, request); break;
    case jaf::Request::Sample: answer_sample(s, request); break;
    case jaf::Request::Watch: start_watch(s, request); break;
  }
}

TableManager* Server::table_of(jaf::Connection& c, const jaf::Request& r,
                               std::shared_ptr<const jaf::TableShape>* shape) {
  TableManager* manager = jaf::find_manager(r.table);
  if (!manager) {
    c.queue(jaf::error_line("unknown table \"" + r.table + "\""));
    return nullptr;
  }
  std::string error;
  *shape = jaf_table_shape(*manager, &error);
  if (!*shape) {
    c.queue(jaf::error_line(error));
    return nullptr;
  }
  return manager;
}

void Server::answer_tables(jaf::Connection& c) {
  std::string out;
  size_t count = 0;
  for (TableManager* m : jaf::registered_managers()) {
    std::string error;
    auto shape = jaf_table_shape(*m, &error);
    out += "{\"table\":{\"id\":";
    jaf::json::append_string(out, m->TableName());
    out += ",\"application\":";
    jaf::json::append_string(out, m->ApplicationName());
    if (shape) {
      out += ",\"attributes\":" + std::to_string(shape->attributes.size()) +
             ",\"rowsize\":" + std::to_string(shape->row_size);
    } else {
      out += ",\"error\":";
      jaf::json::append_string(out, error);
    }
    out += "}}\n";
    ++count;
  }
  c.queue(out + jaf::end_line(count));
}

void Server::answer_info(jaf::Connection& c) {
  jaf::FrameworkSettings s = jaf::framework_settings();
  char node[64];
  DetermineLocalHost(node, sizeof node);
  std::string out = "{\"info\":{";
  auto text = [&out](const char* key, const std::string& value, bool first = false) {
    if (!first) out += ',';
    jaf::json::append_string(out, key);
    out += ':';
    jaf::json::append_string(out, value);
  };
  auto number = [&out](const char* key, long long value) {
    out += ',';
    jaf::json::append_string(out, key);
    out += ':' + std::to_string(value);
  };
  text("node", node, true);
  text("product", s.product);
  text("version", s.version);
  text("hostname", jaf::local_host_name());
  text("subsystem", s.subsystem);
  // A client that found this agent's place from a server id believes it only for that id.
  text("serverid", served_);
  text("nodetype", s.node_type);
  out += ",\"affinities\":[";
  for (size_t i = 0; i < s.affinities.size(); ++i) {
    if (i) out += ',';
    jaf::json::append_string(out, s.affinities[i]);
  }
  out += ']';
  number("currency", s.currency);
  number("pid", getpid());
  text("socket", place_.path);
  text("started", time_text(started_));
  number("tables", static_cast<long long>(jaf::registered_managers().size()));
  number("threads", threads_);
  number("clients", clients_.load());
  number("watches", watches_.load());
  number("requests", static_cast<long long>(requests_.load()));
  number("actions", static_cast<long long>(jaf::action_log().size()));
  out += "}}\n";
  c.queue(out + jaf::end_line(1));
}

void Server::answer_describe(jaf::Connection& c, const jaf::Request& r) {
  std::shared_ptr<const jaf::TableShape> shape;
  if (!table_of(c, r, &shape)) return;
  std::string out;
  for (size_t i = 0; i < shape->attributes.size(); ++i) {
    const auto& a = shape->attributes[i];
    out += "{\"attribute\":{\"index\":" + std::to_string(i) + ",\"name\":";
    jaf::json::append_string(out, a.name);
    out += ",\"offset\":" + std::to_string(a.offset) + ",\"length\":" + std::to_string(a.length) +
           ",\"type\":" + std::to_string(a.type) + ",\"typename\":\"" + jaf::type_name(a.type) +
           "\"}}\n";
  }
  c.queue(out + jaf::end_line(shape->attributes.size()));
}

void Server::answer_sample(Session& s, const jaf::Request& r) {
  jaf::Connection& c = *s.connection;
  std::shared_ptr<const jaf::TableShape> shape;
  TableManager* manager = table_of(c, r, &shape);
  if (!manager) return;
  RequestDetail detail;
  detail.table = manager->TableName();
  detail.application = manager->ApplicationName();
  detail.sampleType = INTF_SAMPLE_DEMAND;
  std::string error;
  if (!jaf::parse_situation(r.where, *shape, &detail.situation, &error)) {
    c.queue(jaf::error_line(error));
    return;
  }
  // Answers still being sent hold all the memory they may: the request waits in the main loop
  // (on no thread) until some is given back. Alone, an answer may be larger than the budget.
  if (answer_bytes_.load() >= answer_budget_) {
    s.state = Session::Waiting;
    return;
  }
  ContextInfo context;
  std::unique_ptr<avix> object(manager->CreateInstance(&detail, &context));
  if (!object) {
    c.queue(jaf::error_line("table " + r.table + " could not make a table object"));
    return;
  }
  if (object->RowSize() < shape->row_size) {
    c.queue(jaf::error_line("table " + r.table + " changed its row size"));
    return;
  }
  avix::UseHandle(object->Handle());
  object->TakeSample();
  object->PrintSelf();
  object->Drop();
  // The rows are taken out and the table object ends here, on its own request thread; the
  // rows wait for the client as the answer goes out.
  auto rows = std::make_unique<RowStream>(answer_bytes_, shape, jaf::take_rows(*object),
                                          object->RowSize());
  object.reset();
  s.rows = std::move(rows);
  next_rows(s);
}

// The next stretch of a sample's answer, made in pieces straight into the connection's queue
// until the queue holds about its cap; the last piece ends with the end line. Each piece goes
// to the socket as far as the client takes it at once, so that the client reads the first
// rows while the later ones are made; the first piece is smaller, so that the client starts
// sooner, and the later ones small enough that the client, reading as fast as they are made,
// finds the next one there rather than waiting for it.
void Server::next_rows(Session& s) {
  constexpr size_t kFirstPiece = 16 * 1024, kPiece = 32 * 1024;
  RowStream& r = *s.rows;
  Connection& c = *s.connection;
  bool done = false;
  while (!done) {
    size_t queued = c.append([&r, &done](std::string& out) {
      size_t piece_end = out.size() + (r.next == 0 ? kFirstPiece : kPiece);
      while (r.next < r.count && out.size() < piece_end)
        jaf::append_row_line(out, *r.shape, r.parts, r.taken.rows[r.next++]);
      if (r.next == r.count) {
        out += jaf::end_line(r.count);
        done = true;
      }
    });
    // A client that takes less than it is given, or is gone, is left to the main loop.
    if (done || queued >= Connection::kQueueCap || c.send_queued() == Connection::Broken) break;
  }
  if (done) s.rows.reset();
}

void Server::start_watch(Session& s, const jaf::Request& r) {
  jaf::Connection& c = *s.connection;
  // Counted before the table object is made, so that no two requests take the last place.
  if (watches_.fetch_add(1) >= max_watches_) {
    --watches_;
    c.queue(jaf::error_line("too many watches (" + std::to_string(max_watches_) + ")"));
    return;
  }
  auto watch = std::make_unique<Watch>();
  std::shared_ptr<const jaf::TableShape> shape;
  TableManager* manager = table_of(c, r, &shape);
  RequestDetail detail;
  std::string error;
  if (manager) {
    detail.table = manager->TableName();
    detail.application = manager->ApplicationName();
    detail.sampleType = INTF_SAMPLE_EVENT;
    if (!jaf::parse_situation(r.where, *shape, &detail.situation, &error)) {
      c.queue(jaf::error_line(error));
      manager = nullptr;
    }
  }
  if (manager) {
    watch->manager = manager;
    watch->sink = std::make_unique<WatchSink>(c, shape, notify_[1]);
    ContextInfo context;
    context.sink = watch->sink.get();
    watch->object.reset(manager->CreateInstance(&detail, &context));
    if (!watch->object) {
      c.queue(jaf::error_line("table " + r.table + " could not make a table object"));
      manager = nullptr;
    } else if (watch->object->RowSize() < shape->row_size) {
      c.queue(jaf::error_line("table " + r.table + " changed its row size"));
      manager = nullptr;
    }
  }
  if (!manager) {
    --watches_;
    return;
  }
  avix* object = watch->object.get();
  avix::UseHandle(object->Handle());
  try {
    object->TakeSample();
    object->PrintSelf();
  } catch (...) {
    --watches_;
    throw;
  }
  manager->lock();
  object->Dispatch();
  object->ClearCount();
  watch->sink->open();
  manager->InstanceList().Add(object);
  manager->unlock();
  object->Drop();
  s.watch = std::move(watch);
}

void Server::finish_watch(Session& s) {
  Watch& w = *s.watch;
  w.manager->lock();
  w.manager->InstanceList().Remove(w.object.get());
  w.manager->unlock();
  try {
    w.object.reset();
  } catch (...) {
  }
  if (s.closing && !s.discard && !w.sink->broken())
    s.connection->queue(jaf::error_line("the agent is ending", w.sink->rows()));
  s.watch.reset();
  --watches_;
}

WatchSink::WatchSink(Connection& connection, std::shared_ptr<const TableShape> shape,
                     int wake_fd)
    : connection_(connection), shape_(std::move(shape)), parts_(*shape_), wake_fd_(wake_fd) {
  struct ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(connection_.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0)
    client_ = "process " + std::to_string(peer.pid) + " of user " + std::to_string(peer.uid);
}

bool WatchSink::has_room(avix&, const char* row) {
  if (broken_.load() || !open_.load()) return true;
  std::string line;
  jaf::append_row_line(line, *shape_, parts_, row);
  return connection_.queued() + line.size() <= Connection::kQueueCap;
}

unsigned long WatchSink::deliver(avix&, const char* row) {
  if (broken_.load()) return JAF_STATUS_DELIVERY_FAILED;
  std::string line;
  jaf::append_row_line(line, *shape_, parts_, row);
  if (!open_.load()) {
    connection_.queue(std::move(line));
    ++rows_;
    return 0;
  }
  bool was_empty = false;
  if (!connection_.queue_within_cap(line, &was_empty)) broken_.store(true);
  // The main loop sends what was queued, or cuts the client that let its queue fill.
  if (was_empty || broken_.load()) {
    ssize_t ignored = write(wake_fd_, "w", 1);
    (void)ignored;
  }
  if (broken_.load()) return JAF_STATUS_DELIVERY_FAILED;
  ++rows_;
  return 0;
}

}  // namespace jaf
