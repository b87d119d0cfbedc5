// jafq: asks a running agent for its tables, their attributes and their rows, and prints the
// answer as aligned columns, JSON lines or CSV.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client.h"
#include "host_locale.h"
#include "output.h"
#include "protocol.h"
#include "situation.h"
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

// The operators are the agent's own list: every one it takes is named.
const std::string kUsageText =
    "usage: jafq [--socket PATH] tables | describe ID | info | where\n"
    "       jafq [--socket PATH] sample ID [--where EXPR] [--format table|json|csv]\n"
    "       jafq [--socket PATH] watch ID [--where EXPR] [--format table|json|csv]\n"
    "EXPR: ATTR OP VALUE [AND|OR ATTR OP VALUE ...], OP one of\n"
    "      " + jaf::compare_operator_words() + " (LIKE takes * and ?).\n"
    "--wait SECONDS (any command): how long each answer is waited for, 120 unless given.\n"
    "The socket is JAF_SOCKET, else agent.sock in the instance's directory\n"
    "${JMB_RUN_DIR:-/run/jmb}/jaf-<COLL_SERVERID> (each byte but ASCII letters, digits,\n"
    "'.', '_' and '-' written %XX), where only the agent of COLL_SERVERID is believed.\n"
    "where: prints the path of that socket, asking nothing.\n";

int fail(int code, const std::string& message) {
  fprintf(stderr, "jafq: %s\n", message.c_str());
  return code;
}

// Output is gathered and written in pieces of about this size.
constexpr size_t kOutputPiece = 64 * 1024;

void write_when_large(std::string& out) {
  if (out.size() < kOutputPiece) return;
  write_text(out);
  out.clear();
}

// An array's items as cells joined with ",".
void append_items(std::string& out, std::string_view array_json) {
  jaf::Objects items;
  if (!items.read_array(array_json, nullptr)) return;
  jaf::ObjectView array = items[0];
  for (size_t i = 0; i < array.size(); ++i) {
    if (i) out += ',';
    jaf::Field item = array[i];
    if (item.type == jaf::Field::Array) append_items(out, item.text);
    else out += item.text;
  }
}

// The field as one cell: text as it is, numbers as written, objects as JSON, arrays' items
// joined with ","; scratch holds what has to be made.
std::string_view cell(const jaf::Field& f, std::string& scratch) {
  if (f.type != jaf::Field::Array) return f.text;
  scratch.clear();
  append_items(scratch, f.text);
  return scratch;
}

// The object's field for the column; a row has its fields in column order, so the column's
// own place is looked at first.
std::optional<jaf::Field> field_of(const jaf::ObjectView& object, size_t column,
                                   std::string_view name) {
  if (column < object.size()) {
    jaf::Field f = object[column];
    if (f.name == name) return f;
  }
  return object.get(name);
}

// One CSV record of the object's values under the column names.
void append_csv_record(std::string& out, const Columns& cols, const jaf::ObjectView& object,
                       std::string& scratch) {
  for (size_t i = 0; i < cols.names.size(); ++i) {
    if (i) out += ',';
    std::optional<jaf::Field> f = field_of(object, i, cols.names[i]);
    jaf::output::append_csv_field(out, f ? cell(*f, scratch) : std::string_view());
  }
  out += '\n';
}

// Cell k of those that append_visible_cells made.
std::string_view cell_at(const std::string& cells, const std::vector<size_t>& ends, size_t k) {
  size_t from = k ? ends[k - 1] : 0;
  return std::string_view(cells).substr(from, ends[k] - from);
}

// The object's values under the column names, controls made visible, one after the other in
// `cells`; their ends in `ends`.
void append_visible_cells(std::string& cells, std::vector<size_t>& ends, const Columns& cols,
                          const jaf::ObjectView& object, std::string& scratch) {
  for (size_t i = 0; i < cols.names.size(); ++i) {
    std::optional<jaf::Field> f = field_of(object, i, cols.names[i]);
    if (f) jaf::output::append_visible(cells, cell(*f, scratch));
    ends.push_back(cells.size());
  }
}

std::vector<std::string> visible_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(visible(n));
  return out;
}

// An object store, or part of one.
struct Range {
  const jaf::Objects& store;
  size_t first = 0;
  size_t count = store.size();
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  jaf::ObjectView operator[](size_t i) const { return store[first + i]; }
};

