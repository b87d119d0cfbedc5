#include "ntreg_objects.h"

#include <algorithm>

#include "jmbutf8.h"

namespace ntreg_test {

namespace {

bool is_object_row(int row) {
  return std::u16string(ntreg_builtin_titles[row].key).back() == u'\\';
}

int object_row(const std::u16string& part) { return builtin_row(part + u'\\'); }

std::string title_of(int row, const std::string& server) {
  std::string title = utf16_to_utf8(ntreg_builtin_titles[row].title);
  if (server.empty()) return title;
  for (auto [from, to] :
       {std::pair<std::string, std::string>{"SQLServer:", "MSSQL$"}, {"SQLAgent:", "SQLAgent$"}}) {
    if (title.rfind(from, 0) == 0) return to + server + ":" + title.substr(from.size());
  }
  return title;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

int builtin_row(const std::u16string& key) {
  for (int r = 0; r < NTREG_BUILTIN_ROWS; ++r) {
    if (ntreg_builtin_titles[r].key == key) return r;
  }
  return -1;
}

DWORD builtin_index(int row) {
  // SQL Server Agent's rows take the agent's range, from its object row on.
  int first_agent = object_row(u"SQLAGNT_JBS");
  if (row >= first_agent && std::u16string(ntreg_builtin_titles[row].key).rfind(u"SQLAGNT", 0) == 0)
    return 20000 + 2 * (row - first_agent);
  return 2000 + 2 * row;
}

std::string builtin_fixture(const std::vector<BuiltinObject>& objects, const std::string& server) {
  std::string text;
  if (server.empty()) {
    text += "service MSSQLSERVER 2000 2400\nservice SQLSERVERAGENT 20000 20100\n";
  } else {
    text += "service MSSQL$" + server + " 2000 2400\nservice SQLAgent$" + server + " 20000 20100\n";
  }
  for (const BuiltinObject& o : objects) {
    int row = object_row(o.part);
    if (row < 0) return "# no built-in object " + utf16_to_utf8(o.part) + "\n";
    text += "object " + std::to_string(builtin_index(row)) + " " + quoted(title_of(row, server));
    if (o.has_instances) {
      text += " instances";
      for (const std::string& name : o.instances) text += " " + quoted(name);
    }
    text += "\n";
    size_t instances = o.has_instances ? o.instances.size() : 1;
    for (int r = row + 1; r < NTREG_BUILTIN_ROWS && !is_object_row(r); ++r) {
      std::u16string key = ntreg_builtin_titles[r].key;
      std::u16string part = key.substr(key.find(u'\\') + 1);
      if (std::find(o.left_out.begin(), o.left_out.end(), part) != o.left_out.end()) continue;
      text += "counter " + std::to_string(builtin_index(r)) + " " + quoted(title_of(r, "")) + " " +
              std::to_string(o.type) + " " + std::to_string(o.size);
      auto given = std::find_if(o.values.begin(), o.values.end(),
                                [&](const auto& v) { return v.first == part; });
      for (size_t i = 0; i < instances; ++i) {
        if (given != o.values.end()) {
          text += " " + given->second;
        } else {
          text += " " + (o.value.empty() ? std::to_string(r * 10 + static_cast<int>(i)) : o.value);
        }
      }
      text += "\n";
    }
  }
  return text;
}

std::vector<BuiltinObject> getter_objects() {
  return {
      {u"SQLSRVR_BFR_MNGR", {}, false},
      {u"SQLSRVR_GNRL_STSTCS", {}, false},
      {u"SQLSRVR_ACS_MTHDS", {}, false},
      {u"SQLSRVR_MRY_MNGR", {}, false},
      {u"SQLSRVR_SQL_STSTCS", {}, false},
      {u"SQLSRVR_LCKS", {"_Total", "Page", "Key"}},
      {u"SQLSRVR_DTBS", {"_Total", "master", "tempdb"}},
      {u"SQLSRVR_DTBS_MRNG", {"_total", "sales", "hr"}},
      {u"SQLSRVR_WRKLD_GRP_STS", {"internal", "default"}},
      {u"SQLSRVR_RSRC_PL_STS", {"_Total", "default"}},
      {u"SQLAGNT_JBS", {"Others", "_total", "_Total"}},
  };
}

std::string row_values(int first, int last, int instance) {
  std::string text;
  for (int r = first; r <= last; ++r) {
    if (!text.empty()) text += '\t';
    text += std::to_string(r * 10 + instance);
  }
  return text;
}

}  // namespace ntreg_test
