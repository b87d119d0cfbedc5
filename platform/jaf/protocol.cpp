// Request lines and answer lines.
#include "protocol.h"

#include <cstdint>
#include <cstring>

#include "json.h"
#include "situation.h"

namespace jaf {

bool split_words(std::string_view line, std::vector<std::string>* words, std::string* error) {
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    std::string word;
    // A quote opens a quoted word only at the word's start: ab"c d" splits into ab"c and d". The
    // closing quote ends the word even with no blank after it, and '' gives an empty word.
    if (c == '\'' || c == '"') {
      char quote = c;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == quote) {
          closed = true;
          break;
        }
        // Taking the next character here keeps it from being compared with the quote, so 'it\'s'
        // yields it's. A backslash that ends the line has nothing to take, and the word then fails
        // as unterminated.
        if (d == '\\' && i < line.size()) d = line[i++];
        word += d;
      }
      if (!closed) {
        *error = "unterminated quote";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
             line[i] != '\n')
        word += line[i++];
    }
    words->push_back(std::move(word));
  }
  return true;
}

bool parse_request(std::string_view line, Request* request, std::string* error) {
  std::vector<std::string> words;
  if (!split_words(line, &words, error)) return false;
  if (words.empty()) {
    *error = "empty request";
    return false;
  }
  static const struct {
    const char* word;
    Request::Verb verb;
    bool takes_table;
  } verbs[] = {{"TABLES", Request::Tables, false},  {"INFO", Request::Info, false},
               {"DESCRIBE", Request::Describe, true}, {"SAMPLE", Request::Sample, true},
               {"WATCH", Request::Watch, true}};
  std::string verb = upper_name(words[0]);
  for (const auto& v : verbs) {
    if (verb != v.word) continue;
    *request = Request();
    // The request was reset just before, so no table or condition from an earlier use survives. An
    // unknown verb leaves the caller's request untouched, while a later failure leaves it partly
    // filled.
    request->verb = v.verb;
    if (!v.takes_table) {
      if (words.size() > 1) {
        *error = verb + " takes no arguments";
        return false;
      }
      return true;
    }
    // The second word can be present yet empty, since split_words() turns '' into an empty word.
    if (words.size() < 2 || words[1].empty()) {
      *error = verb + " needs a table id";
      return false;
    }
    request->table = upper_name(words[1]);
    if (words.size() == 2) return true;
    // At least three words are left here, so words[2] exists. DESCRIBE takes no condition and is
    // refused whatever its third word is.
    bool filtered = v.verb == Request::Sample || v.verb == Request::Watch;
    if (!filtered || upper_name(words[2]) != "WHERE") {
      *error = "unexpected \"" + words[2] + "\" after the table id";
      return false;
    }
    if (words.size() == 3) {
      *error = "condition missing after WHERE";
      return false;
    }
    // The words go over with their quotes already removed: SAMPLE t WHERE a = 'x y' leaves a, =
    // and x y. Their meaning is not checked here.
    request->where.assign(words.begin() + 3, words.end());
    return true;
  }
  *error = "unknown request \"" + words[0] + "\"";
  return false;
}

// The row must reach past the end of its furthest attribute, as offsets and lengths are used
// unchecked.
std::string row_line(const TableShape& shape, const char* row) {
  std::string out = "{\"row\":{";
  bool first = true;
  for (const auto& a : shape.attributes) {
    if (!first) out += ',';
    first = false;
    json::append_string(out, a.name);
    out += ':';
    const char* field = row + a.offset;
    if (a.type == ATTR_INTEGER) {
      // Copied out with memcpy because the offset need not be aligned for an integer.
      int32_t v;
      memcpy(&v, field, sizeof v);
      out += std::to_string(v);
    } else if (a.type == ATTR_INTEGER64) {
      int64_t v;
      memcpy(&v, field, sizeof v);
      out += std::to_string(v);
    } else {
      // Every type but the two integers is written as text. append_string() escapes line breaks
      // and replaces invalid UTF-8, so the row stays one valid line.
      json::append_string(out, trim_field(field, static_cast<size_t>(a.length)));
    }
  }
  out += "}}\n";
  return out;
}

std::string end_line(size_t rows) {
  return "{\"end\":true,\"rows\":" + std::to_string(rows) + ",\"status\":\"ok\"}\n";
}

std::string error_line(std::string_view message, size_t rows) {
  std::string out = "{\"end\":true,\"rows\":" + std::to_string(rows) +
                    ",\"status\":\"error\",\"message\":";
  // The message may quote words of the request, as parse_request() does, so it has to be escaped:
  // unknown request "x" is sent with \" around the x.
  json::append_string(out, message);
  out += "}\n";
  return out;
}

const char* type_name(int type) {
  switch (type) {
    case ATTR_INTEGER: return "integer";
    case ATTR_CHARACTER: return "characters";
    case ATTR_UTF8: return "utf8";
    case ATTR_INTEGER64: return "integer64";
    default: return "bytes";
  }
}

}  // namespace jaf
