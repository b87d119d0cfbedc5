// A table cursor's send row beside its table's layout, the agent's table list read as data.
#include "coll_table_layout.h"

#include <cctype>
#include <vector>

#include "coll_percent.h"
#include "coll_rows.h"
#include "jmbstr.h"
#include "table_defs.h"

namespace {

struct Place {
  const columns* col;
  uint32_t offset;
  uint32_t width;
};

std::string upper(const char* name) {
  std::string text(name);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A percent variable's width as the merge gives it; 0 for a request's parameter, as long as
// each request gives it.
uint32_t percent_width(const char* name) {
  int length = 0;
  if (percent_storage(name, &length) != nullptr) return static_cast<uint32_t>(length);
  return str_ncasecmp(name, "%sqlcode_", 9) == 0 ? RC_TEXT_SIZE : 0;
}

// The places of the sent columns; false when a width is not known.
bool send_places(const curs* cursor, bool as_read, std::vector<Place>* places, uint32_t* end) {
  uint32_t at = 0;
  for (const columns* col = cursor->column_list; col != nullptr; col = col->next) {
    uint32_t own = col->col_length > 0 ? static_cast<uint32_t>(col->col_length) : 0;
    if (as_read) own = col->col_name[0] == '%' ? percent_width(col->col_name) : 0;
    send_place place = place_in_send_row(col, at, own);
    if (!place.sent) continue;
    if (place.width == 0) return false;
    places->push_back({col, place.offset, place.width});
    at = place.offset + place.width;
  }
  *end = at;
  return true;
}

// The field beside the sent column at its place, or the row's end: the difference, or empty.
std::string field_difference(const jsv::Field& field, uint32_t offset, const Place* place,
                             uint32_t end) {
  const std::string name = "field " + upper(field.name);
  const std::string takes = name + " takes " + std::to_string(field.length) + " bytes at offset " +
                            std::to_string(offset) + ", ";
  if (place == nullptr) return takes + "the row ends at " + std::to_string(end);
  const std::string host = "host variable " + std::string(place->col->col_name);
  if (place->offset != offset)
    return takes + host + " begins at offset " + std::to_string(place->offset);
  if (place->width != static_cast<uint32_t>(field.length))
    return takes + host + " gives " + std::to_string(place->width);
  const bool integer = place->col->send_type == 1;
  if (integer != (field.type == jsv::kInt))
    return name + (field.type == jsv::kInt ? " is an integer, " : " holds characters, ") + host +
           (integer ? " gives an integer" : " gives characters");
  return "";
}

}  // namespace

std::string table_layout_difference(const curs* cursor, bool as_read) {
  const jsv::TableDef* table = jsv::find_table(cursor->cur_name);
  if (table == nullptr) return "";
  std::vector<Place> places;
  uint32_t end = 0;
  if (!send_places(cursor, as_read, &places, &end)) return "";
  size_t k = 0;
  for (const jsv::Field& field : table->fields) {
    if (field.offset < table->header_bytes()) continue;
    const auto offset = static_cast<uint32_t>(field.offset - table->header_bytes());
    // The first column that ends past the field's start.
    while (k < places.size() && places[k].offset + places[k].width <= offset) ++k;
    std::string difference =
        field_difference(field, offset, k < places.size() ? &places[k] : nullptr, end);
    if (!difference.empty()) return difference;
  }
  const auto bytes = static_cast<uint32_t>(table->collector_bytes());
  if (end != bytes)
    return "the row is " + std::to_string(end) + " bytes long, the table takes " + std::to_string(bytes);
  return "";
}

uint32_t table_row_bytes(const char* name) {
  const jsv::TableDef* table = jsv::find_table(name);
  return table != nullptr ? static_cast<uint32_t>(table->collector_bytes()) : 0;
}
