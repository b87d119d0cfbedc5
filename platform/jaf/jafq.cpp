// jafq: asks a running agent for its tables, their attributes and their rows, and prints the
// answer as aligned columns, JSON lines or CSV.
#include <locale.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "client.h"
#include "output.h"
#include "protocol.h"
#include "socket_place.h"

namespace {

using jaf::output::Columns;
using jaf::output::csv_line;
using jaf::output::display_width;
using jaf::output::pad;
using jaf::output::table_line;
using jaf::output::visible;
using jaf::output::write_text;

enum Exit { kOk = 0, kUsage = 1, kNotRunning = 2, kRefused = 3, kBroken = 4 };
enum class Format { Table, Json, Csv };

const char* const kUsageText =
    "usage: jafq [--socket PATH] tables | describe ID | info\n"
    "       jafq [--socket PATH] sample ID [--where EXPR] [--format table|json|csv]\n"
    "       jafq [--socket PATH] watch ID [--where EXPR] [--format table|json|csv]\n"
    "EXPR: ATTR OP VALUE [AND|OR ATTR OP VALUE ...], OP one of EQ NE LT GT GE LE LIKE\n"
    "(LIKE takes * and ?). The socket is JAF_SOCKET, else agent.sock in the instance's\n"
    "directory ${JMB_RUN_DIR:-/run/jmb}/jaf-<COLL_SERVERID>.\n";

int fail(int code, const std::string& message) {
  fprintf(stderr, "jafq: %s\n", message.c_str());
  return code;
}

// The value as one cell: text as it is, numbers as written, arrays joined with ",".
std::string cell(const jaf::json::Value& v) {
  switch (v.type) {
    case jaf::json::Value::Null: return "";
    case jaf::json::Value::Bool: return v.boolean ? "true" : "false";
    case jaf::json::Value::Number:
    case jaf::json::Value::String: return v.text;
    case jaf::json::Value::Array: {
      std::string out;
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        out += cell(v.items[i]);
      }
      return out;
    }
    case jaf::json::Value::Object: return jaf::json::write(v);
  }
  return "";
}

// The object's values under the column names; for the screen, controls made visible.
std::vector<std::string> cells_of(const Columns& cols, const jaf::json::Value& obj, bool screen) {
  std::vector<std::string> out;
  for (const auto& name : cols.names) {
    const jaf::json::Value* v = obj.get(name);
    std::string text = v ? cell(*v) : "";
    out.push_back(screen ? visible(text) : text);
  }
  return out;
}

std::vector<std::string> visible_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(visible(n));
  return out;
}

// Prints objects in the format; columns are `names` or, when empty, the first object's keys.
void print_objects(const std::vector<jaf::json::Value>& items, std::vector<std::string> names,
                   Format format) {
  if (format == Format::Json) {
    for (const auto& v : items) write_text(jaf::json::write(v) + "\n");
    return;
  }
  if (names.empty() && !items.empty())
    for (const auto& m : items[0].members) names.push_back(m.first);
  Columns cols;
  cols.names = names;
  if (format == Format::Csv) {
    write_text(csv_line(names));
    for (const auto& v : items) write_text(csv_line(cells_of(cols, v, false)));
    return;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& v : items) rows.push_back(cells_of(cols, v, true));
  std::vector<std::string> heads = visible_names(names);
  for (size_t i = 0; i < names.size(); ++i) {
    size_t w = display_width(heads[i]);
    bool numeric = !items.empty();
    for (size_t r = 0; r < rows.size(); ++r) {
      w = std::max(w, display_width(rows[r][i]));
      const jaf::json::Value* v = items[r].get(names[i]);
      if (!v || v->type != jaf::json::Value::Number) numeric = false;
    }
    cols.widths.push_back(w);
    cols.numeric.push_back(numeric);
  }
  write_text(table_line(cols, heads));
  for (const auto& r : rows) write_text(table_line(cols, r));
}

// Info in the table format: one "name  value" line per setting.
void print_info(const jaf::json::Value& info, Format format) {
  if (format != Format::Table) {
    print_objects({info}, {}, format);
    return;
  }
  size_t w = 0;
  for (const auto& m : info.members) w = std::max(w, display_width(visible(m.first)));
  for (const auto& m : info.members)
    write_text(pad(visible(m.first), w, false) + "  " + visible(cell(m.second)) + "\n");
}

struct Options {
  std::string socket;
  std::string command;
  std::string table;
  std::string where;
  bool has_where = false;
  bool has_format = false;
  Format format = Format::Table;
};

