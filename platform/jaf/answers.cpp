// The answers to the requests: the tables, the agent's settings, a table's attributes, one
// sample, and a watch that streams the rows its table object dispatches.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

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

bool Server::handle(std::unique_ptr<jaf::Connection>& connection, const std::string& line) {
  jaf::Request request;
  std::string error;
  jaf::Connection& c = *connection;
  if (!jaf::parse_request(line, &request, &error)) return c.write(jaf::error_line(error));
  switch (request.verb) {
    case jaf::Request::Tables: answer_tables(c); break;
    case jaf::Request::Info: answer_info(c); break;
    case jaf::Request::Describe: answer_describe(c, request); break;
    case jaf::Request::Sample: answer_sample(c, request); break;
    case jaf::Request::Watch: return start_watch(connection, request) && connection;
  }
  return true;
}

TableManager* Server::table_of(jaf::Connection& c, const jaf::Request& r,
                               std::shared_ptr<const jaf::TableShape>* shape) {
  TableManager* manager = jaf::find_manager(r.table);
  if (!manager) {
    c.write(jaf::error_line("unknown table \"" + r.table + "\""));
    return nullptr;
  }
  std::string error;
  *shape = jaf_table_shape(*manager, &error);
  if (!*shape) {
    c.write(jaf::error_line(error));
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
  c.write(out + jaf::end_line(count));
}

void Server::answer_info(jaf::Connection& c) {
  jaf::FrameworkSettings s = jaf::framework_settings();
  char node[64];
  DetermineLocalHost(node, sizeof node);
  size_t watches;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    watches = 0;
    for (auto& w : watches_)
      if (!w->done.load()) ++watches;
  }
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
  number("watches", static_cast<long long>(watches));
  number("requests", static_cast<long long>(requests_.load()));
  number("actions", static_cast<long long>(jaf::action_log().size()));
  out += "}}\n";
  c.write(out + jaf::end_line(1));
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
  c.write(out + jaf::end_line(shape->attributes.size()));
}

void Server::answer_sample(jaf::Connection& c, const jaf::Request& r) {
  std::shared_ptr<const jaf::TableShape> shape;
  TableManager* manager = table_of(c, r, &shape);
  if (!manager) return;
  RequestDetail detail;
  detail.table = manager->TableName();
  detail.application = manager->ApplicationName();
  detail.sampleType = INTF_SAMPLE_DEMAND;
  std::string error;
  if (!jaf::parse_situation(r.where, *shape, &detail.situation, &error)) {
    c.write(jaf::error_line(error));
    return;
  }
  ContextInfo context;
  std::unique_ptr<avix> object(manager->CreateInstance(&detail, &context));
  if (!object) {
    c.write(jaf::error_line("table " + r.table + " could not make a table object"));
    return;
  }
  if (object->RowSize() < shape->row_size) {
    c.write(jaf::error_line("table " + r.table + " changed its row size"));
    return;
  }
  avix::UseHandle(object->Handle());
  object->TakeSample();
  object->PrintSelf();
  // Rows go out in pieces of about 64 KB: a large sample needs no second copy of itself, and
  // one reused buffer below the allocator's mapping threshold costs no page faults.
  constexpr size_t kPiece = 64u << 10;
  std::string out;
  out.reserve(kPiece + 4096);
  int count = object->NumDataItems();
  bool written = true;
  for (int i = 0; i < count && written; ++i) {
    out += jaf::row_line(*shape, object->Data(i));
    if (out.size() >= kPiece) {
      written = c.write(out);
      out.clear();
    }
  }
  if (written) {
    out += jaf::end_line(static_cast<size_t>(count));
    c.write(out);
  }
  object->Drop();
}

bool Server::start_watch(std::unique_ptr<jaf::Connection>& connection, const jaf::Request& r) {
  jaf::Connection& c = *connection;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t open = 0;
    for (auto& w : watches_)
      if (!w->done.load()) ++open;
    if (open >= static_cast<size_t>(max_watches_))
      return c.write(jaf::error_line("too many watches (" + std::to_string(max_watches_) + ")"));
  }
  std::shared_ptr<const jaf::TableShape> shape;
  TableManager* manager = table_of(c, r, &shape);
  if (!manager) return true;
  RequestDetail detail;
  detail.table = manager->TableName();
  detail.application = manager->ApplicationName();
  detail.sampleType = INTF_SAMPLE_EVENT;
  std::string error;
  if (!jaf::parse_situation(r.where, *shape, &detail.situation, &error))
    return c.write(jaf::error_line(error));
  auto watch = std::make_unique<Watch>();
  watch->manager = manager;
  watch->sink = std::make_unique<WatchSink>(c, shape);
  ContextInfo context;
  context.sink = watch->sink.get();
  watch->object.reset(manager->CreateInstance(&detail, &context));
  if (!watch->object) return c.write(jaf::error_line("table " + r.table + " could not make a table object"));
  if (watch->object->RowSize() < shape->row_size)
    return c.write(jaf::error_line("table " + r.table + " changed its row size"));
  avix* object = watch->object.get();
  avix::UseHandle(object->Handle());
  object->TakeSample();
  object->PrintSelf();
  manager->lock();
  object->Dispatch();
  object->ClearCount();
  manager->InstanceList().Add(object);
  manager->unlock();
  object->Drop();
  watch->connection = std::move(connection);
  Watch* raw = watch.get();
  std::lock_guard<std::mutex> guard(mutex_);
  watches_.push_back(std::move(watch));
  raw->thread = std::thread([this, raw] { run_watch(raw); });
  return false;
}

void Server::run_watch(Watch* watch) {
  jaf::Connection& c = *watch->connection;
  bool stopping = false;
  while (!watch->sink->broken()) {
    pollfd fds[2] = {{c.fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = poll(fds, 2, 1000);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (fds[1].revents & POLLIN) {
      stopping = true;
      break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      // The client says nothing during a watch; anything it sends is dropped, its end ends
      // the watch.
      char buf[512];
      ssize_t got = recv(c.fd(), buf, sizeof buf, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
  }
  watch->manager->lock();
  watch->manager->InstanceList().Remove(watch->object.get());
  watch->manager->unlock();
  try {
    watch->object.reset();
  } catch (...) {
  }
  if (stopping && !watch->sink->broken())
    c.write(jaf::error_line("the agent is ending", watch->sink->rows()), 2000);
  watch->connection.reset();
  --clients_;
  watch->done.store(true);
}

}  // namespace jaf
