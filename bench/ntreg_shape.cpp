#include "ntreg_shape.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "jmbntreg.h"
#include "jmbutf8.h"
#include "jmbutil.h"
#include "jut.h"

namespace ntreg_bench {

namespace {

constexpr const char* kPassword = "Bench-Pw-3";
constexpr size_t kObjects = 40;
constexpr size_t kCounters = 50;

// Appends the parts in order; texts are built by appending, never by adding a literal to a
// string, whose inlined copies the compiler's overlap check misreads at -O2.
template <class... Parts>
void append(std::string& text, const Parts&... parts) {
  (text.append(parts), ...);
}

}  // namespace

std::vector<ShapedObject> shaped_objects() {
  std::vector<ShapedObject> objects;
  for (int i = 30; i < NTREG_BUILTIN_ROWS; ++i) {
    std::u16string key(ntreg_builtin_titles[i].key);
    std::string title = utf16_to_utf8(ntreg_builtin_titles[i].title);
    if (key.back() == u'\\') {
      objects.push_back({title, {}, {}});
    } else {
      objects.back().counters.push_back(title);
    }
  }
  for (int n = 0; objects.size() < kObjects; ++n) {
    objects.push_back({"SQLServer:Other " + std::to_string(n), {}, {}});
  }
  for (auto& o : objects) {
    for (size_t i = o.counters.size(); i < kCounters; ++i) {
      o.counters.push_back("Filler " + std::to_string(i));
    }
  }
  return objects;
}

std::string fixture_text(const std::vector<ShapedObject>& objects) {
  std::string text = "service MSSQLSERVER 2000 19998\nservice SQLSERVERAGENT 20000 20998\n";
  DWORD server = 2000, agent = 20000;
  for (const auto& o : objects) {
    DWORD& next = o.title.rfind("SQLAgent", 0) == 0 ? agent : server;
    append(text, "object ", std::to_string(next), " \"", o.title, "\"");
    if (!o.instances.empty()) {
      text += " instances";
      for (const std::string& name : o.instances) append(text, " \"", name, "\"");
    }
    text += "\n";
    next += 2;
    for (const std::string& c : o.counters) {
      append(text, "counter ", std::to_string(next), " \"", c, "\" 65792 8");
      for (size_t i = 0; i < std::max<size_t>(o.instances.size(), 1); ++i) {
        append(text, " ", std::to_string(next * 7 + i));
      }
      text += '\n';
      next += 2;
    }
  }
  return text;
}

std::string answer_text(const std::vector<ShapedObject>& objects) {
  const std::string select =
      "SELECT object_name, counter_name, instance_name, cntr_value, cntr_type FROM "
      "sys.dm_os_performance_counters";
  const std::string columns =
      "  columns object_name nchar(128) not null, counter_name nchar(128) not null, "
      "instance_name nchar(128), cntr_value bigint not null, cntr_type int not null\n";
  auto rows = [&](const ShapedObject& o) {
    std::string text;
    for (size_t i = 0; i < o.counters.size(); ++i) {
      for (size_t k = 0; k < std::max<size_t>(o.instances.size(), 1); ++k) {
        append(text, "  row '", o.title, "', '", o.counters[i], "', ");
        if (o.instances.empty()) {
          text += "NULL";
        } else {
          append(text, "'", o.instances[k], "'");
        }
        append(text, ", ", std::to_string(6000000000LL + static_cast<long long>(i + 1000 * k)),
               ", 65792\n");
      }
    }
    return text;
  };
  std::string text =
      "# source: hand-written, by the counter reader's benchmarks, in the shape of SQL Server "
      "2022 16.0.4135's sys.dm_os_performance_counters\nserver version 16.0.4135\n"
      "login user sa\n\n";
  append(text, "answer sql '", select, "'\n", columns);
  for (const auto& o : objects) text += rows(o);
  text += "end\n\n";
  for (const auto& o : objects) {
    append(text, "answer sql '", select, " WHERE object_name = N''", o.title, "'''\n", columns,
           rows(o), "end\n\n");
  }
  return text;
}

WorkDir::WorkDir() {
  char tmpl[] = "/tmp/ntregbench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  path_ = tmpl;
  env_vars.out = path_.c_str();
  open_output_file("ntreg_bench.out");
  Write("odbcinst.ini", "[FreeTDS]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\n");
  Write("freetds.conf", "[global]\n");
  jut::set_env("ODBCSYSINI", path_);
  jut::set_env("FREETDSCONF", path_ + "/freetds.conf");
}

WorkDir::~WorkDir() {
  StopView();
  close_output_file();
  if (!path_.empty()) std::filesystem::remove_all(path_);
}

std::string WorkDir::Write(const std::string& name, const std::string& text) const {
  std::string file = path_ + "/" + name;
  std::ofstream(file) << text;
  return file;
}

bool WorkDir::ServeView(const std::string& answers) {
  if (!server_) {
    server_ = std::make_unique<tds_recorded::RecordedServer>(
        tds_recorded::ServerOptions{answers, kPassword, 3600, {}});
  }
  if (!server_->ok()) return false;
  jut::set_env("JSV_PERF_SOURCE", "sql");
  jut::set_env("JSV_ODBC_DRIVER", "FreeTDS");
  jut::set_env("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off");
  jut::set_env("COLL_PORT", std::to_string(server_->port()));
  env_vars.serverid = "127.0.0.1";
  env_vars.logon = "sa";
  env_vars.password = kPassword;
  return true;
}

std::vector<std::string> WorkDir::Journal() const {
  return server_ ? server_->Journal() : std::vector<std::string>{};
}

void WorkDir::StopView() {
  if (server_) server_->Stop();
  server_.reset();
}

}  // namespace ntreg_bench