bool parse_args(int argc, char** argv, Options* o, std::string* error) {
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    auto take = [&](const char* name, std::string* into) {
      std::string n = name;
      if (a == n) {
        if (i + 1 >= argc) {
          *error = n + " needs a value";
          return false;
        }
        *into = argv[++i];
        return true;
      }
      if (a.rfind(n + "=", 0) == 0) {
        *into = a.substr(n.size() + 1);
        return true;
      }
      return false;
    };
    if (take("--socket", &o->socket)) continue;
    if (!error->empty()) return false;
    if (take("--where", &o->where)) {
      o->has_where = true;
      continue;
    }
    if (!error->empty()) return false;
    if (take("--format", &value)) {
      o->has_format = true;
      if (value == "table") o->format = Format::Table;
      else if (value == "json") o->format = Format::Json;
      else if (value == "csv") o->format = Format::Csv;
      else {
        *error = "unknown format \"" + value + "\"";
        return false;
      }
      continue;
    }
    if (!error->empty()) return false;
    if (a.size() > 1 && a[0] == '-') {
      *error = "unknown option \"" + a + "\"";
      return false;
    }
    plain.push_back(a);
  }
  if (plain.empty()) {
    *error = "no command";
    return false;
  }
  o->command = plain[0];
  bool takes_table = o->command == "describe" || o->command == "sample" || o->command == "watch";
  bool known = takes_table || o->command == "tables" || o->command == "info";
  if (!known) {
    *error = "unknown command \"" + o->command + "\"";
    return false;
  }
  if (takes_table != (plain.size() == 2) || plain.size() > 2) {
    *error = takes_table ? o->command + " needs one table id" : o->command + " takes no table id";
    return false;
  }
  if (takes_table) o->table = plain[1];
  if ((o->where + o->table).find_first_of("\r\n") != std::string::npos) {
    *error = "the table id and the condition must be one line each";
    return false;
  }
  if (o->has_where && o->command != "sample" && o->command != "watch") {
    *error = "--where goes with sample and watch";
    return false;
  }
  if (!o->has_format) o->format = isatty(STDOUT_FILENO) ? Format::Table : Format::Json;
  return true;
}

// A word of the request line, quoted so that the agent reads it back unchanged.
std::string quoted(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t'\"\\") == std::string::npos) return word;
  std::string out = "'";
  for (char c : word) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

int watch(jaf::Client& client, const Options& o, const std::vector<jaf::json::Value>& attributes) {
  std::string error;
  std::string line = "WATCH " + quoted(o.table) + (o.has_where ? " WHERE " + o.where : "");
  if (!client.send_line(line, &error)) {
    std::string refusal;
    return jaf::read_refusal(client, &refusal) ? fail(kRefused, refusal) : fail(kBroken, error);
  }
  Columns cols;
  for (const auto& a : attributes) {
    const jaf::json::Value* name = a.get("name");
    const jaf::json::Value* length = a.get("length");
    const jaf::json::Value* type = a.get("type");
    cols.names.push_back(name ? name->text : "");
    bool numeric = type && (type->integer() == 3 || type->integer() == 13);
    size_t w = numeric ? 11 : std::min<size_t>(length ? static_cast<size_t>(length->integer()) : 0, 40);
    cols.widths.push_back(std::max(w, cols.names.back().size()));
    cols.numeric.push_back(numeric);
  }
  if (o.format == Format::Table) write_text(table_line(cols, visible_names(cols.names)));
  if (o.format == Format::Csv) write_text(csv_line(cols.names));
  fflush(stdout);
  std::string text;
  while (client.read_line(&text, &error, -1)) {
    jaf::Answer answer;
    std::string kind;
    jaf::json::Value inner;
    bool end = false;
    if (!jaf::read_answer_line(text, &kind, &inner, &answer, &error, &end)) return fail(kBroken, error);
    if (end) return answer.ok ? kOk : fail(kRefused, answer.message);
    if (o.format == Format::Json) {
      write_text(jaf::json::write(inner) + "\n");
    } else if (o.format == Format::Csv) {
      write_text(csv_line(cells_of(cols, inner, false)));
    } else {
      write_text(table_line(cols, cells_of(cols, inner, true)));
    }
    fflush(stdout);
  }
  return fail(kBroken, error);
}

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_ALL, "");
  Options o;
  std::string error;
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsageText, stdout);
    return kOk;
  }
  if (!parse_args(argc, argv, &o, &error)) {
    fprintf(stderr, "jafq: %s\n%s", error.c_str(), kUsageText);
    return kUsage;
  }
  jaf::SocketPlace place =
      o.socket.empty() ? jaf::socket_place("") : jaf::socket_place_at(o.socket);
  jaf::Client client;
  if (!client.connect(place.path, &error)) return fail(kNotRunning, error);
  // Whoever listens there must be the agent: anyone who got there first could answer.
  uid_t peer;
  if (!client.peer_uid(&peer, &error) || !jaf::may_answer(place, peer, &error))
    return fail(kRefused, error);

  const int timeout = 120000;  // a sample waits at most 45 s for the collector
  jaf::Answer answer;
  if (o.command == "tables" || o.command == "info") {
    if (!jaf::request(client, o.command == "tables" ? "TABLES" : "INFO", &answer, &error, timeout))
      return fail(kBroken, error);
    if (!answer.ok) return fail(kRefused, answer.message);
    if (o.command == "info")
      for (const auto& v : answer.items) print_info(v, o.format);
    else
      print_objects(answer.items, {"id", "application", "attributes", "rowsize"}, o.format);
    return kOk;
  }
  // The attributes name the columns, also of a sample without rows.
  if (!jaf::request(client, "DESCRIBE " + quoted(o.table), &answer, &error, timeout))
    return fail(kBroken, error);
  if (!answer.ok) return fail(kRefused, answer.message);
  if (o.command == "describe") {
    print_objects(answer.items, {"index", "name", "offset", "length", "type", "typename"}, o.format);
    return kOk;
  }
  std::vector<jaf::json::Value> attributes = answer.items;
  if (o.command == "watch") return watch(client, o, attributes);
  std::vector<std::string> names;
  for (const auto& a : attributes)
    if (const jaf::json::Value* n = a.get("name")) names.push_back(n->text);
  std::string line = "SAMPLE " + quoted(o.table) + (o.has_where ? " WHERE " + o.where : "");
  if (!jaf::request(client, line, &answer, &error, timeout)) return fail(kBroken, error);
  if (!answer.ok) return fail(kRefused, answer.message);
  print_objects(answer.items, names, o.format);
  return kOk;
}