// Prints objects in the format; columns are `names` or, when empty, the first object's keys.
void print_objects(Range items, std::vector<std::string> names, Format format) {
  std::string out;
  out.reserve(kOutputPiece + 4096);
  if (format == Format::Json) {
    for (size_t r = 0; r < items.size(); ++r) {
      items[r].append_json(out);
      out += '\n';
      write_when_large(out);
    }
    write_text(out);
    return;
  }
  if (names.empty() && !items.empty())
    for (size_t i = 0; i < items[0].size(); ++i) names.emplace_back(items[0][i].name);
  Columns cols;
  cols.names = names;
  std::string scratch;
  if (format == Format::Csv) {
    out = csv_line(names);
    for (size_t r = 0; r < items.size(); ++r) {
      append_csv_record(out, cols, items[r], scratch);
      write_when_large(out);
    }
    write_text(out);
    return;
  }
  // Every row's cells are made first: the columns are as wide as their widest cell.
  std::string cells;
  std::vector<size_t> ends;
  ends.reserve(items.size() * names.size());
  for (size_t r = 0; r < items.size(); ++r)
    append_visible_cells(cells, ends, cols, items[r], scratch);
  std::vector<std::string> heads = visible_names(names);
  for (size_t i = 0; i < names.size(); ++i) {
    size_t w = display_width(heads[i]);
    bool numeric = !items.empty();
    for (size_t r = 0; r < items.size(); ++r) {
      w = std::max(w, display_width(cell_at(cells, ends, r * names.size() + i)));
      std::optional<jaf::Field> f = field_of(items[r], i, names[i]);
      if (!f || f->type != jaf::Field::Number) numeric = false;
    }
    cols.widths.push_back(w);
    cols.numeric.push_back(numeric);
  }
  std::vector<std::string_view> line(heads.begin(), heads.end());
  jaf::output::append_table_line(out, cols, line);
  for (size_t r = 0; r < items.size(); ++r) {
    for (size_t i = 0; i < names.size(); ++i) line[i] = cell_at(cells, ends, r * names.size() + i);
    jaf::output::append_table_line(out, cols, line);
    write_when_large(out);
  }
  write_text(out);
}

// Info in the table format: one "name  value" line per setting.
void print_info(const jaf::Objects& answer, size_t index, Format format) {
  jaf::ObjectView info = answer[index];
  if (format != Format::Table) {
    print_objects({answer, index, 1}, {}, format);
    return;
  }
  size_t w = 0;
  for (size_t i = 0; i < info.size(); ++i) w = std::max(w, display_width(visible(info[i].name)));
  std::string scratch;
  for (size_t i = 0; i < info.size(); ++i)
    write_text(pad(visible(info[i].name), w, false) + "  " + visible(cell(info[i], scratch)) +
               "\n");
}

struct Options {
  std::string socket;
  std::string command;
  std::string table;
  std::string where;
  bool has_where = false;
  bool has_format = false;
  Format format = Format::Table;
  // How long an answer is waited for: a sample of a long list (a pass over thousands of
  // databases) may take the agent's whole WAIT_TIMEOUT, which can be set longer than this.
  int wait_ms = 120000;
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
    if (take("--wait", &value)) {
      char* end = nullptr;
      long seconds = strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || seconds < 1 || seconds > 86400) {
        *error = "--wait takes seconds from 1 to 86400, not \"" + value + "\"";
        return false;
      }
      o->wait_ms = static_cast<int>(seconds * 1000);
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
  bool known =
      takes_table || o->command == "tables" || o->command == "info" || o->command == "where";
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

int watch(jaf::Client& client, const Options& o, const jaf::Objects& attributes) {
  std::string error;
  std::string line = "WATCH " + quoted(o.table) + (o.has_where ? " WHERE " + o.where : "");
  if (!client.send_line(line, &error)) {
    std::string refusal;
    return jaf::read_refusal(client, &refusal) ? fail(kRefused, refusal) : fail(kBroken, error);
  }
  Columns cols;
  for (size_t i = 0; i < attributes.size(); ++i) {
    jaf::ObjectView a = attributes[i];
    std::optional<jaf::Field> name = a.get("name"), length = a.get("length"), type = a.get("type");
    cols.names.emplace_back(name ? name->text : "");
    bool numeric = type && (type->integer() == 3 || type->integer() == 13);
    size_t w = numeric ? 11 : std::min<size_t>(length ? static_cast<size_t>(length->integer()) : 0, 40);
    cols.widths.push_back(std::max(w, cols.names.back().size()));
    cols.numeric.push_back(numeric);
  }
  if (o.format == Format::Table) write_text(table_line(cols, visible_names(cols.names)));
  if (o.format == Format::Csv) write_text(csv_line(cols.names));
  fflush(stdout);
  std::string_view text;
  size_t readable;
  jaf::Answer answer;
  std::string out, scratch, cells;
  std::vector<size_t> ends;
  std::vector<std::string_view> row_cells(cols.names.size());
  while (client.next_line(&text, &readable, &error, -1)) {
    answer.items.clear();
    bool end = false;
    if (!jaf::read_answer_line(text, &answer, &error, &end, readable)) return fail(kBroken, error);
    if (end) return answer.ok ? kOk : fail(kRefused, answer.message);
    jaf::ObjectView row = answer.items[0];
    out.clear();
    if (o.format == Format::Json) {
      row.append_json(out);
      out += '\n';
    } else if (o.format == Format::Csv) {
      append_csv_record(out, cols, row, scratch);
    } else {
      cells.clear();
      ends.clear();
      append_visible_cells(cells, ends, cols, row, scratch);
      for (size_t i = 0; i < ends.size(); ++i) row_cells[i] = cell_at(cells, ends, i);
      jaf::output::append_table_line(out, cols, row_cells);
    }
    write_text(out);
    fflush(stdout);
  }
  return fail(kBroken, error);
}

}  // namespace

