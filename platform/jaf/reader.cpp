// Reading JSON lines into flat objects.
#include "reader.h"

#include <simdjson.h>

#include <charconv>
#include <cstring>

#include "json.h"

namespace jaf {

namespace od = simdjson::ondemand;

namespace {

// Deeper than anything the agent sends; a bound on the recursion of compact writing.
constexpr int kMaxDepth = 64;

const char* const kTooDeep = "nesting too deep";

// The characters of a string token (as the parser gives it, from its opening quote to the next
// structural character) when it holds no escape: then they are its bytes between the quotes,
// since the parser checked the whole line for UTF-8 and unescaped control characters.
bool plain_string(std::string_view token, std::string_view* text) {
  size_t close = !token.empty() && token.back() == '"' ? token.size() - 1 : token.rfind('"');
  if (close == 0 || close == std::string_view::npos) return false;
  *text = token.substr(1, close - 1);
  return text->find('\\') == std::string_view::npos;
}

std::string_view trim_blanks(std::string_view s) {
  size_t end = s.find_last_not_of(" \t\n\r");
  return s.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

}  // namespace

long long Field::integer() const {
  if (type != Number) return 0;
  long long value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Reads values into the store; every step gives simdjson's error, or a message of its own in
// *why.
struct ObjectReader {
  Objects& store;
  const char* line_end;  // a name's closing quote lies before it
  const char* why = nullptr;

  simdjson::error_code fail(const char* reason) {
    why = reason;
    return simdjson::TAPE_ERROR;
  }

  void add_text(std::string_view s) { store.text_.append(s.data(), s.size()); }

  // A value as one field's type and text, added to the store's text.
  simdjson::error_code value(od::value& v, Field::Type* type) {
    od::json_type kind;
    if (auto e = v.type().get(kind)) return e;
    switch (kind) {
      case od::json_type::string: {
        std::string_view plain;
        if (plain_string(v.raw_json_token(), &plain)) {
          od::raw_json_string raw;
          if (auto e = v.get_raw_json_string().get(raw)) return e;
          add_text(plain);
        } else {
          std::string_view s;
          if (auto e = v.get_string().get(s)) return e;
          add_text(s);
        }
        *type = Field::String;
        return simdjson::SUCCESS;
      }
      case od::json_type::number:
      case od::json_type::boolean:
      case od::json_type::null: {
        std::string_view text;
        if (auto e = scalar(v, kind, type, &text)) return e;
        add_text(text);
        return simdjson::SUCCESS;
      }
      case od::json_type::array:
      case od::json_type::object: {
        *type = kind == od::json_type::array ? Field::Array : Field::Object;
        std::string json;
        if (auto e = compact(v, 1, json)) return e;
        add_text(json);
        return simdjson::SUCCESS;
      }
    }
    return simdjson::INCORRECT_TYPE;
  }

  // A value written compactly, as the agent's writer writes its parts.
  simdjson::error_code compact(od::value& v, int depth, std::string& out) {
    if (depth > kMaxDepth) return fail(kTooDeep);
    od::json_type kind;
    if (auto e = v.type().get(kind)) return e;
    switch (kind) {
      case od::json_type::object: {
        od::object object;
        if (auto e = v.get_object().get(object)) return e;
        out += '{';
        bool first = true;
        for (auto f : object) {
          od::field field;
          std::string_view key;
          if (auto e = std::move(f).get(field)) return e;
          if (auto e = field.unescaped_key().get(key)) return e;
          if (!first) out += ',';
          first = false;
          json::append_string(out, key);
          out += ':';
          if (auto e = compact(field.value(), depth + 1, out)) return e;
        }
        out += '}';
        return simdjson::SUCCESS;
      }
      case od::json_type::array: {
        od::array array;
        if (auto e = v.get_array().get(array)) return e;
        out += '[';
        bool first = true;
        for (auto item : array) {
          od::value element;
          if (auto e = std::move(item).get(element)) return e;
          if (!first) out += ',';
          first = false;
          if (auto e = compact(element, depth + 1, out)) return e;
        }
        out += ']';
        return simdjson::SUCCESS;
      }
      case od::json_type::string: {
        std::string_view s;
        if (auto e = v.get_string().get(s)) return e;
        json::append_string(out, s);
        return simdjson::SUCCESS;
      }
      case od::json_type::number:
      case od::json_type::boolean:
      case od::json_type::null: {
        Field::Type type;
        std::string_view text;
        if (auto e = scalar(v, kind, &type, &text)) return e;
        out += type == Field::Null ? "null" : text;
        return simdjson::SUCCESS;
      }
    }
    return simdjson::INCORRECT_TYPE;
  }

  // A number, true, false or null: its type and its text (a number as written, nothing for
  // null).
  static simdjson::error_code scalar(od::value& v, od::json_type kind, Field::Type* type,
                                     std::string_view* text) {
    if (kind == od::json_type::number) {
      // The token as written; reading it as a number checks it is one.
      *text = trim_blanks(v.raw_json_token());
      *type = Field::Number;
      od::number n;
      return v.get_number().get(n);
    }
    if (kind == od::json_type::boolean) {
      bool b;
      *type = Field::Bool;
      if (auto e = v.get_bool().get(b)) return e;
      *text = b ? "true" : "false";
      return simdjson::SUCCESS;
    }
    bool is_null = false;
    *type = Field::Null;
    *text = {};
    if (auto e = v.is_null().get(is_null)) return e;
    return is_null ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
  }

  // The object's fields as members of the store's last entry.
  simdjson::error_code members(od::object object) {
    for (auto f : object) {
      if (auto e = f.error()) return e;
      // Fields and values are used in place: a copy of one, read whole just after the parser
      // wrote it part by part, stalls the processor where the compiler does not inline.
      od::field& field = f.value_unsafe();
      uint32_t name;
      if (!same_name_as_before(field.key().raw(), &name)) {
        std::string_view key;
        if (auto e = field.unescaped_key().get(key)) return e;
        name = add_name(key);
      }
      if (auto e = add_value(name, field.value())) return e;
    }
    return simdjson::SUCCESS;
  }

  // The name that the object before had at the place the next field takes, compared where the
  // field's name stands. Only a name without backslash and quote counts: then equal bytes
  // followed by the closing quote are the same name.
  bool same_name_as_before(const char* raw, uint32_t* name) const {
    const auto& objects = store.objects_;
    if (objects.size() < 2) return false;
    const Objects::Entry& before = objects[objects.size() - 2];
    uint32_t place = objects.back().count;
    if (place >= before.count) return false;
    uint32_t same = store.members_[before.first + place].name;
    const Objects::Name& n = store.names_[same];
    if (!n.plain || static_cast<size_t>(line_end - raw) <= n.size || raw[n.size] != '"' ||
        memcmp(raw, store.text_.data() + n.at, n.size) != 0)
      return false;
    *name = same;
    return true;
  }

  uint32_t add_name(std::string_view key) {
    Objects::Name& n = store.names_.add();
    n.at = static_cast<uint32_t>(store.text_.size());
    n.size = static_cast<uint32_t>(key.size());
    n.plain = key.find_first_of("\\\"") == std::string_view::npos;
    add_text(key);
    return static_cast<uint32_t>(store.names_.size() - 1);
  }

  simdjson::error_code member(std::string_view key, od::value& v) {
    return add_value(add_name(key), v);
  }

  simdjson::error_code add_value(uint32_t name, od::value& v) {
    size_t text_at = store.text_.size();
    Field::Type type;
    if (auto e = value(v, &type)) return e;
    size_t size = store.text_.size() - text_at;
    if (size >= (1u << 29)) return fail("a value larger than 512 MiB");
    // Written in place field by field: a member made whole on the stack and copied in costs
    // more than the rest of the field.
    Objects::Member& m = store.members_.add();
    m.name = name;
    m.text_at = static_cast<uint32_t>(text_at);
    m.size_type = static_cast<uint32_t>(size << 3) | type;
    ++store.objects_.back().count;
    return simdjson::SUCCESS;
  }
};

namespace {

od::parser& line_parser() {
  thread_local od::parser parser;
  return parser;
}

// The line with the padding the parser reads past its end: in place when the caller's bytes
// reach far enough, else copied.
simdjson::padded_string_view padded(std::string_view line, size_t readable) {
  if (readable >= line.size() + simdjson::SIMDJSON_PADDING)
    return simdjson::padded_string_view(line.data(), line.size(), readable);
  thread_local std::string copy;
  copy.reserve(line.size() + simdjson::SIMDJSON_PADDING);
  copy.assign(line);
  return simdjson::padded_string_view(copy.data(), copy.size(), copy.capacity());
}

// Nothing after the value: the parser has no place left in the line.
simdjson::error_code at_end(od::document& doc) {
  auto place = doc.current_location();
  return place.error() == simdjson::OUT_OF_BOUNDS ? simdjson::SUCCESS : simdjson::TRAILING_CONTENT;
}

}  // namespace

void Objects::clear() {
  text_.clear();
  names_.clear();
  members_.clear();
  objects_.clear();
}

Field Objects::field(const Member& m) const {
  const Name& n = names_[m.name];
  Field f;
  f.name = text(n.at, n.size);
  f.type = static_cast<Field::Type>(m.size_type & 7);
  f.text = text(m.text_at, m.size_type >> 3);
  return f;
}

void Objects::pop_back() {
  const Entry& e = objects_.back();
  text_.truncate(e.text_at);
  names_.truncate(e.names_at);
  members_.truncate(e.first);
  objects_.truncate(objects_.size() - 1);
}

bool Objects::read(std::string_view line, std::string* error, size_t readable) {
  return read_document(line, Shape::Object, nullptr, error, readable);
}

bool Objects::read_answer(std::string_view line, bool* end_line, std::string* error,
                          size_t readable) {
  return read_document(line, Shape::Answer, end_line, error, readable);
}

bool Objects::read_array(std::string_view text, std::string* error) {
  return read_document(text, Shape::Array, nullptr, error, 0);
}

bool Objects::read_document(std::string_view line, Shape shape, bool* end_line,
                            std::string* error, size_t readable) {
  Entry& added = objects_.add();
  added = Entry{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(names_.size()), kNoKind,
                static_cast<uint32_t>(members_.size()), 0};
  simdjson::padded_string_view padded_line = padded(line, readable);
  ObjectReader reader{*this, padded_line.data() + padded_line.length()};
  auto read_line = [&]() -> simdjson::error_code {
    od::document doc;
    if (auto e = line_parser().iterate(padded_line).get(doc)) return e;
    if (shape == Shape::Array) {
      od::array items;
      if (auto e = doc.get_array().get(items)) return e;
      for (auto item : items) {
        od::value v;
        if (auto e = std::move(item).get(v)) return e;
        if (auto e = reader.member("", v)) return e;
      }
      return at_end(doc);
    }
    od::object top;
    if (auto e = doc.get_object().get(top)) return e;
    bool first = true, item = false;
    size_t kept_text = 0, kept_names = 0, kept_members = 0;
    for (auto f : top) {
      if (auto e = f.error()) return e;
      od::field& field = f.value_unsafe();
      std::string_view key;
      if (auto e = field.unescaped_key().get(key)) return e;
      od::value& v = field.value();
      od::json_type kind;
      if (auto e = v.type().get(kind)) return e;
      if (first && shape == Shape::Answer && kind == od::json_type::object) {
        // An answer line: the inner object is the item, its name the kind, kept once for the
        // rows that repeat it.
        const Entry* before = objects_.size() > 1 ? &objects_[objects_.size() - 2] : nullptr;
        if (before && before->kind != kNoKind &&
            text(names_[before->kind].at, names_[before->kind].size) == key)
          objects_.back().kind = before->kind;
        else
          objects_.back().kind = reader.add_name(key);
        od::object inner;
        if (auto e = v.get_object().get(inner)) return e;
        if (auto e = reader.members(inner)) return e;
        item = true;
        kept_text = text_.size();
        kept_names = names_.size();
        kept_members = members_.size();
      } else {
        if (auto e = reader.member(key, v)) return e;
        if (item) {
          // After an answer line's item the rest is only checked.
          text_.truncate(kept_text);
          names_.truncate(kept_names);
          members_.truncate(kept_members);
          --objects_.back().count;
        }
      }
      first = false;
    }
    if (auto e = at_end(doc)) return e;
    if (first && shape == Shape::Answer) return reader.fail("an empty object");
    return simdjson::SUCCESS;
  };
  simdjson::error_code e = read_line();
  // The store's places are 32-bit.
  if (!e && (text_.size() > UINT32_MAX || members_.size() > UINT32_MAX))
    e = reader.fail("more than 4 GiB of answer text");
  if (!e && shape == Shape::Answer) {
    *end_line = false;
    if (objects_.back().kind == kNoKind) {
      std::optional<Field> end = back().get("end");
      *end_line = end && end->type == Field::Bool;
      if (!*end_line) e = reader.fail("an answer line that is neither an item nor the end");
    }
  }
  if (e) {
    pop_back();
    if (error) *error = reader.why ? reader.why : simdjson::error_message(e);
    return false;
  }
  return true;
}

std::string_view ObjectView::kind() const {
  const auto& e = store_->objects_[index_];
  if (e.kind == Objects::kNoKind) return {};
  const auto& n = store_->names_[e.kind];
  return store_->text(n.at, n.size);
}

size_t ObjectView::size() const { return store_->objects_[index_].count; }

Field ObjectView::operator[](size_t i) const {
  return store_->field(store_->members_[store_->objects_[index_].first + i]);
}

std::optional<Field> ObjectView::get(std::string_view name) const {
  const auto& e = store_->objects_[index_];
  for (size_t i = 0; i < e.count; ++i) {
    Field f = store_->field(store_->members_[e.first + i]);
    if (f.name == name) return f;
  }
  return std::nullopt;
}

void ObjectView::append_json(std::string& out) const {
  out += '{';
  for (size_t i = 0; i < size(); ++i) {
    Field f = (*this)[i];
    if (i) out += ',';
    json::append_string(out, f.name);
    out += ':';
    switch (f.type) {
      case Field::Null: out += "null"; break;
      case Field::String: json::append_string(out, f.text); break;
      default: out += f.text;
    }
  }
  out += '}';
}

}  // namespace jaf
