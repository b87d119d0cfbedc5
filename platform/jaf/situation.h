// The situation filter: the predicates that compare one attribute of a row with a value, and
// the reading of a request's "ATTR OP value [AND|OR ...]" against a table's attributes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "avix.h"

namespace jaf {

// The name with a-z in upper case, as situations name attributes.
std::string upper_name(std::string_view name);

// The field without its trailing blanks and zero bytes.
std::string_view trim_field(const char* field, size_t length);

// "*" matches any run of characters, "?" one character (one UTF-8 sequence).
bool like_match(std::string_view text, std::string_view pattern);

// Non-zero when "field op value" holds; an operator that compares nothing gives 0.
int compare_characters(_IntfOper op, std::string_view field, std::string_view value);
// Integers compare as numbers; a value that is no number holds for no operator but LIKE,
// which matches the field's decimal text.
int compare_integer(_IntfOper op, long long field, const char* value);

// "EQ", "NE", ... for 0 to 10; "illegal" otherwise.
const char* operator_name(int op);
// EQ NE LT GT GE LE LIKE (any case) or = == != <> < > >= <=.
bool compare_operator_from_word(std::string_view word, _IntfOper* op);
// Every word and sign that compare_operator_from_word takes, blank-separated.
std::string compare_operator_words();

// Reads words "ATTR OP value {AND|OR ATTR OP value}" into elements resolved against the
// table's attributes. False with a message naming the word for an unknown attribute or
// operator, a missing value, or a value that does not fit an integer attribute.
bool parse_situation(const std::vector<std::string>& words, const TableShape& shape,
                     std::vector<SituationElement>* elements, std::string* error);

// Evaluates elements left to right, each joined to the result so far by its logical
// operator (`join(i)`); `holds(i)` tests element i. True for no elements.
template <typename Join, typename Holds>
bool evaluate_situation(size_t count, Join join, Holds holds) {
  bool result = true;
  for (size_t i = 0; i < count; ++i) {
    if (i == 0)
      result = holds(i);
    else if (join(i) == INTF_OP_OR)
      result = result || holds(i);
    else
      result = result && holds(i);
  }
  return result;
}

}  // namespace jaf
