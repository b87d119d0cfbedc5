// The server records, their dumps as tables per variant, the server list and the discovery
// messages.
#include "jmbdisc.h"

#include <atomic>
#include <cstdarg>
#include <stdexcept>

#include "instance_types.h"

DbServer::DbServer(int db_type) : db_type_(db_type) {}

bool DbServer::IsSameServerNoCase(const DbServer& other) const {
  return db_type_ == other.db_type_ &&
         same_name(server_name_, other.server_name_);
}

bool DbServer::IsSameServer(const DbServer& other) const {
  return db_type_ == other.db_type_ && server_name_ == other.server_name_;
}

int DbServer::dump_lines(FILE* out, const DumpLine* lines, size_t count) const {
  int rc = 0;
  for (size_t i = 0; i < count; ++i)
    rc = lines[i].text ? fprintf(out, lines[i].format, lines[i].text(*this).c_str())
                       : fprintf(out, lines[i].format, is_server_valid_);
  return rc;
}

namespace {

std::string home(const DbServer& s) { return s.GetHomeDir(); }
std::string version(const DbServer& s) { return s.GetServerVersion(); }
std::string name(const DbServer& s) { return s.GetServerName(); }
std::string service(const DbServer& s) { return s.GetServiceName(); }
std::string errorlog(const DbServer& s) { return s.GetErrorlogName(); }
std::string port(const DbServer& s) { return s.GetTcpPort(); }
template <const char* Text>
std::string fixed(const DbServer&) {
  return Text;
}
constexpr char kRdbmsServer[] = "RDBMS Server";
constexpr char kSqlServer[] = "SQL Server";
constexpr char kOnline[] = "Online";
constexpr const char* kValidLine = "is_server_valid : %d\n\n";

}  // namespace

DbServerOra::DbServerOra(const char* sid) : DbServer(DB_TYPE_ORACLE) { SetSid(sid); }

int DbServerOra::Dump(FILE* out) const {
  static const DumpLine lines[] = {
      {"dollar_oracle : %s\n", home},
      {"ORA_version : %s\n", version},
      {"server_type : %s\n", fixed<kRdbmsServer>},
      {"initora_filename : %s\n",
       [](const DbServer& s) { return static_cast<const DbServerOra&>(s).GetInitoraFilename(); }},
      {"server_name : %s\n", name},
      {"service_name : %s\n", service},
      {"errorlog_name : %s\n", errorlog},
      {kValidLine, nullptr},
  };
  return dump_lines(out, lines, std::size(lines));
}

int DbServerSyb::Dump(FILE* out) const {
  static const DumpLine lines[] = {
      {"dollar_sybase : %s\n", home},
      {"syb_version : %s\n", version},
      {"server_type : %s\n", fixed<kSqlServer>},
      {"server_name : %s\n", name},
      {"service_name : %s\n", service},
      {"errorlog_name : %s\n", errorlog},
      {kValidLine, nullptr},
  };
  return dump_lines(out, lines, std::size(lines));
}

int DbServerSql::Dump(FILE* out) const {
  static const DumpLine lines[] = {
      {"dollar_mssqlserver : %s\n", home},
      {"server_version : %s\n", version},
      {"server_type : %s\n", fixed<kSqlServer>},
      {"server_name : %s\n", name},
      {"service_name : %s\n", service},
      {"errorlog_name : %s\n", errorlog},
      {kValidLine, nullptr},
      {"TCP_PORT : %s\n", port},
  };
  return dump_lines(out, lines, std::size(lines));
}

int DbServerIfx::Dump(FILE* out) const {
  static const DumpLine lines[] = {
      {"dollar_server : %s\n", home},
      {"server_version : %s\n", version},
      {"server_type : %s\n", fixed<kOnline>},
      {"server_name : %s\n", name},
      {"service_name : %s\n", service},
      {"errorlog_name : %s\n", errorlog},
      {"config_file : %s\n",
       [](const DbServer& s) { return static_cast<const DbServerIfx&>(s).GetConfigFile(); }},
      {kValidLine, nullptr},
  };
  return dump_lines(out, lines, std::size(lines));
}

DbServerList::DbServerList(const char* list_name) { SetName(list_name); }

DbServerList::~DbServerList() {
  for (auto& array : servers_)
    while (!array.empty()) array.pop_back();
}

const std::vector<std::unique_ptr<DbServer>>* DbServerList::servers_of(int type) const {
  return type >= 0 && type < DB_TYPE_SLOTS ? &servers_[type] : nullptr;
}

DbServer* DbServerList::AddServer(std::unique_ptr<DbServer> server, int type) {
  if (!server || type < 0 || type >= DB_TYPE_SLOTS) return nullptr;
  auto& array = servers_[type];
  if (array.size() >= MAX_SERVERS_PER_TYPE) return nullptr;
  array.push_back(std::move(server));
  return array.back().get();
}

int DbServerList::GetServerCount(int type) const {
  const auto* array = servers_of(type);
  return array ? static_cast<int>(array->size()) : 0;
}

DbServer* DbServerList::GetServerAt(int index, int type) const {
  const auto* array = servers_of(type);
  if (!array || index < 0 || index >= static_cast<int>(array->size()))
    throw std::invalid_argument("server index out of range");
  return (*array)[index].get();
}

DbServer* DbServerList::FindServerByName(int type, const char* name) const {
  const auto* array = servers_of(type);
  if (!array) return nullptr;
  for (const auto& server : *array)
    if (same_name(server->GetServerName(), name ? name : "")) return server.get();
  return nullptr;
}

int DbServerList::ReadServerDetails(int type) {
  const auto* array = servers_of(type);
  if (!array) return 0;
  for (const auto& server : *array) server->ReadDetails();
  return static_cast<int>(array->size());
}

namespace {
std::atomic<int> g_discovery_messages{1};
}

void set_discovery_messages(int on) { g_discovery_messages = on; }

void discovery_message(const char* format, ...) {
  if (!g_discovery_messages) return;
  char text[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  fputs(text, stdout);
  fputc('\n', stdout);
}
