// Reading the JSON objects that the agent's socket sends, one a line, with simdjson's
// on-demand parser: no tree is built, and every object is kept flat, a run of fields whose
// names and values lie in one store with those of the other objects, so that a row read costs
// no allocation of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grown_array.h"

namespace jaf {

struct Field {
  enum Type { Null, Bool, Number, String, Array, Object };
  std::string_view name;
  Type type = Null;
  // A string's characters; a number as written; "true" or "false"; nothing for null; an array
  // or an object written compactly as JSON.
  std::string_view text;

  // A number's value as an integer (0 when it is none).
  long long integer() const;
};

class Objects;

// One object of a store, valid until the store changes.
class ObjectView {
 public:
  ObjectView(const Objects& store, size_t index) : store_(&store), index_(index) {}
  // The name the object came under in an answer line ({"row":{...}} gives "row"); empty for
  // an object read as it is.
  std::string_view kind() const;
  size_t size() const;
  Field operator[](size_t i) const;
  // The field of that name, or none.
  std::optional<Field> get(std::string_view name) const;
  // The object written compactly as JSON, fields in their order.
  void append_json(std::string& out) const;

 private:
  const Objects* store_;
  size_t index_;
};

class Objects {
 public:
  size_t size() const { return objects_.size(); }
  bool empty() const { return objects_.empty(); }
  ObjectView operator[](size_t i) const { return ObjectView(*this, i); }
  ObjectView back() const { return ObjectView(*this, objects_.size() - 1); }
  // Forgets the objects and keeps the memory for the next ones.
  void clear();
  // Forgets the last object.
  void pop_back();

  // Reads the line as one JSON object and adds it, or leaves the store as it was and gives
  // false with simdjson's reason. An answer line ({"KIND":{...}}) adds the inner object under
  // its kind, and *end_line (when given) tells an end object, which is added as it is.
  // `readable` is how many bytes may be read from line.data() on: at least 64 past the line
  // spares a copy of it.
  bool read(std::string_view line, std::string* error, size_t readable = 0);
  bool read_answer(std::string_view line, bool* end_line, std::string* error,
                   size_t readable = 0);
  // Reads a JSON array and adds it as an object whose fields, without names, are its items.
  bool read_array(std::string_view text, std::string* error);

 private:
  friend class ObjectView;
  friend struct ObjectReader;
  // A row repeats the names of the row before: each name is kept once, as long as the rows
  // repeat it at the same place.
  struct Name {
    uint32_t at, size;
    bool plain;  // no backslash or quote in it
  };
  struct Member {
    uint32_t name, text_at;
    uint32_t size_type;  // the text's size times 8, plus the type
  };
  struct Entry {
    uint32_t text_at, names_at, kind, first, count;  // kind: a name, or kNoKind
  };
  static constexpr uint32_t kNoKind = UINT32_MAX;
  enum class Shape { Object, Answer, Array };
  std::string_view text(uint32_t at, uint32_t size) const {
    return std::string_view(text_.data() + at, size);
  }
  Field field(const Member& m) const;
  bool read_document(std::string_view line, Shape shape, bool* end_line, std::string* error,
                     size_t readable);

  GrownArray<char> text_;
  GrownArray<Name> names_;
  GrownArray<Member> members_;
  GrownArray<Entry> objects_;
};

}  // namespace jaf