int main(int argc, char** argv) {
  jlocal::take_host_locale();
  Options o;
  std::string error;
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsageText.c_str(), stdout);
    return kOk;
  }
  if (!parse_args(argc, argv, &o, &error)) {
    fprintf(stderr, "jafq: %s\n%s", error.c_str(), kUsageText.c_str());
    return kUsage;
  }
  jaf::SocketPlace place =
      o.socket.empty() ? jaf::socket_place("") : jaf::socket_place_at(o.socket);
  if (o.command == "where") {
    write_text(place.path + "\n");
    return kOk;
  }
  jaf::Client client;
  if (!client.connect(place.path, &error)) return fail(kNotRunning, error);
  // Whoever listens there must be the agent: anyone who got there first could answer.
  uid_t peer;
  if (!client.peer_uid(&peer, &error) || !jaf::may_answer(place, peer, &error))
    return fail(kRefused, error);

  const int timeout = o.wait_ms;
  jaf::Answer answer;
  // In the place found from the server id, the agent must be that id's: an agent of another
  // id may stand there (one given that place as its JAF_SOCKET, or an earlier build's).
  bool info_taken = false;
  if (place.instance_dir) {
    switch (jaf::ask_served_id(client, place.path, jaf::served_id(""), &answer, &error, timeout)) {
      case jaf::Served::Broken: return fail(kBroken, error);
      case jaf::Served::No: return fail(kRefused, error);
      case jaf::Served::Yes: info_taken = true; break;
    }
  }
  if (o.command == "tables" || o.command == "info") {
    bool asked = o.command == "info" && info_taken;
    if (!asked && !jaf::request(client, o.command == "tables" ? "TABLES" : "INFO", &answer, &error,
                                timeout))
      return fail(kBroken, error);
    if (!answer.ok) return fail(kRefused, answer.message);
    if (o.command == "info")
      for (size_t i = 0; i < answer.items.size(); ++i) print_info(answer.items, i, o.format);
    else
      print_objects({answer.items}, {"id", "application", "attributes", "rowsize"}, o.format);
    return kOk;
  }
  // The attributes name the columns, also of a sample without rows.
  if (!jaf::request(client, "DESCRIBE " + quoted(o.table), &answer, &error, timeout))
    return fail(kBroken, error);
  if (!answer.ok) return fail(kRefused, answer.message);
  if (o.command == "describe") {
    print_objects({answer.items}, {"index", "name", "offset", "length", "type", "typename"},
                  o.format);
    return kOk;
  }
  if (o.command == "watch") return watch(client, o, answer.items);
  std::vector<std::string> names;
  for (size_t i = 0; i < answer.items.size(); ++i)
    if (std::optional<jaf::Field> n = answer.items[i].get("name")) names.emplace_back(n->text);
  std::string line = "SAMPLE " + quoted(o.table) + (o.has_where ? " WHERE " + o.where : "");
  jaf::Answer rows;
  if (!jaf::request(client, line, &rows, &error, timeout)) return fail(kBroken, error);
  if (!rows.ok) return fail(kRefused, rows.message);
  print_objects({rows.items}, names, o.format);
  return kOk;
}
